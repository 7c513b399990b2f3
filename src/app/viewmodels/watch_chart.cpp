/*
 * Keeps a few numeric cells as parallel series over time and turns them into plot points, an axis
 * range and CSV. A grid selection is resolved to row identity plus column title, and the recorded
 * ticks are then read on the storage thread while live ticks wait in a queue. When the read ends,
 * its result replaces the series, the queued ticks are added, and later live ticks append
 * directly. Times and each series' values share one index, so whatever adds or drops a tick does
 * it in all of them. A generation number tells a finished read whether its chart is still the
 * current one.
 */
#include "app/viewmodels/watch_chart.h"

#include "app/models/result_table_model.h"
#include "app/viewmodels/watch_timeline.h"
#include "core/natural_compare.h"
#include "core/table_export.h"
#include "core/tick_delta.h"
#include "services/atomic_save.h"
#include "services/storage_thread.h"
#include "services/tick_store.h"

#include <QAbstractProxyModel>
#include <QDateTime>
#include <QFileInfo>
#include <QPointF>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace tabulo {

namespace {

QString timeText(qint64 timeMs)
{
    return QDateTime::fromMSecsSinceEpoch(timeMs).toString(QStringLiteral("HH:mm:ss"));
}

// The chart's series as a table: time, then one column per line.
class SeriesTable : public TableCells
{
public:
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> rows;
    std::size_t rowCount() const override { return rows.size(); }
    std::size_t columnCount() const override { return titles.size(); }
    std::string_view title(std::size_t column) const override { return titles[column]; }
    std::string_view cell(std::size_t row, std::size_t column) const override { return rows[row][column]; }
};

} // namespace

WatchChart::WatchChart(WatchTimeline *timeline, QObject *parent) : QObject(parent), m_timeline(timeline)
{
    // Connected before anything outside can connect, and directly, so the revision has already
    // moved when other directly connected receivers of changed() run.
    connect(
        this, &WatchChart::changed, this, [this] { ++m_revision; }, Qt::DirectConnection);
    connect(timeline, &WatchTimeline::liveTickArrived, this, [this](const ResultRows &rows, qint64 timeMs) {
        if (m_series.empty())
            return;
        // The read replaces the times and values whole when it ends, so a tick added now would be
        // lost; it waits in the queue instead.
        if (m_loading) {
            m_pending.emplace_back(rows, timeMs);
            return;
        }
        addTick(rows, timeMs);
        trim();
        updateRange();
        emit changed();
    });
}

QStringList WatchChart::labels() const
{
    QStringList labels;
    for (const auto &series : m_series)
        labels << series.label;
    return labels;
}

QString WatchChart::firstTimeText() const
{
    return m_times.empty() ? QString() : timeText(m_times.front());
}

QString WatchChart::lastTimeText() const
{
    return m_times.empty() ? QString() : timeText(m_times.back());
}

QString WatchChart::chartSelection(QItemSelectionModel *selection)
{
    // A null selection leaves both pointers null and returns below, before the selection is used.
    const auto *proxy = selection ? qobject_cast<const QAbstractProxyModel *>(selection->model()) : nullptr;
    const auto *table = proxy ? qobject_cast<const ResultTableModel *>(proxy->sourceModel()) : nullptr;
    if (!table)
        return tr("Nothing to chart");
    const QModelIndexList selected = selection->selectedIndexes();
    if (selected.isEmpty())
        return tr("Select the numbers to chart first");
    std::set<std::pair<int, int>> cells; // (column, row) of the source, in a steady order
    std::set<int> rows, columns;
    for (const QModelIndex &index : selected) {
        const QModelIndex source = proxy->mapToSource(index);
        cells.emplace(source.column(), source.row());
        rows.insert(source.row());
        columns.insert(source.column());
    }
    // Two cells of one column give 2 rows and 1 column and pass; two cells on a diagonal give 2
    // and 2 and are refused.
    if (rows.size() > 1 && columns.size() > 1)
        return tr("Select numbers in one column, or in one row");
    if (cells.size() > std::size_t(kMaxSeries))
        return tr("Select at most %1 cells to chart").arg(kMaxSeries);
    const ResultRows &result = table->resultRows();
    const int identityColumn = identityColumnOf(result);
    std::vector<Series> series;
    for (const auto &[column, row] : cells) {
        const std::string_view text = result.cell(std::size_t(row), std::size_t(column));
        const std::string &title = result.keys()[std::size_t(column)];
        if (!cellNumber(text))
            return tr("%1 is not a number").arg(QString::fromStdString(title));
        // The line holds identity and title instead of indices, because every tick is searched by
        // them and a row may stand elsewhere in the next result.
        Series line{rowIdentity(result, std::size_t(row), identityColumn), title, {}};
        QString name = QString::fromStdString(line.identity);
        // Only the label gets the readable separator; the identity keeps its 0x1f characters,
        // since readings are looked up with it.
        name.replace(QChar(0x1f), QStringLiteral(" @ "));
        line.label = name + QStringLiteral(" · ") + QString::fromStdString(title);
        series.push_back(std::move(line));
    }
    chart(std::move(series));
    return {};
}

