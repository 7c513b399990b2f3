#include "services/run_control.h"

#include <QByteArray>
#include <QCoreApplication>

#include <csignal>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tabulo {

namespace {
constexpr qint64 kMegabyte = 1024 * 1024;
constexpr qint64 kDefaultLimitMegabytes = 256;
// Far above any memory this program could hold, and far below overflow.
constexpr qint64 kMaxLimitMegabytes = qint64(1) << 30;
constexpr auto kMaxGrace = std::chrono::seconds(2);
constexpr auto kGroupPollInterval = std::chrono::milliseconds(20);
// For the clean-up when the application object goes away: long enough for a stopped SSH
// run to ask the server to end its command (TERM, then KILL) and close.
constexpr auto kQuitTimeout = std::chrono::seconds(5);

// True when the leader has exited (also when it was reaped already); it is not reaped here,
// so its number cannot go to another process while its group is signalled.
bool leaderExited(pid_t leader)
{
    siginfo_t info{};
    if (::waitid(P_PID, id_t(leader), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
        return errno == ECHILD;
    return info.si_pid == leader;
}
} // namespace

void RunHandle::stop()
{
    std::lock_guard lock(m_mutex);
    if (m_stopRequested)
        return;
    m_stopRequested = true;
    if (m_action)
        m_action();
}

bool RunHandle::stopRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_stopRequested;
}

void RunHandle::setStopAction(std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    m_action = std::move(action);
    if (m_stopRequested && m_action)
        m_action();
}

void RunHandle::clearStopAction()
{
    std::lock_guard lock(m_mutex);
    m_action = nullptr;
}

qint64 outputLimitBytes()
{
    bool ok = false;
    const qint64 megabytes = qEnvironmentVariable("TABULO_MAX_OUTPUT_MB").trimmed().toLongLong(&ok);
    if (!ok || megabytes < 1)
        return kDefaultLimitMegabytes * kMegabyte;
    return std::min(megabytes, kMaxLimitMegabytes) * kMegabyte;
}

QString outputLimitText(qint64 limitBytes)
{
    const qint64 megabytes = (limitBytes + kMegabyte - 1) / kMegabyte;
    return QStringLiteral("Output larger than %1 MB: stopped").arg(megabytes);
}

std::chrono::milliseconds serverConnectTimeout()
{
    constexpr qint64 defaultSeconds = 15;
    // A day: enough for any real login, and far below what the timers can count.
    constexpr qint64 maxSeconds = 86'400;
    bool ok = false;
    const qint64 seconds = qEnvironmentVariable("TABULO_CONNECT_TIMEOUT").trimmed().toLongLong(&ok);
    if (!ok || seconds < 1)
        return std::chrono::seconds(defaultSeconds);
    return std::chrono::seconds(std::min(seconds, maxSeconds));
}

QString connectTimeoutText(std::chrono::milliseconds timeout)
{
    const qint64 ms = timeout.count();
    const QString seconds =
        ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000.0, 'f', 1);
    return QStringLiteral("Connecting and logging in took longer than %1 s").arg(seconds);
}

bool endAllRuns(std::chrono::milliseconds timeout)
{
    return detail::RunRegistry::instance().endAll(timeout);
}

namespace detail {

RunRegistry &RunRegistry::instance()
{
    // Never destroyed: a worker still running at exit must find it, and destroying a
    // joinable thread object would end the program.
    static auto *registry = [] {
        // Also when the application forgot to: a worker still inside libssh or libcrypto
        // while the program's exit clean-up frees their state crashes.
        qAddPostRoutine([] { RunRegistry::instance().endAll(kQuitTimeout); });
        return new RunRegistry;
    }();
    return *registry;
}

void RunRegistry::addProcessGroup(pid_t leader)
{
    std::lock_guard lock(m_mutex);
    ++m_groups[leader];
}

void RunRegistry::removeProcessGroup(pid_t leader)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_groups.find(leader);
    if (found != m_groups.end() && --found->second <= 0)
        m_groups.erase(found);
}

bool RunRegistry::closing() const
{
    std::lock_guard lock(m_mutex);
    return m_closing;
}

void RunRegistry::joinFinishedLocked(std::unique_lock<std::mutex> &lock)
{
    std::vector<std::thread> finished;
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->second.done) {
            finished.push_back(std::move(it->second.thread));
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    lock.unlock();
    // A finished worker has only its own return left to do.
    for (std::thread &thread : finished)
        thread.join();
    lock.lock();
}

void RunRegistry::startWorker(std::function<void()> body, std::function<void()> cancel)
{
    std::unique_lock lock(m_mutex);
    joinFinishedLocked(lock);
    const quint64 id = m_nextWorker++;
    Worker &worker = m_workers[id];
    worker.cancel = std::move(cancel);
    try {
        worker.thread = std::thread([this, id, body = std::move(body)]() mutable {
            body();
            body = nullptr; // what it captured goes before the worker counts as done
            std::lock_guard done(m_mutex);
            // A finished run needs no stopping: what the stop captured (its descriptors)
            // goes now, not when the thread is joined at the next start.
            m_workers[id].cancel = nullptr;
            m_workers[id].done = true;
            m_changed.notify_all();
        });
    } catch (...) {
        m_workers.erase(id);
        throw;
    }
    if (m_closing)
        worker.cancel();
}

bool RunRegistry::endAll(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<pid_t> groups;
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        for (const auto &[leader, count] : m_groups)
            groups.push_back(leader);
        for (auto &[id, worker] : m_workers) {
            if (!worker.done && worker.cancel)
                worker.cancel();
        }
    }

    for (const pid_t leader : groups)
        ::kill(-leader, SIGTERM);
    const auto graceEnd = std::chrono::steady_clock::now() +
                          std::min<std::chrono::steady_clock::duration>(timeout / 2, kMaxGrace);
    while (std::chrono::steady_clock::now() < graceEnd &&
           !std::all_of(groups.begin(), groups.end(), leaderExited))
        std::this_thread::sleep_for(kGroupPollInterval);
    // Whatever of a group is still there, children included, goes now.
    for (const pid_t leader : groups)
        ::kill(-leader, SIGKILL);

    std::unique_lock lock(m_mutex);
    const auto allDone = [this] {
        return std::all_of(m_workers.begin(), m_workers.end(),
                           [](const auto &entry) { return entry.second.done; });
    };
    const bool done = m_changed.wait_until(lock, deadline, allDone);
    joinFinishedLocked(lock);
    return done;
}

} // namespace detail

} // namespace tabulo
