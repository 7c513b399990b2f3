#pragma once

#include "core/result_row.h"
#include "core/tick_delta.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tabulo {

// What the numeric columns of a watched grid show instead of their value, chosen per column
// (by its title, so the choice stays through refreshes): the difference to the previous tick,
// the rate per second, or the difference to the first tick. Also which cells changed since the
// watch's first tick. The ticks it compares with are handed in by the timeline; rows are
// matched across ticks by their identity (the identity column, plus the server).
class DeltaColumns : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The table model's")
    // There is a first tick to compare with: the choices mean something.
    Q_PROPERTY(bool available READ available NOTIFY baselineChanged)

public:
    enum View
    {
        Value = int(DeltaView::Value),
        SincePrevious = int(DeltaView::SincePrevious),
        RatePerSecond = int(DeltaView::RatePerSecond),
        SinceFirst = int(DeltaView::SinceFirst),
    };
    Q_ENUM(View)

    // One tick to compare with: its rows and when it came, in seconds.
    struct Tick
    {
        ResultRows rows;
        double seconds = 0;
    };

    explicit DeltaColumns(QObject *parent = nullptr);

    bool available() const { return m_first.has_value(); }
    Q_INVOKABLE int view(const QString &title) const;
    Q_INVOKABLE void setView(const QString &title, int view);
    // Some column shows a difference or a rate rather than its value.
    bool anyDerived() const { return !m_views.empty(); }
    // Whether the column's cells read as numbers (the first rows that have text decide).
    Q_INVOKABLE bool isNumericColumn(const QAbstractItemModel *model, int column) const;

    // A tick's rows by their identity: made on any thread, and handed in with offerIndex()
    // before the tick is compared with, so that a large tick is not indexed on the GUI thread.
    struct RowIndex
    {
        ResultRows rows;
        std::unordered_map<std::string, std::size_t> byIdentity;
    };
    static std::shared_ptr<const RowIndex> indexRows(ResultRows rows);
    // Kept for the next two ticks that have these rows (as the shown tick, then as the
    // previous one).
    void offerIndex(std::shared_ptr<const RowIndex> index);

    // The ticks the shown one is compared with, and the shown tick's time.
    void setBaseline(std::optional<Tick> first, std::optional<Tick> previous, double currentSeconds);
    // No ticks to compare with, and every column back to its value.
    void clear();

    // What a cell of `rows` (the shown tick) shows under its column's choice, or nothing when it
    // shows its own text.
    std::optional<QString> derivedText(const ResultRows &rows, int row, int column) const;
    // The cell's text differs from its row's in the first tick, or the row was not there.
    bool changedSinceStart(const ResultRows &rows, int row, int column) const;

signals:
    void viewsChanged();
    void baselineChanged();

private:
    struct Indexed
    {
        std::shared_ptr<const RowIndex> index;
        double seconds = 0;
    };
    std::optional<Indexed> indexed(std::optional<Tick> tick) const;
    // The cell of the row with `identity` in the column titled `title` of an earlier tick.
    static std::optional<std::string_view> cellOf(const Indexed &tick, const std::string &identity,
                                                  std::string_view title);

    std::map<std::string, DeltaView, std::less<>> m_views; // by column title; Value is not kept
    std::optional<Indexed> m_first;
    // Indexed when a cell first asks for it: only a column showing a difference or a rate
    // does, and indexing a large tick at each refresh would hold up every tick of a watch.
    std::optional<Tick> m_previousTick;
    mutable std::optional<Indexed> m_previous;
    const std::optional<Indexed> &previous() const;
    double m_currentSeconds = 0;
    std::shared_ptr<const RowIndex> m_offered[2]; // the newest first
};

} // namespace tabulo
