#pragma once

#include "app/viewmodels/notice_queue.h"

#include <QMetaEnum>
#include <QStringList>
#include <QVariantList>

// Notices as tests compare them: "<severity>: <words>", e.g. "Failure: History not saved: …",
// so that a test checks what kind of notice it was, not the mark the area draws for it.
inline QString severityAndText(tabulo::NoticeQueue::Severity severity, const QString &text)
{
    return QString::fromLatin1(
               QMetaEnum::fromType<tabulo::NoticeQueue::Severity>().valueToKey(int(severity))) +
           QStringLiteral(": ") + text;
}

// One emission of NoticeQueue::shown, as a QSignalSpy keeps it.
inline QString severityAndText(const QList<QVariant> &shown)
{
    return severityAndText(shown.at(0).value<tabulo::NoticeQueue::Severity>(), shown.at(1).toString());
}

// The notice shown and those waiting.
inline QStringList pendingNotices()
{
    QStringList out;
    for (const QVariant &entry : tabulo::NoticeQueue::instance()->pending()) {
        const QVariantMap notice = entry.toMap();
        out << severityAndText(
            notice.value(QStringLiteral("severity")).value<tabulo::NoticeQueue::Severity>(),
            notice.value(QStringLiteral("text")).toString());
    }
    return out;
}
