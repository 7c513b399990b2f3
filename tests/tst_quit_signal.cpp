// SIGTERM ends a program whatever its event loop is doing, and takes its children along.
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <sys/types.h>

class TestQuitSignal : public QObject
{
    Q_OBJECT

private slots:
    void signalEndsProgram_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signalCount");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("waitMs");
        // The loop takes the signal and quits in order: the program's own exit code.
        QTest::newRow("answering loop") << "answer" << 1 << 0 << 10000;
        // The loop hangs for a minute: the watchdog ends the program long before.
        QTest::newRow("hanging loop") << "block" << 1 << 128 + SIGTERM << 15000;
        // The loop took the signal but its quit hangs: a second signal ends the program
        // without waiting for the grace time.
        QTest::newRow("second signal") << "slow-quit" << 2 << 128 + SIGTERM << 10000;
    }
    void signalEndsProgram()
    {
        QFETCH(QString, mode);
        QFETCH(int, signalCount);
        QFETCH(int, exitCode);
        QFETCH(int, waitMs);
        QProcess probe;
        probe.start(QStringLiteral(TABULO_QUIT_PROBE), {mode});
        QVERIFY(probe.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += probe.readAllStandardOutput()).endsWith('\n'), 10000);
        QVERIFY2(said.startsWith("child "), said.constData());
        const pid_t child = pid_t(said.mid(6).trimmed().toLongLong());
        QVERIFY(child > 0);
        QCOMPARE(::kill(-child, 0), 0);
        // Let the loop reach the state the case is about.
        QTest::qWait(300);
        for (int i = 0; i < signalCount; ++i) {
            if (i > 0)
                QTest::qWait(500);
            ::kill(pid_t(probe.processId()), SIGTERM);
        }
        QVERIFY2(probe.waitForFinished(waitMs), "the program did not end");
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), exitCode);
        // Its child went with it, also when the loop never ran again.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(-child, 0) != 0 && errno == ESRCH, 5000);
    }
};

QTEST_GUILESS_MAIN(TestQuitSignal)
#include "tst_quit_signal.moc"
