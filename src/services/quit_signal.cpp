#include "services/quit_signal.h"

#include "services/run_control.h"

#include <QObject>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tabulo {

namespace {
// The self-pipes: a signal handler may do no more than write to them. One is read by the
// event loop, the other by the watchdog.
int g_signalPipe[2] = {-1, -1};
int g_watchdogPipe[2] = {-1, -1};
// Set by the event loop once it has taken a signal.
std::atomic<bool> g_signalTaken{false};

void writeSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a pending signal: losing this byte loses nothing.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
    [[maybe_unused]] const auto watched = ::write(g_watchdogPipe[1], &byte, 1);
    errno = saved;
}

// Waits up to `ms` for another signal; its number, or 0 when none came.
int nextSignal(int ms)
{
    pollfd pending{g_watchdogPipe[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        const int ready = ::poll(&pending, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        unsigned char byte = 0;
        if (ready > 0 && ::read(g_watchdogPipe[0], &byte, 1) == 1)
            return byte;
        if (ready < 0)
            return 0;
    }
}

[[noreturn]] void endNow(int signal)
{
    // Children and remote commands are not left behind; a worker stuck in a call gets a
    // short while only, as the user has waited already.
    endAllRuns(std::chrono::seconds(1));
    ::_exit(128 + signal);
}

void watch()
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(g_watchdogPipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            return;
        const int signal = byte;
        if (const int again = nextSignal(kQuitSignalReactionMs))
            endNow(again);
        if (!g_signalTaken.load())
            endNow(signal);
        if (const int again = nextSignal(kQuitSignalGraceMs - kQuitSignalReactionMs))
            endNow(again);
        endNow(signal);
    }
}
} // namespace

bool onQuitSignal(QObject *context, std::function<void(int signal)> action)
{
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    if (g_watchdogPipe[0] < 0) {
        if (::pipe2(g_watchdogPipe, O_CLOEXEC) != 0)
            return false;
        // The read end blocks (the watchdog waits on it); the handler's write must not.
        ::fcntl(g_watchdogPipe[1], F_SETFL, ::fcntl(g_watchdogPipe[1], F_GETFL) | O_NONBLOCK);
        std::thread(watch).detach();
    }
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [action = std::move(action)] {
        unsigned char bytes[16];
        ssize_t got = 0;
        while ((got = ::read(g_signalPipe[0], bytes, sizeof bytes)) > 0) {
            g_signalTaken.store(true);
            for (ssize_t i = 0; i < got; ++i)
                action(bytes[i]);
        }
    });
    struct sigaction handler = {};
    handler.sa_handler = writeSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT}) {
        // A signal ignored from the start stays ignored, as the shell wants for a job started
        // in the background (SIGINT) or under nohup.
        struct sigaction previous = {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &handler, nullptr);
    }
    return true;
}

} // namespace tabulo
