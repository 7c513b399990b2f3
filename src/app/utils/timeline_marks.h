#pragma once

#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tabulo {

class WatchTimeline;

// The marks of the timeline bar: one per tick, coloured where the tick changed something, and
// the shown tick outlined. Painted in one go: a watch of thousands of ticks would make as
// many items; past one mark a pixel, the ticks of a pixel share it (changed if any did).
class TimelineMarks : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("app/viewmodels/watch_timeline.h")
    Q_PROPERTY(tabulo::WatchTimeline *timeline READ timeline WRITE setTimeline NOTIFY timelineChanged)
    Q_PROPERTY(QColor changedColor MEMBER m_changedColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor sameColor MEMBER m_sameColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor currentColor MEMBER m_currentColor NOTIFY colorsChanged)

public:
    explicit TimelineMarks(QQuickItem *parent = nullptr);

    WatchTimeline *timeline() const { return m_timeline; }
    void setTimeline(WatchTimeline *timeline);
    // The tick under x, for clicks and drags.
    Q_INVOKABLE int tickAt(qreal x) const;
    void paint(QPainter *painter) override;

signals:
    void timelineChanged();
    void colorsChanged();

private:
    QPointer<WatchTimeline> m_timeline;
    QMetaObject::Connection m_ticks;
    QMetaObject::Connection m_position;
    QColor m_changedColor = Qt::darkCyan;
    QColor m_sameColor = Qt::lightGray;
    QColor m_currentColor = Qt::black;
};

} // namespace tabulo
