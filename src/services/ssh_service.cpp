#include "services/ssh_service.h"

#include "services/atomic_save.h"
#include "services/file_error.h"
#include "services/file_utils.h"
#include "services/posix_file.h"
#include "services/secrecy.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTimer>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h> // ssh_send_keepalive lives here although clients use it too

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace tabulo {

namespace {

// The algorithm lists offered to the server, most preferred first. libssh silently drops
// the names it does not implement (here "hmac-sha2-256-96", "hmac-sha2-512-96" and
// "hmac-md5"); they stay listed so that a libssh that learns them offers them in place.
constexpr const char *kKeyExchange = "curve25519-sha256@libssh.org,ecdh-sha2-nistp521,ecdh-sha2-nistp384,"
                                     "ecdh-sha2-nistp256,diffie-hellman-group-exchange-sha256,"
                                     "diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
                                     "diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1";
constexpr const char *kHostKeys = "ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ecdsa-sha2-nistp521,"
                                  "ecdsa-sha2-nistp384,ecdsa-sha2-nistp256";
constexpr const char *kCiphers = "aes128-ctr,aes128-cbc,aes256-ctr,aes256-cbc";
constexpr const char *kMacs = "hmac-sha2-256-96,hmac-sha2-512-96,hmac-sha2-256-etm@openssh.com,"
                              "hmac-sha2-512-etm@openssh.com,hmac-sha1,hmac-sha2-256,hmac-sha2-512,hmac-md5";

// libssh reads a time-out of 0 as its 10 s default; anything above INT_MAX milliseconds
// means "wait for ever". The handshake has no time limit of its own: libssh notices a
// closed connection there by itself.
constexpr long kNoTimeoutSeconds = 3'000'000;
// The other blocking calls wait in slices of this length and are repeated while the
// connection stands, because libssh 0.10 would otherwise wait for ever on a server that
// disconnects in the middle of authentication.
constexpr long kSliceSeconds = 1;
constexpr int kPollMilliseconds = 1000;
constexpr auto kKeepAliveInterval = std::chrono::seconds(10);
// A stopped remote command gets this long to end after TERM, and then after KILL, before
// the channel is closed on it; together well within what quitting waits for a worker.
constexpr auto kTermGrace = std::chrono::seconds(2);
constexpr auto kKillGrace = std::chrono::seconds(1);

constexpr qint64 kMaxPort = 65535;

// Stops one run from any thread. Until the connection stands, a stop wakes the wait for
// it; from then on, until the login is accepted, it shuts the socket down, which every
// libssh call waiting on the connection notices at once. Once logged in the connection is
// kept: closing it would leave a remote command that prints nothing running on the server,
// so the stop only wakes the worker, which asks the server to end the command first. The
// socket is reached through a duplicate of its own: libssh may close its descriptor when
// the connection breaks, and the number could then name another thread's file.
class Cancel
{
public:
    Cancel() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Cancel()
    {
        if (m_wake >= 0)
            ::close(m_wake);
        if (m_socket >= 0)
            ::close(m_socket);
    }
    Cancel(const Cancel &) = delete;
    Cancel &operator=(const Cancel &) = delete;

    void cancel()
    {
        std::lock_guard lock(m_mutex);
        cancelLocked();
    }
    // The connect time limit ran out: the run ends as failed, not as stopped. Does nothing
    // once the login has been accepted, so that a run that made it in time is never cut.
    void timeOut()
    {
        std::lock_guard lock(m_mutex);
        if (m_connected || m_cancelled)
            return;
        m_timedOut = true;
        cancelLocked();
    }
    // The login was accepted; false when the time limit ran out first.
    bool markConnected()
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return false;
        m_connected = true;
        return true;
    }
    // Empties the wake-up counter, so that a wait that watches it does not wake again.
    void drainWake() const
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(m_wake, &count, sizeof count);
    }
    bool timedOut() const
    {
        std::lock_guard lock(m_mutex);
        return m_timedOut;
    }
    bool cancelled() const
    {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }
    int wakeFd() const { return m_wake; }
    // False when the run was stopped already.
    bool watch(int fd)
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return false;
        m_socket = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        return true;
    }
    void unwatch()
    {
        std::lock_guard lock(m_mutex);
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
    }

private:
    void cancelLocked()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        if (m_socket >= 0 && !m_connected)
            ::shutdown(m_socket, SHUT_RDWR);
        const std::uint64_t one = 1;
        // Fails only when the counter is full, and then the wait is woken already.
        if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0)
            return;
    }

    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    bool m_timedOut = false;
    bool m_connected = false;
    int m_socket = -1;
    int m_wake = -1;
};

// Thrown on the worker when it notices a stop.
struct Stopped
{
};

// What one run needs, copied so that the worker thread shares nothing with the caller.
struct Request
{
    QString host;
    quint16 port = 22;
    QString username;
    QString password;
    SSHConfig::Auth auth = SSHConfig::Auth::Password;
    QString identityFile; // "~" already expanded
    QString passphrase;
    QString command;
    QString knownHosts;     // where keys are recorded
    QString userKnownHosts; // the user's own OpenSSH file, only read
    qint64 outputLimit = 0;
    // Takes the output in place of the streams when set (RunOptions::passOn).
    std::function<void(OutputChannel channel, const char *data, qsizetype size)> passOn;
    bool probeOnly = false; // stop after the key exchange and report the server's key
    std::shared_ptr<Cancel> cancel;
    // Hands output to the caller's thread while the run goes on; may be empty.
    std::function<void(QByteArray out, QByteArray err)> live;
    // Tells the caller's thread that the login was accepted; may be empty.
    std::function<void()> connected;
    QString timeoutText; // the failure when the connect time limit runs out
};

