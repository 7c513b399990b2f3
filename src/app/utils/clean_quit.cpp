#include "app/utils/clean_quit.h"

#include "services/run_control.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tabulo {

namespace {
// The write end of the self-pipe: a signal handler may do no more than write to it.
int g_signalPipe[2] = {-1, -1};

void onQuitSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a pending quit: losing this byte loses nothing.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}
} // namespace

void installCleanQuit(QCoreApplication &app)
{
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        // Within 3 s every child is gone and no SSH worker is left inside libssh.
        endAllRuns(std::chrono::seconds(3));
    });

    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Quit on SIGTERM/SIGINT unavailable: no pipe");
        return;
    }
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        unsigned char bytes[16];
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace tabulo
