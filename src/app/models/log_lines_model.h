#pragma once

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QStringList>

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
    void setText(const QString &text);
    // `text` must start with the current text: only the new lines are announced.
    void appendTail(const QString &text);
    // Adds `tail` to the end of the text; only the new lines are announced.
    void append(const QString &tail);
    // Line starts that mark an error besides the usual ones, such as "✗ web3: " for the
    // servers of a run on several servers; they hold until set again.
    void setExtraErrorMarks(QStringList marks) { m_extraErrorMarks = std::move(marks); }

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

    QString m_text;
    QStringList m_extraErrorMarks;
    std::vector<qsizetype> m_starts; // start of each display line; lines end before the next start
};

} // namespace tabulo
