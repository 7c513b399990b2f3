#include "services/command_runner.h"

#include "services/output_buffer.h"
#include "services/output_text.h"
#include "services/process_spawn.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace tabulo {

QString exceptionText(const std::exception &e)
{
    if (const auto *process = dynamic_cast<const ProcessError *>(&e))
        return process->text();
    return QString::fromUtf8(e.what());
}

ProcessError::ProcessError(QString executable, QStringList arguments, QString message, int startError)
    : m_executable(std::move(executable)), m_arguments(std::move(arguments)), m_message(std::move(message)),
      m_startError(startError)
{
    m_what = text().toUtf8();
}

QString ProcessError::text() const
{
    if (m_startError != 0)
        return startFailureText(m_executable, m_startError);
    return QStringLiteral("ProcessException: ") + m_message + QStringLiteral("\n  Command: ") + m_executable +
           QLatin1Char(' ') + m_arguments.join(QLatin1Char(' '));
}

QString startFailureText(const QString &executable, int error)
{
    // A name without a slash was looked up on PATH; one with a slash names a file.
    const bool searched = !executable.contains(QLatin1Char('/'));
    QString why;
    switch (error) {
    case ENOENT:
        why = searched ? QStringLiteral("command not found") : QStringLiteral("no such file or directory");
        break;
    case EACCES:
    case EPERM:
        why = QStringLiteral("permission denied");
        break;
    case ENOEXEC:
        why = QStringLiteral("not an executable program");
        break;
    case ENOTDIR:
        why = QStringLiteral("not found: a part of the path is not a directory");
        break;
    default:
        why = QStringLiteral("cannot be started: ") + QString::fromLocal8Bit(std::strerror(error));
        break;
    }
    return executable + QStringLiteral(": ") + why;
}

namespace {

using process::closeFd;
using process::openPidFd;
using process::spawn;
using process::Spawned;

constexpr auto kKillDelay = std::chrono::seconds(2);
// Only where the kernel cannot hand out a descriptor for the process.
constexpr auto kExitPollInterval = std::chrono::milliseconds(20);
constexpr qsizetype kReadChunk = 64 * 1024;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// One started process, from start until its leader is reaped. Lives on the thread that
// started it and deletes itself; the result is delivered through a future as soon as the
// leader has ended, while the SIGKILL of a stop may still be due.
class LocalProcess : public QObject
{
public:
    LocalProcess(QString executable, QStringList arguments, RunOptions options)
        : m_executable(std::move(executable)), m_arguments(std::move(arguments)),
          m_options(std::move(options)),
          m_limit(m_options.outputLimit > 0 ? m_options.outputLimit : outputLimitBytes())
    {
        // A run still waiting for its SIGKILL when the program quits goes with the
        // application object, after the groups were ended.
        QCoreApplication *application = QCoreApplication::instance();
        if (application != nullptr && application->thread() == QThread::currentThread())
            setParent(application);
        m_promise.start();
    }

    ~LocalProcess() override
    {
        if (m_options.handle)
            m_options.handle->clearStopAction();
        stopReader();
        closeFd(m_wake);
        closeFd(m_pidFd);
        closeFd(m_fds[0]);
        closeFd(m_fds[1]);
    }

