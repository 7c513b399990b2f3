// Stepping back through a recorded watch: a `ps aux` session of 600 ticks, each one new (the
// CPU and memory figures move), is written to a session file; then the timeline steps to the
// tick 300 before the newest, and the time until the grid's model holds that tick's rows
// (read from the file on the storage thread, handed to the table as a refresh that keeps a
// sort by %CPU) is printed. Several steps, their median and their worst.
//
// Usage: bench_watch_step [PROCESSES]   (default 400 processes per tick)

#include "app/models/result_proxy_model.h"
#include "app/models/result_table_model.h"
#include "app/viewmodels/command_view_model.h"
#include "app/viewmodels/current_run.h"
#include "app/viewmodels/watch_controller.h"
#include "app/viewmodels/watch_timeline.h"
#include "core/parser_factory.h"
#include "services/tick_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tabulo;

namespace {

// One tick of `ps aux`: the same processes, their figures moved.
std::string psAux(int processes, int tick, QRandomGenerator &random)
{
    std::string out = "USER         PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND\n";
    char line[256];
    for (int p = 0; p < processes; ++p) {
        std::snprintf(
            line, sizeof line,
            "%-8s %7d %4.1f %4.1f %6d %5d ?        Ss   10:0%d   0:%02d /usr/bin/worker-%d --tick %d\n",
            p % 3 ? "root" : "www-data", 1000 + p, random.bounded(1000) / 10.0, random.bounded(100) / 10.0,
            100000 + random.bounded(50000), 20000 + random.bounded(9000), p % 10, tick % 60, p,
            p % 7 ? 0 : tick);
        out += line;
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    const int processes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
    constexpr int kTicks = 600;
    constexpr int kBack = 300;

    QRandomGenerator random(25);
    const QString directory = home.path() + QStringLiteral("/sessions");
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    const QString path =
        TickStore::createSession(directory, QStringLiteral("ps aux"), QStringLiteral("Local"), start);
    QElapsedTimer writing;
    writing.start();
    std::vector<TickSummary> ticks;
    for (int t = 0; t < kTicks; ++t) {
        const std::string text = psAux(processes, t, random);
        ticks.push_back(
            TickStore::append(path,
                              {start + t * 1000, QStringLiteral("exit 0"), QStringLiteral("Local"),
                               QString::fromStdString(text), ParserFactory::parse("ps aux", text)},
                              TickLimits{}));
    }
    std::printf("session: %d ticks of %d processes, %.1f MB, written in %.1f s (%.1f ms a tick)\n", kTicks,
                processes, QFileInfo(path).size() / 1e6, writing.elapsed() / 1000.0,
                double(writing.elapsed()) / kTicks);

    CommandViewModel vm(nullptr);
    ResultProxyModel proxy;
    proxy.setTableModel(vm.current()->tableModel());
    WatchTimeline *timeline = vm.watch()->timeline();
    timeline->openSession(path);
    QEventLoop loop;
    while (timeline->count() < kTicks || vm.current()->tableModel()->rowTotal() == 0)
        loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
    proxy.sort(2, Qt::DescendingOrder); // %CPU, as a user watching ps aux would

    std::vector<double> steps;
    for (int round = 0; round < 11; ++round) {
        // Back 300 ticks from the newest, then to the newest again (not timed).
        for (const int target : {kTicks - 1 - kBack - round, kTicks - 1}) {
            bool shown = false;
            const auto connection = QObject::connect(vm.current()->tableModel(),
                                                     &ResultTableModel::resultChanged, [&] { shown = true; });
            QElapsedTimer timer;
            timer.start();
            timeline->stepTo(target);
            while (!shown || timeline->loading())
                loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
            const double ms = timer.nsecsElapsed() / 1e6;
            QObject::disconnect(connection);
            if (target != kTicks - 1)
                steps.push_back(ms);
        }
    }
    std::sort(steps.begin(), steps.end());
    std::printf("step back %d ticks to the grid: median %.1f ms, worst %.1f ms (%zu steps, %d rows sorted by "
                "%%CPU)\n",
                kBack, steps[steps.size() / 2], steps.back(), steps.size(), proxy.rowCount());
    return 0;
}
