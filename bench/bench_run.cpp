// How long the main window needs to show a huge output: one whole run through the view
// model (parse, rows into the grid model, text into the log's line model) with the process
// replaced by the file's text, so only the program's own work is timed.
//
// Usage: bench_run DIR   (DIR holds the files written by gen_outputs.py)

#include "app/models/log_lines_model.h"
#include "app/models/result_table_model.h"
#include "app/viewmodels/command_view_model.h"
#include "app/viewmodels/current_run.h"
#include "app/viewmodels/watch_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace tabulo;

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    const QString dir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("TABULO_BENCH_DATA");
    if (dir.isEmpty()) {
        std::fprintf(stderr, "usage: bench_run DIR\n");
        return 2;
    }
    struct Case
    {
        const char *file;
        const char *command;
    };
    const Case cases[] = {{"ls_l_200k.txt", "ls -l"},
                          {"ps_aux_100k.txt", "ps aux"},
                          {"dpkg_l_50k.txt", "dpkg -l"},
                          {"ss_100k.txt", "ss -antup"},
                          {"vmstat_100k.txt", "vmstat 1"}};
    std::printf("%-18s %8s %9s %9s %12s %12s\n", "file", "MB", "lines", "rows", "run ms", "log model ms");
    for (const Case &c : cases) {
        QFile file(dir + "/" + c.file);
        if (!file.open(QIODevice::ReadOnly)) {
            std::printf("%-18s missing\n", c.file);
            continue;
        }
        const QByteArray bytes = file.readAll();
        CommandViewModel vm(nullptr);
        vm.setLogWrite([](QString) -> QCoro::Task<> { co_return; });
        vm.setLocalRun([bytes](QString, QStringList, RunOptions) -> QCoro::Task<LocalRunResult> {
            LocalRunResult result;
            result.end = LocalRunResult::End::Finished;
            result.exitCode = 0;
            result.standardOutput = bytes;
            co_return result;
        });
        QEventLoop loop;
        QObject::connect(&vm, &CommandViewModel::runFinished, &loop, &QEventLoop::quit);
        vm.setCommandText(QString::fromLatin1(c.command));

        QElapsedTimer timer;
        timer.start();
        vm.run();
        if (vm.current()->isRunning())
            loop.exec();
        const double runMs = timer.nsecsElapsed() / 1e6;

        LogLinesModel lines(nullptr);
        timer.restart();
        lines.setText(vm.current()->terminalOutput());
        const double logMs = timer.nsecsElapsed() / 1e6;

        std::printf("%-18s %8.1f %9d %9d %12.1f %12.1f\n", c.file, file.size() / 1e6, lines.rowCount(),
                    vm.current()->tableModel()->rowCount(), runMs, logMs);
    }
    return 0;
}
