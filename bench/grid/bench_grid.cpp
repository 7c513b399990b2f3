// The result grid at scale: a million `ps aux` rows (the generated 100,000-process file,
// its data lines repeated ten times) loaded into a DataGrid in a real window, then scrolled,
// sorted by every column and filtered key by key. Prints each figure beside its target and
// exits non-zero when one is missed. The figures are wall-clock times: run it on an
// otherwise idle machine.
//
// Usage: bench_grid [DIR]   (DIR holds ps_aux_100k.txt from gen_outputs.py; without it
// TABULO_BENCH_DATA is used). Run it from a Release build; under QT_QPA_PLATFORM=offscreen
// the frames are drawn by the software renderer, which is the slow case.

#include "app/models/result_proxy_model.h"
#include "app/models/result_table_model.h"
#include "core/parser_factory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(TabuloPlugin)

namespace {

using tabulo::ParserFactory;
using tabulo::ResultProxyModel;
using tabulo::ResultTableModel;

int g_failures = 0;

void report(const char *what, double value, const char *unit, double target)
{
    const bool ok = value <= target;
    if (!ok)
        ++g_failures;
    std::printf("%-44s %10.1f %-3s (target < %.0f %s) %s\n", what, value, unit, target, unit,
                ok ? "ok" : "MISSED");
    std::fflush(stdout);
}

void info(const char *what, double value, const char *unit)
{
    std::printf("%-44s %10.1f %s\n", what, value, unit);
    std::fflush(stdout);
}

double msSince(const QElapsedTimer &t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

double g_lastChange = 0; // of the last timeFrame(): the part spent in `change` itself
double g_lastScene = 0;  // and the part until the scene was ready to be drawn

// Waits until the window has drawn a frame after the change that `change` makes.
double timeFrame(QQuickView &view, const std::function<void()> &change)
{
    bool swapped = false;
    QElapsedTimer t;
    const auto c = QObject::connect(&view, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    g_lastScene = -1;
    const auto s = QObject::connect(
        &view, &QQuickWindow::beforeRendering, &view,
        [&] {
            if (g_lastScene < 0)
                g_lastScene = msSince(t);
        },
        Qt::DirectConnection);
    t.start();
    change();
    g_lastChange = msSince(t);
    view.update();
    while (!swapped && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(c);
    QObject::disconnect(s);
    return msSince(t);
}

std::string millionRows(const QString &dir)
{
    QFile file(dir + QStringLiteral("/ps_aux_100k.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_grid: cannot read %s (run gen_outputs.py DIR first)\n",
                     qPrintable(file.fileName()));
        std::exit(2);
    }
    const QByteArray text = file.readAll();
    const qsizetype nl = text.indexOf('\n');
    const QByteArray header = text.left(nl + 1), body = text.mid(nl + 1);
    std::string out(header.constData(), static_cast<std::size_t>(header.size()));
    out.reserve(out.size() + static_cast<std::size_t>(body.size()) * 10);
    for (int i = 0; i < 10; ++i)
        out.append(body.constData(), static_cast<std::size_t>(body.size()));
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const QString dir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("TABULO_BENCH_DATA");
    if (dir.isEmpty()) {
        std::fprintf(stderr, "usage: bench_grid DIR (or set TABULO_BENCH_DATA)\n");
        return 2;
    }

    QElapsedTimer t;
    t.start();
    auto rows = ParserFactory::parse(std::string_view("ps aux"), millionRows(dir));
    info("parse 1,000,000 ps aux lines", msSince(t), "ms");
    std::printf("rows x columns: %zu x %zu\n", rows.size(), rows.columnCount());

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1400, 900);
    view.setSource(QUrl::fromLocalFile(QStringLiteral(BENCH_GRID_QML)));
    if (view.status() != QQuickView::Ready) {
        for (const auto &e : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        return 2;
    }
    view.show();
    auto *table = view.rootObject()->property("table").value<ResultTableModel *>();
    auto *grid = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("grid"));
    auto *proxy = grid->property("proxy").value<ResultProxyModel *>();
    auto *mainView = grid->findChild<QQuickItem *>(QStringLiteral("mainView"));
    timeFrame(view, [] {});

    const double load = timeFrame(view, [&] { table->setRows(std::move(rows)); });
    report("load into the grid, to the first frame", load, "ms", 1000);
    info("  of which the model reset", g_lastChange, "ms");

    // Frame times split in two: until the scene is ready to draw (the grid's own work:
    // loading rows, binding cells, laying out text) and until the frame is on screen (that
    // plus drawing, which the software renderer of a machine without a GPU does on the CPU).
    struct Frames
    {
        std::vector<double> scene, total;
        void add(double frame)
        {
            scene.push_back(g_lastScene);
            total.push_back(frame);
        }
        static double pick(std::vector<double> v, double q)
        {
            std::sort(v.begin(), v.end());
            return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * q))];
        }
    };
    const double rowHeight = grid->property("rowHeight").toDouble();
    const auto scrollBy = [&](double dy) {
        return [&, dy] { mainView->setProperty("contentY", mainView->property("contentY").toDouble() + dy); };
    };
    Frames paint, wheel, jump;
    for (int i = 0; i < 30; ++i)
        paint.add(timeFrame(view, scrollBy(i % 2 ? -2 : 2)));
    for (int i = 0; i < 200; ++i)
        wheel.add(timeFrame(view, scrollBy(3 * rowHeight)));
    for (int i = 0; i < 60; ++i)
        jump.add(timeFrame(view, [&] {
            const double height = mainView->property("contentHeight").toDouble() - mainView->height();
            mainView->setProperty("contentY", height * ((i * 37) % 60) / 59.0);
        }));
    std::printf("%-44s %10s %10s\n", "frames (median / 95th percentile, ms)", "scene", "on screen");
    for (const auto &[name, f] :
         {std::pair{"  moved 2 px, no new rows", &paint}, std::pair{"  wheel, 3 rows a frame", &wheel},
          std::pair{"  jumps across the table", &jump}})
        std::printf("%-44s %4.1f/%5.1f %4.1f/%5.1f\n", name, Frames::pick(f->scene, 0.5),
                    Frames::pick(f->scene, 0.95), Frames::pick(f->total, 0.5), Frames::pick(f->total, 0.95));
    report("wheel scroll, scene ready, 95th percentile", Frames::pick(wheel.scene, 0.95), "ms", 1000.0 / 60);
    report("scrollbar jump, scene ready, 95th percentile", Frames::pick(jump.scene, 0.95), "ms", 1000.0 / 60);

