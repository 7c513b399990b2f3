/*
 * Shows the source's rows as they are, or folded into a table of its own where identical rows of
 * several servers share one row. rebuild() chooses between the two and fills m_folded; from then
 * on m_folding sends reads and edits either there or to the source. Changes of the source arrive
 * as a reset, or as a layout change that keeps persistent indexes. m_resetDepth counts the open
 * resets, and while it is above zero the signals caused inside are held back. updateMarks() runs
 * after the rows are settled and marks the cells that differ from the reference server's.
 */
#include "app/models/row_grouping_model.h"

#include "core/group_rows.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace tabulo {

namespace {

// Folding and marks are offered only when the first column has exactly this title; the code below
// then takes column 0 as the server's name.
const std::string_view kServerTitle = "Server";

QString textOf(std::string_view text)
{
    // The size is passed along because a string_view need not end in a null byte.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

RowGroupingModel::RowGroupingModel(QObject *parent)
    : QAbstractProxyModel(parent), m_folded(new ResultTableModel(this))
{
    // Connected once, since m_folded lives as long as this model. These connections stay out of
    // m_connections, which setSourceModel() cuts.
    connectFolded();
}

void RowGroupingModel::setSourceModel(QAbstractItemModel *model)
{
    if (model == sourceModel())
        return;
    // The reset opens before the source is exchanged and closes after the new one is connected, so
    // views never read a half-switched model. endSourceReset() also does the rebuild for the new
    // source.
    beginSourceReset();
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
    QAbstractProxyModel::setSourceModel(model);
    connectSource();
    endSourceReset();
}

void RowGroupingModel::connectSource()
{
    QAbstractItemModel *s = sourceModel();
    if (!s)
        return;
    using M = RowGroupingModel;
    // Kept in a list so that setSourceModel() can cut exactly these connections and leave those of
    // the base class alone.
    auto add = [this](QMetaObject::Connection c) { m_connections.push_back(c); };
    add(connect(s, &QAbstractItemModel::modelAboutToBeReset, this, &M::beginSourceReset));
    add(connect(s, &QAbstractItemModel::modelReset, this, &M::endSourceReset));
    // A result is replaced whole or refreshed as a layout change; any other structural
    // change is taken as a new result, as the views above take it.
    const auto begin = &M::beginSourceReset;
    // Each begin needs its matching end: the depth is counted, and a begin left alone would keep
    // this model in its reset.
    const auto end = &M::endSourceReset;
    add(connect(s, &QAbstractItemModel::rowsAboutToBeInserted, this, begin));
    add(connect(s, &QAbstractItemModel::rowsInserted, this, end));
    add(connect(s, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin));
    add(connect(s, &QAbstractItemModel::rowsRemoved, this, end));
    add(connect(s, &QAbstractItemModel::rowsAboutToBeMoved, this, begin));
    add(connect(s, &QAbstractItemModel::rowsMoved, this, end));
    add(connect(s, &QAbstractItemModel::columnsAboutToBeInserted, this, begin));
    add(connect(s, &QAbstractItemModel::columnsInserted, this, end));
    add(connect(s, &QAbstractItemModel::columnsAboutToBeRemoved, this, begin));
    add(connect(s, &QAbstractItemModel::columnsRemoved, this, end));
    add(connect(s, &QAbstractItemModel::columnsAboutToBeMoved, this, begin));
    add(connect(s, &QAbstractItemModel::columnsMoved, this, end));
    add(connect(s, &QAbstractItemModel::layoutAboutToBeChanged, this, &M::beginSourceLayoutChange));
    add(connect(s, &QAbstractItemModel::layoutChanged, this, &M::endSourceLayoutChange));
    add(connect(s, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                    // Views read everything again after a reset, so single changes inside it need
                    // no signal.
                    if (m_resetDepth > 0)
                        return;
                    if (!m_folding) {
                        emit dataChanged(index(topLeft.row(), topLeft.column()),
                                         index(bottomRight.row(), bottomRight.column()), roles);
                        return;
                    }
                    // A result's folded rows are its own, not its edits; another model's are
                    // what it shows, so they follow its changes.
                    const bool text =
                        roles.isEmpty() || roles.contains(Qt::DisplayRole) || roles.contains(Qt::EditRole);
                    if (text && !qobject_cast<const ResultTableModel *>(sourceModel()))
                        rebuild(true);
                }));
    add(connect(s, &QAbstractItemModel::headerDataChanged, this,
                [this](Qt::Orientation o, int first, int last) {
                    // While folding, the header is the folded table's, whose sections are not
                    // numbered like the source's once a Count column is inserted.
                    if (m_resetDepth == 0 && !m_folding)
                        emit headerDataChanged(o, first, last);
                }));
    add(connect(s, &QObject::destroyed, this, [this] {
        beginSourceReset();
        // The connections end with their sender, so the list is emptied without disconnecting.
        m_connections.clear();
        endSourceReset();
    }));
}

void RowGroupingModel::connectFolded()
{
    // The folded table changes only when this model refreshes it: inside a reset of this
    // model its signals are this model's reset; otherwise they are passed on as this
    // model's own.
    const ResultTableModel *f = m_folded;
    connect(f, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
        if (m_folding && m_resetDepth == 0)
            beginMirroredLayoutChange(m_folded);
    });
    connect(f, &QAbstractItemModel::layoutChanged, this, [this] {
        // Needs no check of m_folding: endMirroredLayoutChange() does nothing unless a layout
        // change was begun.
        if (m_resetDepth == 0)
            endMirroredLayoutChange();
    });
    connect(f, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // rebuild(true) asks for a refresh, but setRows() resets the folded table when its titles
        // differ or either side is empty. That reset is passed on as this model's, and the raised
        // depth keeps other signals back until it ends.
        if (m_folding && m_resetDepth == 0) {
            ++m_resetDepth;
            beginResetModel();
            m_foldedResetting = true;
        }
    });
    connect(f, &QAbstractItemModel::modelReset, this, [this] {
        // The flag pairs this end with a begin that was passed on. A reset that started inside one
        // of this model's own resets leaves it false and is ignored here as well.
        if (std::exchange(m_foldedResetting, false)) {
            --m_resetDepth;
            endResetModel();
        }
    });
    connect(f, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                if (m_folding && m_resetDepth == 0)
                    emit dataChanged(index(topLeft.row(), topLeft.column()),
                                     index(bottomRight.row(), bottomRight.column()), roles);
            });
}

