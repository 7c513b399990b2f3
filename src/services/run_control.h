#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tabulo {

enum class OutputChannel
{
    Standard,
    Error
};

// Receives output while a run is in progress, on the thread that started the run, as it
// arrives: each call carries the text that came since the previous call on that channel.
// Multi-byte characters split between two reads are held back until they are whole.
using OutputHandler = std::function<void(OutputChannel channel, const QString &text)>;

// Bytes and whatever keeps them: valid as long as the piece is held, wherever it is passed
// on to. Copying a piece copies no bytes.
struct SharedBytes
{
    SharedBytes() = default;
    // Keeps `bytes` themselves (shared, not copied).
    explicit SharedBytes(QByteArray bytes)
    {
        auto kept = std::make_shared<const QByteArray>(std::move(bytes));
        view = *kept;
        owner = std::move(kept);
    }
    SharedBytes(std::shared_ptr<const void> keeper, QByteArrayView bytes)
        : owner(std::move(keeper)), view(bytes)
    {}

    std::shared_ptr<const void> owner;
    QByteArrayView view;
    // Where the reader has found them already: the offset in `view` of every line feed, in
    // order (then `linesKnown`), so that nobody has to search the bytes for them again.
    QList<qsizetype> lineEnds;
    bool linesKnown = false;
};

// Lets whoever started a run stop it. Shared between the caller and the run; stop() may be
// called from any thread and at any time: before the run has started (it then stops as
// soon as it can), while it runs, or after it ended (nothing happens). One handle serves
// one run: a stop is never taken back.
class RunHandle
{
public:
    void stop();
    bool stopRequested() const;

    // For the services: what stop() does for the run in progress. Set while the run is in
    // progress and cleared before its state goes away; runs at once when a stop was asked
    // before. The action runs with the handle's lock held, so clearStopAction() waits for
    // an action in progress and no action runs after it returned.
    void setStopAction(std::function<void()> action);
    void clearStopAction();

private:
    mutable std::mutex m_mutex;
    bool m_stopRequested = false;
    std::function<void()> m_action;
};

struct RunOptions
{
    OutputHandler onOutput; // may be empty
    // Instead of onOutput: each piece of output as the bytes came, on the thread that started
    // the run. Nothing is decoded while the run goes on. A piece is a view of the bytes the
    // result will hold, not a copy: keeping it keeps them. Over SSH each piece holds whole
    // characters, and the standard output is kept only as its bytes (standardOutputBytes):
    // standardOutput and the text hold it only when something came on standard error.
    std::function<void(OutputChannel channel, const SharedBytes &piece)> onBytes;
    std::shared_ptr<RunHandle> handle; // may be empty: then only endAllRuns() stops the run
    qint64 outputLimit = 0;            // bytes of output kept at most; 0: outputLimitBytes()
    // SSH: how long connecting and logging in may take before the run fails with
    // connectTimeoutText(); zero: no limit beyond the system's own.
    std::chrono::milliseconds connectTimeout{0};
    // SSH: hands each piece of output on as the bytes came, on the run's own thread, instead
    // of keeping it: the result's texts stay empty, and no output limit applies since nothing
    // is held. For a caller that writes the output straight on, as tabulo-run --raw does.
    std::function<void(OutputChannel channel, const char *data, qsizetype size)> passOn;
    // SSH: called on the thread that started the run once the server has accepted the login,
    // at most once; not called when the run ends before that.
    std::function<void()> onConnected;
    // SSH: the handshakes of a run on several servers share this bound (see HandshakeGate);
    // empty: no bound.
    std::shared_ptr<class HandshakeGate> handshakes;
};

// The time limit for connecting and logging in to each server of a run on several servers:
// the whole seconds in TABULO_CONNECT_TIMEOUT (at least 1), else 15 s.
std::chrono::milliseconds serverConnectTimeout();
// "Connecting and logging in took longer than 15 s".
QString connectTimeoutText(std::chrono::milliseconds timeout);

// The most output one run keeps, standard output and standard error together: the whole
// megabytes in TABULO_MAX_OUTPUT_MB (at least 1), else 256 MB. A run that produces more
// stops reading, ends its process or channel and keeps what arrived up to the limit.
qint64 outputLimitBytes();
// "Output larger than 256 MB: stopped", with the limit in whole megabytes (rounded up).
QString outputLimitText(qint64 limitBytes);

// Ends every run in progress, for quitting: each local process group gets SIGTERM and,
// when its leader has not exited within the first half of `timeout` (2 s at most), SIGKILL;
// every SSH run is stopped as its RunHandle would stop it (a remote command is asked to end,
// about 3 s at most, and the connection closed). Then waits, within `timeout` as a whole, for the SSH
// worker threads to return and joins them, so none is left inside libssh or libcrypto when
// the program's exit clean-up runs. Runs started afterwards are stopped at once. Returns
// false when a worker was still running at the deadline. Call it on the thread that
// started the local runs (the GUI thread); their results are delivered when its event loop
// runs again, or never when it has already ended. The QCoreApplication destructor calls it
// too (5 s) once any run was started, for a program that did not.
bool endAllRuns(std::chrono::milliseconds timeout);

namespace detail {

// What endAllRuns() reaches; kept by the services while their runs are in progress.
class RunRegistry
{
public:
    static RunRegistry &instance();

    // The leader of a local run's process group, from start until it is reaped.
    void addProcessGroup(pid_t leader);
    void removeProcessGroup(pid_t leader);

    // A worker thread and how to make it return soon. `body` runs on the new thread; the
    // registry joins the thread later. Throws std::system_error when no thread can be made.
    void startWorker(std::function<void()> body, std::function<void()> cancel);

    bool endAll(std::chrono::milliseconds timeout);
    bool closing() const;

private:
    struct Worker
    {
        std::thread thread;
        std::function<void()> cancel;
        bool done = false;
    };
    void joinFinishedLocked(std::unique_lock<std::mutex> &lock);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<pid_t, int> m_groups;
    std::map<quint64, Worker> m_workers;
    quint64 m_nextWorker = 1;
    bool m_closing = false;
};

} // namespace detail

} // namespace tabulo
