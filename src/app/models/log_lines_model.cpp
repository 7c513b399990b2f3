#include "app/models/log_lines_model.h"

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

void LogLinesModel::setText(const QString &text)
{
    beginResetModel();
    m_text = text;
    m_starts.assign(1, 0);
    findStarts(0, m_starts);
    endResetModel();
    emit textChanged();
}

void LogLinesModel::appendTail(const QString &text)
{
    Q_ASSERT(text.startsWith(m_text));
    // The last display line may grow: re-index from its start.
    const qsizetype lastStart = m_starts.back();
    const int oldCount = int(m_starts.size());
    m_text = text;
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

QVariant LogLinesModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(m_starts.size()))
        return {};
    const auto row = std::size_t(index.row());
    const qsizetype start = m_starts[row];
    qsizetype end = row + 1 < m_starts.size() ? m_starts[row + 1] : m_text.size();
    if (end > start && m_text.at(end - 1) == QLatin1Char('\n'))
        --end;
    return m_text.mid(start, end - start);
}

} // namespace tabulo