void RowGroupingModel::beginSourceReset()
{
    // Only the outermost begin reaches the views; nested ones just raise the depth.
    if (m_resetDepth++ == 0)
        beginResetModel();
}

void RowGroupingModel::endSourceReset()
{
    // An end at depth 2 only lowers it to 1, and an end without a begin leaves it at 0. Only the
    // end at depth 1 goes on to rebuild and close the reset.
    if (m_resetDepth == 0 || m_resetDepth > 1) {
        m_resetDepth = std::max(0, m_resetDepth - 1);
        return;
    }
    // Runs while the depth is still 1, so that what the folded table and the marks announce is
    // swallowed by the reset around it.
    rebuild(false);
    --m_resetDepth;
    endResetModel();
}

void RowGroupingModel::beginSourceLayoutChange()
{
    // While folding, the source's row order is not shown directly, so there is nothing to mirror;
    // endSourceLayoutChange() folds the new rows instead.
    if (m_resetDepth == 0 && !m_folding)
        beginMirroredLayoutChange(sourceModel());
}

void RowGroupingModel::endSourceLayoutChange()
{
    if (m_resetDepth > 0)
        return;
    const QAbstractItemModel *s = sourceModel();
    const bool unfoldedBefore = !m_folding;
    if (unfoldedBefore) {
        // Has to be read first: m_columns still holds the count from before the change, and
        // endMirroredLayoutChange() overwrites it.
        const bool sameColumns = s && s->columnCount() == m_columns;
        endMirroredLayoutChange();
        const bool available = s && s->rowCount() > 0 && s->columnCount() > 0 &&
                               s->headerData(0, Qt::Horizontal).toString() == textOf(kServerTitle);
        // The rows can stay as they are if the columns did and folding is not about to start. The
        // marks are made anew because they are stored by row, and the rows may have moved.
        if (sameColumns && !(m_grouped && available)) {
            setAvailable(available);
            updateMarks();
            return;
        }
    } else {
        const bool available = s && s->rowCount() > 0 && s->columnCount() > 0 &&
                               s->headerData(0, Qt::Horizontal).toString() == textOf(kServerTitle);
        if (available) {
            rebuild(true); // the folded table's refresh is passed on as this model's
            return;
        }
    }
    // Folding starts or ends with the refresh: the columns change.
    beginSourceReset();
    endSourceReset();
}

