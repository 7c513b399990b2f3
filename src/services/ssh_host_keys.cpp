// Host keys: trust on first use, the known_hosts files, and forgetting a key.
#include "services/ssh_parts.h"

#include "services/atomic_save.h"
#include "services/file_error.h"
#include "services/file_utils.h"
#include "services/ssh_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tabulo::ssh {

QString keyFingerprint(ssh_key key)
{
    unsigned char *hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0)
        return QStringLiteral("unknown");
    char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    const QString fingerprint = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key))) +
                                QLatin1Char(' ') + QString::fromLatin1(text);
    ssh_string_free_char(text);
    return fingerprint;
}

// Two first connections to one server must not both append its key.
std::mutex &knownHostsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// "[host]:port", or the bare host for port 22: how known_hosts files name a server.
QByteArray knownHostsName(const QString &host, quint16 port)
{
    if (port == 22)
        return host.toUtf8();
    return '[' + host.toUtf8() + "]:" + QByteArray::number(port);
}

// The keys recorded for a server in one known_hosts file, as fingerprints.
QStringList recordedKeys(const QString &path, const QByteArray &name)
{
    QStringList keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        ssh_knownhosts_entry *entry = nullptr;
        if (ssh_known_hosts_parse_line(name.constData(), line.constData(), &entry) == SSH_OK &&
            entry != nullptr && entry->publickey != nullptr)
            keys.append(keyFingerprint(entry->publickey));
        ssh_knownhosts_entry_free(entry);
    }
    return keys;
}

// The server's key as a known_hosts line records it after the host name: "TYPE BASE64".
QByteArray presentedEntry(ssh_session session)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        return {};
    char *base64 = nullptr;
    QByteArray entry;
    if (ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK && base64 != nullptr)
        entry = QByteArray(ssh_key_type_to_char(ssh_key_type(key))) + ' ' + QByteArray(base64);
    ssh_string_free_char(base64);
    ssh_key_free(key);
    return entry;
}

QString presentedKey(ssh_session session)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        return QStringLiteral("unknown");
    const QString text = keyFingerprint(key);
    ssh_key_free(key);
    return text;
}

// Trust on first use: an unknown server's key is recorded, a known one must match. Runs
// before authentication, so a server with a changed key never sees the password. A changed
// key is never recorded over the known one: only the user can forget that. Returns the
// fingerprint of a key recorded now, or the empty text.
QString checkHostKey(ssh_session session, const Request &request)
{
    std::lock_guard lock(knownHostsMutex());
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return {};
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
        const QByteArray name = knownHostsName(request.host, request.port);
        const QStringList known =
            recordedKeys(request.knownHosts, name) + recordedKeys(request.userKnownHosts, name);
        // The way out is part of the message: the key may have changed for a known reason.
        throw RunFailure(Outcome::HostKey,
                         tr("Host key verification failed for %1: the server presented a key "
                            "that differs from the one known for it (known: %2; presented: %3). "
                            "If the server's key was changed on purpose, use Forget host key for "
                            "this server on the SSH Config screen.")
                             .arg(address(request), known.join(QStringLiteral(", ")), presentedKey(session)));
    }
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN: {
        const QString directory = QFileInfo(request.knownHosts).absolutePath();
        try {
            FileUtils::ensureParentDirectory(request.knownHosts);
        } catch (const FileError &) {
            throw RunFailure(Outcome::Failed,
                             tr("Could not record the host key of %1: the folder %2 cannot be created")
                                 .arg(address(request), directory));
        }
        // libssh appends wherever a link there leads: another user's link must not take the key.
        try {
            FileUtils::refuseForeignLinks(request.knownHosts);
        } catch (const FileError &e) {
            throw RunFailure(Outcome::Failed,
                             tr("Could not record the host key of %1: %2").arg(address(request), e.text()));
        }
        // libssh would create the file readable by everyone; it only appends to one that exists.
        posix::Descriptor created(::open(posix::native(request.knownHosts).constData(),
                                         O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
        if (ssh_session_update_known_hosts(session) != SSH_OK)
            throw RunFailure(Outcome::Failed,
                             tr("Could not record the host key of %1 in %2: %3")
                                 .arg(address(request), request.knownHosts, libsshError(session)));
        return presentedKey(session);
    }
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    throw RunFailure(Outcome::Failed, libsshError(session));
}

} // namespace tabulo::ssh

namespace tabulo {

using namespace ssh;

QStringList SSHService::knownHostKeys(const QString &host, qint64 port)
{
    if (port < 0 || port > kMaxPort)
        return {};
    const QByteArray name = knownHostsName(host, quint16(port));
    try {
        std::lock_guard lock(knownHostsMutex());
        return recordedKeys(FileUtils::getKnownHostsFilePath(), name) +
               recordedKeys(FileUtils::home() + QStringLiteral("/.ssh/known_hosts"), name);
    } catch (const std::exception &) {
        return {}; // no home folder: nothing is known
    }
}

void SSHService::forgetHostKey(const QString &host, qint64 port)
{
    replaceHostKey(host, port, {});
}

void SSHService::replaceHostKey(const QString &host, qint64 port, const QByteArray &entry)
{
    if (port < 0 || port > kMaxPort)
        return;
    // One line of the file's own form: a key text with a line break would add lines to it.
    if (entry.contains('\n') || entry.contains('\r') || (!entry.isEmpty() && !entry.contains(' ')))
        throw FileError(tr("Not a host key: %1").arg(QString::fromLatin1(entry.left(80))));
    const QByteArray name = knownHostsName(host, quint16(port));
    const QString path = FileUtils::getKnownHostsFilePath();
    std::lock_guard lock(knownHostsMutex());
    QFile file(path);
    QByteArray kept;
    if (!file.open(QIODevice::ReadOnly) && entry.isEmpty())
        return; // nothing recorded
    bool removed = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const QByteArray trimmed = line.trimmed();
        ssh_knownhosts_entry *entry = nullptr;
        const bool matches =
            !trimmed.isEmpty() && !trimmed.startsWith('#') &&
            ssh_known_hosts_parse_line(name.constData(), trimmed.constData(), &entry) == SSH_OK &&
            entry != nullptr;
        ssh_knownhosts_entry_free(entry);
        if (matches)
            removed = true;
        else
            kept += line;
    }
    file.close();
    if (!entry.isEmpty()) {
        if (!kept.isEmpty() && !kept.endsWith('\n'))
            kept += '\n';
        kept += name + ' ' + entry + '\n';
    } else if (!removed) {
        return;
    }
    FileUtils::ensureParentDirectory(path);
    AtomicSave::replaceFile(
        path, kept, [](const QByteArray &) { return true; }, kept.size() + 1);
}

} // namespace tabulo