    // A sort that needs a new column index builds it on a worker: what the GUI thread spends
    // (the longest single step, the request's frame or the handing over of the new order)
    // is what freezes the window; the wall time until the rows are in order is what the user
    // waits for.
    double worstSort = 0, worstSortWait = 0;
    // Until the proxy has its rows in place and a frame shows them: the longest GUI step.
    const auto settle = [&] {
        QElapsedTimer clock;
        clock.start();
        double longest = 0;
        while (proxy->isBusy() && clock.elapsed() < 30000) {
            QElapsedTimer step;
            step.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            longest = std::max(longest, msSince(step));
        }
        timeFrame(view, [] {});
        return std::max(longest, g_lastScene);
    };
    const auto timeSort = [&](int c, Qt::SortOrder order, double &gui, double &wait) {
        QElapsedTimer clock;
        clock.start();
        timeFrame(view, [&] { proxy->sort(c, order); });
        gui = std::max(g_lastScene, settle());
        wait = msSince(clock);
    };
    for (int c = 0; c < proxy->columnTotal(); ++c) {
        const QString title = proxy->headerData(c, Qt::Horizontal).toString();
        double first = 0, firstWait = 0, again = 0, againWait = 0;
        timeSort(c, Qt::AscendingOrder, first, firstWait);
        timeSort(c, Qt::DescendingOrder, again, againWait);
        std::printf("  sort %-8s first: GUI %6.1f ms, in order after %7.1f ms; reversed: GUI %6.1f ms\n",
                    qPrintable(title), first, firstWait, again);
        worstSort = std::max({worstSort, first, again});
        worstSortWait = std::max(worstSortWait, firstWait);
    }
    info("sort by a column, slowest, rows in order after", worstSortWait, "ms");
    report("sort by a column, longest GUI step", worstSort, "ms", 50);

    // Filtering as the user types, on a sorted view: every key press to its frame.
    const int userColumn = 0, commandColumn = proxy->columnTotal() - 1;
    double worstKey = 0;
    for (const auto &[column, text] : {std::pair{userColumn, QStringLiteral("postgres")},
                                       std::pair{commandColumn, QStringLiteral("worker.py")}}) {
        proxy->clearFilters();
        for (int n = 1; n <= text.size(); ++n) {
            const double key = timeFrame(view, [&] { proxy->setFilter(column, text.left(n)); });
            const double change = g_lastChange, scene = g_lastScene;
            const double applied = settle();
            std::printf(
                "    \"%s\": model %5.1f ms, scene ready %5.1f ms, on screen %5.1f ms, applied %5.1f ms\n",
                qPrintable(text.left(n)), change, scene, key, applied);
            worstKey = std::max({worstKey, scene, applied});
        }
        std::printf("  filter %-10s -> %d rows\n", qPrintable(text), proxy->rowTotal());
    }
    for (int n = 8; n >= 0; --n) {
        timeFrame(view, [&] { proxy->setFilter(commandColumn, QStringLiteral("worker.py").left(n)); });
        worstKey = std::max({worstKey, g_lastScene, settle()});
    }
    report("filter, slowest key press to scene ready", worstKey, "ms", 100);

    std::printf(g_failures ? "bench_grid: %d target(s) missed\n" : "bench_grid: all targets met\n",
                g_failures);
    return g_failures ? 1 : 0;
}