void RowGroupingModel::beginMirroredLayoutChange(const QAbstractItemModel *model)
{
    if (m_layoutChanging)
        return;
    m_layoutChanging = true;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Listed after the signal, since views may create persistent indexes while they handle it.
    m_layoutBefore = persistentIndexList();
    m_layoutCells.clear();
    m_layoutCells.reserve(static_cast<std::size_t>(m_layoutBefore.size()));
    // Each persistent index of this model gets a partner on the same cell of the model underneath.
    // That model moves the partners during its own layout change, and the end reads where they
    // went: if row 3 became row 0, the partner says 0.
    for (const QModelIndex &i : m_layoutBefore)
        m_layoutCells.emplace_back(model->index(i.row(), i.column()));
}

void RowGroupingModel::endMirroredLayoutChange()
{
    if (!m_layoutChanging)
        return;
    m_layoutChanging = false;
    m_columns = sourceModel() ? sourceModel()->columnCount() : 0;
    // The lookup from source row to folded row was made for the old order; foldedRowOf() builds it
    // again when next asked.
    m_foldedOf.clear();
    QModelIndexList after;
    after.reserve(m_layoutBefore.size());
    // A partner that became invalid belonged to a row that is gone, so this model's index becomes
    // invalid too.
    for (const QPersistentModelIndex &cell : m_layoutCells)
        after.push_back(cell.isValid() ? index(cell.row(), cell.column()) : QModelIndex());
    changePersistentIndexList(m_layoutBefore, after);
    m_layoutBefore.clear();
    m_layoutCells.clear();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void RowGroupingModel::setAvailable(bool available)
{
    if (available == m_available)
        return;
    m_available = available;
    emit availableChanged();
}

// Without an available source only the wish is stored, and no view is reset. Folding then starts
// once the source qualifies, through rebuild() or endSourceLayoutChange(). The old active() is
// read before the change so that activeChanged goes out only when the value turned.
void RowGroupingModel::setGrouped(bool grouped)
{
    if (m_grouped == grouped)
        return;
    const bool wasActive = active();
    m_grouped = grouped;
    // Folding or unfolding changes the columns: the views start afresh (the screen keeps
    // their sort and filters by column title).
    if (m_available && m_resetDepth == 0) {
        beginSourceReset();
        endSourceReset();
    }
    emit groupedChanged();
    if (wasActive != active())
        emit activeChanged();
}

void RowGroupingModel::setReference(const QString &reference)
{
    if (m_reference == reference)
        return;
    const bool wasActive = active();
    // Inside a reset the marks can wait, because the rebuild that closes it calls updateMarks()
    // with the new reference.
    m_reference = reference;
    // Marks change, the rows do not: the views keep their sort and filters.
    if (m_resetDepth == 0)
        updateMarks();
    emit referenceChanged();
    if (wasActive != active())
        emit activeChanged();
}

const ResultTableModel *RowGroupingModel::shownTable() const
{
    return m_folding ? m_folded : qobject_cast<const ResultTableModel *>(sourceModel());
}

// ---------------------------------------------------------------------------------------
// Folding and marks

bool RowGroupingModel::sourceAvailable() const
{
    const QAbstractItemModel *s = sourceModel();
    if (const auto *table = qobject_cast<const ResultTableModel *>(s)) {
        const ResultRows &rows = table->resultRows();
        // A result without rows does not qualify, even when its first title fits.
        return !rows.empty() && rows.keys().front() == kServerTitle;
    }
    return s && s->rowCount() > 0 && s->columnCount() > 0 &&
           s->headerData(0, Qt::Horizontal).toString() == textOf(kServerTitle);
}

std::string RowGroupingModel::sourceText(int row, int column) const
{
    const QAbstractItemModel *s = sourceModel();
    // Reads the result itself, past the user's edits, so that editing a cell does not change which
    // server a row belongs to. The text is returned as a copy because the display text of other
    // models exists only for the call.
    if (const auto *table = qobject_cast<const ResultTableModel *>(s))
        return std::string(table->resultRows().cell(std::size_t(row), std::size_t(column)));
    if (const CellTextSource *texts = cellTextSourceOf(s))
        return std::string(texts->cellText(row, column));
    return s ? displayText(*s, row, column) : std::string();
}

ResultRows RowGroupingModel::sourceRows() const
{
    const QAbstractItemModel *s = sourceModel();
    if (const auto *table = qobject_cast<const ResultTableModel *>(s))
        return table->resultRows();
    if (!s)
        return {};
    const CellTextSource *texts = cellTextSourceOf(s);
    auto data = std::make_shared<detail::ResultData>();
    const int rows = s->rowCount(), columns = s->columnCount();
    for (int c = 0; c < columns; ++c)
        data->keys.emplace_back(texts ? std::string(texts->titleText(c))
                                      : s->headerData(c, Qt::Horizontal).toString().toStdString());
    data->cells.reserve(std::size_t(rows) * std::size_t(columns));
    // Cells are stored row by row, so cell (r, c) is entry r * columns + c: with 3 columns, row 2,
    // column 1 is entry 7. Swapping the loops would mix up the table.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            data->cells.push_back(texts ? data->store(texts->cellText(r, c))
                                        : data->store(displayText(*s, r, c)));
    data->rowCount = std::size_t(rows);
    return ResultRows(std::move(data));
}

