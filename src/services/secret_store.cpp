/*
 * Each public operation builds one keychain job as a local of its own coroutine, lets finish() run
 * it, and turns the job's error code into a value, an empty optional or a SecretStoreError. The
 * password functions only derive the entry's key and pass on to read(), write() and remove().
 * Arguments are taken by value because a coroutine can outlive the caller's own strings.
 */
#include "services/secret_store.h"

#include "services/secrecy.h"
#include "services/stored_json.h"

#include <QCoroSignal>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace tabulo {

namespace {

// Runs one keychain job to its end. The job is started from the event loop, after the
// wait for its `finished` signal is in place, so a job that finishes at once is not missed.
QCoro::Task<> finish(QKeychain::Job &job, const QString &key)
{
    // The job is a local in the caller's coroutine frame, so it must not delete itself when it
    // finishes.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    QTimer::singleShot(0, &job, [&job] { job.start(); });
    co_await qCoro(&job, &QKeychain::Job::finished);
}

} // namespace

QString SecretStore::keyFor(const QString &username, const QString &host, qint64 port)
{
    const nlohmann::ordered_json key = {username.toStdString(), host.toStdString(), port};
    return QString::fromUtf8(StoredJson::dump(key));
}

QString SecretStore::passphraseKeyFor(const QString &identityFile)
{
    // The inner pair makes this an object with one member, for example {"identityFile":"/keys/a"};
    // keyFor() lists plain values and gets an array.
    const nlohmann::ordered_json key = {{"identityFile", identityFile.toStdString()}};
    return QString::fromUtf8(StoredJson::dump(key));
}

QCoro::Task<std::optional<QString>> SecretStore::read(QString key)
{
    Secrecy::keepOutOfCoreDumps();
    QKeychain::ReadPasswordJob job(serviceName());
    co_await finish(job, key);
    switch (job.error()) {
    case QKeychain::NoError:
        // An entry whose text is empty comes back as an empty string, not as nullopt.
        co_return job.textData();
    case QKeychain::EntryNotFound:
        co_return std::nullopt;
    default:
        throw SecretStoreError(job.errorString());
    }
}

QCoro::Task<> SecretStore::write(QString key, QString secret)
{
    Secrecy::keepOutOfCoreDumps();
    QKeychain::WritePasswordJob job(serviceName());
    job.setTextData(secret);
    // Emptied before the wait, so this frame does not hold the secret while the job runs.
    Secrecy::wipe(secret);
    co_await finish(job, key);
    if (job.error() != QKeychain::NoError)
        throw SecretStoreError(job.errorString());
}

QCoro::Task<> SecretStore::remove(QString key)
{
    QKeychain::DeletePasswordJob job(serviceName());
    co_await finish(job, key);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        throw SecretStoreError(job.errorString());
}

QCoro::Task<std::optional<QString>> SecretStore::readPassword(QString username, QString host, qint64 port)
{
    co_return co_await read(keyFor(username, host, port));
}

QCoro::Task<> SecretStore::writePassword(QString username, QString host, qint64 port, QString password)
{
    // Moved, because a copy kept in this frame would share the characters, and wipe() overwrites
    // only what nobody else holds.
    co_await write(keyFor(username, host, port), std::move(password));
}

QCoro::Task<> SecretStore::deletePassword(QString username, QString host, qint64 port)
{
    co_await remove(keyFor(username, host, port));
}

} // namespace tabulo