    QFuture<LocalRunResult> start()
    {
        QFuture<LocalRunResult> future = m_promise.future();
        m_clock.start();
        const Spawned spawned = spawn(m_executable, m_arguments);
        if (spawned.pid < 0) {
            LocalRunResult result;
            result.end = LocalRunResult::End::FailedToStart;
            result.message = systemReason(spawned.error);
            result.startError = spawned.error;
            result.errorText = startFailureText(m_executable, spawned.error);
            deliver(std::move(result));
            deleteLater();
            return future;
        }
        m_pid = spawned.pid;
        m_fds[0] = spawned.out;
        m_fds[1] = spawned.err;
        detail::RunRegistry::instance().addProcessGroup(m_pid);

        if (!startReader()) {
            // Without its reader the run cannot go on: it is ended before anything ran long.
            ::kill(-m_pid, SIGKILL);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            detail::RunRegistry::instance().removeProcessGroup(m_pid);
            LocalRunResult result;
            result.end = LocalRunResult::End::FailedToStart;
            result.startError = EAGAIN;
            result.message = systemReason(EAGAIN);
            result.errorText = startFailureText(m_executable, EAGAIN);
            deliver(std::move(result));
            deleteLater();
            return future;
        }
        m_pidFd = openPidFd(m_pid);
        if (m_pidFd >= 0) {
            auto *exited = new QSocketNotifier(m_pidFd, QSocketNotifier::Read, this);
            QObject::connect(exited, &QSocketNotifier::activated, this, [this, exited] {
                exited->setEnabled(false);
                leaderExited();
            });
        } else {
            auto *poll = new QTimer(this);
            QObject::connect(poll, &QTimer::timeout, this, [this, poll] {
                siginfo_t info{};
                if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == m_pid) {
                    poll->stop();
                    leaderExited();
                }
            });
            poll->start(kExitPollInterval);
        }
        if (m_options.handle) {
            m_options.handle->setStopAction([this] {
                QMetaObject::invokeMethod(
                    this, [this] { beginStop(LocalRunResult::End::Stopped); }, Qt::AutoConnection);
            });
        }
        if (detail::RunRegistry::instance().closing())
            beginStop(LocalRunResult::End::Stopped);
        return future;
    }

private:
    enum class Read
    {
        Got,    // as many bytes came as were asked for: there may be more
        Partly, // fewer came: that was all for now
        Empty,  // nothing to be had now
        Ended,  // the stream is at its end
        Over,   // the output limit was passed: the bytes up to it are kept
    };

    // What was read from a stream; only the reading thread changes it.
    qint64 streamSize(int channel) const { return m_raw[channel] ? m_raw[channel]->size() : 0; }
    qint64 kept() const { return streamSize(0) + streamSize(1); }

