#pragma once

// The parts of an SSH run, shared by the files that make it up; for services/ssh_*.cpp only.
// ssh_session.cpp: the connection (socket, stop, libssh options); ssh_host_keys.cpp: the
// known_hosts check; ssh_auth.cpp: the login; ssh_channel.cpp: reading the command's output.
// ssh_service.cpp puts them together on a worker thread.

#include "core/utf8_stream.h"
#include "services/handshake_gate.h"
#include "services/outcome.h"
#include "services/output_buffer.h"
#include "services/run_control.h"
#include "services/ssh_config.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <fcntl.h>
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
#include <thread>

namespace tabulo::ssh {

// The texts users read go through Qt's translation, under the one context of the SSH parts.
inline QString tr(const char *text)
{
    return QCoreApplication::translate("SSHService", text);
}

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
    QString name; // the record's name, for the texts that name a jump host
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
    std::function<void(SharedBytes out, QByteArray err)> live;
    // The standard output is decoded into text as it comes. Off for a caller that takes the
    // bytes (RunOptions::onBytes): then it is decoded only when the result's text needs it.
    bool outputAsText = true;
    // Tells the caller's thread that the login was accepted; may be empty.
    std::function<void()> connected;
    QString timeoutText; // the failure when the connect time limit runs out
    // The handshake places of a run on several servers (RunOptions::handshakes); may be empty.
    std::shared_ptr<HandshakeGate> handshakes;
    // Tells the caller's thread that the server answered and waits for a handshake place
    // (false), or has one now (true): the wait for a place is no part of the connect limit.
    std::function<void(bool counting)> handshakeClock;
    // The jump host the connection goes through, with its own jump host; null for a direct
    // connection. Only its server and login parts are used.
    std::shared_ptr<Request> jump;
};

// Ends a run: what kind of failure it is (Failed, Refused, HostKey, TimedOut), which the
// callers decide by, and the text the user reads after "SSH Error: ".
class RunFailure : public std::runtime_error
{
public:
    RunFailure(Outcome kind, const QString &text) : std::runtime_error(text.toStdString()), m_kind(kind) {}
    Outcome kind() const { return m_kind; }
    QString text() const { return QString::fromStdString(what()); }

private:
    Outcome m_kind;
};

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

struct KeyDeleter
{
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using Key = std::unique_ptr<ssh_key_struct, KeyDeleter>;

// Connection (ssh_session.cpp).
QString libsshError(ssh_session session);
QString systemError(int error);
QString address(const Request &request);
// Opens the TCP connection to the host, trying each of its addresses; a stop ends the wait.
int openConnection(const QString &host, quint16 port, const Cancel &cancel);
void setOption(ssh_session session, ssh_options_e option, const void *value);
void configure(ssh_session session, const Request &request, int fd);
void setTimeout(ssh_session session, long seconds);
void throwUnlessConnected(ssh_session session);
// The banner and the key exchange, with no time limit of their own (the run's connect limit
// applies); a failure is thrown as the user reads it.
void exchangeKeys(ssh_session session);
// "Connection closed before authentication": the server hung up before the login was through.
QString closedBeforeLoginText();

// Repeats a blocking call that ran out of its time slice for as long as the connection
// stands and, when `cancel` is given, the run has not been stopped: then SSH_AGAIN.
template <typename Call> int untilDone(ssh_session session, Call call, const Cancel *cancel = nullptr)
{
    int rc = call();
    while (rc == SSH_AGAIN && ssh_is_connected(session) && (cancel == nullptr || !cancel->cancelled()))
        rc = call();
    return rc;
}

// Jump hosts (ssh_tunnel.cpp). A tunnel is a logged-in connection to the jump host with a
// direct-tcpip channel to the next server, and a thread of its own that carries the bytes
// between that channel and a socket pair: the session to the next server runs over the
// other end of the pair as over a TCP connection. Only the tunnel's thread touches the jump
// host's session once it runs; the tunnel stops and joins it before letting the session go.
class Tunnel
{
public:
    Tunnel() = default;
    Tunnel(const Tunnel &) = delete;
    Tunnel &operator=(const Tunnel &) = delete;
    ~Tunnel();
    // The next server has logged in (or the run is over): its handshake no longer counts
    // against the jump host's bound.
    void handshakeDone();

private:
    friend int openTunnel(const Request &, Cancel &, std::unique_ptr<Tunnel> &, QStringList &);

