// What the main window holds after one `ps aux` over SSH on several servers: the real window,
// loaded as the application loads it, runs the command through the application's view model
// on the first N saved server records (all of them by default); once the merged grid is on
// screen the program prints its peak memory, before the run and after, and what the window
// shows. Prints figures; judges nothing.
//
// Also: how long after the start the first rows are on the grid (servers that answer early
// show before the slow and the dead are done), and how long folding the merged rows into one
// row per distinct answer ("Group identical") takes.
//
// Usage: bench_group_window [N [COMMAND]]   (run with QT_QPA_PLATFORM=offscreen, HOME holding the server
//        records and the keys of their hosts; scripts/bench-fanout.sh sets both up)

#include "app/models/log_lines_model.h"
#include "app/models/result_table_model.h"
#include "app/models/row_grouping_model.h"
#include "app/utils/main_window.h"
#include "app/viewmodels/command_view_model.h"
#include "app/viewmodels/current_run.h"
#include "app/viewmodels/watch_controller.h"
#include "services/file_utils.h"
#include "services/ssh_config_store.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(TabuloPlugin)

using namespace tabulo;
using namespace std::chrono_literals;

namespace {

double peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

QCoro::Task<int> measure(QQmlApplicationEngine &engine, qsizetype wanted, QString command)
{
    auto *window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window) {
        std::fprintf(stderr, "bench_group_window: the window does not load\n");
        co_return 1;
    }
    // Each wait asks for a frame of its own: one drawn before the wait began is not seen.
    window->update();
    if (!(co_await qCoro(window, &QQuickWindow::frameSwapped, 30s)).has_value()) {
        std::fprintf(stderr, "bench_group_window: the window shows no frame\n");
        co_return 1;
    }
    const double idleMb = peakRssMb();

    QList<SSHConfigPtr> servers = co_await SSHConfigStore::loadAll(FileUtils::getSSHConfigFilePath());
    if (servers.isEmpty()) {
        std::fprintf(stderr, "bench_group_window: no server records in %s\n",
                     qPrintable(FileUtils::getSSHConfigFilePath()));
        co_return 1;
    }
    if (wanted > 0)
        servers = servers.first(std::min(wanted, servers.size()));

    CommandViewModel &vm = *CommandViewModel::instance();
    vm.setSSHConfigs(servers);
    if (vm.isLocal())
        vm.toggleExecuteMode();
    vm.setCommandText(command);
    QElapsedTimer clock;
    clock.start();
    double firstRowsMs = -1;
    const QMetaObject::Connection firstRows = QObject::connect(vm.current(), &CurrentRun::resultChanged, [&] {
        if (firstRowsMs < 0 && vm.current()->rowCount() > 0)
            firstRowsMs = double(clock.nsecsElapsed()) / 1e6;
    });
    co_await vm.executeCommand();
    const double runMs = double(clock.nsecsElapsed()) / 1e6;
    QObject::disconnect(firstRows);

    // Shown: the grid is visible and a frame has been drawn since the rows arrived.
    auto *grid = window->findChild<QQuickItem *>(QStringLiteral("resultGrid"));
    bool drawn = false;
    for (int frame = 0; frame < 5 && !(drawn && grid && grid->isVisible()); ++frame) {
        window->update();
        drawn = (co_await qCoro(window, &QQuickWindow::frameSwapped, 30s)).has_value();
    }
    const double shownMs = double(clock.nsecsElapsed()) / 1e6;
    if (!drawn || !grid || !grid->isVisible()) {
        std::fprintf(stderr, "bench_group_window: the grid is not shown after the run (%s)\n",
                     qPrintable(vm.current()->lastRunError()));
        co_return 1;
    }

    std::printf("servers %lld · %s\n", static_cast<long long>(servers.size()),
                qPrintable(vm.current()->lastRunStatus()));
    std::printf("  rows %d · columns %d · log lines %d · run %.0f ms · grid shown at %.0f ms\n",
                vm.current()->rowCount(), vm.current()->tableModel()->columnCount(),
                vm.current()->terminalLines()->rowCount(), runMs, shownMs);
    std::printf("  first rows at %.0f ms\n", firstRowsMs);
    // Why servers failed, other than by the connect limit (which the status names).
    int told = 0;
    for (const QString &line : vm.current()->terminalLines()->text().split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("✗ ")) && !line.contains(QStringLiteral("took longer than")) &&
            !line.contains(QStringLiteral(" servers: ")) && told++ < 3)
            std::printf("  %s\n", qPrintable(line));
    }
    std::printf("  peak RSS: window alone %.1f MB · with the result %.1f MB\n", idleMb, peakRssMb());
    RowGroupingModel grouping;
    grouping.setSourceModel(vm.current()->tableModel());
    QElapsedTimer folding;
    folding.start();
    grouping.setGrouped(true);
    std::printf("  Group identical: %d merged rows into %d in %.1f ms\n", vm.current()->rowCount(),
                grouping.rowCount(), double(folding.nsecsElapsed()) / 1e6);
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const qsizetype wanted = argc > 1 ? std::atol(argv[1]) : 0;
    const QString command = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("ps aux");
    QQmlApplicationEngine engine;
    loadMainWindow(engine);
    int status = 1;
    QTimer::singleShot(0, &app, [&] {
        measure(engine, wanted, command).then([&](int code) {
            status = code;
            QCoreApplication::exit(code);
        });
    });
    app.exec();
    return status;
}
