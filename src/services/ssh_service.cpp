#include "services/ssh_service.h"

#include "services/atomic_save.h"
#include "services/file_error.h"
#include "services/file_utils.h"
#include "services/output_text.h"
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

#include "services/ssh_parts.h"

namespace tabulo {

namespace {

using namespace ssh;

// What the worker hands back: how the run ended (Ok, a kind of failure, Stopped or
// OutputLimit) and everything it received.
struct WorkerResult
{
    QString out;         // decoded as decodeOutput() decodes the whole stream
    QByteArray outBytes; // the standard output as it came
    QString err;
    qint64 outOfMemoryAt = -1; // the bytes kept when the system had no memory for more
    Outcome outcome = Outcome::Ok;
    QString error;            // the failure's text when the outcome is a failure
    bool mayStillRun = false; // stopped, but the remote command did not end
    std::optional<int> exitStatus;
    std::chrono::milliseconds duration{0};
    QString trustedNewKey;       // the fingerprint of a key recorded by this run
    QStringList trustedJumpKeys; // jump hosts' keys recorded by this run: "HOST:PORT (…)"
    QString presentedKey;        // probeOnly: the fingerprint of the server's key
    QByteArray presentedEntry;   // probeOnly: the key as known_hosts records it, "TYPE BASE64"
};

// Waits until the server has sent something (its identification line), or hung up; a stop
// ends the wait.
void waitForFirstBytes(int fd, const Cancel &cancel)
{
    pollfd waits[2] = {{fd, POLLIN, 0}, {cancel.wakeFd(), POLLIN, 0}};
    while (::poll(waits, 2, -1) < 0) {
        if (errno != EINTR)
            throw RunFailure(Outcome::Failed, systemError(errno));
    }
    if (waits[1].revents != 0)
        throw Stopped();
}

WorkerResult runBlocking(const Request &request)
{
    WorkerResult outcome;
    Streams streams;
    streams.limit = request.outputLimit;
    streams.live = bool(request.live);
    streams.outAsText = request.outputAsText;
    streams.passOn = request.passOn ? &request.passOn : nullptr;
    Cancel &cancel = *request.cancel;
    try {
        Key key;
        if (request.auth == SSHConfig::Auth::Key)
            key = loadKeyFile(request);
        std::unique_ptr<Tunnel> tunnel; // outlives the socket and the session
        const Socket socket(request.jump ? openTunnel(request, cancel, tunnel, outcome.trustedJumpKeys)
                                         : openConnection(request.host, request.port, cancel));
        if (!cancel.watch(socket.get()))
            throw Stopped();
        const Unwatch unwatch{cancel};
        // A server that accepted the connection but has not said a word holds no handshake
        // place: only those that answer queue for one.
        HandshakeGate::Place handshake;
        if (request.handshakes) {
            waitForFirstBytes(socket.get(), cancel);
            if (request.handshakeClock)
                request.handshakeClock(false);
            if (!handshake.take(request.handshakes.get(), [&cancel] { return cancel.cancelled(); }))
                throw Stopped();
            if (request.handshakeClock)
                request.handshakeClock(true);
        }
        Session session(ssh_new());
        if (!session)
            throw RunFailure(Outcome::Failed, tr("Could not create an SSH session"));
        configure(session.get(), request, socket.get());

        exchangeKeys(session.get());
        if (request.probeOnly) {
            outcome.presentedKey = presentedKey(session.get());
            outcome.presentedEntry = presentedEntry(session.get());
            return outcome;
        }
        outcome.trustedNewKey = checkHostKey(session.get(), request);

        setTimeout(session.get(), kSliceSeconds);
        authenticate(session.get(), request, key);
        handshake.release();
        if (tunnel)
            tunnel->handshakeDone();
        if (!cancel.markConnected())
            throw Stopped();
        if (request.connected)
            request.connected();

        ssh_channel channel = ssh_channel_new(session.get()); // freed with the session
        if (channel == nullptr)
            throw RunFailure(Outcome::Failed, libsshError(session.get()));
        const int opened = untilDone(
            session.get(), [&] { return ssh_channel_open_session(channel); }, &cancel);
        if (cancel.cancelled())
            throw Stopped(); // nothing runs on the server yet
        if (opened != SSH_OK)
            throw RunFailure(Outcome::Failed,
                             tr("Failed to open a session channel: ") + libsshError(session.get()));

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
                throw RunFailure(Outcome::Failed, libsshError(session.get()));
            throw RunFailure(Outcome::Refused, tr("Failed to execute"));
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
        if (streams.overLimit)
            outcome.outcome = Outcome::OutputLimit;
    } catch (const Stopped &) {
        outcome.outcome = Outcome::Stopped;
    } catch (const RunFailure &failure) {
        outcome.outcome = failure.kind();
        outcome.error = failure.text();
    } catch (const std::exception &failure) {
        outcome.outcome = Outcome::Failed;
        outcome.error = QString::fromLocal8Bit(failure.what());
    }
    // Whatever failed after a stop failed because of it.
    if (cancel.timedOut()) {
        outcome.outcome = Outcome::TimedOut;
        outcome.error = request.timeoutText;
    } else if (cancel.cancelled() && outcome.outcome != Outcome::OutputLimit) {
        outcome.outcome = Outcome::Stopped;
        outcome.error.clear();
    }
    outcome.exitStatus = streams.exitStatus;
    if (streams.outAsText)
        outcome.out = streams.out.finish();
    else if (streams.err.bytes() > 0 && streams.outBlock)
        // The result's text shows both streams: the only place it is needed.
        outcome.out = decodeOutput(streams.outBlock->view());
    if (streams.outBlock)
        outcome.outBytes = streams.outBlock->bytes();
    if (streams.outOfMemory)
        outcome.outOfMemoryAt = streams.keptBytes();
    outcome.err = streams.err.finish();
    return outcome;
}

// The parts of a request that say which server and how to log in. Throws RunFailure for a
// port libssh cannot take, and FileError when there is no home folder.
void serverPartsOf(const SSHConfig &config, Request &request)
{
    // libssh would quietly take a port above 65535 modulo 65536.
    if (config.port < 0 || config.port > kMaxPort)
        throw RunFailure(
            Outcome::Failed,
            tr("Invalid port %1: a port must be between 0 and %2").arg(config.port).arg(kMaxPort));
    request.name = config.name;
    request.host = config.host;
    request.port = quint16(config.port);
    request.username = config.username;
    request.password = config.password;
    request.auth = config.auth;
    request.passphrase = config.passphrase;
    request.identityFile = FileUtils::expandHome(config.identityFile);
    request.knownHosts = FileUtils::getKnownHostsFilePath();
    request.userKnownHosts = FileUtils::home() + QStringLiteral("/.ssh/known_hosts");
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
    OutputDecoder out;
    OutputDecoder err;

    void take(QByteArrayView outBytes, const QByteArray &errBytes)
    {
        const QString outText = out.decode(outBytes);
        if (!outText.isEmpty())
            handler(OutputChannel::Standard, outText);
        const QString errText = err.decode(errBytes);
        if (!errText.isEmpty())
            handler(OutputChannel::Error, errText);
    }
    // The run has ended: a character cut short at the end is handed on as the result has it.
    void finish()
    {
        if (!handler)
            return;
        QString outText;
        out.finishInto(outText);
        if (!outText.isEmpty())
            handler(OutputChannel::Standard, outText);
        QString errText;
        err.finishInto(errText);
        if (!errText.isEmpty())
            handler(OutputChannel::Error, errText);
    }
};

} // namespace

QString sshErrorText(const QString &error)
{
    return tr("SSH Error: ") + error;
}

SSHRunResult SSHRunResult::failedWith(Outcome kind, QString error)
{
    SSHRunResult result;
    result.end = End::Failed;
    result.failure = kind;
    result.error = std::move(error);
    result.text = sshErrorText(result.error);
    return result;
}

Outcome SSHRunResult::outcome() const
{
    switch (end) {
    case End::Completed:
        return Outcome::Ok;
    case End::Failed:
        return failure;
    case End::Stopped:
        return Outcome::Stopped;
    case End::OutputLimit:
        return Outcome::OutputLimit;
    }
    return failure;
}

QString mayStillRunText(const QString &server)
{
    return tr("The command may still be running on %1: the server did not end it when asked to stop")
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
        key.outcome = result.failure;
    } else {
        key.fingerprint = result.standardOutput;
        key.entry = result.presentedKeyEntry;
    }
    co_return key;
}

