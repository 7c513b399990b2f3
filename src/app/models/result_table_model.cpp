#include "app/models/result_table_model.h"

#include "core/parser_factory.h"

#include <exception>

namespace tabulo {

ResultTableModel::ResultTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void ResultTableModel::setRows(ResultRows rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_edits.clear();
    endResetModel();
    emit resultChanged();
}

QString ResultTableModel::loadText(const QString &commandLine, const QString &outputText)
{
    try {
        setRows(ParserFactory::parse(commandLine.toStdString(), outputText.toStdString()));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

std::string_view ResultTableModel::cellText(int row, int column) const
{
    if (!m_edits.empty()) {
        const auto it = m_edits.find(cellKey(row, column));
        if (it != m_edits.end())
            return it->second;
    }
    return m_rows.cell(static_cast<std::size_t>(row), static_cast<std::size_t>(column));
}

int ResultTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowTotal();
}

int ResultTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal();
}

QVariant ResultTableModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const std::string_view text = cellText(index.row(), index.column());
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool ResultTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    std::string text = value.toString().toStdString();
    if (text == cellText(index.row(), index.column()))
        return true;
    const quint64 key = cellKey(index.row(), index.column());
    if (text == m_rows.cell(static_cast<std::size_t>(index.row()), static_cast<std::size_t>(index.column())))
        m_edits.erase(key);
    else
        m_edits[key] = std::move(text);
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section >= 0 && section < rowTotal() ? QVariant(section + 1) : QVariant();
    if (section < 0 || section >= columnTotal())
        return {};
    const std::string_view key = keyText(section);
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

Qt::ItemFlags ResultTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

} // namespace tabulo
