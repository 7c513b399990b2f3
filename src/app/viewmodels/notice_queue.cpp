#include "app/viewmodels/notice_queue.h"

namespace tabulo {

NoticeQueue::NoticeQueue(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    // Four seconds is what every notice is promised; a coarse timer may end it 5 % early.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &NoticeQueue::expire);
}

NoticeQueue *NoticeQueue::instance()
{
    static NoticeQueue *queue = new NoticeQueue;
    return queue;
}

NoticeQueue *NoticeQueue::create(QQmlEngine *, QJSEngine *)
{
    auto *queue = instance();
    QJSEngine::setObjectOwnership(queue, QJSEngine::CppOwnership);
    return queue;
}

void NoticeQueue::show(const QString &text)
{
    m_queue.append(text);
    emit shown(text);
    if (m_showing || m_inGap)
        emit currentChanged();
    else
        next();
}

void NoticeQueue::expire()
{
    if (m_inGap || m_queue.isEmpty()) {
        m_inGap = false;
        next();
        return;
    }
    // The gap: nothing shown, the next notice still waiting.
    m_inGap = true;
    m_showing = false;
    m_current.clear();
    emit currentChanged();
    m_timer.start(kGapMs);
}

void NoticeQueue::next()
{
    if (m_queue.isEmpty()) {
        m_showing = false;
        m_current.clear();
    } else {
        m_showing = true;
        m_current = m_queue.takeFirst();
        m_timer.start(kDurationMs);
    }
    emit currentChanged();
}

} // namespace tabulo
