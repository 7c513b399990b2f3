#include "app/utils/clean_quit.h"

#include "services/quit_signal.h"
#include "services/run_control.h"

#include <QCoreApplication>

#include <chrono>

namespace tabulo {

void installCleanQuit(QCoreApplication &app)
{
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        // Within 5 s every child is gone, every remote command has been asked to end, and no
        // SSH worker is left inside libssh.
        endAllRuns(std::chrono::seconds(5));
    });
    if (!onQuitSignal(&app, [](int) { QCoreApplication::quit(); }))
        qWarning("Quit on SIGTERM/SIGINT unavailable: no pipe");
}

} // namespace tabulo
