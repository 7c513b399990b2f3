/*
 * Writes a timestamped trace of one window's frames, runs and GUI thread stalls. BenchTrace
 * listens to the window, the current run and two timers, and passes each event to TraceWriter,
 * which queues it as a line for its own thread to write. Frames may be reported from the render
 * thread, so the row count they share with the GUI thread is atomic and the line queue has a
 * mutex. Destroying the trace drains the queue before the file is closed.
 */
#include "app/utils/bench_trace.h"

#include "app/viewmodels/command_view_model.h"
#include "app/viewmodels/current_run.h"
#include "app/viewmodels/watch_controller.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tabulo {

namespace {

// Far more than a benchmark run writes (a frame line at 60 a second); past it, lines are
// dropped and the count of dropped lines is written last.
constexpr std::size_t kQueuedLineLimit = 100'000;
constexpr int kTickMs = 16;
// Ticks this much late or less are the timer's own jitter, not a stall worth a line.
constexpr double kStallFloorMs = 4.0;

// Based on the steady clock, so a change of the system time cannot bend the intervals between
// lines.
double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class TraceWriter
{
public:
    explicit TraceWriter(std::FILE *file) : m_file(file), m_thread([this] { drain(); }) {}
    ~TraceWriter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        // The order matters: the flag is set under the lock, the thread is woken and joined after
        // writing what is queued, and only then is the file closed.
        m_wake.notify_one();
        m_thread.join();
        std::fclose(m_file);
    }

    // From any thread: frames may be reported by the render thread.
    void write(const char *event, const std::string &value = {})
    {
        char stamp[32];
        // Stamped before taking the lock, so waiting for the mutex does not shift the event's
        // time.
        std::snprintf(stamp, sizeof stamp, "%.6f ", monotonicSeconds());
        std::string line = stamp;
        line.append(event);
        if (!value.empty())
            line.append(1, ' ').append(value);
        line.append(1, '\n');
        {
            std::lock_guard lock(m_mutex);
            // When the queue is full the new line is the one lost; those already queued are kept.
            if (m_lines.size() >= kQueuedLineLimit) {
                ++m_dropped;
                return;
            }
            m_lines.push_back(std::move(line));
        }
        m_wake.notify_one();
    }

private:
    void drain()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_done || !m_lines.empty(); });
            std::deque<std::string> batch;
            // Taking the whole queue at once lets the file be written without the lock, so write()
            // does not wait for the disk.
            batch.swap(m_lines);
            const bool done = m_done;
            lock.unlock();
            for (const std::string &line : batch)
                std::fputs(line.c_str(), m_file);
            std::fflush(m_file);
            lock.lock();
            // Lines may have been queued while the lock was released, so an empty queue is checked
            // again before leaving.
            if (done && m_lines.empty())
                break;
        }
        if (m_dropped > 0)
            std::fprintf(m_file, "%.6f dropped %zu\n", monotonicSeconds(), m_dropped);
    }

    std::FILE *m_file;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_lines;
    std::size_t m_dropped = 0;
    bool m_done = false;
    std::thread m_thread; // last: it starts draining once everything above exists
};

class BenchTrace : public QObject
{
public:
    BenchTrace(std::FILE *file, QQuickWindow *window, bool stallsInWatch, QObject *parent)
        : QObject(parent), m_writer(file), m_stallsInWatch(stallsInWatch)
    {
        m_writer.write("start");
        CommandViewModel *vm = CommandViewModel::instance();
        // A direct connection runs this on the thread that swapped the frame, so a stalled GUI
        // thread does not delay the stamp. It may therefore use only the writer and the atomic.
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                m_writer.write("frame");
                // Reading and clearing in one step reports a row count with one frame only; -1
                // means none is waiting.
                const int rows = m_rowsPending.exchange(-1);
                if (rows >= 0)
                    m_writer.write("rows_shown", std::to_string(rows));
            },
            Qt::DirectConnection);
        connect(vm->current(), &CurrentRun::runStateChanged, this, [this, vm] {
            // The signal may come without a change of isRunning(), which must not write a second
            // run_start or run_end.
            if (vm->current()->isRunning() == m_running)
                return;
            m_running = vm->current()->isRunning();
            if (m_running) {
                m_writer.write("run_start");
                m_rowsSeen = false;
                // A run that starts within a second of the last one would otherwise have its ticks
                // stopped by the old timer.
                m_tail.stop();
                // A watch is measured for its CPU time, which the ticks would add to, unless
                // its stalls are what is measured.
                if (!vm->watch()->isWatching() || m_stallsInWatch)
                    startTicks();
            } else {
                m_writer.write("run_end");
                // The end of a run (its last rows, the log's last lines) is where a stall hides.
                m_tail.start();
            }
        });
        connect(vm->current(), &CurrentRun::resultChanged, this, [this, vm] {
            if (m_rowsSeen || vm->current()->rowCount() == 0)
                return;
            m_rowsSeen = true;
            m_rowsPending = vm->current()->rowCount();
        });
        m_ticks.setTimerType(Qt::PreciseTimer);
        m_ticks.setInterval(kTickMs);
        connect(&m_ticks, &QTimer::timeout, this, [this] {
            const double now = monotonicSeconds();
            // A tick 25 ms after the last is 9 ms late and gets a line; one after 19 ms is 3 ms
            // late and does not.
            const double lateMs = (now - m_lastTick) * 1000.0 - kTickMs;
            m_lastTick = now;
            if (lateMs > kStallFloorMs)
                m_writer.write("stall", std::to_string(lateMs));
        });
        m_tail.setSingleShot(true);
        m_tail.setInterval(1000);
        connect(&m_tail, &QTimer::timeout, &m_ticks, &QTimer::stop);
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_writer.write("quit"); });
    }

private:
    void startTicks()
    {
        // Reset at each start, or the idle time since the last run would count as one long stall.
        m_lastTick = monotonicSeconds();
        m_ticks.start();
    }

    TraceWriter m_writer;
    QTimer m_ticks;
    QTimer m_tail;
    double m_lastTick = 0;
    bool m_stallsInWatch;
    bool m_running = false;
    bool m_rowsSeen = false;
    std::atomic<int> m_rowsPending = -1;
};

} // namespace

void installBenchTrace(QQmlApplicationEngine &engine)
{
    const QByteArray path = qgetenv("TABULO_BENCH_TRACE");
    if (path.isEmpty())
        return;
    auto *window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    // Opening with "w" empties an existing file, so it is done only once a window is found.
    std::FILE *file = window ? std::fopen(path.constData(), "w") : nullptr;
    if (!file) {
        std::fprintf(stderr, "TABULO_BENCH_TRACE: cannot write %s\n", path.constData());
        return;
    }
    // The engine owns the trace as its child, and the trace's writer now owns the file and closes
    // it.
    new BenchTrace(file, window, qEnvironmentVariable("TABULO_BENCH_STALLS") == QLatin1String("all"),
                   &engine);
}

} // namespace tabulo