void RowGroupingModel::rebuild(bool refresh)
{
    // Comes first because the choice below depends on m_available.
    setAvailable(sourceAvailable());
    m_columns = sourceModel() ? sourceModel()->columnCount() : 0;
    m_foldedOf.clear();
    if (!m_grouped || !m_available) {
        m_members.clear();
        m_folding = false;
        // Folded rows that are no longer shown are dropped rather than kept in memory; an already
        // empty table is spared the reset.
        if (m_folded->rowTotal() > 0) {
            ++m_resetDepth; // not shown: nothing to pass on
            m_folded->setRows({});
            --m_resetDepth;
        }
        updateMarks();
        return;
    }
    ResultRows rows;
    std::vector<std::vector<std::uint32_t>> members;
    try {
        rows = sourceRows();
        GroupedRows grouped = groupIdenticalRows(rows);
        rows = std::move(grouped.rows);
        members = std::move(grouped.members);
    } catch (const std::exception &) {
        // Too large to fold: the grid shows the merged rows as they are.
        members.clear();
        try {
            rows = sourceRows();
        } catch (const std::exception &) {
            rows = ResultRows();
        }
    }
    // Members and flag are set before setRows(), because its signals reach the views at once, and
    // these may map indexes while handling them.
    m_members = std::move(members);
    m_folding = true;
    m_folded->setRows(std::move(rows), refresh);
    // Follows setRows(), which drops the folded table's marks when it replaces the rows.
    updateMarks();
}

