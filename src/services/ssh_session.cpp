// The connection of an SSH run: its socket, opened so that a stop ends the wait, and the
// libssh options it runs with.
#include "services/shown_text.h"
#include "services/ssh_parts.h"

#include <QFile>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <system_error>

namespace tabulo::ssh {

QString libsshError(ssh_session session)
{
    return QString::fromUtf8(ssh_get_error(session));
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::system_category().message(error)) + QStringLiteral(" (errno ") +
           QString::number(error) + QLatin1Char(')');
}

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
            throw RunFailure(Outcome::Refused, closedBeforeLoginText());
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
        throw RunFailure(Outcome::Failed, tr("Host lookup failed for '%1': %2").arg(host, reason));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

    QString lastFailure;
    Outcome lastKind = Outcome::Failed;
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
        // The server's machine said no, or never answered: callers tell these apart by kind.
        lastKind = error == ECONNREFUSED ? Outcome::Refused
                   : error == ETIMEDOUT  ? Outcome::TimedOut
                                         : Outcome::Failed;
        lastFailure = tr("Connection to %1 port %2 failed: %3")
                          .arg(QString::fromLatin1(numeric))
                          .arg(port)
                          .arg(systemError(error));
    }
    throw RunFailure(lastKind, lastFailure);
}

// libssh expands "%d", "%u" and friends in these paths; a literal "%" must be doubled.
std::string libsshPath(const QString &path)
{
    return QFile::encodeName(path).replace("%", "%%").toStdString();
}

void setOption(ssh_session session, ssh_options_e option, const void *value)
{
    if (ssh_options_set(session, option, value) < 0)
        throw RunFailure(Outcome::Failed, libsshError(session));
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

// The server hung up (or reset the connection) before the login was through: during the
// banner, the key exchange or authentication.
QString address(const Request &request)
{
    return QStringLiteral("%1 port %2").arg(shownText(request.host)).arg(request.port);
}

void throwUnlessConnected(ssh_session session)
{
    if (!ssh_is_connected(session))
        throw RunFailure(Outcome::Refused, closedBeforeLoginText());
}

void exchangeKeys(ssh_session session)
{
    setTimeout(session, kNoTimeoutSeconds);
    if (ssh_connect(session) != SSH_OK) {
        // A hang-up during the banner or the key exchange reads as one of several socket
        // errors; a key exchange that libssh refuses ends the connection too, but its text
        // names the algorithms and is kept.
        if (!libsshError(session).startsWith(QLatin1String("kex error")))
            throwUnlessConnected(session);
        throw RunFailure(Outcome::Failed, libsshError(session));
    }
}

QString closedBeforeLoginText()
{
    return tr("Connection closed before authentication");
}

} // namespace tabulo::ssh
