#include "app/viewmodels/notice_queue.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace tabulo;

class TestNoticeQueue : public QObject
{
    Q_OBJECT

private slots:
    // Notices wait their turn; each stays up for four seconds, and the area is empty for a
    // moment between two of them so that one visibly ends before the next begins.
    void queuedOneAfterAnother()
    {
        NoticeQueue *queue = NoticeQueue::instance();
        QVERIFY(!queue->showing());
        QStringList shown; // what the area showed, in order; "-" for empty
        connect(queue, &NoticeQueue::currentChanged, this, [&] {
            const QString now = queue->showing() ? queue->current() : QStringLiteral("-");
            if (shown.isEmpty() || shown.last() != now)
                shown.append(now);
        });
        QElapsedTimer clock;
        clock.start();
        queue->show("first");
        queue->show("second");
        queue->show("second");
        QCOMPARE(queue->current(), QStringLiteral("first"));
        QCOMPARE(queue->waiting(), (QStringList{"second", "second"}));

        QTRY_COMPARE_WITH_TIMEOUT(queue->current(), QStringLiteral("second"), 6000);
        QVERIFY2(clock.elapsed() >= NoticeQueue::kDurationMs - 50,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(queue->waiting(), QStringList{"second"});
        QTRY_VERIFY_WITH_TIMEOUT(!queue->showing() && queue->waiting().isEmpty(), 12000);
        QVERIFY(queue->current().isEmpty());
        QVERIFY(clock.elapsed() >= 3 * NoticeQueue::kDurationMs + 2 * NoticeQueue::kGapMs - 50);
        QCOMPARE(shown, (QStringList{"first", "-", "second", "-", "second", "-"}));
    }
};

QTEST_GUILESS_MAIN(TestNoticeQueue)
#include "tst_notice_queue.moc"