void WatchChart::chart(std::vector<Series> series)
{
    m_series = std::move(series);
    m_times.clear();
    // One empty list per series, so that addTick() can index by series even when nothing is
    // loaded.
    m_values.assign(m_series.size(), {});
    m_pending.clear();
    const QString path = m_timeline->sessionPath();
    const auto &ticks = m_timeline->ticks();
    if (path.isEmpty() || ticks.empty()) {
        // Nothing recorded (history is off): the chart starts with what the watch shows now.
        if (!m_timeline->liveRows().empty())
            addTick(m_timeline->liveRows(), QDateTime::currentMSecsSinceEpoch());
        m_loading = false;
        updateRange();
        emit changed();
        return;
    }
    // Reads only the newest ticks: with 5200 recorded, first is 200 and the read starts at that
    // tick's sequence, leaving 5000.
    const std::size_t first = ticks.size() > std::size_t(kMaxPoints) ? ticks.size() - kMaxPoints : 0;
    m_loading = true;
    emit changed();
    // The new generation makes any read still under way for an earlier chart discard its result.
    loadRecorded(++m_generation, path, ticks[first].sequence);
}

// The parameters are taken by value because the coroutine goes on after chart() has returned.
QCoro::Task<> WatchChart::loadRecorded(quint64 generation, QString path, qint64 from)
{
    struct Loaded
    {
        std::vector<qint64> times;
        std::vector<std::vector<std::optional<double>>> values;
    };
    const QPointer<WatchChart> self(this);
    // The worker gets its own copy of the series, as m_series can change on the other thread
    // during the read.
    auto task = StorageThread::run([path, from, series = m_series]() {
        Loaded loaded;
        loaded.values.resize(series.size());
        // One tick at a time: only the charted numbers stay.
        TickStore::forEachTick(path, from, [&](RecordedTick &&tick) {
            // Each tick adds one time and one reading per series, an empty one included, which
            // keeps the indexes aligned.
            loaded.times.push_back(tick.summary.timeMs);
            for (std::size_t s = 0; s < series.size(); ++s)
                loaded.values[s].push_back(cellReading(tick.rows, series[s].identity, series[s].title));
            return loaded.times.size() < std::size_t(kMaxPoints);
        });
        return loaded;
    });
    QString failure;
    try {
        Loaded loaded = co_await std::move(task);
        // The pointer is tested first, because m_generation belongs to an object that may be gone
        // after the wait.
        if (!self || generation != m_generation)
            co_return;
        m_times = std::move(loaded.times);
        m_values = std::move(loaded.values);
    } catch (const std::exception &e) {
        // On failure the lists stay empty as chart() left them, and the chart carries on from the
        // queued and live ticks.
        if (!self || generation != m_generation)
            co_return;
        failure = QString::fromUtf8(e.what());
    }
    m_loading = false;
    // The ticks that ended meanwhile, unless the file had them already.
    for (auto &[rows, timeMs] : std::exchange(m_pending, {}))
        addTick(rows, timeMs);
    trim();
    updateRange();
    emit changed();
    if (!failure.isEmpty())
        emit finished(false, tr("Recorded ticks not charted: %1").arg(failure));
}

void WatchChart::addTick(const ResultRows &rows, qint64 timeMs)
{
    // The same tick from the file and from the watch: once.
    if (!m_times.empty() && timeMs <= m_times.back())
        return;
    // Times added here strictly ascend: after 1000, a tick at 1000 or 900 is dropped and 1001 is
    // kept.
    m_times.push_back(timeMs);
    for (std::size_t s = 0; s < m_series.size(); ++s)
        m_values[s].push_back(cellReading(rows, m_series[s].identity, m_series[s].title));
}