void RowGroupingModel::updateMarks()
{
    const int differing = m_differing;
    m_differing = 0;
    std::vector<char> marks;
    const std::string reference = m_reference.toStdString();
    if (m_available && !reference.empty()) {
        try {
            ResultRows rows = m_folding ? m_folded->resultRows() : sourceRows();
            // The first column to compare: 1 leaves out the server's name, which differs by
            // nature. Folded rows start at 2, past the Count column as well.
            std::size_t first = 1;
            std::vector<char> isReference(rows.size(), 0);
            if (m_folding && !m_members.empty()) {
                // A folded row stands for its servers: it is the reference's when the
                // reference server is among them.
                first = 2;
                for (std::size_t g = 0; g < m_members.size() && g < rows.size(); ++g)
                    for (const std::uint32_t member : m_members[g])
                        if (sourceText(int(member), 0) == reference) {
                            isReference[g] = 1;
                            break;
                        }
            } else {
                for (std::size_t r = 0; r < rows.size(); ++r)
                    isReference[r] = rows.cell(r, 0) == reference;
            }
            const std::size_t identity = rows.identityColumn();
            // Rows are paired by their identity column unless it lies among the columns left out.
            // With folded rows and an identity of 0, column 2 is used.
            const std::size_t key = identity >= first ? identity : first;
            const std::vector<RowDiff> diff = diffRows(rows, isReference, first, key);
            marks.assign(rows.size() * rows.columnCount(), 0);
            for (std::size_t r = 0; r < diff.size(); ++r) {
                // A row without cells in its diff counts as not differing and keeps its zeros.
                if (diff[r].cells.empty())
                    continue;
                ++m_differing;
                // Row r starts at r * columns in the flat array: with 6 columns, the marks of row
                // 3 go in from position 18.
                std::copy(diff[r].cells.begin(), diff[r].cells.end(),
                          marks.begin() + std::ptrdiff_t(r * rows.columnCount()));
            }
        } catch (const std::exception &) {
            marks.clear(); // too large to compare: nothing is marked
            m_differing = 0;
        }
    }
    // The marks live in one place at a time. While folding, data() asks the folded table, so this
    // model's own are emptied.
    if (m_folding) {
        m_marks.clear();
        m_folded->setMarks(std::move(marks));
    } else {
        // Taking marks away needs a redraw as much as setting them, so the old marks count too;
        // this is read before they are replaced.
        const bool announce = !(marks.empty() && m_marks.empty());
        m_marks = std::move(marks);
        if (announce && m_resetDepth == 0 && rowCount() > 0 && columnCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                             {ResultTableModel::ChangedRole});
    }
    if (differing != m_differing)
        emit differingChanged();
}

QString RowGroupingModel::serverOfSourceRow(int row) const
{
    // Column 0 names a server only while the source is available; otherwise the answer is empty.
    if (!sourceModel() || row < 0 || row >= sourceModel()->rowCount() || !m_available)
        return {};
    return QString::fromStdString(sourceText(row, 0));
}

QString RowGroupingModel::serverOfViewRow(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    if (!m_folding)
        return serverOfSourceRow(row);
    // A folded row answers with the first of its servers. Without members, the text of its first
    // column is used.
    if (std::size_t(row) < m_members.size() && !m_members[std::size_t(row)].empty())
        return serverOfSourceRow(int(m_members[std::size_t(row)].front()));
    return textOf(m_folded->resultRows().cell(std::size_t(row), 0));
}

// ---------------------------------------------------------------------------------------
// Mapping

int RowGroupingModel::foldedRowOf(int sourceRow) const
{
    // Built on first use by turning m_members around: {{0, 2}, {1}} becomes {0, 1, 0}. A source
    // row in no group stays -1. An empty vector means not built yet, so whatever changes the
    // members or the row order has to clear it.
    if (m_foldedOf.empty()) {
        m_foldedOf.assign(sourceModel() ? std::size_t(sourceModel()->rowCount()) : 0, -1);
        for (std::size_t g = 0; g < m_members.size(); ++g)
            for (const std::uint32_t r : m_members[g])
                if (r < m_foldedOf.size() && m_foldedOf[r] < 0)
                    m_foldedOf[r] = std::int32_t(g);
    }
    return sourceRow >= 0 && std::size_t(sourceRow) < m_foldedOf.size() ? m_foldedOf[std::size_t(sourceRow)]
                                                                        : -1;
}

QModelIndex RowGroupingModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    // Row and column are all an index carries here, as the model is flat.
    return createIndex(row, column);
}

QModelIndex RowGroupingModel::parent(const QModelIndex &) const
{
    return {};
}

QModelIndex RowGroupingModel::sibling(int row, int column, const QModelIndex &) const
{
    return index(row, column);
}

int RowGroupingModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    if (m_folding)
        return m_folded->rowTotal();
    return sourceModel() ? sourceModel()->rowCount() : 0;
}

int RowGroupingModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    if (m_folding)
        return m_folded->columnTotal();
    return sourceModel() ? sourceModel()->columnCount() : 0;
}

bool RowGroupingModel::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && rowCount() > 0 && columnCount() > 0;
}

