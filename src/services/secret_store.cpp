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

QCoro::Task<std::optional<QString>> SecretStore::readPassword(QString username, QString host, qint64 port)
{
    Secrecy::keepOutOfCoreDumps();
    QKeychain::ReadPasswordJob job(serviceName());
    co_await finish(job, keyFor(username, host, port));
    switch (job.error()) {
    case QKeychain::NoError:
        co_return job.textData();
    case QKeychain::EntryNotFound:
        co_return std::nullopt;
    default:
        throw SecretStoreError(job.errorString());
    }
}

QCoro::Task<> SecretStore::writePassword(QString username, QString host, qint64 port, QString password)
{
    Secrecy::keepOutOfCoreDumps();
    QKeychain::WritePasswordJob job(serviceName());
    job.setTextData(password);
    Secrecy::wipe(password);
    co_await finish(job, keyFor(username, host, port));
    if (job.error() != QKeychain::NoError)
        throw SecretStoreError(job.errorString());
}

QCoro::Task<> SecretStore::deletePassword(QString username, QString host, qint64 port)
{
    QKeychain::DeletePasswordJob job(serviceName());
    co_await finish(job, keyFor(username, host, port));
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        throw SecretStoreError(job.errorString());
}

} // namespace tabulo