void WatchChart::trim()
{
    if (m_times.size() <= std::size_t(kMaxPoints))
        return;
    // With 5003 ticks held, the 3 oldest go from the times and from every series alike.
    const auto drop = std::ptrdiff_t(m_times.size() - kMaxPoints);
    m_times.erase(m_times.begin(), m_times.begin() + drop);
    for (auto &values : m_values)
        values.erase(values.begin(), values.begin() + drop);
}

void WatchChart::updateRange()
{
    double low = INFINITY, high = -INFINITY;
    for (const auto &values : m_values) {
        for (const auto &value : values) {
            if (value) {
                low = std::min(low, *value);
                high = std::max(high, *value);
            }
        }
    }
    // Without a single reading, low is still above high, and the range falls back to 0 to 1. A
    // flat 7 becomes 6 to 8.
    if (!(low <= high)) {
        low = 0;
        high = 1;
    } else if (low == high) {
        // A flat line sits in the middle of the plot.
        low -= 1;
        high += 1;
    }
    m_min = low;
    m_max = high;
}

void WatchChart::close()
{
    // A read still under way finds its generation outdated and leaves the closed chart alone.
    ++m_generation;
    m_series.clear();
    m_times.clear();
    m_values.clear();
    m_pending.clear();
    m_loading = false;
    emit changed();
}

QVariantList WatchChart::points(int series, qreal width, qreal height) const
{
    QVariantList out;
    if (series < 0 || std::size_t(series) >= m_values.size() || m_times.empty())
        return out;
    const double start = double(m_times.front());
    // At least 1 ms, so a single tick does not divide by zero.
    const double span = std::max(1.0, double(m_times.back()) - start);
    const double range = m_max - m_min;
    const auto &values = m_values[std::size_t(series)];
    for (std::size_t i = 0; i < m_times.size(); ++i) {
        if (!values[i])
            continue;
        // Spaced by time, not by index: for times 1000, 2000 and 5000 in a width of 200, the
        // middle tick lands at 50. A lone tick is centred.
        const double x = m_times.size() == 1 ? width / 2 : (double(m_times[i]) - start) / span * width;
        // Plot y grows downward, so the maximum is at 0: in a range of 10 to 20 and a height of
        // 100, the value 15 gives 50 and 20 gives 0.
        const double y = height - (*values[i] - m_min) / range * height;
        out.push_back(QPointF(x, y));
    }
    return out;
}

std::string WatchChart::csv() const
{
    SeriesTable table;
    table.titles.push_back("time");
    for (const auto &series : m_series)
        table.titles.push_back(series.label.toStdString());
    for (std::size_t i = 0; i < m_times.size(); ++i) {
        std::vector<std::string> row;
        row.push_back(QDateTime::fromMSecsSinceEpoch(m_times[i]).toString(Qt::ISODateWithMs).toStdString());
        // A missing reading becomes an empty cell, so each row has as many cells as there are
        // titles.
        for (const auto &values : m_values)
            row.push_back(values[i] ? QString::number(*values[i], 'g', 15).toStdString() : std::string());
        table.rows.push_back(std::move(row));
    }
    std::string out;
    appendTable(table, TableFormat::Csv, out);
    return out;
}

// True means only that the write has started; its outcome comes with finished(). While another
// save runs or no chart is open, it returns false without a signal.
bool WatchChart::saveCsv(const QUrl &file)
{
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    if (m_busy || m_series.empty())
        return false;
    if (!QFileInfo(path).isAbsolute() || QFileInfo(path).fileName().isEmpty()) {
        emit finished(false, tr("Not saved: the file needs a name"));
        return false;
    }
    m_busy = true;
    emit busyChanged();
    // The lambda captures nothing and takes its state as parameters, which live in the coroutine's
    // frame; captures would vanish with the temporary lambda at the first wait. The CSV is built
    // at the call, so later ticks do not enter the file.
    [](QPointer<WatchChart> self, QString path, std::string document) -> QCoro::Task<> {
        auto task = StorageThread::run([path, document = std::move(document)] {
            AtomicSave::writeFile(path, [&](const AtomicSave::Write &write) { write(document); });
        });
        QString failure;
        try {
            co_await std::move(task);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        // The chart may be destroyed during the write; then nobody is left to tell.
        if (!self)
            co_return;
        // Cleared before finished() is emitted, so a receiver can start the next save at once.
        self->m_busy = false;
        emit self->busyChanged();
        if (failure.isEmpty())
            emit self->finished(true, tr("Saved the chart to %1").arg(QFileInfo(path).fileName()));
        else
            emit self->finished(false, tr("Not saved: %1").arg(failure));
    }(this, path, csv());
    return true;
}

} // namespace tabulo
