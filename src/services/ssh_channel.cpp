// Reading an SSH run's output from its channel, and ending the remote command on a stop.
#include "services/ssh_parts.h"

#include <QScopeGuard>

#include <cstring>
#include <new>

#include <libssh/server.h> // ssh_send_keepalive lives here although clients use it too

namespace tabulo::ssh {

namespace {

// Adds to the standard output's block; false when the system has no memory for it.
bool keepOutput(Streams &streams, const char *bytes, qsizetype size)
{
    if (size <= 0)
        return true;
    if (!streams.outBlock || streams.outBlock->room() < size) {
        try {
            streams.outBlock = OutputBuffer::grown(streams.outBlock, size, streams.limit + 1);
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    std::memcpy(streams.outBlock->end(), bytes, size_t(size));
    streams.outBlock->grew(size);
    return true;
}

} // namespace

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
    const qint64 room = streams->limit - streams->keptBytes();
    if (take > room) {
        take = room;
        streams->overLimit = true;
    }
    const char *bytes = static_cast<const char *>(data);
    if (isStderr) {
        streams->err.append(bytes, qsizetype(take));
        if (streams->live)
            streams->liveErr.append(bytes, qsizetype(take));
    } else if (keepOutput(*streams, bytes, qsizetype(take))) {
        if (streams->outAsText)
            streams->out.append(bytes, qsizetype(take));
    } else {
        streams->overLimit = streams->outOfMemory = true;
    }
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

// `last`: nothing more comes, and a character cut at the end is handed on as it is.
void handOn(const Request &request, Streams &streams, bool last = false)
{
    if (!streams.live)
        return;
    // Each stream is handed on in whole characters, so that whoever shows the two streams
    // one after the other never sees a character of one cut by a piece of the other.
    const auto whole = [last](QByteArrayView fresh) {
        return last ? fresh.size()
                    : qsizetype(utf8::completeLength(std::string_view(fresh.data(), fresh.size())));
    };
    SharedBytes out;
    if (streams.outBlock && streams.outBlock->size() > streams.outHanded) {
        // A view of the kept bytes, not a copy: the reader may write behind it meanwhile.
        const QByteArrayView fresh = streams.outBlock->view().sliced(streams.outHanded);
        out = SharedBytes(streams.outBlock, fresh.first(whole(fresh)));
        streams.outHanded += out.view.size();
    }
    QByteArray err = std::exchange(streams.liveErr, {});
    const qsizetype errWhole = whole(err);
    if (errWhole < err.size()) {
        streams.liveErr = err.sliced(errWhole);
        err.truncate(errWhole);
    }
    if (!out.view.isEmpty() || !err.isEmpty())
        request.live(std::move(out), std::move(err));
}

void onEnd(ssh_session, ssh_channel, void *userdata)
{
    static_cast<Streams *>(userdata)->ended = true;
}

QString connectionLost(ssh_session session)
{
    const QString text = libsshError(session);
    return text.isEmpty() ? tr("Connection closed while waiting for output") : text;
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
        throw RunFailure(Outcome::Failed, tr("Could not watch the connection for output"));
    // However the reading ends (a lost connection throws too): libssh frees what it keeps for
    // a watched descriptor only when it is removed, not with the event.
    const auto unwatch = qScopeGuard([&] {
        ssh_event_remove_fd(event.get(), cancel.wakeFd());
        ssh_event_remove_session(event.get(), session);
    });
    if (ssh_event_add_session(event.get(), session) != SSH_OK ||
        ssh_event_add_fd(event.get(), cancel.wakeFd(), POLLIN, onWake, &cancel) != SSH_OK)
        throw RunFailure(Outcome::Failed, tr("Could not watch the connection for output"));
    const auto stopped = [&] {
        mayStillRun = !endRemoteCommand(event.get(), session, channel, request, streams);
        handOn(request, streams, true);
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
            throw RunFailure(Outcome::Failed, connectionLost(session));
        if (streams.ended)
            break;
        if (!ssh_is_connected(session))
            throw RunFailure(Outcome::Failed, connectionLost(session));
        const auto now = std::chrono::steady_clock::now();
        if (now - lastKeepAlive >= kKeepAliveInterval) {
            lastKeepAlive = now;
            // Always reports success; whether the connection still stands tells the truth.
            ssh_send_keepalive(session);
            if (!ssh_is_connected(session) && !streams.ended)
                throw RunFailure(Outcome::Failed, connectionLost(session));
        }
    }
    handOn(request, streams, true);
}

} // namespace tabulo::ssh
