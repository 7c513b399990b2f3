/*
 * Holds a log as a run of byte pieces and shows it as list rows, decoding a line only when a view
 * asks for it. Text comes in whole or as tails; the bytes are stored first, then the starts of new
 * display lines are found and announced to the views. Lines, error marks and pieces are all placed
 * by byte offset in the whole log, so hiding old lines drops their starts but moves no offset. The
 * list of starts must never be empty: each append re-indexes from the last one.
 */
#include "app/models/log_lines_model.h"

#include "services/output_text.h"

#include <algorithm>
#include <cstring>

namespace tabulo {

LogLinesModel::LogLinesModel(QObject *parent) : QAbstractListModel(parent) {}

// Finds the last piece that starts at or before `at`: with pieces starting at 0, 100 and 250,
// offset 99 gives piece 0 and offset 100 gives piece 1. There must be at least one piece and `at`
// must not be negative, or the final -1 wraps around.
std::size_t LogLinesModel::pieceAt(qsizetype at) const
{
    return std::size_t(std::upper_bound(m_text.pieceStart.begin(), m_text.pieceStart.end(), at) -
                       m_text.pieceStart.begin()) -
           1;
}

char LogLinesModel::byteAt(qsizetype at) const
{
    const std::size_t i = pieceAt(at);
    return m_text.pieces[i].data()[at - m_text.pieceStart[i]];
}

QByteArray LogLinesModel::bytes(qsizetype from, qsizetype to) const
{
    QByteArray out;
    out.reserve(to - from);
    // An empty range skips pieceAt(), which an empty log could not answer. After the first piece
    // `from` stands at the start of the next, so `in` is 0 from there on.
    for (std::size_t i = from < to ? pieceAt(from) : 0; from < to; ++i) {
        const Piece &piece = m_text.pieces[i];
        const qsizetype in = from - m_text.pieceStart[i];
        const qsizetype n = std::min(to - from, piece.size - in);
        out.append(piece.data() + in, n);
        from += n;
    }
    return out;
}

QString LogLinesModel::text() const
{
    return textOf(snapshot());
}

QString LogLinesModel::textOf(const Snapshot &log)
{
    // Decoded as one stream: a character may be cut between two pieces.
    OutputDecoder decoder;
    QString text;
    qsizetype size = 0;
    for (const Piece &piece : log.pieces)
        size += piece.size;
    // Bytes are enough room: valid UTF-8 never gives more UTF-16 units than it has bytes.
    text.reserve(size);
    for (const Piece &piece : log.pieces)
        decoder.appendTo(text, QByteArrayView(piece.data(), piece.size));
    decoder.finishInto(text);
    return text;
}

void LogLinesModel::storeBytes(const char *data, qsizetype size)
{
    while (size > 0) {
        // A new chunk is begun when there is none, when the last piece is borrowed from an owner
        // and so can't be written to, or when it is full. With 10 bytes left in the chunk, a tail
        // of 25 puts 10 there and 15 in a new one.
        if (m_text.pieces.empty() || m_text.pieces.back().owner || m_text.pieces.back().size == kChunk) {
            // Its whole size at once: a chunk never grows by copying itself (untouched pages
            // cost no memory).
            m_text.pieces.emplace_back();
            m_text.pieces.back().bytes.reserve(kChunk);
            m_text.pieceStart.push_back(m_text.size);
        }
        Piece &last = m_text.pieces.back();
        const qsizetype n = std::min(size, kChunk - last.size);
        last.bytes.append(data, n);
        last.size += n;
        data += n;
        size -= n;
        m_text.size += n;
    }
}

void LogLinesModel::markErrorLine(qsizetype start)
{
    // Only the start of a whole line can be one: a long line's later piece never is.
    if (start > m_text.size || (start > 0 && byteAt(start - 1) != '\n'))
        return;
    // The list stays sorted and free of duplicates, since data() searches it by halves. Marks
    // mostly come in rising order and go to the end; an earlier one is put in its place.
    if (m_text.errorStarts.empty() || m_text.errorStarts.back() < start)
        m_text.errorStarts.push_back(start);
    else if (!std::binary_search(m_text.errorStarts.begin(), m_text.errorStarts.end(), start))
        m_text.errorStarts.insert(
            std::lower_bound(m_text.errorStarts.begin(), m_text.errorStarts.end(), start), start);
}

// `errorLines` are positions in `text`, counted in UTF-16 units, while the log counts UTF-8 bytes.
// Storing the text up to each mark makes the log's size the mark's byte offset: in an empty log,
// "é\nx" with mark 2 stores 3 bytes and marks offset 3.
void LogLinesModel::store(const QString &text, const QList<qsizetype> &errorLines)
{
    QList<qsizetype> marks = errorLines;
    // storeUpTo() only moves forward, so the marks must come in rising order. A mark given twice
    // stores nothing more, and markErrorLine() drops it.
    std::sort(marks.begin(), marks.end());
    qsizetype done = 0;
    const auto storeUpTo = [&](qsizetype end) {
        if (end <= done)
            return;
        const QByteArray utf8 = QStringView(text).mid(done, end - done).toUtf8();
        storeBytes(utf8.constData(), utf8.size());
        done = end;
    };
    for (const qsizetype mark : std::as_const(marks)) {
        if (mark < 0 || mark > text.size())
            continue;
        storeUpTo(mark);
        markErrorLine(m_text.size);
    }
    storeUpTo(text.size());
}

// Adds the cuts inside one line; its own start is left to the caller, and `end` excludes the line
// feed. A line of exactly kMaxPiece bytes stays whole.
void LogLinesModel::cutLongLine(qsizetype lineStart, qsizetype end, std::vector<qsizetype> &starts) const
{
    // A long line becomes several pieces, never cut inside a character's bytes.
    while (end - lineStart > kMaxPiece) {
        qsizetype cut = lineStart + kMaxPiece;
        // UTF-8 characters have at most 4 bytes, so three steps back reach the first one. If a
        // 4-byte character begins 2 bytes before the cut, the cut moves back by 2. The limit also
        // keeps stray continuation bytes from pulling the cut further back.
        for (int back = 0; back < 3 && (uchar(byteAt(cut)) & 0xC0) == 0x80; ++back)
            --cut;
        starts.push_back(cut);
        lineStart = cut;
    }
}

// Reports the starts after `from`, not `from` itself: "ab\ncd\n" from 0 gives 3 and 6, the last
// being the empty line after the final line feed.
void LogLinesModel::findStarts(qsizetype from, std::vector<qsizetype> &starts) const
{
    qsizetype lineStart = from;
    qsizetype pos = from;
    std::size_t i = from < m_text.size ? pieceAt(from) : 0;
    while (pos < m_text.size) {
        const Piece &piece = m_text.pieces[i];
        const qsizetype pieceStart = m_text.pieceStart[i];
        const qsizetype in = pos - pieceStart;
        const char *base = piece.data();
        const void *hit = std::memchr(base + in, '\n', std::size_t(piece.size - in));
        if (!hit) {
            // The line goes on in the next piece: the search moves on, while lineStart stays, so
            // that the line's length is measured across pieces.
            pos = pieceStart + piece.size;
            ++i;
            continue;
        }
        const qsizetype newline = pieceStart + (static_cast<const char *>(hit) - base);
        cutLongLine(lineStart, newline, starts);
        starts.push_back(newline + 1);
        lineStart = pos = newline + 1;
        if (pos == pieceStart + piece.size)
            ++i;
    }
    cutLongLine(lineStart, m_text.size, starts);
}

void LogLinesModel::setText(const QString &text, const QList<qsizetype> &errorLines)
{
    beginResetModel();
    m_text = Text();
    store(text, errorLines);
    std::vector<qsizetype> starts;
    findStarts(0, starts);
    // findStarts() leaves out the offset it is given, so the first line's start has to be in the
    // fresh Text already.
    m_text.starts.insert(m_text.starts.end(), starts.begin(), starts.end());
    // Only the starts are dropped, never the bytes, so text() still gives the whole log. With 1000
    // lines and a limit of 400, the first 600 are hidden.
    m_text.hiddenLines = std::max<qsizetype>(0, qsizetype(m_text.starts.size()) - m_maxShownLines);
    m_text.starts.erase(m_text.starts.begin(), m_text.starts.begin() + m_text.hiddenLines);
    m_text.indexedSize = m_text.size;
    ++m_revision;
    endResetModel();
    emit textChanged();
}

LogLinesModel::Text LogLinesModel::prepare(const QString &text, const QList<qsizetype> &errorLines,
                                           qsizetype maxShownLines)
{
    // A model of its own on this thread, which no view looks at, builds the text as
    // setText() does; its text is then handed over whole.
    LogLinesModel building;
    building.setMaxShownLines(maxShownLines);
    building.setText(text, errorLines);
    // A member is not moved on return by itself; without std::move the whole text would be copied.
    return std::move(building.m_text);
}

// Nothing is indexed or trimmed here, so the text must come from prepare() with this model's line
// limit.
void LogLinesModel::setPrepared(Text text)
{
    beginResetModel();
    m_text = std::move(text);
    ++m_revision;
    endResetModel();
    emit textChanged();
}

bool LogLinesModel::sameText(const Snapshot &log, const Text &text)
{
    qsizetype logSize = 0;
    for (const Piece &piece : log.pieces)
        logSize += piece.size;
    // Equal sizes are settled first, so running out of pieces below means that each byte was
    // compared.
    if (logSize != text.size)
        return false;
    // Both are runs of pieces with their own cuts: compare as far as both pieces go.
    std::size_t i = 0, j = 0;
    qsizetype inI = 0, inJ = 0;
    while (i < log.pieces.size() && j < text.pieces.size()) {
        const Piece &a = log.pieces[i], &b = text.pieces[j];
        // Log pieces of 4 and 6 bytes against text pieces of 5 and 5 are compared in steps of 4, 1
        // and 5. An empty piece gives a step of 0 and is just passed over.
        const qsizetype n = std::min(a.size - inI, b.size - inJ);
        if (n > 0 && std::memcmp(a.data() + inI, b.data() + inJ, std::size_t(n)) != 0)
            return false;
        inI += n, inJ += n;
        if (inI == a.size)
            ++i, inI = 0;
        if (inJ == b.size)
            ++j, inJ = 0;
    }
    return true;
}

void LogLinesModel::append(const QString &tail, const QList<qsizetype> &errorLines)
{
    // The last display line may grow: re-index from its start.
    const qsizetype lastStart = m_text.starts.back();
    store(tail, errorLines);
    announceFrom(lastStart);
}

// The tail may end inside a character: the last line is decoded from its bytes again once the rest
// has come.
void LogLinesModel::appendUtf8(const QByteArray &tail)
{
    const qsizetype lastStart = m_text.starts.back();
    storeBytes(tail.constData(), tail.size());
    announceFrom(lastStart);
}

void LogLinesModel::appendShared(const SharedBytes &piece)
{
    if (piece.view.isEmpty())
        return;
    const qsizetype lastStart = m_text.starts.back();
    const qsizetype at = m_text.size;
    // Bytes that follow directly in the same owner's memory only lengthen the last piece. The
    // owner must be set: the model's own chunks have none and must not be taken for a borrowed
    // piece.
    if (!m_text.pieces.empty() && m_text.pieces.back().owner && m_text.pieces.back().owner == piece.owner &&
        m_text.pieces.back().data() + m_text.pieces.back().size == piece.view.data()) {
        m_text.pieces.back().size += piece.view.size();
    } else {
        Piece kept;
        // Holding the owner keeps the borrowed bytes alive for as long as the piece exists;
        // nothing is copied.
        kept.owner = piece.owner;
        kept.shared = piece.view.data();
        kept.size = piece.view.size();
        m_text.pieces.push_back(std::move(kept));
        m_text.pieceStart.push_back(m_text.size);
    }
    m_text.size += piece.view.size();
    if (!piece.linesKnown) {
        announceFrom(lastStart);
        return;
    }
    // The line feeds are known: no byte is searched again. The bytes from the last line's
    // start up to `at` hold none (a line feed there would have started a line).
    std::vector<qsizetype> added;
    added.reserve(std::size_t(piece.lineEnds.size()));
    qsizetype lineStart = lastStart;
    for (const qsizetype end : piece.lineEnds) {
        // `lineEnds` count from the start of the new piece, `at` is where it begins in the log:
        // with `at` 100, an end of 4 is a line feed at 104 and a line start at 105. They must be
        // in rising order, as the starts are.
        const qsizetype newline = at + end;
        cutLongLine(lineStart, newline, added);
        added.push_back(newline + 1);
        lineStart = newline + 1;
    }
    cutLongLine(lineStart, m_text.size, added);
    announce(std::move(added));
}

void LogLinesModel::announceFrom(qsizetype lastStart)
{
    std::vector<qsizetype> added;
    findStarts(lastStart, added);
    announce(std::move(added));
}

void LogLinesModel::announce(std::vector<qsizetype> added)
{
    ++m_revision;
    const int oldCount = rowCount();
    // The last line grows first, up to where the new lines begin, and is announced as changed;
    // then the new lines come: a view never sees a line change while lines are inserted.
    m_text.indexedSize = added.empty() ? m_text.size : added.front();
    emit dataChanged(index(oldCount - 1), index(oldCount - 1));
    if (!added.empty()) {
        beginInsertRows({}, oldCount, oldCount + int(added.size()) - 1);
        m_text.starts.insert(m_text.starts.end(), added.begin(), added.end());
        m_text.indexedSize = m_text.size;
        endInsertRows();
        hideOldestLines();
    }
    emit textChanged();
}

void LogLinesModel::hideOldestLines()
{
    const auto over = qsizetype(m_text.starts.size()) - m_maxShownLines;
    if (over <= 0)
        return;
    // Row 0 is the note once lines are hidden; it comes, or says the new count, only after
    // the lines have gone.
    const int shift = noteShown() ? 1 : 0;
    // With a limit of 100 and 103 lines, rows 0 to 2 go and the note comes in as row 0. Once the
    // note stands there, rows 1 to 3 go instead and its count rises by 3.
    beginRemoveRows({}, shift, shift + int(over) - 1);
    m_text.starts.erase(m_text.starts.begin(), m_text.starts.begin() + over);
    endRemoveRows();
    if (noteShown()) {
        m_text.hiddenLines += over;
        emit dataChanged(index(0), index(0));
    } else {
        beginInsertRows({}, 0, 0);
        // Changed between begin and end because the count makes the note appear, and with it one
        // more row in rowCount(). The note comes on top of the line limit.
        m_text.hiddenLines += over;
        endInsertRows();
    }
}

void LogLinesModel::setMaxShownLines(qsizetype lines)
{
    // Only stores the limit: rows already shown are not trimmed until text is set or new lines are
    // appended.
    m_maxShownLines = std::max<qsizetype>(lines, 2);
}

int LogLinesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_text.starts.size()) + (noteShown() ? 1 : 0);
}

