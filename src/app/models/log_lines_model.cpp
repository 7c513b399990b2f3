#include "app/models/log_lines_model.h"

#include <algorithm>

namespace tabulo {

LogLinesModel::LogLinesModel(QObject *parent) : QAbstractListModel(parent)
{
    m_starts.push_back(0);
}

void LogLinesModel::findStarts(qsizetype from, std::vector<qsizetype> &starts) const
{
    qsizetype lineStart = from;
    const qsizetype size = m_text.size();
    const QChar *data = m_text.constData();
    for (qsizetype i = from; i <= size; ++i) {
        if (i == size || data[i] == QLatin1Char('\n')) {
            // A long line becomes several pieces; never split a surrogate pair.
            qsizetype pieceStart = lineStart;
            while (i - pieceStart > kMaxPiece) {
                qsizetype cut = pieceStart + kMaxPiece;
                if (data[cut].isLowSurrogate())
                    --cut;
                starts.push_back(cut);
                pieceStart = cut;
            }
            if (i < size)
                starts.push_back(i + 1);
            lineStart = i + 1;
        }
    }
}

void LogLinesModel::addErrorLines(qsizetype offset, const QList<qsizetype> &errorLines)
{
    for (const qsizetype line : errorLines) {
        const qsizetype start = offset + line;
        // Only the start of a whole line can be one: a long line's later piece never is.
        if (start < 0 || start > m_text.size() || (start > 0 && m_text.at(start - 1) != QLatin1Char('\n')))
            continue;
        if (m_errorStarts.empty() || m_errorStarts.back() < start)
            m_errorStarts.push_back(start);
        else if (!std::binary_search(m_errorStarts.begin(), m_errorStarts.end(), start))
            m_errorStarts.insert(std::lower_bound(m_errorStarts.begin(), m_errorStarts.end(), start), start);
    }
}

void LogLinesModel::setText(const QString &text, const QList<qsizetype> &errorLines)
{
    beginResetModel();
    m_text = text;
    m_starts.assign(1, 0);
    findStarts(0, m_starts);
    m_errorStarts.clear();
    addErrorLines(0, errorLines);
    endResetModel();
    emit textChanged();
}

void LogLinesModel::append(const QString &tail, const QList<qsizetype> &errorLines)
{
    // The last display line may grow: re-index from its start.
    const qsizetype lastStart = m_starts.back();
    const qsizetype offset = m_text.size();
    m_text += tail;
    addErrorLines(offset, errorLines);
    announceFrom(lastStart);
}

void LogLinesModel::announceFrom(qsizetype lastStart)
{
    const int oldCount = int(m_starts.size());
    std::vector<qsizetype> added;
    findStarts(lastStart, added);
    if (!added.empty()) {
        beginInsertRows({}, oldCount, oldCount + int(added.size()) - 1);
        m_starts.insert(m_starts.end(), added.begin(), added.end());
        endInsertRows();
    }
    emit dataChanged(index(oldCount - 1), index(oldCount - 1));
    emit textChanged();
}

int LogLinesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_starts.size());
}

QHash<int, QByteArray> LogLinesModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(IsErrorRole, "isError");
    return names;
}

QVariant LogLinesModel::data(const QModelIndex &index, int role) const
{
    if ((role != Qt::DisplayRole && role != IsErrorRole) || !index.isValid() ||
        index.row() >= int(m_starts.size()))
        return {};
    const auto row = std::size_t(index.row());
    const qsizetype start = m_starts[row];
    if (role == IsErrorRole)
        return std::binary_search(m_errorStarts.begin(), m_errorStarts.end(), start);
    qsizetype end = row + 1 < m_starts.size() ? m_starts[row + 1] : m_text.size();
    if (end > start && m_text.at(end - 1) == QLatin1Char('\n'))
        --end;
    return m_text.mid(start, end - start);
}

} // namespace tabulo
