/*
 * Shows chosen columns of a repeatedly run query as differences from earlier results instead of as
 * plain values. The choices are kept by column title, and earlier results (ticks) are indexed by
 * row identity, so a cell finds its counterpart even when rows or columns have changed places.
 * setBaseline() supplies the first and previous ticks, derivedText() looks the cell up in both and
 * hands the readings to deriveReading(), and clear() drops choices and ticks together. Indexes
 * built beforehand may be passed to offerIndex() ahead of the baseline, which saves building them
 * again.
 */
#include "app/models/delta_columns.h"

#include "core/natural_compare.h"

#include <QAbstractItemModel>

namespace tabulo {

DeltaColumns::DeltaColumns(QObject *parent) : QObject(parent) {}

int DeltaColumns::view(const QString &title) const
{
    const auto it = m_views.find(title.toStdString());
    return int(it == m_views.end() ? DeltaView::Value : it->second);
}

// Value is the default and is stored by erasing the entry, so an empty m_views means that no
// column is derived. A number outside the range, or the view already set, changes nothing and
// emits nothing.
void DeltaColumns::setView(const QString &title, int view)
{
    if (view < int(DeltaView::Value) || view > int(DeltaView::SinceFirst) || view == this->view(title))
        return;
    if (view == int(DeltaView::Value))
        m_views.erase(title.toStdString());
    else
        m_views[title.toStdString()] = DeltaView(view);
    emit viewsChanged();
}

bool DeltaColumns::isNumericColumn(const QAbstractItemModel *model, int column) const
{
    if (!model || column < 0 || column >= model->columnCount())
        return false;
    // A sample is enough: a column of numbers has them from its first rows on.
    int seen = 0;
    // Empty cells don't count towards the 20, so the scan may run on past row 20. A single text
    // that is no number settles it as false, and a column with nothing but empty cells is not
    // numeric either.
    for (int row = 0, rows = model->rowCount(); row < rows && seen < 20; ++row) {
        const QString text = model->index(row, column).data(Qt::EditRole).toString();
        if (text.isEmpty())
            continue;
        if (!cellNumber(text.toStdString()))
            return false;
        ++seen;
    }
    return seen > 0;
}

// Works on its argument alone and reads no member. The result is shared as const, so one index can
// serve as an offer and as a baseline at once.
std::shared_ptr<const DeltaColumns::RowIndex> DeltaColumns::indexRows(ResultRows rows)
{
    auto index = std::make_shared<RowIndex>();
    index->rows = std::move(rows);
    const int identity = identityColumnOf(index->rows);
    index->byIdentity.reserve(index->rows.size());
    // The first row with an identity stands for it, as findRow() picks it.
    for (std::size_t r = 0; r < index->rows.size(); ++r)
        index->byIdentity.try_emplace(rowIdentity(index->rows, r, identity), r);
    return index;
}

// Keeps the two latest offers; the older one falls out, though a baseline that uses it still holds
// it.
void DeltaColumns::offerIndex(std::shared_ptr<const RowIndex> index)
{
    m_offered[1] = std::move(m_offered[0]);
    m_offered[0] = std::move(index);
}

std::optional<DeltaColumns::Indexed> DeltaColumns::indexed(std::optional<Tick> tick) const
{
    if (!tick)
        return std::nullopt;
    // An offer is recognised by sharing its data with the tick's rows, not by comparing cells.
    // Without a match the index is built on the spot.
    for (const auto &offered : m_offered) {
        if (offered && offered->rows.sharesData(tick->rows))
            return Indexed{offered, tick->seconds};
    }
    return Indexed{indexRows(std::move(tick->rows)), tick->seconds};
}

void DeltaColumns::setBaseline(std::optional<Tick> first, std::optional<Tick> previous, double currentSeconds)
{
    // The same first tick is not indexed again at every tick of a long watch.
    if (!first)
        m_first.reset();
    else if (!m_first || m_first->seconds != first->seconds ||
             m_first->index->rows.size() != first->rows.size())
        m_first = indexed(std::move(first));
    // The previous tick is only stored here; previous() indexes it when a cell first asks, so a
    // watch with no derived column doesn't pay for it.
    m_previousTick = std::move(previous);
    m_previous.reset();
    m_currentSeconds = currentSeconds;
    emit baselineChanged();
}

const std::optional<DeltaColumns::Indexed> &DeltaColumns::previous() const
{
    if (m_previousTick && !m_previous)
        m_previous = indexed(m_previousTick);
    return m_previous;
}

void DeltaColumns::clear()
{
    // A new watch, or a run that is none, starts with every column showing its value.
    const bool hadViews = !m_views.empty();
    m_views.clear();
    m_offered[0].reset();
    m_offered[1].reset();
    m_first.reset();
    m_previousTick.reset();
    m_previous.reset();
    m_currentSeconds = 0;
    if (hadViews)
        emit viewsChanged();
    emit baselineChanged();
}

// Gives nullopt when the tick has no such row or no column with that title, which differs from
// finding an empty cell.
std::optional<std::string_view> DeltaColumns::cellOf(const Indexed &tick, const std::string &identity,
                                                     std::string_view title)
{
    const RowIndex &index = *tick.index;
    const auto it = index.byIdentity.find(identity);
    if (it == index.byIdentity.end())
        return std::nullopt;
    const int column = columnTitled(index.rows, title);
    if (column < 0)
        return std::nullopt;
    return index.rows.cell(it->second, std::size_t(column));
}

// The two kinds of nothing differ: nullopt lets the cell show its own text, while an empty string
// blanks it.
std::optional<QString> DeltaColumns::derivedText(const ResultRows &rows, int row, int column) const
{
    // Outside a watch (no first tick) every cell shows its own text.
    if (m_views.empty() || !m_first || row < 0 || column < 0 || std::size_t(row) >= rows.size() ||
        std::size_t(column) >= rows.columnCount())
        return std::nullopt;
    const std::string &title = rows.keys()[std::size_t(column)];
    const auto choice = m_views.find(title);
    if (choice == m_views.end())
        return std::nullopt;
    // Made the same way as the keys in indexRows(); any difference between the two would leave
    // rows without a counterpart.
    const std::string identity = rowIdentity(rows, std::size_t(row), identityColumnOf(rows));
    const auto reading = [&](const std::optional<Indexed> &tick) -> std::optional<TickReading> {
        if (!tick)
            return std::nullopt;
        const auto cell = cellOf(*tick, identity, title);
        if (!cell)
            return std::nullopt;
        return TickReading{tick->seconds, cellNumber(*cell)};
    };
    const TickReading current{m_currentSeconds, cellNumber(rows.cell(std::size_t(row), std::size_t(column)))};
    const auto derived = deriveReading(choice->second, reading(m_first), reading(previous()), current);
    // Nothing to compare with (the first tick, a new row, no number): an empty cell rather than
    // a value that would read as a difference.
    return derived ? QString::fromStdString(tabulo::derivedText(choice->second, *derived)) : QString();
}

// Compares the texts as they stand, whatever view is chosen, so 1 and 1.0 count as a change. A row
// or column that the first tick lacks counts as changed too.
bool DeltaColumns::changedSinceStart(const ResultRows &rows, int row, int column) const
{
    if (!m_first || row < 0 || column < 0 || std::size_t(row) >= rows.size() ||
        std::size_t(column) >= rows.columnCount())
        return false;
    const std::string identity = rowIdentity(rows, std::size_t(row), identityColumnOf(rows));
    const auto before = cellOf(*m_first, identity, rows.keys()[std::size_t(column)]);
    return !before || *before != rows.cell(std::size_t(row), std::size_t(column));
}

} // namespace tabulo