QCoro::Task<SSHRunResult> SSHService::_run(QString commandLine, RunOptions options, bool probeOnly)
{
    Request request;
    // Taken now: the result must not depend on this object once the call has been made.
    const QString hostAndPort = QStringLiteral("%1:%2").arg(_config.host).arg(_config.port);
    try {
        serverPartsOf(_config, request);
        // The jump hosts' own parts, each hop as its record stood when the run was made.
        Request *hop = &request;
        for (const SSHConfig *config = &_config; !config->jumpHost.isEmpty();
             config = config->jumpVia.get()) {
            if (!config->jumpVia)
                throw RunFailure(
                    Outcome::Failed,
                    !config->jumpProblem.isEmpty()
                        ? config->jumpProblem
                        : tr("The jump host \"%1\" is not a saved server").arg(config->jumpHost));
            hop->jump = std::make_shared<Request>();
            hop = hop->jump.get();
            serverPartsOf(*config->jumpVia, *hop);
        }
    } catch (const RunFailure &failure) {
        co_return SSHRunResult::failedWith(failure.kind(), failure.text());
    } catch (const std::exception &error) {
        co_return SSHRunResult::failedWith(Outcome::Failed, QString::fromUtf8(error.what()));
    }
    request.command = std::move(commandLine);
    const qint64 limit = options.outputLimit > 0 ? options.outputLimit : outputLimitBytes();
    request.outputLimit = limit;
    request.passOn = std::move(options.passOn);
    request.probeOnly = probeOnly;
    request.cancel = std::make_shared<Cancel>();

    // Lives on this frame, on this thread, until the worker has finished: live output posted
    // to it is decoded and handed on here.
    QObject context;
    LiveDecoder decoder;
    request.outputAsText = !options.onBytes;
    if (options.onBytes) {
        // Handed on undecoded, as they came (in whole characters): the caller keeps them.
        request.live = [context = &context, onBytes = options.onBytes](SharedBytes out, QByteArray err) {
            QMetaObject::invokeMethod(
                context,
                [onBytes, out = std::move(out), err = std::move(err)] {
                    if (!out.view.isEmpty())
                        onBytes(OutputChannel::Standard, out);
                    if (!err.isEmpty())
                        onBytes(OutputChannel::Error, SharedBytes(err));
                },
                Qt::QueuedConnection);
        };
    } else if (options.onOutput) {
        decoder.handler = std::move(options.onOutput);
        request.live = [context = &context, decoder = &decoder](SharedBytes out, QByteArray err) {
            QMetaObject::invokeMethod(
                context,
                [decoder, out = std::move(out), err = std::move(err)] { decoder->take(out.view, err); },
                Qt::QueuedConnection);
        };
    }

    request.handshakes = std::move(options.handshakes);
    // Declared before the worker starts: the handshake clock reaches it from there.
    QTimer connectLimit;
    if (request.handshakes && options.connectTimeout > std::chrono::milliseconds::zero()) {
        request.handshakeClock = [context = &context, timer = &connectLimit,
                                  timeout = options.connectTimeout](bool counting) {
            QMetaObject::invokeMethod(
                context,
                [timer, timeout, counting] {
                    if (!counting)
                        timer->stop();
                    else if (!timer->isActive())
                        timer->start(timeout);
                },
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
    auto promise = std::make_shared<QPromise<WorkerResult>>();
    QFuture<WorkerResult> future = promise->future();
    promise->start();
    QString startFailure;
    try {
        // A thread per run rather than a pool: a remote command may run for as long as it
        // likes, and runs started by watch mode must not queue behind it.
        detail::RunRegistry::instance().startWorker(
            [request = std::move(request), promise]() mutable {
                QElapsedTimer clock;
                clock.start();
                WorkerResult outcome = runBlocking(request);
                for (Request *hop = &request; hop != nullptr; hop = hop->jump.get()) {
                    Secrecy::wipe(hop->password);
                    Secrecy::wipe(hop->passphrase);
                }
                outcome.duration = std::chrono::milliseconds(clock.elapsed());
                promise->addResult(std::move(outcome));
                promise->finish();
            },
            [cancel] { cancel->cancel(); });
    } catch (const std::system_error &failure) {
        startFailure = QString::fromLocal8Bit(failure.what());
    }
    if (!startFailure.isEmpty())
        co_return SSHRunResult::failedWith(Outcome::Failed,
                                           tr("Could not start the connection: ") + startFailure);

    if (options.handle)
        options.handle->setStopAction([cancel] { cancel->cancel(); });
    // Counted on the caller's loop; the worker settles a race with the login under the
    // cancel's lock, so a login accepted in time is never cut.
    if (options.connectTimeout > std::chrono::milliseconds::zero()) {
        connectLimit.setSingleShot(true);
        QObject::connect(&connectLimit, &QTimer::timeout, &context, [cancel] { cancel->timeOut(); });
        connectLimit.start(options.connectTimeout);
    }
    const WorkerResult outcome = co_await future;
    connectLimit.stop();
    if (options.handle)
        options.handle->clearStopAction();
    // Live output still queued is handed on before the result.
    QCoreApplication::sendPostedEvents(&context, QEvent::MetaCall);
    decoder.finish();

    const bool failure = outcome.outcome != Outcome::Ok && outcome.outcome != Outcome::Stopped &&
                         outcome.outcome != Outcome::OutputLimit;
    SSHRunResult result = failure ? SSHRunResult::failedWith(outcome.outcome, outcome.error) : SSHRunResult();
    result.standardOutput = probeOnly ? outcome.presentedKey : outcome.out;
    if (!probeOnly)
        result.standardOutputBytes = outcome.outBytes;
    result.presentedKeyEntry = outcome.presentedEntry;
    result.standardError = outcome.err;
    result.exitStatus = outcome.exitStatus;
    result.mayStillRun = outcome.outcome == Outcome::Stopped && outcome.mayStillRun;
    result.duration = outcome.duration;
    // Keys met for the first time on the way (jump hosts first) are told together.
    QStringList trusted = outcome.trustedJumpKeys;
    if (!outcome.trustedNewKey.isEmpty())
        trusted.append(QStringLiteral("%1 (%2)").arg(hostAndPort, outcome.trustedNewKey));
    result.trustedNewKey = trusted.join(QStringLiteral(", "));
    if (!failure) {
        result.end = outcome.outcome == Outcome::OutputLimit ? SSHRunResult::End::OutputLimit
                     : outcome.outcome == Outcome::Stopped   ? SSHRunResult::End::Stopped
                                                             : SSHRunResult::End::Completed;
        if (result.end == SSHRunResult::End::OutputLimit)
            result.error =
                outcome.outOfMemoryAt >= 0 ? outOfMemoryText(outcome.outOfMemoryAt) : outputLimitText(limit);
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
        return sshErrorText(result.error);
    case SSHRunResult::End::Stopped:
        break;
    }
    return sshErrorText(tr("Stopped"));
}

} // namespace tabulo
