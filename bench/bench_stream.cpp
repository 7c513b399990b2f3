// What live output costs the window: a real command printing many lines (seq N), run through
// the view model with the output log on screen, once with the log following the output as it
// arrives and once with the output shown only at the end. Prints figures; judges nothing.
//
// Usage: bench_stream [LINES]   (default 1000000; run with QT_QPA_PLATFORM=offscreen)

#include "app/models/log_lines_model.h"
#include "app/viewmodels/command_view_model.h"
#include "app/viewmodels/current_run.h"
#include "app/viewmodels/watch_controller.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <vector>

// Runs the same command twice against one view model and one window, and prints a row of timings
// for each. The main function sets up a throwaway home, the view and the shared view model, then
// calls runOnce with streaming on and then off. Each call swaps in its own process runner, watches
// the window's frames, the log's change signal and a 16 ms timer while an event loop spins, and
// reduces the samples to a Figures value. The view must be loaded and shown before the first run,
// because frames are counted from its signal.
Q_IMPORT_QML_PLUGIN(TabuloPlugin)

using namespace tabulo;

namespace {

struct Figures
{
    double totalMs = 0;
    int logUpdates = 0;
    int frames = 0;
    double longestFrameGapMs = 0;  // between two frames the window rendered
    double longestLoopStallMs = 0; // how late a 16 ms tick came, at worst
    double meanLoopLatenessMs = 0; // and on average
    qsizetype logLines = 0;
};

// Takes its own copy because sorting reorders it. The rank is cut down to a whole index: 101
// samples at p = 0.99 give 0.99 * 100 = 99, the second largest. The empty check also keeps size()
// - 1 from wrapping around.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(p * double(values.size() - 1))];
}

Figures runOnce(CommandViewModel &vm, QQuickView &view, const QString &command, bool streaming)
{
    CommandViewModel::LocalRun real = [](QString exe, QStringList args, RunOptions options) {
        // Static, so the runner outlives the call that starts a process and serves both runs.
        static CommandRunner runner;
        return runner.run(std::move(exe), std::move(args), std::move(options));
    };
    // Captured by value, since the view model keeps this function after runOnce has returned.
    vm.setLocalRun([real, streaming](QString exe, QStringList args, RunOptions options) {
        // Without the callback no output is handed over while the process runs; it arrives only
        // with the final result.
        if (!streaming)
            options.onBytes = {};
        return real(std::move(exe), std::move(args), std::move(options));
    });

    Figures f;
    QElapsedTimer clock;
    std::vector<double> frameTimes;
    std::vector<double> lateness;
    auto frameConnection = QObject::connect(&view, &QQuickWindow::frameSwapped, [&] {
        frameTimes.push_back(double(clock.nsecsElapsed()) / 1e6);
    });
    auto logConnection =
        QObject::connect(vm.current(), &CurrentRun::terminalOutputChanged, [&] { ++f.logUpdates; });
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(16);
    double lastTick = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        // With the last tick at 100 ms and this one at 150 ms, the lateness is 34 ms; a tick that
        // comes early counts as 0.
        lateness.push_back(std::max(0.0, now - lastTick - 16));
        lastTick = now;
    });

    QEventLoop loop;
    auto doneConnection = QObject::connect(&vm, &CommandViewModel::runFinished, &loop, &QEventLoop::quit);
    vm.setCommandText(command);
    clock.start();
    tick.start();
    vm.run();
    // A run that ended inside run() has already emitted runFinished, and a quit sent before exec()
    // is lost, so entering the loop then would wait forever.
    if (vm.current()->isRunning())
        loop.exec();
    f.totalMs = double(clock.nsecsElapsed()) / 1e6;
    tick.stop();
    // The view and the view model outlive this call, while the handlers write to its local
    // variables, so they must be detached before returning.
    QObject::disconnect(frameConnection);
    QObject::disconnect(logConnection);
    QObject::disconnect(doneConnection);

    f.frames = int(frameTimes.size());
    // Needs at least two frames; with fewer the gap stays 0.
    for (std::size_t i = 1; i < frameTimes.size(); ++i)
        f.longestFrameGapMs = std::max(f.longestFrameGapMs, frameTimes[i] - frameTimes[i - 1]);
    // A run shorter than the first tick leaves no samples, and the maximum of an empty range must
    // not be dereferenced.
    f.longestLoopStallMs = lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end());
    double sum = 0;
    for (double l : lateness)
        sum += l;
    f.meanLoopLatenessMs = lateness.empty() ? 0 : sum / double(lateness.size());
    std::printf("    p99 loop lateness %.1f ms\n", percentile(lateness, 0.99));
    f.logLines = vm.current()->terminalLines()->rowCount();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before the application and the view model exist, so that lookups of HOME from then on
    // find the temporary directory, which is deleted on exit.
    qputenv("HOME", home.path().toUtf8());
    QGuiApplication app(argc, argv);
    // Read after the application object has removed Qt's own options from argv. Text that is not a
    // number gives 0.
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    const QString command = QStringLiteral("seq %1").arg(lines);

    // The application's view model, so the log on screen is the one the run writes to.
    CommandViewModel &vm = *CommandViewModel::instance();
    // Drops the log text and completes at once, which keeps disk writes out of the timings.
    vm.setLogWrite([](QString) -> QCoro::Task<> { co_return; });
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tabulo/ui/TerminalLog.qml")));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "bench_stream: the log does not load\n");
        return 1;
    }
    view.resize(1000, 400);
    view.show();

    std::printf("%s through the view model, log on screen (%s)\n", qPrintable(command),
                qPrintable(QGuiApplication::platformName()));
    std::printf("%-12s %10s %11s %8s %16s %16s %14s %10s\n", "mode", "total ms", "log updates", "frames",
                "longest frame ms", "longest stall ms", "mean late ms", "log lines");
    for (const bool streaming : {true, false}) {
        // runOnce prints its p99 line itself, so that line appears above the row it belongs to.
        const Figures f = runOnce(vm, view, command, streaming);
        std::printf("%-12s %10.0f %11d %8d %16.1f %16.1f %14.2f %10lld\n",
                    streaming ? "streaming" : "at the end", f.totalMs, f.logUpdates, f.frames,
                    f.longestFrameGapMs, f.longestLoopStallMs, f.meanLoopLatenessMs,
                    static_cast<long long>(f.logLines));
    }
    std::printf(
        "longest frame: between two rendered frames; stall: how late a 16 ms timer fired, at worst.\n");
    return 0;
}
