// A program whose event loop can be made to hang, for the test of what a quit signal does
// then. Arguments: "block" (the loop hangs for a minute once a child runs), "answer" (the
// loop quits on the signal), "slow-quit" (the loop takes the signal, then hangs). It starts
// `sleep 300` in a process group of its own and prints "child <its group id>" once it runs.
#include "services/command_runner.h"
#include "services/quit_signal.h"
#include "services/run_control.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <thread>

#include <unistd.h>

using namespace tabulo;

namespace {
QCoro::Task<> startChild(QString mode)
{
    RunOptions options;
    // The child prints its own process id (its group's) and then sleeps.
    options.onBytes = [mode](OutputChannel, const SharedBytes &piece) {
        std::printf("child %s", piece.view.toByteArray().constData());
        std::fflush(stdout);
        if (mode == QLatin1String("block"))
            QTimer::singleShot(0, [] { std::this_thread::sleep_for(std::chrono::minutes(1)); });
    };
    const QStringList arguments{QStringLiteral("-c"), QStringLiteral("echo $$; exec sleep 300")};
    co_await CommandRunner().run(QStringLiteral("sh"), arguments, options);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    onQuitSignal(&app, [mode](int) {
        if (mode == QLatin1String("slow-quit"))
            std::this_thread::sleep_for(std::chrono::minutes(1));
        QCoreApplication::quit();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { endAllRuns(std::chrono::seconds(5)); });
    QTimer::singleShot(0, [mode] { startChild(mode); });
    return app.exec();
}