QModelIndex RowGroupingModel::mapToSource(const QModelIndex &proxyIndex) const
{
    const QAbstractItemModel *s = sourceModel();
    if (!s || !proxyIndex.isValid() || proxyIndex.model() != this)
        return {};
    const int row = proxyIndex.row(), column = proxyIndex.column();
    if (!m_folding || m_members.empty())
        return s->index(row, column);
    if (std::size_t(row) >= m_members.size() || m_members[std::size_t(row)].empty() || column == 1)
        return {}; // the Count column stands for no source cell
    // A folded row maps to its first member, and the columns after Count move back by one: folded
    // column 3 is source column 2.
    return s->index(int(m_members[std::size_t(row)].front()), column == 0 ? 0 : column - 1);
}

QModelIndex RowGroupingModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceModel() || !sourceIndex.isValid() || sourceIndex.model() != sourceModel())
        return {};
    if (!m_folding || m_members.empty())
        return index(sourceIndex.row(), sourceIndex.column());
    // Several source rows can lead to the same folded row, so going there and back with
    // mapToSource() may end at another member than the one it started from.
    const int row = foldedRowOf(sourceIndex.row());
    const int column = sourceIndex.column() == 0 ? 0 : sourceIndex.column() + 1;
    return row < 0 ? QModelIndex() : index(row, column);
}

QVariant RowGroupingModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this)
        return {};
    // Goes by position and not through mapToSource(), which has no source cell for the Count
    // column.
    if (m_folding)
        return m_folded->data(m_folded->index(index.row(), index.column()), role);
    const QModelIndex source = mapToSource(index);
    if (role != ResultTableModel::ChangedRole)
        return source.data(role);
    // Uses the same row * columns + column layout in which updateMarks() filled m_marks. A cell is
    // changed if it is marked here or if the source says so.
    const std::size_t key = std::size_t(index.row()) * std::size_t(m_columns) + std::size_t(index.column());
    return (key < m_marks.size() && m_marks[key] != 0) || source.data(role).toBool();
}

bool RowGroupingModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.model() != this)
        return false;
    // An edit of a folded row stays in the folded table; the source rows it stands for are not
    // touched.
    if (m_folding)
        return m_folded->setData(m_folded->index(index.row(), index.column()), value, role);
    // The source is not null here: a valid index of this model needs rows, and without folding
    // these come from the source.
    return sourceModel()->setData(mapToSource(index), value, role);
}

Qt::ItemFlags RowGroupingModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return Qt::NoItemFlags;
    if (m_folding)
        return m_folded->flags(m_folded->index(index.row(), index.column()));
    return sourceModel()->flags(mapToSource(index));
}

QVariant RowGroupingModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (m_folding)
        return m_folded->headerData(section, orientation, role);
    return sourceModel() ? sourceModel()->headerData(section, orientation, role) : QVariant();
}

QHash<int, QByteArray> RowGroupingModel::roleNames() const
{
    QHash<int, QByteArray> names =
        sourceModel() ? sourceModel()->roleNames() : QAbstractItemModel::roleNames();
    // Added even if the source lacks the role, since data() answers it from m_marks.
    names.insert(ResultTableModel::ChangedRole, "changed");
    return names;
}

bool RowGroupingModel::hasCellText() const
{
    return m_folding || cellTextSourceOf(sourceModel()) != nullptr;
}

std::string_view RowGroupingModel::cellText(int row, int column) const
{
    // The range is checked here because ResultTableModel::cellText() takes its row and column
    // unchecked.
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    if (m_folding)
        return m_folded->cellText(row, column);
    const CellTextSource *source = cellTextSourceOf(sourceModel());
    // An empty view can mean an empty cell or a source that offers no text; hasCellText() tells
    // the two apart.
    return source ? source->cellText(row, column) : std::string_view();
}

std::string_view RowGroupingModel::titleText(int column) const
{
    if (column < 0 || column >= columnCount())
        return {};
    if (m_folding)
        return m_folded->titleText(column);
    const CellTextSource *source = cellTextSourceOf(sourceModel());
    return source ? source->titleText(column) : std::string_view();
}

bool RowGroupingModel::columnSnapshot(int column, ColumnSnapshot &out) const
{
    // While folding, the snapshot covers the folded rows and the edits made to them, so its row
    // numbers are those shown here.
    if (m_folding)
        return m_folded->columnSnapshot(column, out);
    const auto *source = dynamic_cast<const CellTextSource *>(sourceModel());
    return source && source->columnSnapshot(column, out);
}

} // namespace tabulo
