/*
 * Takes a fixed picture of the result grid and turns it into CSV, TSV, JSON or Markdown, written
 * to a file or put on the clipboard. The GUI thread builds the picture with snapshot(), and a
 * worker then reads it through the TableCells interface without touching the models again. Both
 * export paths share one busy flag: it is set before the work starts and cleared in the slot that
 * receives the result, so one export runs at a time. The outcome of a started export reaches the
 * user through finished().
 */
#include "app/models/grid_export.h"

#include "app/models/result_column_model.h"
#include "app/models/result_proxy_model.h"
#include "app/models/result_table_model.h"
#include "services/atomic_save.h"
#include "services/storage_thread.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

namespace tabulo {

namespace {

// Maps positions in the grid to cells of the shared result: `order` translates the row, `columns`
// the column, and `edits` overrides single cells. The string views it hands out may point into its
// own `edits`, so they must not outlive it.
class ViewSnapshot final : public TableCells
{
public:
    std::size_t rowCount() const override { return order.size(); }
    std::size_t columnCount() const override { return columns.size(); }
    std::string_view title(std::size_t column) const override
    {
        return rows.keys()[static_cast<std::size_t>(columns[column])];
    }
    std::string_view cell(std::size_t row, std::size_t column) const override
    {
        return sourceCell(order[row], static_cast<std::size_t>(columns[column]));
    }
    void row(std::size_t row, std::string_view *out) const override
    {
        // Sorted or filtered, the rows come from all over the result, each a wait for memory:
        // the ones a few rows ahead are asked for now, to be there when their turn comes.
        if (row + kCellsAhead < order.size())
            rows.prefetchCells(order[row + kCellsAhead]);
        // Text is asked for closer to its turn than cells: while row 0 is read, the cells of
        // order[16] and the text of order[8] are requested. Both tests keep the look-ahead inside
        // `order` near the last rows.
        if (row + kTextAhead < order.size())
            rows.prefetchText(order[row + kTextAhead]);
        const std::size_t r = order[row];
        for (std::size_t c = 0; c < columns.size(); ++c)
            out[c] = sourceCell(r, static_cast<std::size_t>(columns[c]));
    }
    std::string_view sourceCell(std::size_t r, std::size_t c) const
    {
        if (!edits.empty()) {
            // Edits are keyed by source row times the source's column count plus source column:
            // with 5 columns, row 2, column 3 is key 13. The count is that of the whole result,
            // not of the shown columns, and the keys of editedCells() must be made the same way.
            const auto it = edits.find(static_cast<quint64>(r) * rows.columnCount() + c);
            if (it != edits.end())
                return it->second;
        }
        return rows.cell(r, c);
    }

    static constexpr std::size_t kCellsAhead = 16;
    static constexpr std::size_t kTextAhead = 8;

