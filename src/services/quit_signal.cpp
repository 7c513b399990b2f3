#include "services/quit_signal.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tabulo {

namespace {
// The write end of the self-pipe: a signal handler may do no more than write to it.
int g_signalPipe[2] = {-1, -1};

void writeSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a pending signal: losing this byte loses nothing.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}
} // namespace

bool onQuitSignal(QObject *context, std::function<void(int signal)> action)
{
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [action = std::move(action)] {
        unsigned char bytes[16];
        ssize_t got = 0;
        while ((got = ::read(g_signalPipe[0], bytes, sizeof bytes)) > 0) {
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
