#include "app/models/row_grouping_model.h"

#include <exception>

namespace tabulo {

namespace {

const std::string_view kServerTitle = "Server";

QString textOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

RowGroupingModel::RowGroupingModel(QObject *parent) : QObject(parent), m_view(new ResultTableModel(this)) {}

void RowGroupingModel::setSource(ResultTableModel *source)
{
    if (m_source == source)
        return;
    disconnect(m_connection);
    m_source = source;
    if (m_source) {
        // Every new result and every watch refresh: the view follows as a refresh, so that a
        // folded view keeps its sort and filters from tick to tick.
        m_connection = connect(m_source, &ResultTableModel::resultChanged, this, [this] { rebuild(true); });
    }
    rebuild(false);
    emit sourceChanged();
}

void RowGroupingModel::setGrouped(bool grouped)
{
    if (m_grouped == grouped)
        return;
    const bool wasActive = active();
    m_grouped = grouped;
    rebuild(false);
    emit groupedChanged();
    if (wasActive != active())
        emit activeChanged();
}

void RowGroupingModel::setReference(const QString &reference)
{
    if (m_reference == reference)
        return;
    const bool wasActive = active();
    m_reference = reference;
    // Marks change, the rows do not: the view keeps its sort and filters.
    rebuild(true);
    emit referenceChanged();
    if (wasActive != active())
        emit activeChanged();
}

QString RowGroupingModel::serverOfSourceRow(int row) const
{
    if (!m_source || row < 0 || row >= m_source->rowTotal() || !m_available)
        return {};
    return textOf(m_source->resultRows().cell(std::size_t(row), 0));
}

QString RowGroupingModel::serverOfViewRow(int row) const
{
    if (row < 0 || row >= m_view->rowTotal())
        return {};
    if (m_grouped && std::size_t(row) < m_members.size() && !m_members[std::size_t(row)].empty())
        return serverOfSourceRow(int(m_members[std::size_t(row)].front()));
    return textOf(m_view->resultRows().cell(std::size_t(row), 0));
}

void RowGroupingModel::rebuild(bool refresh)
{
    ResultRows rows = m_source ? m_source->resultRows() : ResultRows();
    const bool available = !rows.empty() && rows.keys().front() == kServerTitle;
    if (available != m_available) {
        m_available = available;
        emit availableChanged();
    }
    m_differing = 0;
    m_members.clear();
    if (!available || !active()) {
        if (m_view->rowTotal() > 0)
            m_view->setRows({});
        emit viewChanged();
        return;
    }
    std::size_t first = 1;
    std::vector<char> isReference;
    const std::string reference = m_reference.toStdString();
    try {
        if (m_grouped) {
            GroupedRows grouped = groupIdenticalRows(rows);
            // A folded row stands for its servers: it is the reference's when the reference
            // server is among them.
            if (!reference.empty()) {
                for (const auto &members : grouped.members) {
                    char any = 0;
                    for (const std::uint32_t member : members)
                        any = any || rows.cell(member, 0) == reference;
                    isReference.push_back(any);
                }
            }
            rows = std::move(grouped.rows);
            m_members = std::move(grouped.members);
            first = 2;
        } else if (!reference.empty()) {
            isReference.assign(rows.size(), 0);
            for (std::size_t r = 0; r < rows.size(); ++r)
                isReference[r] = rows.cell(r, 0) == reference;
        }
    } catch (const std::exception &) {
        // Too large to fold: the grid shows the merged rows as they are.
        rows = m_source->resultRows();
        m_members.clear();
        isReference.clear();
        first = 1;
    }
    m_view->setRows(rows, refresh);
    // A refresh with the same cells keeps the old marks: they are always set anew.
    std::vector<char> marks;
    if (!reference.empty()) {
        const std::size_t identity = rows.identityColumn();
        const std::size_t key = identity >= first ? identity : first;
        if (isReference.size() != rows.size())
            isReference.assign(rows.size(), 0);
        const std::vector<RowDiff> diff = diffRows(rows, isReference, first, key);
        marks.assign(rows.size() * rows.columnCount(), 0);
        for (std::size_t r = 0; r < diff.size(); ++r) {
            if (diff[r].cells.empty())
                continue;
            ++m_differing;
            std::copy(diff[r].cells.begin(), diff[r].cells.end(),
                      marks.begin() + std::ptrdiff_t(r * rows.columnCount()));
        }
    }
    m_view->setMarks(std::move(marks));
    emit viewChanged();
}

} // namespace tabulo
