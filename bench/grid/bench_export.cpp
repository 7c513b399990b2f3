// Exporting the grid's view of a million rows: how long the GUI thread is held (the view's
// snapshot), how long each format takes to reach the file, and the longest gap between
// ticks of a 5 ms timer on the GUI thread while an export runs — what the user would feel
// as a frozen window — and the CPU time the whole process spent on it, which other work on a
// shared machine does not inflate. The rows are a generated `ps aux` listing, sorted by %CPU, filtered
// and with a column moved, as a user would export it. Prints the figures; checks nothing.
//
// Usage: bench_export [ROWS]   (1,500,000 by default, of which the filter keeps about a
// million in the view). Run it from a Release build, with QT_QPA_PLATFORM=offscreen.

#include "app/models/grid_export.h"
#include "app/models/result_column_model.h"
#include "app/models/result_proxy_model.h"
#include "app/models/result_table_model.h"
#include "core/parser_factory.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>

namespace {

using namespace tabulo;

double msSince(const QElapsedTimer &t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// User and system time of every thread of the process so far.
double cpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

std::string psAux(std::size_t rows)
{
    std::string text = "USER         PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND\n";
    text.reserve(rows * 96);
    char line[256];
    unsigned seed = 12345;
    for (std::size_t r = 0; r < rows; ++r) {
        seed = seed * 1103515245u + 12345u;
        std::snprintf(
            line, sizeof line,
            "%-8s %7zu %4.1f %4.1f %6u %5u ?        S    10:%02u   0:%02u /usr/bin/worker-%u --id=%zu\n",
            (seed >> 8) % 3 ? "root" : "www-data", r + 1, ((seed >> 4) % 1000) / 10.0,
            ((seed >> 12) % 200) / 10.0, (seed >> 3) % 900000, (seed >> 6) % 90000, (seed >> 16) % 60,
            (seed >> 20) % 60, (seed >> 10) % 50, r);
        text += line;
    }
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const std::size_t rowCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1'500'000;

    QElapsedTimer t;
    t.start();
    ResultTableModel table;
    table.setRows(ParserFactory::parse("ps aux", psAux(rowCount)));
    ResultProxyModel proxy;
    proxy.setTableModel(&table);
    ResultColumnModel columns;
    columns.setProxy(&proxy);
    proxy.sort(2, Qt::DescendingOrder);         // %CPU
    proxy.setFilter(0, QStringLiteral("root")); // USER
    columns.moveColumn(10, 0);                  // COMMAND first
    columns.setHidden(5, true);                 // one column hidden
    std::printf("view: %d of %d rows, %d columns (setup %.0f ms)\n", proxy.rowTotal(), table.rowTotal(),
                proxy.columnTotal(), msSince(t));

    QTemporaryDir dir;
    for (const auto format : {GridExport::Csv, GridExport::Tsv, GridExport::Json, GridExport::Markdown}) {
        t.restart();
        const auto view = GridExport::snapshot(proxy, &columns);
        const double snapshotMs = msSince(t);

        GridExport exporter;
        exporter.setProxy(&proxy);
        exporter.setColumns(&columns);
        QEventLoop loop;
        QObject::connect(&exporter, &GridExport::finished, &loop, [&](bool ok, const QString &message) {
            if (!ok)
                std::printf("  %s\n", qPrintable(message));
            loop.quit();
        });
        QElapsedTimer gap;
        double longestGap = 0;
        QTimer ticks;
        ticks.setInterval(5);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, msSince(gap));
            gap.restart();
        });
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit); // a bound on the wait
        const QString path = dir.filePath(QStringLiteral("view.") + GridExport::suffix(format));
        const double cpuBefore = cpuMs();
        t.restart();
        gap.start();
        ticks.start();
        const bool started = exporter.saveTo(QUrl::fromLocalFile(path), format);
        const double callMs = msSince(t);
        if (started)
            loop.exec();
        const double totalMs = msSince(t);
        const double cpuSpent = cpuMs() - cpuBefore;
        ticks.stop();
        longestGap = std::max(longestGap, msSince(gap));
        std::printf("%-9s snapshot %6.1f ms, saveTo() on the GUI thread %6.1f ms, in the file after %7.1f ms "
                    "(CPU %7.1f ms), longest GUI stall %6.1f ms, %lld MB\n",
                    qPrintable(GridExport::formatName(format)), snapshotMs, callMs, totalMs, cpuSpent,
                    longestGap, static_cast<long long>(QFileInfo(path).size() >> 20));
        (void)view;
    }
    return 0;
}
