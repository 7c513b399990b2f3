#pragma once

#include "core/result_row.h"

#include <QCoroTask>
#include <QItemSelectionModel>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>
#include <vector>

namespace tabulo {

class WatchTimeline;

// A line chart of chosen numeric cells over the recorded ticks: several rows of one column, or
// one row across columns. The earlier ticks are read from the session file on the storage
// thread; each new tick of the watch adds its points. The legend names each line by its row's
// identity and its column. The series can be saved as CSV.
class WatchChart : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The timeline's")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QStringList labels READ labels NOTIFY changed)
    Q_PROPERTY(int pointCount READ pointCount NOTIFY changed)
    // Counts every change of the points: the lines are drawn again when it moves.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(double minValue READ minValue NOTIFY changed)
    Q_PROPERTY(double maxValue READ maxValue NOTIFY changed)
    Q_PROPERTY(QString firstTimeText READ firstTimeText NOTIFY changed)
    Q_PROPERTY(QString lastTimeText READ lastTimeText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    // One line: the row's identity (as tick_delta makes it) and the column's title.
    struct Series
    {
        std::string identity;
        std::string title;
        QString label;
    };
    // The most lines one chart draws, and the most ticks it reads back.
    static constexpr int kMaxSeries = 8;
    static constexpr int kMaxPoints = 5000;

    WatchChart(WatchTimeline *timeline, QObject *parent = nullptr);

    bool isOpen() const { return !m_series.empty(); }
    bool loading() const { return m_loading; }
    QStringList labels() const;
    int pointCount() const { return int(m_times.size()); }
    double minValue() const { return m_min; }
    double maxValue() const { return m_max; }
    QString firstTimeText() const;
    QString lastTimeText() const;
    bool busy() const { return m_busy; }
    int revision() const { return m_revision; }
    const std::vector<qint64> &times() const { return m_times; }
    const std::vector<std::optional<double>> &values(int series) const
    {
        return m_values[std::size_t(series)];
    }

    // Charts the selected cells of the grid (the selection of a ResultProxyModel over a
    // ResultTableModel). Returns why it cannot ("Select numbers in one column or one row"), or
    // the empty text.
    Q_INVOKABLE QString chartSelection(QItemSelectionModel *selection);
    // Charts these cells: reads the recorded ticks, then follows the watch.
    void chart(std::vector<Series> series);
    Q_INVOKABLE void close();
    // The points of one line in a plot of that size, oldest at the left; a tick where the cell
    // had no number leaves no point.
    Q_INVOKABLE QVariantList points(int series, qreal width, qreal height) const;
    // Writes time and one column per line as CSV, on the storage thread; says how it went
    // with finished().
    Q_INVOKABLE bool saveCsv(const QUrl &file);
    // The CSV document, as saveCsv() writes it.
    std::string csv() const;

signals:
    // Also counts the revision up.
    void changed();
    void busyChanged();
    void finished(bool ok, const QString &message);

private:
    void addTick(const ResultRows &rows, qint64 timeMs);
    void trim();
    void updateRange();
    QCoro::Task<> loadRecorded(quint64 generation, QString path, qint64 from);

    WatchTimeline *m_timeline;
    std::vector<Series> m_series;
    std::vector<qint64> m_times;
    std::vector<std::vector<std::optional<double>>> m_values; // by series, then by time
    // Ticks of the watch that arrive while the recorded ones are read.
    std::vector<std::pair<ResultRows, qint64>> m_pending;
    double m_min = 0;
    double m_max = 1;
    bool m_loading = false;
    bool m_busy = false;
    quint64 m_generation = 0;
    int m_revision = 0;
};

} // namespace tabulo