    std::unique_ptr<Tunnel> m_outer; // the jump host's own tunnel, in a chain
    std::optional<Socket> m_socket;  // the connection to the jump host
    Session m_session;
    ssh_channel m_channel = nullptr; // freed with the session
    int m_pumpEnd = -1;
    int m_stop = -1; // an eventfd that ends the pump
    std::thread m_pump;
    QString m_slot; // the jump host whose handshake place this holds, or empty
};
// Connects, checks and logs in to request.jump (through its own jump host, if any) exactly
// as to any server, opens a direct-tcpip channel to request's server and starts the pump.
// Yields the descriptor the next session runs over; `tunnel` keeps the rest and must outlive
// that session. At most 8 handshakes at a time go through one jump host: the place is held
// from the connection to the jump host until handshakeDone(). Keys recorded on the way are
// added to `trusted` as "HOST:PORT (TYPE SHA256:…)". A failure at the jump host names it.
int openTunnel(const Request &request, Cancel &cancel, std::unique_ptr<Tunnel> &tunnel, QStringList &trusted);

// Host keys (ssh_host_keys.cpp).
QByteArray presentedEntry(ssh_session session);
QString presentedKey(ssh_session session);
QString checkHostKey(ssh_session session, const Request &request);
QByteArray knownHostsName(const QString &host, quint16 port);
QStringList recordedKeys(const QString &path, const QByteArray &name);
std::mutex &knownHostsMutex();

// Login (ssh_auth.cpp).
Key loadKeyFile(const Request &request);
void authenticate(ssh_session session, const Request &request, const Key &key);

// Output (ssh_channel.cpp).

// One output stream, decoded while it arrives: the bytes are never kept whole, which spares
// a large output a buffer as big as itself and a second pass over it once it has ended.
// The text is the same as decodeOutput() gives for all the bytes at once (the decoder holds
// the bytes of a character that may still be incomplete until the next piece).
class StreamText
{
public:
    void append(const char *data, qsizetype size)
    {
        if (size <= 0)
            return;
        m_bytes += size;
        // Written straight into the text: the decoder never gives more UTF-16 units than it
        // is given bytes, counting those it holds.
        const qsizetype at = m_text.size();
        m_text.resize(at + qsizetype(m_decoder.maxUnits(std::size_t(size))));
        prefault(m_text.size());
        const std::size_t written = m_decoder.decode(std::string_view(data, std::size_t(size)),
                                                     reinterpret_cast<char16_t *>(m_text.data()) + at);
        m_text.resize(at + qsizetype(written));
    }
    // The text of every byte appended; the bytes of an unfinished character at the end are
    // decoded as decodeOutput() decodes them.
    QString finish()
    {
        const qsizetype at = m_text.size();
        m_text.resize(at + qsizetype(Utf8StreamDecoder::kMaxFinishUnits));
        m_text.resize(at + qsizetype(m_decoder.finish(reinterpret_cast<char16_t *>(m_text.data()) + at)));
        return std::move(m_text);
    }
    qint64 bytes() const { return m_bytes; }

private:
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
    Utf8StreamDecoder m_decoder;
    qint64 m_bytes = 0;
};

// Both output streams are collected as they arrive, so a command that fills one of them
// first cannot stall waiting for the other to be read.
struct Streams
{
    StreamText out;
    StreamText err;
    // The standard output's bytes as they came, kept once: what its table is read from, and
    // what live output hands on views of.
    std::shared_ptr<OutputBuffer> outBlock;
    bool outAsText = true;    // `out` is kept as well (Request::outputAsText)
    qsizetype outHanded = 0;  // bytes of outBlock handed on as live output
    bool outOfMemory = false; // no memory left for the output: it ended as at the limit
    qint64 keptBytes() const { return (outBlock ? outBlock->size() : 0) + err.bytes(); }
    bool ended = false;
    qint64 limit = 0;
    bool overLimit = false;
    std::optional<int> exitStatus;
    bool exitSignalled = false; // the server said a signal ended the command
    // Takes every piece in place of the two streams (RunOptions::passOn); may be null.
    const std::function<void(OutputChannel, const char *, qsizetype)> *passOn = nullptr;
    // With live output: the standard error's bytes that arrived since the last hand-over (the
    // first bytes of a character cut at its end wait for the rest, as in outBlock).
    bool live = false;
    QByteArray liveErr;
};

int onData(ssh_session, ssh_channel, void *data, uint32_t length, int isStderr, void *userdata);
void onExitStatus(ssh_session, ssh_channel, int status, void *userdata);
void onExitSignal(ssh_session, ssh_channel, const char *, int, const char *, const char *, void *userdata);
void onEnd(ssh_session, ssh_channel, void *userdata);
// Reads until the command's output has ended. A stop ends the remote command first and
// then throws Stopped; `mayStillRun` tells whether the command failed to end.
void readOutput(ssh_session session, ssh_channel channel, const Request &request, Streams &streams,
                bool &mayStillRun);

// Gives up the watched duplicate of the socket before the socket itself is closed.
struct Unwatch
{
    Cancel &cancel;
    ~Unwatch() { cancel.unwatch(); }
};

} // namespace tabulo::ssh
