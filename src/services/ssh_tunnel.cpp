// Connections through a jump host: a logged-in session to the jump host, a direct-tcpip
// channel from it to the next server, and a pump between that channel and a socket pair.
#include "services/shown_text.h"
#include "services/ssh_parts.h"

#include <QScopeGuard>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <vector>

namespace tabulo::ssh {

namespace {

// sshd refuses new connections at random once 10 are unauthenticated (MaxStartups 10:30:100)
// and each handshake through a jump host is one on the jump host too; 8 keeps below that.
constexpr int kHandshakesPerJumpHost = 8;
// Each direction of a pump carries at most this much at a time; libssh's own buffers are
// bounded by the channel's window.
constexpr std::size_t kPumpBytes = 64 * 1024;
// How long the pump sleeps when nothing moved: libssh may hold bytes it read from the socket
// already, which no poll would wake for.
constexpr int kPumpIdleMilliseconds = 20;
// How long a handshake waits for a place before it looks at its stop again.
constexpr auto kSlotSlice = std::chrono::milliseconds(100);

// The handshakes under way through each jump host ("host:port"), in this process.
class HandshakeSlots
{
public:
    static HandshakeSlots &instance()
    {
        static HandshakeSlots places;
        return places;
    }
    // Waits for a place; the run's stop (and so its connect limit) ends the wait.
    void acquire(const QString &jumpHost, const Cancel &cancel)
    {
        std::unique_lock lock(m_mutex);
        while (m_taken[jumpHost] >= kHandshakesPerJumpHost) {
            if (cancel.cancelled())
                throw Stopped();
            m_freed.wait_for(lock, kSlotSlice);
        }
        ++m_taken[jumpHost];
    }
    void release(const QString &jumpHost)
    {
        {
            std::lock_guard lock(m_mutex);
            const auto taken = m_taken.find(jumpHost);
            if (taken != m_taken.end() && --taken->second <= 0)
                m_taken.erase(taken);
        }
        m_freed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::map<QString, int> m_taken;
};

// Carries bytes both ways between the channel and `end` until either side is done or `stop`
// is signalled. Runs on the tunnel's own thread, the only one touching the session now.
void pump(ssh_session session, ssh_channel channel, int end, int stop)
{
    ssh_set_blocking(session, 0);
    std::vector<char> toNext(kPumpBytes); // from the channel to the next session
    std::vector<char> toJump(kPumpBytes); // from the next session into the channel
    std::size_t nextAt = 0, nextFill = 0, jumpAt = 0, jumpFill = 0;
    bool channelEnded = false;
    bool nextEnded = false;
    for (;;) {
        bool moved = false;
        if (nextAt == nextFill && !channelEnded) {
            const int got = ssh_channel_read_nonblocking(channel, toNext.data(), uint32_t(toNext.size()), 0);
            if (got == SSH_ERROR)
                break;
            if (got > 0) {
                nextAt = 0;
                nextFill = std::size_t(got);
                moved = true;
            } else if (got == SSH_EOF || ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel)) {
                channelEnded = true;
                moved = true;
            }
        }
        if (nextAt < nextFill) {
            const ssize_t sent =
                ::send(end, toNext.data() + nextAt, nextFill - nextAt, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                nextAt += std::size_t(sent);
                moved = true;
            } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                break;
            }
        }
        // The far server hung up and everything it sent is passed on: the next session reads
        // the end of its connection.
        if (channelEnded && nextAt == nextFill)
            break;
        if (jumpAt == jumpFill && !nextEnded) {
            const ssize_t got = ::recv(end, toJump.data(), toJump.size(), MSG_DONTWAIT);
            if (got > 0) {
                jumpAt = 0;
                jumpFill = std::size_t(got);
                moved = true;
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                nextEnded = true;
                moved = true;
            }
        }
        if (jumpAt < jumpFill) {
            const int written =
                ssh_channel_write(channel, toJump.data() + jumpAt, uint32_t(jumpFill - jumpAt));
            if (written == SSH_ERROR)
                break;
            jumpAt += std::size_t(written);
            moved = moved || written > 0;
        }
        // The next session closed its end: nothing is waiting for the far server any more.
        if (nextEnded && jumpAt == jumpFill) {
            ssh_channel_send_eof(channel);
            break;
        }
        if (!ssh_is_connected(session))
            break;
        short endEvents = 0;
        if (jumpAt == jumpFill && !nextEnded)
            endEvents |= POLLIN;
        if (nextAt < nextFill)
            endEvents |= POLLOUT;
        pollfd waits[3] = {{end, endEvents, 0}, {ssh_get_fd(session), POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(waits, 3, moved ? 0 : kPumpIdleMilliseconds) < 0 && errno != EINTR)
            break;
        if (waits[2].revents != 0)
            break;
    }
    // Either way the next session learns at once that its connection is gone: its reads
    // see the end and its writes fail instead of filling the pair.
    ::shutdown(end, SHUT_RDWR);
}

QString jumpHostKey(const Request &jump)
{
    return QStringLiteral("%1:%2").arg(jump.host).arg(jump.port);
}

} // namespace

Tunnel::~Tunnel()
{
    if (m_pump.joinable()) {
        const std::uint64_t one = 1;
        // Fails only when the counter is full, and then the pump is woken already.
        [[maybe_unused]] const auto woken = ::write(m_stop, &one, sizeof one);
        m_pump.join();
    }
    if (m_pumpEnd >= 0)
        ::close(m_pumpEnd);
    m_session.reset();
    m_socket.reset();
    m_outer.reset();
    if (m_stop >= 0)
        ::close(m_stop);
    handshakeDone();
}

void Tunnel::handshakeDone()
{
    if (!m_slot.isEmpty())
        HandshakeSlots::instance().release(std::exchange(m_slot, QString()));
}

int openTunnel(const Request &request, Cancel &cancel, std::unique_ptr<Tunnel> &tunnel, QStringList &trusted)
{
    const Request &jump = *request.jump;
    auto made = std::make_unique<Tunnel>();
    HandshakeSlots::instance().acquire(jumpHostKey(jump), cancel);
    made->m_slot = jumpHostKey(jump);
    try {
        Key key;
        if (jump.auth == SSHConfig::Auth::Key)
            key = loadKeyFile(jump);
        made->m_socket.emplace(jump.jump ? openTunnel(jump, cancel, made->m_outer, trusted)
                                         : openConnection(jump.host, jump.port, cancel));
        const int fd = made->m_socket->get();
        if (!cancel.watch(fd))
            throw Stopped();
        const Unwatch unwatch{cancel};
        made->m_session.reset(ssh_new());
        ssh_session session = made->m_session.get();
        if (session == nullptr)
            throw RunFailure(Outcome::Failed, tr("Could not create an SSH session"));
        configure(session, jump, fd);
        exchangeKeys(session);
        // Checked exactly as the server's own: a changed key is refused before any login.
        const QString recorded = checkHostKey(session, jump);
        if (!recorded.isEmpty())
            trusted.append(QStringLiteral("%1 (%2)").arg(jumpHostKey(jump), recorded));
        setTimeout(session, kSliceSeconds);
        authenticate(session, jump, key);
        if (made->m_outer)
            made->m_outer->handshakeDone();

        made->m_channel = ssh_channel_new(session);
        if (made->m_channel == nullptr)
            throw RunFailure(Outcome::Failed, libsshError(session));
        const QByteArray host = request.host.toUtf8();
        const int opened = untilDone(
            session,
            [&] {
                return ssh_channel_open_forward(made->m_channel, host.constData(), request.port, "127.0.0.1",
                                                0);
            },
            &cancel);
        if (cancel.cancelled())
            throw Stopped();
        if (opened != SSH_OK)
            throw RunFailure(
                Outcome::Failed,
                tr("Could not reach %1 through it: %2").arg(address(request), libsshError(session)));
    } catch (const RunFailure &failure) {
        throw RunFailure(
            failure.kind(),
            tr("Jump host %1 (%2): %3").arg(shownText(jump.name), address(jump), failure.text()));
    }

    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0)
        throw RunFailure(Outcome::Failed, tr("Could not make a tunnel: ") + systemError(errno));
    auto closeNext = qScopeGuard([next = pair[0]] { ::close(next); });
    made->m_pumpEnd = pair[1];
    made->m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made->m_stop < 0)
        throw RunFailure(Outcome::Failed, tr("Could not make a tunnel: ") + systemError(errno));
    try {
        made->m_pump =
            std::thread(pump, made->m_session.get(), made->m_channel, made->m_pumpEnd, made->m_stop);
    } catch (const std::system_error &failure) {
        throw RunFailure(Outcome::Failed,
                         tr("Could not make a tunnel: ") + QString::fromLocal8Bit(failure.what()));
    }
    closeNext.dismiss();
    tunnel = std::move(made);
    return pair[0];
}

} // namespace tabulo::ssh
