/*
 * Plays queued notices one at a time with a single-shot timer that serves two phases: the time a
 * notice shows and the gap after it. show() queues a notice and, when the area is idle, starts it
 * through next(); expire() ends each phase. m_showing and m_inGap are never both true, and while
 * both are false the timer is not running.
 */
#include "app/viewmodels/notice_queue.h"

#include <QVariantMap>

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
    // Without this the QML engine would own what a singleton factory returns and delete it with
    // itself, under C++ callers of instance().
    QJSEngine::setObjectOwnership(queue, QJSEngine::CppOwnership);
    return queue;
}

void NoticeQueue::show(Severity severity, const QString &text)
{
    m_queue.append({severity, text});
    emit shown(severity, text);
    // During a gap m_showing is false, yet next() must not run, or the gap would be cut short.
    if (m_showing || m_inGap)
        emit currentChanged();
    else
        next();
}

QString NoticeQueue::shownText(Severity severity, const QString &text)
{
    return severity == Severity::Failure ? QStringLiteral("\u2717 ") + text : text;
}

QString NoticeQueue::current() const
{
    return m_showing ? shownText(m_current.severity, m_current.text) : QString();
}

QStringList NoticeQueue::waiting() const
{
    QStringList out;
    for (const Notice &notice : m_queue)
        out.append(shownText(notice.severity, notice.text));
    return out;
}

QVariantList NoticeQueue::pending() const
{
    QVariantList out;
    const auto add = [&out](const Notice &notice) {
        out.append(QVariantMap{{QStringLiteral("severity"), QVariant::fromValue(notice.severity)},
                               {QStringLiteral("text"), notice.text}});
    };
    if (m_showing)
        add(m_current);
    for (const Notice &notice : m_queue)
        add(notice);
    return out;
}

void NoticeQueue::expire()
{
    // Two notices handed in at 0 ms show from 0 to 4000 and from 4300 to 8300; one with nothing
    // behind it ends without a gap.
    if (m_inGap || m_queue.isEmpty()) {
        m_inGap = false;
        next();
        return;
    }
    // The gap: nothing shown, the next notice still waiting.
    m_inGap = true;
    m_showing = false;
    m_current = {};
    emit currentChanged();
    m_timer.start(kGapMs);
}

void NoticeQueue::next()
{
    if (m_queue.isEmpty()) {
        m_showing = false;
        m_current = {};
    } else {
        m_showing = true;
        m_current = m_queue.takeFirst();
        m_timer.start(kDurationMs);
    }
    emit currentChanged();
}

} // namespace tabulo