    ResultRows rows;
    std::vector<int> columns;         // source columns, as shown
    std::vector<std::uint32_t> order; // source rows, as shown
    std::unordered_map<quint64, std::string> edits;
};

// The switch has no default, so a compiler can warn when a new format is not handled here. CSV
// shares the return at the end with values outside the enum.
TableFormat coreFormat(GridExport::Format format)
{
    switch (format) {
    case GridExport::Tsv:
        return TableFormat::Tsv;
    case GridExport::Json:
        return TableFormat::Json;
    case GridExport::Markdown:
        return TableFormat::Markdown;
    case GridExport::Csv:
        break;
    }
    return TableFormat::Csv;
}

// Relies on Csv being the first and Markdown the last enumerator. A new format must lie between
// them or move the bound, and needs its entry in the tables of suffix() and formatName().
bool validFormat(int format)
{
    return format >= GridExport::Csv && format <= GridExport::Markdown;
}

QString rowsText(std::size_t rows)
{
    return rows == 1 ? GridExport::tr("1 row") : GridExport::tr("%1 rows").arg(rows);
}

} // namespace

GridExport::GridExport(QObject *parent) : QObject(parent) {}

void GridExport::setProxy(ResultProxyModel *proxy)
{
    if (proxy == m_proxy)
        return;
    // Held in a QPointer, so a destroyed proxy reads as null; that is why saveTo() and copyAs()
    // test it each time.
    m_proxy = proxy;
    emit proxyChanged();
}

void GridExport::setColumns(ResultColumnModel *columns)
{
    if (columns == m_columns)
        return;
    m_columns = columns;
    emit columnsChanged();
}

// Must run on the thread of the models, as it reads them directly. `columns` may be null, and then
// no column counts as hidden.
std::shared_ptr<const TableCells> GridExport::snapshot(const ResultProxyModel &proxy,
                                                       const ResultColumnModel *columns)
{
    auto view = std::make_shared<ViewSnapshot>();
    if (const ResultTableModel *table = proxy.shownTable()) {
        view->rows = table->resultRows();
        view->edits = table->editedCells();
        // Hidden columns are looked up by their place in the proxy, and only then is that place
        // turned into a source column.
        for (int c = 0; c < proxy.columnTotal(); ++c)
            if (!columns || !columns->isHidden(c))
                view->columns.push_back(proxy.sourceColumn(c));
        view->order = proxy.sourceRows();
        return view;
    }
    // Another kind of model keeps no result to share: the shown cells are copied, as shown.
    try {
        auto data = std::make_shared<detail::ResultData>();
        std::vector<int> shown;
        for (int c = 0; c < proxy.columnTotal(); ++c)
            if (!columns || !columns->isHidden(c)) {
                // The copy holds the shown columns only, packed together: with columns 0 and 2 of
                // three shown, `shown` is {0, 2}, while the copy's own columns are 0 and 1. So
                // `columns` and `order` below simply count up.
                shown.push_back(c);
                data->keys.push_back(proxy.headerData(c, Qt::Horizontal).toString().toStdString());
            }
        // Cells go in row by row, and within a row in the order of `keys`; the two loops can't be
        // swapped without mixing up the cells.
        for (int r = 0; r < proxy.rowTotal(); ++r)
            for (const int c : shown)
                data->cells.push_back(
                    proxy.hasCellText()
                        ? data->store(proxy.cellText(r, c))
                        : data->store(proxy.index(r, c).data(Qt::EditRole).toString().toStdString()));
        data->rowCount = static_cast<std::size_t>(proxy.rowTotal());
        view->rows = ResultRows(std::move(data));
        for (std::size_t c = 0; c < shown.size(); ++c)
            view->columns.push_back(static_cast<int>(c));
        view->order.resize(view->rows.size());
        for (std::size_t r = 0; r < view->order.size(); ++r)
            view->order[r] = static_cast<std::uint32_t>(r);
    } catch (const std::exception &) {
        return std::make_shared<ViewSnapshot>(); // too large to copy: nothing to export
    }
    return view;
}

QByteArray GridExport::render(const TableCells &table, Format format)
{
    std::string out;
    appendTable(table, coreFormat(format), out);
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

QString GridExport::suffix(int format)
{
    // Indexed by the Format value, so the entries must stay in the enum's order: 2 gives "json".
    // The check comes first, since QML can pass any int.
    static const char *const suffixes[] = {"csv", "tsv", "json", "md"};
    return validFormat(format) ? QString::fromLatin1(suffixes[format]) : QString();
}

QString GridExport::formatName(int format)
{
    static const char *const names[] = {"CSV", "TSV", "JSON", "Markdown"};
    return validFormat(format) ? QString::fromLatin1(names[format]) : QString();
}

void GridExport::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

QUrl GridExport::homeFolder()
{
    return QUrl::fromLocalFile(QDir::homePath());
}

bool GridExport::saveTo(const QUrl &file, int format)
{
    QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    // Qt's own dialog puts a whole path typed as the name below the folder shown
    // ("/home/ann//tmp/out.csv"): what was typed is what the user meant.
    const qsizetype typed = path.lastIndexOf(QStringLiteral("//"));
    // In the example "//" is found at 9, and the text from 10 on is "/tmp/out.csv". A path that
    // begins with "//" has its match at 0 and is left whole, if no other follows.
    if (typed > 0)
        path = path.mid(typed + 1);
    // These refusals are silent, while a bad name below is also reported through finished(). A
    // grid with columns but no rows passes.
    if (m_busy || !m_proxy || m_proxy->columnTotal() == 0 || !validFormat(format))
        return false;
    // The dialog accepts an empty name, handing over the suffix alone (".csv"), and a
    // relative path would land wherever the program was started from.
    const QFileInfo target(path);
    if (!target.isAbsolute() || target.fileName().isEmpty() ||
        target.fileName() == QLatin1Char('.') + suffix(format)) {
        emit finished(false, tr("Not saved: the file needs a name"));
        return false;
    }
    std::shared_ptr<const TableCells> view = snapshot(*m_proxy, m_columns);
    const auto f = static_cast<Format>(format);
    setBusy(true);
    // Connected before the future is set, so that even a very quick job finds its slot waiting.
    // Having `this` as the context runs the slot on this object's thread.
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this,
            [this, watcher, path, rows = view->rowCount()] {
                const QString failure = watcher->result();
                watcher->deleteLater();
                // Cleared before finished() is emitted, so a handler of that signal can start the
                // next export at once.
                setBusy(false);
                if (failure.isEmpty())
                    emit finished(true, tr("Saved %1 to %2").arg(rowsText(rows), QFileInfo(path).fileName()));
                else
                    emit finished(false, tr("Not saved: %1").arg(failure));
            });
    // The storage thread: file work stays in order with the other saves of the app.
    watcher->setFuture(QtConcurrent::run(&StorageThread::pool(), [view, f, path]() -> QString {
        // Failures leave the worker as text, and an empty string means success. The lambda holds
        // its own share of the snapshot, which keeps the rows alive until the writing ends.
        try {
            // Written as it is formatted: the document never stands whole in memory.
            AtomicSave::writeFile(
                path, [&](const AtomicSave::Write &write) { writeTable(*view, coreFormat(f), write); });
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }));
    return true;
}

bool GridExport::copyAs(int format)
{
    if (m_busy || !m_proxy || m_proxy->columnTotal() == 0 || !validFormat(format))
        return false;
    std::shared_ptr<const TableCells> view = snapshot(*m_proxy, m_columns);
    const auto f = static_cast<Format>(format);
    setBusy(true);
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, f, rows = view->rowCount()] {
        const QString text = watcher->result();
        watcher->deleteLater();
        // The clipboard belongs to the GUI thread, so the worker only makes the text and this slot
        // sets it. Unlike a saved file, the document is held whole in memory here.
        QGuiApplication::clipboard()->setText(text);
        setBusy(false);
        emit finished(true, tr("Copied %1 as %2").arg(rowsText(rows), formatName(f)));
    });
    watcher->setFuture(QtConcurrent::run([view, f] { return QString::fromUtf8(render(*view, f)); }));
    return true;
}

} // namespace tabulo
