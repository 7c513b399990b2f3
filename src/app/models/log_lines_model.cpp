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
    m_text = text;
    announceFrom(lastStart);
}

void LogLinesModel::append(const QString &tail)
{
    const qsizetype lastStart = m_starts.back();
    m_text += tail;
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
    if (role == IsErrorRole) {
        // Only a whole line's first piece, so a long output line cut into pieces never
        // passes for one.
        static const QString errorMarks[] = {QStringLiteral("✗ Error: "), QStringLiteral("✗ Stopped after "),
                                             QStringLiteral("✗ SSH Error: ")};
        if (start > 0 && m_text.at(start - 1) != QLatin1Char('\n'))
            return false;
        const QStringView line = QStringView(m_text).mid(start);
        for (const QString &mark : errorMarks) {
            if (line.startsWith(mark))
                return true;
        }
        for (const QString &mark : m_extraErrorMarks) {
            if (line.startsWith(mark))
                return true;
        }
        return false;
    }
    qsizetype end = row + 1 < m_starts.size() ? m_starts[row + 1] : m_text.size();
    if (end > start && m_text.at(end - 1) == QLatin1Char('\n'))
        --end;
    return m_text.mid(start, end - start);
}

} // namespace tabulo
