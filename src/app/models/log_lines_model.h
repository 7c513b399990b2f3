#pragma once

#include "services/run_control.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QQmlEngine>

#include <deque>
#include <memory>
#include <vector>

namespace tabulo {

// The output log as a list of display lines, so that a log of hundreds of thousands of
// lines is laid out only where it is visible. Very long lines are cut into pieces that
// wrap like the rest; the text itself is kept whole.
//
// The log is kept once, as the UTF-8 bytes it came as, in chunks that never move once
// written (a growing log is never copied to grow); a line is decoded only when it is shown.
class LogLinesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the view model")
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    // Bytes of the log: chunks of its own (kChunk bytes each but the last, which fills up),
    // or views of bytes it shares with a run (appendShared).
    struct Piece
    {
        QByteArray bytes; // a chunk of its own
        qsizetype size = 0;
        std::shared_ptr<const void> owner; // keeps `shared`, when the piece is a view
        const char *shared = nullptr;
        const char *data() const { return owner ? shared : bytes.constData(); }
    };
    // The most bytes of one display line; a longer line goes on in the next one.
    static constexpr qsizetype kMaxPiece = 2000;
    // The most display lines a view is given, the newest: a view of millions of lines places
    // them past what its float coordinates hold exactly, and draws them over each other. The
    // older ones are hidden behind a first line that says how many; the text keeps them.
    static constexpr qsizetype kMaxShownLines = 500'000;

    explicit LogLinesModel(QObject *parent = nullptr);

    // The whole log, decoded: for copying it, not for showing it.
    QString text() const;
    // Each line's kind comes from whoever writes it, never from its wording: a command that
    // prints a line looking like an error line does not make one. `errorLines` are the
    // offsets in `text` (or `tail`) where the writer's error lines start.
    void setText(const QString &text, const QList<qsizetype> &errorLines = {});
    // Adds `tail` to the end of the text; only the new lines are announced.
    void append(const QString &tail, const QList<qsizetype> &errorLines = {});
    // The same for bytes as a command printed them: kept as they are, and shown by the rule
    // every output is decoded by (an invalid byte as U+FFFD).
    void appendUtf8(const QByteArray &tail);
    // The same for bytes someone else keeps: the log holds the piece, not a copy; pieces that
    // follow each other in the same bytes are kept as one.
    void appendShared(const SharedBytes &piece);
    // For tests: fewer shown lines than kMaxShownLines (at least 2).
    void setMaxShownLines(qsizetype lines);
    qsizetype maxShownLines() const { return m_maxShownLines; }

    // The log's text and its display lines: what setText() builds. Made on any thread (a large
    // log takes a while to encode and index) with prepare(), and then shown with setPrepared(),
    // which only swaps it in.
    struct Text
    {
        std::vector<Piece> pieces;
        std::vector<qsizetype> pieceStart; // where each piece starts in the log
        qsizetype size = 0;
        qsizetype indexedSize = 0;          // where the last display line ends for the views so far
        std::vector<qsizetype> errorStarts; // ascending byte offsets of the error lines
        // The byte offset of each shown display line's start: in blocks, so that a log of
        // millions of lines never grows by copying (and faulting in) the whole index again.
        std::deque<qsizetype> starts{0};
        qsizetype hiddenLines = 0; // display lines before the first shown one
    };
    static Text prepare(const QString &text, const QList<qsizetype> &errorLines, qsizetype maxShownLines);
    void setPrepared(Text text);
    // The log's bytes as they are now, to compare with off this thread: `revision` tells
    // whether the log changed since.
    struct Snapshot
    {
        std::vector<Piece> pieces;
        quint64 revision = 0;
    };
    Snapshot snapshot() const { return {m_text.pieces, m_revision}; }
    quint64 revision() const { return m_revision; }
    // Whether the prepared text has the same bytes as the snapshot's log.
    static bool sameText(const Snapshot &log, const Text &text);
    // The snapshot's log decoded, as text() decodes the log.
    static QString textOf(const Snapshot &log);

    enum Role
    {
        // Whether the line is one of the window's own error lines ("✗ Error: …",
        // "✗ Stopped after …"), shown in the error colour.
        IsErrorRole = Qt::UserRole + 1,
    };
    QHash<int, QByteArray> roleNames() const override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

signals:
    void textChanged();

private:
    // Stores `text` as UTF-8 and records where its error lines start.
    void store(const QString &text, const QList<qsizetype> &errorLines);
    void storeBytes(const char *data, qsizetype size);
    void markErrorLine(qsizetype start);
    char byteAt(qsizetype at) const;
    QByteArray bytes(qsizetype from, qsizetype to) const;
    void cutLongLine(qsizetype lineStart, qsizetype end, std::vector<qsizetype> &starts) const;
    void findStarts(qsizetype from, std::vector<qsizetype> &starts) const;
    void announceFrom(qsizetype lastStart);
    // Announces the display lines that start at `added` (after the last one so far).
    void announce(std::vector<qsizetype> added);
    void hideOldestLines();

    static constexpr qsizetype kChunk = qsizetype(1) << 20;
    std::size_t pieceAt(qsizetype at) const;
    Text m_text;
    // Lines are hidden: row 0 then says how many.
    bool noteShown() const { return m_text.hiddenLines > 0; }
    qsizetype m_maxShownLines = kMaxShownLines;
    quint64 m_revision = 0; // counts the changes of the text
};

} // namespace tabulo
