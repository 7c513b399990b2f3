/*
 * Paints a timeline's ticks as coloured marks across the item's width and maps an x coordinate
 * back to a tick. Changes of the ticks, the position or the colours only request a repaint;
 * paint() reads the timeline afresh.
 */
#include "app/utils/timeline_marks.h"

#include "app/viewmodels/watch_timeline.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tabulo {

TimelineMarks::TimelineMarks(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    connect(this, &TimelineMarks::colorsChanged, this, [this] { update(); });
}

void TimelineMarks::setTimeline(WatchTimeline *timeline)
{
    if (timeline == m_timeline)
        return;
    // Without this the former timeline would go on triggering repaints here.
    disconnect(m_ticks);
    disconnect(m_position);
    m_timeline = timeline;
    if (timeline) {
        m_ticks = connect(timeline, &WatchTimeline::ticksChanged, this, [this] { update(); });
        m_position = connect(timeline, &WatchTimeline::positionChanged, this, [this] { update(); });
    }
    emit timelineChanged();
    update();
}

int TimelineMarks::tickAt(qreal x) const
{
    if (!m_timeline || m_timeline->count() == 0 || width() <= 0)
        return -1;
    const int count = m_timeline->count();
    // With 100 ticks on a width of 300, x = 150 gives tick 50. At x = 300 the result would be 100,
    // and a drag can leave the item on either side, hence the clamp.
    return std::clamp(int(std::floor(x / width() * count)), 0, count - 1);
}

void TimelineMarks::paint(QPainter *painter)
{
    if (!m_timeline || m_timeline->count() == 0 || width() < 1)
        return;
    const auto &ticks = m_timeline->ticks();
    const int count = int(ticks.size());
    const qreal step = width() / count;
    const qreal h = height();
    if (step >= 2) {
        // A gap between marks while there is room for one.
        const qreal w = std::max<qreal>(1, step - (step >= 4 ? 1 : 0));
        for (int i = 0; i < count; ++i)
            painter->fillRect(QRectF(i * step, 0, w, h),
                              ticks[std::size_t(i)].changed ? m_changedColor : m_sameColor);
    } else {
        const int columns = int(std::ceil(width()));
        for (int x = 0; x < columns; ++x) {
            const int from = int(std::floor(x / width() * count));
            // With 250 ticks on 100 pixels, column 1 covers ticks 2 to 4. Between one and two
            // pixels a tick, the range could come out empty, so it takes at least one tick.
            const int to = std::max(from + 1, int(std::floor((x + 1) / width() * count)));
            bool changed = false;
            // A fractional width makes the last column reach past the final tick, so the end is
            // capped at count.
            for (int i = from; i < std::min(to, count) && !changed; ++i)
                changed = ticks[std::size_t(i)].changed;
            painter->fillRect(QRectF(x, 0, 1, h), changed ? m_changedColor : m_sameColor);
        }
    }
    const int current = m_timeline->position();
    // A negative position means no tick to mark. Painted last, over the marks, and at least 2
    // pixels wide so that it stays visible among thousands.
    if (current >= 0) {
        const qreal x = current * step;
        painter->fillRect(QRectF(x, 0, std::max<qreal>(2, step), h), m_currentColor);
    }
}

} // namespace tabulo