struct Outcome
{
    QString out; // decoded as decodeOutput() decodes the whole stream
    QString err;
    QString error; // set when the run failed
    bool stopped = false;
    bool mayStillRun = false; // stopped, but the remote command did not end
    bool overLimit = false;
    std::optional<int> exitStatus;
    std::chrono::milliseconds duration{0};
    QString trustedNewKey;     // the fingerprint of a key recorded by this run
    QString presentedKey;      // probeOnly: the fingerprint of the server's key
    QByteArray presentedEntry; // probeOnly: the key as known_hosts records it, "TYPE BASE64"
};

// Ends a run; the text is what the user reads after "✗ SSH Error: ".
class RunFailure : public std::runtime_error
{
public:
    explicit RunFailure(const QString &text) : std::runtime_error(text.toStdString()) {}
};

QString libsshError(ssh_session session)
{
    return QString::fromUtf8(ssh_get_error(session));
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::system_category().message(error)) + QStringLiteral(" (errno ") +
           QString::number(error) + QLatin1Char(')');
}

// The connection's socket. libssh closes a socket it was handed only when the connection
// breaks, and leaves it open otherwise, so the socket is closed here unless its number no
// longer names this very socket: closing a number that another thread has been given
// since would break that thread's file.
class Socket
{
public:
    explicit Socket(int fd) : m_fd(fd)
    {
        struct stat info
        {
        };
        if (m_fd >= 0 && ::fstat(m_fd, &info) == 0)
            m_device = info.st_dev, m_inode = info.st_ino;
    }
    ~Socket()
    {
        struct stat info
        {
        };
        if (m_fd >= 0 && ::fstat(m_fd, &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode)
            ::close(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// Connects as a blocking connect would, except that a stop ends the wait.
int connectUnlessStopped(int fd, const sockaddr *address, socklen_t length, const Cancel &cancel)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    if (::connect(fd, address, length) < 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return errno;
        pollfd waits[2] = {{fd, POLLOUT, 0}, {cancel.wakeFd(), POLLIN, 0}};
        while (::poll(waits, 2, -1) < 0) {
            if (errno != EINTR)
                return errno;
        }
        if (waits[1].revents != 0)
            throw Stopped();
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
            return errno;
        // Accepted and then reset: the server hung up before it said a word.
        if (error == ECONNRESET)
            throw RunFailure(QStringLiteral("Connection closed before authentication"));
        if (error != 0)
            return error;
    }
    // libssh expects the socket as a blocking connect leaves it.
    return ::fcntl(fd, F_SETFL, flags) < 0 ? errno : 0;
}

// The TCP connection is opened here rather than by libssh so that a failure names the
// address, the port and the system's reason, and so that only the operating system's
// connect time-out applies. Every address of the host is tried in turn.
int openConnection(const QString &host, quint16 port, const Cancel &cancel)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int lookup = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found);
    if (lookup != 0) {
        const QString reason =
            lookup == EAI_SYSTEM ? systemError(errno) : QString::fromLocal8Bit(::gai_strerror(lookup));
        throw RunFailure(QStringLiteral("Host lookup failed for '%1': %2").arg(host, reason));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

    QString lastFailure;
    for (const addrinfo *address = found; address != nullptr; address = address->ai_next) {
        char numeric[NI_MAXHOST] = "?";
        ::getnameinfo(address->ai_addr, address->ai_addrlen, numeric, sizeof numeric, nullptr, 0,
                      NI_NUMERICHOST);

        const int fd =
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        int error = fd < 0 ? errno : 0;
        try {
            if (error == 0)
                error = connectUnlessStopped(fd, address->ai_addr, address->ai_addrlen, cancel);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (error == 0) {
            // Small request packets should leave at once; Nagle costs tens of ms per run.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        if (fd >= 0)
            ::close(fd);
        lastFailure = QStringLiteral("Connection to %1 port %2 failed: %3")
                          .arg(QString::fromLatin1(numeric))
                          .arg(port)
                          .arg(systemError(error));
    }
    throw RunFailure(lastFailure);
}

struct SessionDeleter
{
    void operator()(ssh_session session) const
    {
        ssh_disconnect(session);
        ssh_free(session);
    }
};
using Session = std::unique_ptr<ssh_session_struct, SessionDeleter>;

struct EventDeleter
{
    void operator()(ssh_event event) const { ssh_event_free(event); }
};
using Event = std::unique_ptr<ssh_event_struct, EventDeleter>;

// libssh expands "%d", "%u" and friends in these paths; a literal "%" must be doubled.
std::string libsshPath(const QString &path)
{
    return QFile::encodeName(path).replace("%", "%%").toStdString();
}

void setOption(ssh_session session, ssh_options_e option, const void *value)
{
    if (ssh_options_set(session, option, value) < 0)
        throw RunFailure(libsshError(session));
}

void configure(ssh_session session, const Request &request, int fd)
{
    // Only the settings below reach the server: no ssh_config file is read.
    const bool processConfig = false;
    setOption(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    // The user is set after the host: a host option of the form "user@host" resets it.
    setOption(session, SSH_OPTIONS_HOST, request.host.toUtf8().constData());
    setOption(session, SSH_OPTIONS_USER, request.username.toUtf8().constData());
    const unsigned int port = request.port;
    setOption(session, SSH_OPTIONS_PORT, &port);
    setOption(session, SSH_OPTIONS_FD, &fd);

    setOption(session, SSH_OPTIONS_KEY_EXCHANGE, kKeyExchange);
    setOption(session, SSH_OPTIONS_HOSTKEYS, kHostKeys);
    setOption(session, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
    setOption(session, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
    setOption(session, SSH_OPTIONS_HMAC_C_S, kMacs);
    setOption(session, SSH_OPTIONS_HMAC_S_C, kMacs);
    setOption(session, SSH_OPTIONS_COMPRESSION_C_S, "none");
    setOption(session, SSH_OPTIONS_COMPRESSION_S_C, "none");

    const int off = 0;
    const int on = 1;
    setOption(session, SSH_OPTIONS_PASSWORD_AUTH, &on);
    const bool publicKey = request.auth != SSHConfig::Auth::Password;
    setOption(session, SSH_OPTIONS_PUBKEY_AUTH, publicKey ? &on : &off);
    setOption(session, SSH_OPTIONS_KBDINT_AUTH, &off);
    setOption(session, SSH_OPTIONS_GSSAPI_AUTH, &off);

    // Keys are recorded in our own file; the "global" file libssh also consults is the
    // user's own ~/.ssh/known_hosts, so that keys trusted through ssh are checked as well.
    setOption(session, SSH_OPTIONS_KNOWNHOSTS, libsshPath(request.knownHosts).c_str());
    setOption(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, libsshPath(request.userKnownHosts).c_str());
}

void setTimeout(ssh_session session, long seconds)
{
    setOption(session, SSH_OPTIONS_TIMEOUT, &seconds);
}

// Repeats a blocking call that ran out of its time slice for as long as the connection
// stands and, when `cancel` is given, the run has not been stopped: then SSH_AGAIN.
template <typename Call> int untilDone(ssh_session session, Call call, const Cancel *cancel = nullptr)
{
    int rc = call();
    while (rc == SSH_AGAIN && ssh_is_connected(session) && (cancel == nullptr || !cancel->cancelled()))
        rc = call();
    return rc;
}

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

QString address(const Request &request)
{
    return QStringLiteral("%1 port %2").arg(request.host).arg(request.port);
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
        throw RunFailure(QStringLiteral("Host key verification failed for %1: the server presented a key "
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
            throw RunFailure(
                QStringLiteral("Could not record the host key of %1: the folder %2 cannot be created")
                    .arg(address(request), directory));
        }
        // libssh would create the file readable by everyone; it only appends to one that exists.
        posix::Descriptor created(::open(posix::native(request.knownHosts).constData(),
                                         O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
        if (ssh_session_update_known_hosts(session) != SSH_OK)
            throw RunFailure(QStringLiteral("Could not record the host key of %1 in %2: %3")
                                 .arg(address(request), request.knownHosts, libsshError(session)));
        return presentedKey(session);
    }
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    throw RunFailure(libsshError(session));
}

// The server hung up (or reset the connection) before the login was through: during the
// banner, the key exchange or authentication.
void throwUnlessConnected(ssh_session session)
{
    if (!ssh_is_connected(session))
        throw RunFailure(QStringLiteral("Connection closed before authentication"));
}

// Password first; after a rejected password the "none" method, and nothing else.
int passwordLogin(ssh_session session, const Request &request)
{
    QByteArray password = request.password.toUtf8();
    // Our own copy, which libssh has finished with once this returns or throws.
    const auto wipe = qScopeGuard([&password] { Secrecy::wipe(password); });
    int rc =
        untilDone(session, [&] { return ssh_userauth_password(session, nullptr, password.constData()); });
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL)
        rc = untilDone(session, [&] { return ssh_userauth_none(session, nullptr); });
    return rc;
}

struct KeyDeleter
{
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using Key = std::unique_ptr<ssh_key_struct, KeyDeleter>;

// Read before connecting, so that a key that cannot be used fails the run with its reason
// rather than as a refused login.
Key loadKeyFile(const Request &request)
{
    const QString &path = request.identityFile;
    if (path.isEmpty())
        throw RunFailure(QStringLiteral("No key file is set for this server"));
    try {
        // Opened without waiting: a FIFO or a device would hold the run where no stop reaches.
        if (!FileUtils::openRegularFile(path).valid())
            throw RunFailure(QStringLiteral("The key file %1 does not exist").arg(path));
    } catch (const NotRegularFileError &) {
        throw RunFailure(QStringLiteral("The key file %1 is not a regular file").arg(path));
    } catch (const FileError &e) {
        throw RunFailure(e.text());
    }

    QByteArray passphrase = request.passphrase.toUtf8();
    const auto wipe = qScopeGuard([&passphrase] { Secrecy::wipe(passphrase); });
    ssh_key key = nullptr;
    const int rc = ssh_pki_import_privkey_file(QFile::encodeName(path).constData(),
                                               passphrase.isEmpty() ? nullptr : passphrase.constData(),
                                               nullptr, nullptr, &key);
    if (rc != SSH_OK || key == nullptr)
        throw RunFailure(
            request.passphrase.isEmpty()
                ? QStringLiteral("The key file %1 holds no private key that can be read without a "
                                 "passphrase")
                      .arg(path)
                : QStringLiteral(
                      "The key file %1 could not be opened: wrong passphrase, or not a private key")
                      .arg(path));
    return Key(key);
}

// A password record logs in exactly as it always has. A key or agent record offers its
// public keys first and its password only when one is stored.
void authenticate(ssh_session session, const Request &request, const Key &key)
{
    int rc = SSH_AUTH_DENIED;
    if (request.auth == SSHConfig::Auth::Password) {
        rc = passwordLogin(session, request);
    } else {
        if (request.auth == SSHConfig::Auth::Key)
            rc = untilDone(session, [&] { return ssh_userauth_publickey(session, nullptr, key.get()); });
        else
            rc = untilDone(session, [&] { return ssh_userauth_agent(session, nullptr); });
        if ((rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) && !request.password.isEmpty())
            rc = passwordLogin(session, request);
    }
    if (rc == SSH_AUTH_SUCCESS)
        return;
    throwUnlessConnected(session);
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL)
        throw RunFailure(QStringLiteral("All authentication methods failed"));
    throw RunFailure(libsshError(session));
}

// One output stream, decoded while it arrives: the bytes are never kept whole, which spares
// a large output a buffer as big as itself and a second pass over it once it has ended.
// The text is the same as decodeOutput() gives for all the bytes at once: each piece is cut
// before a byte that starts a character, where that decoding starts afresh too, and the
// bytes of a character that may still be incomplete wait for the next piece.
class StreamText
{
public:
    void append(const char *data, qsizetype size)
    {
        m_bytes += size;
        QByteArrayView in(data, size);
        if (!m_pending.isEmpty()) {
            // The continuation bytes that may finish the waiting character come first.
            qsizetype take = 0;
            while (take < in.size() && take < kLongestTail && isContinuation(in[take]))
                ++take;
            m_pending.append(in.first(take));
            in = in.sliced(take);
            if (in.isEmpty() && take < kLongestTail)
                return; // it may still go on in the next piece
            decode(m_pending);
            m_pending.clear();
        }
        const qsizetype cut = completeLength(in);
        decode(in.first(cut));
        m_pending = in.sliced(cut).toByteArray();
    }
    // The text of every byte appended; the bytes of an unfinished character at the end are
    // decoded as decodeOutput() decodes them.
    QString finish()
    {
        decode(m_pending);
        m_pending.clear();
        return std::move(m_text);
    }
    qint64 bytes() const { return m_bytes; }

private:
    static constexpr qsizetype kLongestTail = 3; // continuation bytes of one character
    static constexpr QStringDecoder::Flags kFirstPiece = QStringDecoder::Flag::Stateless;
    static constexpr QStringDecoder::Flags kLaterPiece =
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;

    static bool isContinuation(char byte) { return (uchar(byte) & 0xC0) == 0x80; }

    // The length of the longest start of `bytes` that ends before a character that may
    // still be incomplete: before the last byte that starts a multi-byte character when at
    // most three continuation bytes follow it. A longer run of continuation bytes belongs
    // to no character, and nothing waits for it.
    static qsizetype completeLength(QByteArrayView bytes)
    {
        const qsizetype size = bytes.size();
        for (qsizetype at = size - 1; at >= 0 && at >= size - 1 - kLongestTail; --at) {
            if (!isContinuation(bytes[at]))
                return uchar(bytes[at]) >= 0xC0 ? at : size;
        }
        return size;
    }

    void decode(QByteArrayView piece)
    {
        if (piece.isEmpty())
            return;
        // Written straight into the text: UTF-8 never gives more UTF-16 units than bytes.
        // resize() grows the capacity geometrically and leaves the new units uninitialised.
        const qsizetype at = m_text.size();
        m_text.resize(at + piece.size());
        prefault(m_text.size());
        // Each piece on its own, as QString::fromUtf8() decodes: that drops a byte order mark
        // at the very start of the stream and keeps one anywhere else.
        QStringDecoder decoder(QStringDecoder::Utf8, m_started ? kLaterPiece : kFirstPiece);
        m_started = true;
        const QChar *end = decoder.appendToBuffer(m_text.data() + at, piece);
        m_text.resize(end - m_text.constData());
    }

    // A large text touches a new page every 2 KB characters. Faulting the pages in ahead, a
    // few megabytes at a time in one call, costs much less than one fault per page, which
    // on a virtual machine can cost more than the decoding itself. Only pages that the
    // text is about to fill are touched, not the spare capacity; a kernel without
    // MADV_POPULATE_WRITE (before Linux 5.14) refuses it and the pages fault as before.
    void prefault(qsizetype filled)
    {
        if (filled <= m_prefaulted || m_text.capacity() < kPrefaultStep)
            return;
        const qsizetype end = std::min(m_text.capacity(), filled + kPrefaultStep);
        const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        const auto base = reinterpret_cast<std::uintptr_t>(m_text.constData());
        const auto from = (base + std::uintptr_t(m_prefaulted) * sizeof(QChar)) & ~(page - 1);
        const auto to = (base + std::uintptr_t(end) * sizeof(QChar)) & ~(page - 1);
        if (to > from)
            ::madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
        m_prefaulted = end;
    }

    static constexpr qsizetype kPrefaultStep = qsizetype(1) << 20; // characters: 2 MB

    QString m_text;
    qsizetype m_prefaulted = 0; // characters of m_text whose pages were faulted in ahead
    QByteArray m_pending;       // the bytes of one character that may still be incomplete
    qint64 m_bytes = 0;
    bool m_started = false;
};

// Both output streams are collected as they arrive, so a command that fills one of them
// first cannot stall waiting for the other to be read.
struct Streams
{
    StreamText out;
    StreamText err;
    bool ended = false;
    qint64 limit = 0;
    bool overLimit = false;
    std::optional<int> exitStatus;
    bool exitSignalled = false; // the server said a signal ended the command
    // Takes every piece in place of the two streams (RunOptions::passOn); may be null.
    const std::function<void(OutputChannel, const char *, qsizetype)> *passOn = nullptr;
    // With live output: the bytes that arrived since the last hand-over.
    bool live = false;
    QByteArray liveOut;
    QByteArray liveErr;
};

int onData(ssh_session, ssh_channel, void *data, uint32_t length, int isStderr, void *userdata)
{
    auto *streams = static_cast<Streams *>(userdata);
    if (streams->passOn) {
        (*streams->passOn)(isStderr ? OutputChannel::Error : OutputChannel::Standard,
                           static_cast<const char *>(data), qsizetype(length));
        return int(length);
    }
    if (streams->overLimit)
        return int(length);
    qint64 take = length;
    const qint64 room = streams->limit - streams->out.bytes() - streams->err.bytes();
    if (take > room) {
        take = room;
        streams->overLimit = true;
    }
    const char *bytes = static_cast<const char *>(data);
    (isStderr ? streams->err : streams->out).append(bytes, qsizetype(take));
    if (streams->live)
        (isStderr ? streams->liveErr : streams->liveOut).append(bytes, qsizetype(take));
    return int(length);
}

void onExitStatus(ssh_session, ssh_channel, int status, void *userdata)
{
    static_cast<Streams *>(userdata)->exitStatus = status;
}

void onExitSignal(ssh_session, ssh_channel, const char *, int, const char *, const char *, void *userdata)
{
    static_cast<Streams *>(userdata)->exitSignalled = true;
}

// The remote command has ended, or at least let go of its output: what a stop waits for.
bool commandEnded(const Streams &streams)
{
    return streams.ended || streams.exitStatus || streams.exitSignalled;
}

void handOn(const Request &request, Streams &streams)
{
    if (!streams.live || (streams.liveOut.isEmpty() && streams.liveErr.isEmpty()))
        return;
    request.live(std::exchange(streams.liveOut, {}), std::exchange(streams.liveErr, {}));
}

void onEnd(ssh_session, ssh_channel, void *userdata)
{
    static_cast<Streams *>(userdata)->ended = true;
}

QString connectionLost(ssh_session session)
{
    const QString text = libsshError(session);
    return text.isEmpty() ? QStringLiteral("Connection closed while waiting for output") : text;
}

int onWake(socket_t, int, void *userdata)
{
    static_cast<const Cancel *>(userdata)->drainWake();
    return 0;
}

// Asks the server to end the remote command the way Ctrl+C in an interactive ssh would:
// a signal request on the channel (OpenSSH servers pass it on to the command's process
// group), TERM first and KILL when TERM did not end it in time. Output that comes meanwhile
// is kept. False when the command showed no sign of ending: the server ignored both
// requests (older servers and forced commands do), or the connection broke.
bool endRemoteCommand(ssh_event event, ssh_session session, ssh_channel channel, const Request &request,
                      Streams &streams)
{
    using Clock = std::chrono::steady_clock;
    const std::pair<const char *, Clock::duration> steps[] = {{"TERM", kTermGrace}, {"KILL", kKillGrace}};
    for (const auto &[signal, grace] : steps) {
        if (commandEnded(streams))
            return true;
        if (!ssh_is_connected(session) || ssh_channel_request_send_signal(channel, signal) != SSH_OK)
            return false;
        const auto until = Clock::now() + grace;
        while (!commandEnded(streams) && ssh_is_connected(session) && Clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (ssh_event_dopoll(event, int(std::clamp<qint64>(left.count(), 1, kPollMilliseconds))) ==
                SSH_ERROR)
                break;
            handOn(request, streams);
        }
    }
    return commandEnded(streams);
}

// Reads until the command's output has ended. A stop ends the remote command first and
// then throws Stopped; `mayStillRun` tells whether the command failed to end.
void readOutput(ssh_session session, ssh_channel channel, const Request &request, Streams &streams,
                bool &mayStillRun)
{
    Cancel &cancel = *request.cancel;
    Event event(ssh_event_new());
    if (!event)
        throw RunFailure(QStringLiteral("Could not watch the connection for output"));
    // However the reading ends (a lost connection throws too): libssh frees what it keeps for
    // a watched descriptor only when it is removed, not with the event.
    const auto unwatch = qScopeGuard([&] {
        ssh_event_remove_fd(event.get(), cancel.wakeFd());
        ssh_event_remove_session(event.get(), session);
    });
    if (ssh_event_add_session(event.get(), session) != SSH_OK ||
        ssh_event_add_fd(event.get(), cancel.wakeFd(), POLLIN, onWake, &cancel) != SSH_OK)
        throw RunFailure(QStringLiteral("Could not watch the connection for output"));
    const auto stopped = [&] {
        mayStillRun = !endRemoteCommand(event.get(), session, channel, request, streams);
        ssh_channel_close(channel);
        throw Stopped();
    };

    auto lastKeepAlive = std::chrono::steady_clock::now();
    while (!streams.ended) {
        if (cancel.cancelled())
            stopped();
        const int polled = ssh_event_dopoll(event.get(), kPollMilliseconds);
        handOn(request, streams);
        if (streams.overLimit)
            break;
        if (cancel.cancelled() && !streams.ended)
            stopped();
        if (polled == SSH_ERROR && !streams.ended)
            throw RunFailure(connectionLost(session));
        if (streams.ended)
            break;
        if (!ssh_is_connected(session))
            throw RunFailure(connectionLost(session));
        const auto now = std::chrono::steady_clock::now();
        if (now - lastKeepAlive >= kKeepAliveInterval) {
            lastKeepAlive = now;
            // Always reports success; whether the connection still stands tells the truth.
            ssh_send_keepalive(session);
            if (!ssh_is_connected(session) && !streams.ended)
                throw RunFailure(connectionLost(session));
        }
    }
}

// Gives up the watched duplicate of the socket before the socket itself is closed.
struct Unwatch
{
    Cancel &cancel;
    ~Unwatch() { cancel.unwatch(); }
};

Outcome runBlocking(const Request &request)
{
    Outcome outcome;
    Streams streams;
    streams.limit = request.outputLimit;
    streams.live = bool(request.live);
    streams.passOn = request.passOn ? &request.passOn : nullptr;
    Cancel &cancel = *request.cancel;
    try {
        Key key;
        if (request.auth == SSHConfig::Auth::Key)
            key = loadKeyFile(request);
        const Socket socket(openConnection(request.host, request.port, cancel)); // outlives the session
        if (!cancel.watch(socket.get()))
            throw Stopped();
        const Unwatch unwatch{cancel};
        Session session(ssh_new());
        if (!session)
            throw RunFailure(QStringLiteral("Could not create an SSH session"));
        configure(session.get(), request, socket.get());

        setTimeout(session.get(), kNoTimeoutSeconds);
        if (ssh_connect(session.get()) != SSH_OK) {
            // A hang-up during the banner or the key exchange reads as one of several socket
            // errors; a key exchange that libssh refuses ends the connection too, but its text
            // names the algorithms and is kept.
            if (!libsshError(session.get()).startsWith(QLatin1String("kex error")))
                throwUnlessConnected(session.get());
            throw RunFailure(libsshError(session.get()));
        }
        if (request.probeOnly) {
            outcome.presentedKey = presentedKey(session.get());
            outcome.presentedEntry = presentedEntry(session.get());
            return outcome;
        }
        outcome.trustedNewKey = checkHostKey(session.get(), request);

        setTimeout(session.get(), kSliceSeconds);
        authenticate(session.get(), request, key);
        if (!cancel.markConnected())
            throw Stopped();
        if (request.connected)
            request.connected();

        ssh_channel channel = ssh_channel_new(session.get()); // freed with the session
        if (channel == nullptr)
            throw RunFailure(libsshError(session.get()));
        const int opened = untilDone(
            session.get(), [&] { return ssh_channel_open_session(channel); }, &cancel);
        if (cancel.cancelled())
            throw Stopped(); // nothing runs on the server yet
        if (opened != SSH_OK)
            throw RunFailure(QStringLiteral("Failed to open a session channel: ") +
                             libsshError(session.get()));

        ssh_channel_callbacks_struct callbacks{};
        callbacks.userdata = &streams;
        callbacks.channel_data_function = onData;
        callbacks.channel_eof_function = onEnd;
        callbacks.channel_close_function = onEnd;
        callbacks.channel_exit_status_function = onExitStatus;
        callbacks.channel_exit_signal_function = onExitSignal;
        ssh_callbacks_init(&callbacks);
        ssh_set_channel_callbacks(channel, &callbacks);
        // The callbacks point into this frame: they go before it does, however it is left.
        const auto removeCallbacks =
            qScopeGuard([channel, &callbacks] { ssh_remove_channel_callbacks(channel, &callbacks); });

        const QByteArray command = request.command.toUtf8();
        const auto exec = [&] { return ssh_channel_request_exec(channel, command.constData()); };
        int executed = untilDone(session.get(), exec, &cancel);
        if (executed == SSH_AGAIN && cancel.cancelled()) {
            // Stopped while the server had not yet answered: the command may be starting, so
            // the answer is awaited (within the stop's own bound) before it is ended.
            const auto until = std::chrono::steady_clock::now() + kTermGrace;
            while (executed == SSH_AGAIN && ssh_is_connected(session.get()) &&
                   std::chrono::steady_clock::now() < until)
                executed = exec();
            if (executed == SSH_AGAIN)
                outcome.mayStillRun = true;
            if (executed != SSH_OK)
                throw Stopped();
        }
        if (executed != SSH_OK) {
            if (!ssh_is_connected(session.get()))
                throw RunFailure(libsshError(session.get()));
            throw RunFailure(QStringLiteral("Failed to execute"));
        }

        readOutput(session.get(), channel, request, streams, outcome.mayStillRun);
        if (streams.overLimit) {
            // Closing the channel ends the remote command; the connection goes with the session.
            ssh_channel_close(channel);
        } else if (!streams.exitStatus) {
            // The status usually comes just after the end of output; a short wait catches it.
            const int status = ssh_channel_get_exit_status(channel);
            if (!streams.exitStatus && status >= 0)
                streams.exitStatus = status;
        }
        outcome.overLimit = streams.overLimit;
    } catch (const Stopped &) {
        outcome.stopped = true;
    } catch (const RunFailure &failure) {
        outcome.error = QString::fromStdString(failure.what());
    } catch (const std::exception &failure) {
        outcome.error = QString::fromLocal8Bit(failure.what());
    }
    // Whatever failed after a stop failed because of it.
    if (cancel.timedOut()) {
        outcome.error = request.timeoutText;
    } else if (cancel.cancelled() && !outcome.overLimit) {
        outcome.stopped = true;
        outcome.error.clear();
    }
    outcome.exitStatus = streams.exitStatus;
    outcome.out = streams.out.finish();
    outcome.err = streams.err.finish();
    return outcome;
}

QString outputText(const QString &out, const QString &err)
{
    if (err.isEmpty())
        return out;
    return QStringLiteral("STDERR:\n") + err + QStringLiteral("\n\nSTDOUT:\n") + out;
}

// Decodes live output on the caller's thread; each stream keeps its own partial character.
struct LiveDecoder
{
    OutputHandler handler;
    QStringDecoder out{QStringDecoder::System};
    QStringDecoder err{QStringDecoder::System};

    void take(const QByteArray &outBytes, const QByteArray &errBytes)
    {
        const QString outText = out.decode(outBytes);
        if (!outText.isEmpty())
            handler(OutputChannel::Standard, outText);
        const QString errText = err.decode(errBytes);
        if (!errText.isEmpty())
            handler(OutputChannel::Error, errText);
    }
};

const QString kErrorPrefix = QStringLiteral("✗ SSH Error: ");

SSHRunResult failed(QString error)
{
    SSHRunResult result;
    result.end = SSHRunResult::End::Failed;
    result.error = std::move(error);
    result.text = kErrorPrefix + result.error;
    return result;
}

} // namespace

QString mayStillRunText(const QString &server)
{
    return QStringLiteral(
               "The command may still be running on %1: the server did not end it when asked to stop")
        .arg(server);
}

QString remoteStartFailure(const SSHRunResult &result)
{
    if (result.end != SSHRunResult::End::Completed || !result.exitStatus ||
        (*result.exitStatus != 127 && *result.exitStatus != 126))
        return {};
    const QStringList lines = result.standardError.trimmed().split(QLatin1Char('\n'));
    // dash: "sh: 1: docker: not found"; bash: "bash: line 1: docker: command not found";
    // zsh: "zsh:1: command not found: docker"; the program named just before the reason.
    QStringList parts = lines.last().trimmed().split(QStringLiteral(": "));
    if (parts.size() < 2)
        return {};
    if (parts.size() >= 3 && parts[parts.size() - 2] == QLatin1String("command not found"))
        parts.swapItemsAt(parts.size() - 1, parts.size() - 2);
    const QString reason = parts.last();
    const QString program = parts[parts.size() - 2];
    QString why;
    if (reason == QLatin1String("not found") || reason == QLatin1String("command not found"))
        why = program.contains(QLatin1Char('/')) ? QStringLiteral("no such file or directory")
                                                 : QStringLiteral("command not found");
    else if (reason == QLatin1String("Permission denied"))
        why = QStringLiteral("permission denied");
    else if (reason == QLatin1String("No such file or directory"))
        why = QStringLiteral("no such file or directory");
    else if (reason == QLatin1String("Is a directory"))
        why = QStringLiteral("is a directory");
    if (why.isEmpty() || program.isEmpty())
        return {};
    return program + QStringLiteral(": ") + why;
}

SSHService::SSHService(SSHConfig config) : _config(std::move(config)) {}

QCoro::Task<SSHRunResult> SSHService::run(QString commandLine, RunOptions options)
{
    return _run(std::move(commandLine), std::move(options), false);
}

QCoro::Task<PresentedHostKey> SSHService::presentedHostKey()
{
    const SSHRunResult result = co_await _run(QString(), RunOptions(), true);
    PresentedHostKey key;
    if (result.failed()) {
        key.fingerprint = result.text;
        key.failed = true;
    } else {
        key.fingerprint = result.standardOutput;
        key.entry = result.presentedKeyEntry;
    }
    co_return key;
}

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
        throw FileError(QStringLiteral("Not a host key: %1").arg(QString::fromLatin1(entry.left(80))));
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

QCoro::Task<SSHRunResult> SSHService::_run(QString commandLine, RunOptions options, bool probeOnly)
{
    // libssh would quietly take a port above 65535 modulo 65536.
    if (_config.port < 0 || _config.port > kMaxPort)
        co_return failed(QStringLiteral("Invalid port %1: a port must be between 0 and %2")
                             .arg(_config.port)
                             .arg(kMaxPort));

    Request request;
    request.host = _config.host;
    request.port = quint16(_config.port);
    // Taken now: the result must not depend on this object once the call has been made.
    const QString hostAndPort = QStringLiteral("%1:%2").arg(_config.host).arg(_config.port);
    request.username = _config.username;
    request.password = _config.password;
    request.auth = _config.auth;
    request.passphrase = _config.passphrase;
    request.command = std::move(commandLine);
    const qint64 limit = options.outputLimit > 0 ? options.outputLimit : outputLimitBytes();
    request.outputLimit = limit;
    request.passOn = std::move(options.passOn);
    request.probeOnly = probeOnly;
    request.cancel = std::make_shared<Cancel>();
    try {
        request.identityFile = FileUtils::expandHome(_config.identityFile);
        request.knownHosts = FileUtils::getKnownHostsFilePath();
        request.userKnownHosts = FileUtils::home() + QStringLiteral("/.ssh/known_hosts");
    } catch (const std::exception &error) {
        co_return failed(QString::fromUtf8(error.what()));
    }

    // Lives on this frame, on this thread, until the worker has finished: live output posted
    // to it is decoded and handed on here.
    QObject context;
    LiveDecoder decoder;
    if (options.onOutput) {
        decoder.handler = std::move(options.onOutput);
        request.live = [context = &context, decoder = &decoder](QByteArray out, QByteArray err) {
            QMetaObject::invokeMethod(
                context, [decoder, out = std::move(out), err = std::move(err)] { decoder->take(out, err); },
                Qt::QueuedConnection);
        };
    }

    if (options.onConnected) {
        request.connected = [context = &context, onConnected = std::move(options.onConnected)] {
            QMetaObject::invokeMethod(context, onConnected, Qt::QueuedConnection);
        };
    }
    if (options.connectTimeout > std::chrono::milliseconds::zero())
        request.timeoutText = connectTimeoutText(options.connectTimeout);

    const std::shared_ptr<Cancel> cancel = request.cancel;
    // Shared, because the registry keeps the worker's body in a copyable function.
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    QString startFailure;
    try {
        // A thread per run rather than a pool: a remote command may run for as long as it
        // likes, and runs started by watch mode must not queue behind it.
        detail::RunRegistry::instance().startWorker(
            [request = std::move(request), promise]() mutable {
                QElapsedTimer clock;
                clock.start();
                Outcome outcome = runBlocking(request);
                Secrecy::wipe(request.password);
                Secrecy::wipe(request.passphrase);
                outcome.duration = std::chrono::milliseconds(clock.elapsed());
                promise->addResult(std::move(outcome));
                promise->finish();
            },
            [cancel] { cancel->cancel(); });
    } catch (const std::system_error &failure) {
        startFailure = QString::fromLocal8Bit(failure.what());
    }
    if (!startFailure.isEmpty())
        co_return failed(QStringLiteral("Could not start the connection: ") + startFailure);

    if (options.handle)
        options.handle->setStopAction([cancel] { cancel->cancel(); });
    // Counted on the caller's loop; the worker settles a race with the login under the
    // cancel's lock, so a login accepted in time is never cut.
    QTimer connectLimit;
    if (options.connectTimeout > std::chrono::milliseconds::zero()) {
        connectLimit.setSingleShot(true);
        QObject::connect(&connectLimit, &QTimer::timeout, &context, [cancel] { cancel->timeOut(); });
        connectLimit.start(options.connectTimeout);
    }
    const Outcome outcome = co_await future;
    connectLimit.stop();
    if (options.handle)
        options.handle->clearStopAction();
    // Live output still queued is handed on before the result.
    QCoreApplication::sendPostedEvents(&context, QEvent::MetaCall);

    SSHRunResult result = outcome.error.isEmpty() ? SSHRunResult() : failed(outcome.error);
    result.standardOutput = probeOnly ? outcome.presentedKey : outcome.out;
    result.presentedKeyEntry = outcome.presentedEntry;
    result.standardError = outcome.err;
    result.exitStatus = outcome.exitStatus;
    result.mayStillRun = outcome.stopped && outcome.mayStillRun;
    result.duration = outcome.duration;
    if (!outcome.trustedNewKey.isEmpty())
        result.trustedNewKey = QStringLiteral("%1 (%2)").arg(hostAndPort, outcome.trustedNewKey);
    if (outcome.error.isEmpty()) {
        result.end = outcome.overLimit ? SSHRunResult::End::OutputLimit
                     : outcome.stopped ? SSHRunResult::End::Stopped
                                       : SSHRunResult::End::Completed;
        if (outcome.overLimit)
            result.error = outputLimitText(limit);
        result.text = outputText(result.standardOutput, result.standardError);
    }
    co_return result;
}

QCoro::Task<QString> SSHService::runCommand(QString commandLine)
{
    co_return commandText(co_await run(std::move(commandLine), RunOptions()));
}

QString SSHService::commandText(SSHRunResult result)
{
    switch (result.end) {
    case SSHRunResult::End::Completed:
    case SSHRunResult::End::Failed:
        return std::move(result.text);
    case SSHRunResult::End::OutputLimit:
        return kErrorPrefix + result.error;
    case SSHRunResult::End::Stopped:
        break;
    }
    return kErrorPrefix + QStringLiteral("Stopped");
}

} // namespace tabulo