QHash<int, QByteArray> LogLinesModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(IsErrorRole, "isError");
    return names;
}

QVariant LogLinesModel::data(const QModelIndex &index, int role) const
{
    if ((role != Qt::DisplayRole && role != IsErrorRole) || !index.isValid() || index.row() >= rowCount())
        return {};
    if (noteShown() && index.row() == 0) {
        if (role == IsErrorRole)
            return false;
        return m_text.hiddenLines == 1 ? tr("⋯ 1 earlier line not shown here: Copy takes the whole log")
                                       : tr("⋯ %1 earlier lines not shown here: Copy takes the whole log")
                                             .arg(m_text.hiddenLines);
    }
    // With the note in row 0, row 1 is the first entry of `starts`.
    const auto row = std::size_t(index.row() - (noteShown() ? 1 : 0));
    const qsizetype start = m_text.starts[row];
    // Marks are byte offsets, so they still match after older lines were hidden. A later piece of
    // a long error line is not marked, as its start is no line's start.
    if (role == IsErrorRole)
        return std::binary_search(m_text.errorStarts.begin(), m_text.errorStarts.end(), start);
    qsizetype end = row + 1 < m_text.starts.size() ? m_text.starts[row + 1] : m_text.indexedSize;
    // The line feed belongs to the line's bytes but is not shown. An empty last line has `end`
    // equal to `start`, and the byte before it is the previous line's.
    if (end > start && byteAt(end - 1) == '\n')
        --end;
    return decodeOutput(bytes(start, end));
}

} // namespace tabulo