    // The pipes are read on a thread of their own: a command that prints as fast as it can
    // keeps its pipe ready all the time, and reading it here, piece after piece, held off
    // everything else this thread does (drawing, for the window) for tens of milliseconds.
    bool startReader()
    {
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0)
            return false;
        try {
            m_reader = std::thread([this] { readLoop(); });
        } catch (const std::system_error &) {
            return false;
        }
        return true;
    }

    // Ends the reader thread and waits for it: from then on only this thread reads.
    void stopReader()
    {
        if (!m_reader.joinable())
            return;
        m_stopping = true; // between two reads of a pipe that is never empty
        const std::uint64_t one = 1;
        while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
        m_reader.join();
    }

    void readLoop()
    {
        pollfd polled[3] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}, {m_wake, POLLIN, 0}};
        while (polled[0].fd >= 0 || polled[1].fd >= 0) {
            if (::poll(polled, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (polled[2].revents != 0)
                return;
            bool over = false;
            for (int channel = 0; channel < 2 && !over; ++channel) {
                if (polled[channel].fd < 0 || polled[channel].revents == 0)
                    continue;
                for (Read read = Read::Got; read == Read::Got && !m_stopping;) {
                    read = readOnce(channel, kReadChunk);
                    if (read == Read::Got || read == Read::Partly || read == Read::Over)
                        announce();
                    if (read == Read::Ended)
                        polled[channel].fd = -1; // closed by the owner, after this thread
                    over = read == Read::Over;
                }
            }
            if (over)
                return;
        }
        announce(); // the ends of the streams
    }

    // Tells the owner's thread that there is something to take, once until it took it: a
    // busy owner gets one call for many pieces.
    void announce()
    {
        if (!m_announced.exchange(true))
            QMetaObject::invokeMethod(
                this, [this] { takePieces(); }, Qt::QueuedConnection);
    }

    // Reads once, at most `most` bytes, straight onto the end of the stream's bytes: they are
    // kept once, as they came. Only the reading thread changes the stream's block and counts;
    // m_mutex is held where the owner's thread may look at them, never while reading.
    Read readOnce(int channel, qsizetype most)
    {
        if (m_fds[channel] < 0 || m_ended[channel])
            return Read::Ended;
        std::shared_ptr<OutputBuffer> buffer = m_raw[channel];
        const qsizetype room = std::min<qint64>(most, m_limit - kept() + 1);
        if (!buffer || buffer->room() < room) {
            std::shared_ptr<OutputBuffer> bigger;
            try {
                bigger = OutputBuffer::grown(buffer, room, m_limit + 1);
            } catch (const std::bad_alloc &) {
                // The run ends as at its output limit, keeping what came, and says why.
                const std::lock_guard lock(m_mutex);
                m_outOfMemory = m_over = true;
                return Read::Over;
            }
            buffer = bigger;
            const std::lock_guard lock(m_mutex);
            m_raw[channel] = std::move(bigger);
        }
        ssize_t got = 0;
        do
            got = ::read(m_fds[channel], buffer->end(), size_t(room));
        while (got < 0 && errno == EINTR);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Read::Empty;
        if (got <= 0) {
            m_ended[channel] = true;
            return Read::Ended;
        }
        const bool over = kept() + got > m_limit;
        const qsizetype taken = over ? m_limit - kept() : got;
        m_found.clear();
        if (m_options.onBytes) {
            // Found here, while the bytes are fresh in this core's cache, instead of on the
            // thread that shows them.
            const char *from = buffer->end();
            const char *to = from + taken;
            while (const void *hit = std::memchr(from, '\n', size_t(to - from))) {
                from = static_cast<const char *>(hit);
                m_found.push_back(from - buffer->end());
                ++from;
            }
        }
        const std::lock_guard lock(m_mutex);
        for (const qsizetype found : m_found)
            m_lineEnds[channel].push_back(buffer->size() - m_handed[channel] + found);
        buffer->grew(taken);
        if (over) {
            m_over = true;
            return Read::Over;
        }
        return got < room ? Read::Partly : Read::Got;
    }

    // On the owner's thread: hands on what came since the last time; past the output limit,
    // stops the run.
    void takePieces()
    {
        m_announced = false;
        SharedBytes pieces[2];
        bool over = false;
        {
            const std::lock_guard lock(m_mutex);
            for (int channel = 0; channel < 2; ++channel) {
                if (!m_raw[channel] || m_raw[channel]->size() <= m_handed[channel])
                    continue;
                SharedBytes &piece = pieces[channel];
                piece = SharedBytes(m_raw[channel], m_raw[channel]->view().sliced(m_handed[channel]));
                piece.linesKnown = bool(m_options.onBytes);
                piece.lineEnds = std::exchange(m_lineEnds[channel], {});
                m_handed[channel] = m_raw[channel]->size();
            }
            over = m_over;
        }
        // Outside the lock: the reader goes on meanwhile.
        for (int channel = 0; channel < 2; ++channel) {
            if (!pieces[channel].view.isEmpty())
                handOn(channel, pieces[channel]);
        }
        if (over && !m_reason) {
            stopReader();
            // Closing the pipes also ends a writer that ignores SIGTERM at its next write.
            closeFd(m_fds[0]);
            closeFd(m_fds[1]);
            beginStop(LocalRunResult::End::OutputLimit);
        }
    }

    // What the process wrote before its leader ended is in the pipes already: that much is
    // read, and no more, however long programs it left running go on writing.
    void readWhatIsLeft()
    {
        stopReader();
        for (int channel = 0; channel < 2 && !m_over; ++channel) {
            int waiting = 0;
            if (m_fds[channel] < 0 || ::ioctl(m_fds[channel], FIONREAD, &waiting) < 0)
                continue;
            while (waiting > 0 && !m_over) {
                const qint64 before = streamSize(channel);
                const Read read = readOnce(channel, std::min<qsizetype>(waiting, kReadChunk));
                if (read == Read::Ended || read == Read::Empty)
                    break;
                waiting -= int(streamSize(channel) - before);
            }
        }
        takePieces();
    }

    // Hands a piece on to the live output handler: as it came, or decoded; without a text
    // handler nothing is decoded while the run goes on.
    void handOn(int channel, const SharedBytes &piece)
    {
        if (m_options.onBytes) {
            m_options.onBytes(channel == 0 ? OutputChannel::Standard : OutputChannel::Error, piece);
            return;
        }
        if (!m_options.onOutput)
            return;
        const QString text = m_decoders[channel].decode(piece.view);
        if (!text.isEmpty())
            m_options.onOutput(channel == 0 ? OutputChannel::Standard : OutputChannel::Error, text);
    }

    // The stream has ended: a character cut short at its very end is handed on as the whole
    // output's decoding shows it.
    void handOnEnd(int channel)
    {
        if (!m_options.onOutput || m_options.onBytes)
            return;
        QString text;
        m_decoders[channel].finishInto(text);
        if (!text.isEmpty())
            m_options.onOutput(channel == 0 ? OutputChannel::Standard : OutputChannel::Error, text);
    }

    void beginStop(LocalRunResult::End reason)
    {
        if (m_reason || m_delivered)
            return;
        m_reason = reason;
        ::kill(-m_pid, SIGTERM);
        QTimer::singleShot(kKillDelay, this, [this] {
            ::kill(-m_pid, SIGKILL);
            m_killSent = true;
            if (m_delivered)
                reap();
        });
    }

    void leaderExited()
    {
        siginfo_t info{};
        ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT);
        const auto duration = std::chrono::milliseconds(m_clock.elapsed());
        readWhatIsLeft();
        // Programs it left running in the background may still hold the pipes open.
        closeFd(m_fds[0]);
        closeFd(m_fds[1]);

        LocalRunResult result;
        result.duration = duration;
        if (info.si_code == CLD_EXITED)
            result.exitCode = info.si_status;
        else
            result.signal = info.si_status;
        if (!m_reason && detail::RunRegistry::instance().closing() && !(result.exitCode == 0))
            m_reason = LocalRunResult::End::Stopped;
        result.end = m_reason.value_or(LocalRunResult::End::Finished);
        handOnEnd(0);
        handOnEnd(1);
        const qint64 total = kept();
        if (m_raw[0])
            result.standardOutput = m_raw[0]->bytes();
        if (m_raw[1])
            result.standardError = decodeOutput(m_raw[1]->view());
        m_raw[0].reset();
        m_raw[1].reset();
        if (result.end == LocalRunResult::End::OutputLimit) {
            result.message = result.errorText =
                m_outOfMemory ? outOfMemoryText(total) : outputLimitText(m_limit);
        } else if (result.end == LocalRunResult::End::Finished && !result.succeeded()) {
            result.message = result.standardError;
            result.errorText = ProcessError(m_executable, m_arguments, result.message).text();
        }
        if (m_options.handle)
            m_options.handle->clearStopAction();
        deliver(std::move(result));
        // A stopped group keeps its leader unreaped until the SIGKILL, so that the group's
        // number cannot pass to another process in between.
        if (!m_reason || m_killSent)
            reap();
    }

    void deliver(LocalRunResult result)
    {
        m_delivered = true;
        m_promise.addResult(std::move(result));
        m_promise.finish();
    }

    void reap()
    {
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        detail::RunRegistry::instance().removeProcessGroup(m_pid);
        deleteLater();
    }

    QString m_executable;
    QStringList m_arguments;
    RunOptions m_options;
    qint64 m_limit;
    QPromise<LocalRunResult> m_promise;
    QElapsedTimer m_clock;
    pid_t m_pid = -1;
    int m_pidFd = -1;
    int m_fds[2] = {-1, -1};
    int m_wake = -1; // written to end the reader thread
    std::thread m_reader;
    std::atomic<bool> m_announced{false};
    std::atomic<bool> m_stopping{false}; // the reader thread is to end
    // Shared with the reader thread while it runs, under m_mutex.
    std::mutex m_mutex;
    std::shared_ptr<OutputBuffer> m_raw[2]; // each stream's bytes so far, from its first read
    qsizetype m_handed[2] = {0, 0};         // how much of each stream was handed on
    // For onBytes: the line feeds that were not handed on yet, as offsets from m_handed.
    QList<qsizetype> m_lineEnds[2];
    std::vector<qsizetype> m_found; // the reading thread's own: line feeds of one read
    bool m_ended[2] = {false, false};
    bool m_over = false;        // the output limit was passed
    bool m_outOfMemory = false; // or the system had no memory for more
    // Only for the live output handler: the bytes themselves are decoded by whoever reads them.
    OutputDecoder m_decoders[2];
    std::optional<LocalRunResult::End> m_reason;
    bool m_delivered = false;
    bool m_killSent = false;
};

} // namespace

QCoro::Task<LocalRunResult> CommandRunner::run(QString executable, QStringList arguments,
                                               RunOptions options) const
{
    auto *process = new LocalProcess(std::move(executable), std::move(arguments), std::move(options));
    co_return co_await process->start();
}

QCoro::Task<QString> CommandRunner::run(QString executable, QStringList arguments) const
{
    LocalRunResult result = co_await run(executable, arguments, RunOptions());
    switch (result.end) {
    case LocalRunResult::End::Finished:
        if (result.succeeded())
            co_return decodeOutput(result.standardOutput);
        break;
    case LocalRunResult::End::OutputLimit:
        throw std::runtime_error(result.errorText.toStdString());
    case LocalRunResult::End::FailedToStart:
    case LocalRunResult::End::Stopped:
        break;
    }
    throw ProcessError(std::move(executable), std::move(arguments), std::move(result.message),
                       result.startError);
}

} // namespace tabulo
