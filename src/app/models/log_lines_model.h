#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QQmlEngine>

#include <vector>

namespace tabulo {

// The output log as a list of display lines, so that a log of hundreds of thousands of
// lines is laid out only where it is visible. Very long lines are cut into pieces that
// wrap like the rest; the text itself is kept whole.
class LogLinesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the view model")
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    static constexpr qsizetype kMaxPiece = 2000;

    explicit LogLinesModel(QObject *parent = nullptr);

    const QString &text() const { return m_text; }
    // Each line's kind comes from whoever writes it, never from its wording: a command that
    // prints a line looking like an error line does not make one. `errorLines` are the
    // offsets in `text` (or `tail`) where the writer's error lines start.
    void setText(const QString &text, const QList<qsizetype> &errorLines = {});
    // Adds `tail` to the end of the text; only the new lines are announced.
    void append(const QString &tail, const QList<qsizetype> &errorLines = {});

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
    void findStarts(qsizetype from, std::vector<qsizetype> &starts) const;
    void announceFrom(qsizetype lastStart);
    void addErrorLines(qsizetype offset, const QList<qsizetype> &errorLines);

    QString m_text;
    std::vector<qsizetype> m_errorStarts; // ascending text offsets of the error lines
    std::vector<qsizetype> m_starts;      // start of each display line; lines end before the next start
};

} // namespace tabulo
