// The real window, loaded as the application loads it, draws nothing while nothing changes:
// not after its start, and a watch tick's change marks cost a frame to show and one to clear,
// not a fade drawn at full rate. Frames are counted, never timed.

#include "app/models/result_table_model.h"
#include "app/utils/main_window.h"
#include "app/viewmodels/command_view_model.h"
#include "app/viewmodels/current_run.h"
#include "app/viewmodels/watch_controller.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(TabuloPlugin)

using namespace tabulo;

namespace {

// Long enough for a frame that was asked for to be drawn; the counts below never depend on it
// being short.
constexpr int kSettleMs = 400;

bool anyCellChanged(const ResultTableModel &table)
{
    for (int r = 0; r < table.rowTotal(); ++r)
        for (int c = 0; c < table.columnTotal(); ++c)
            if (table.isChanged(r, c))
                return true;
    return false;
}

} // namespace

class TestWindowFrames : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    int m_frames = 0;

    void writeOutput(const QByteArray &text)
    {
        QFile file(m_home.filePath(QStringLiteral("out.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(text), text.size());
    }

    // Frames drawn while `during` runs and for a settling moment after it.
    template <typename F> int framesDuring(F during)
    {
        m_frames = 0;
        during();
        QTest::qWait(kSettleMs);
        return m_frames;
    }

private slots:
    void initTestCase()
    {
        // Nothing of the user's is read or written: the history and the layout live here.
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/.config")).toUtf8());
        m_engine = std::make_unique<QQmlApplicationEngine>();
        loadMainWindow(*m_engine);
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        QVERIFY(m_window);
        connect(m_window, &QQuickWindow::frameSwapped, this, [this] { ++m_frames; });
        QTRY_VERIFY_WITH_TIMEOUT(m_frames > 0, 10000);
    }

    void cleanupTestCase()
    {
        CommandViewModel::instance()->stop();
        m_engine.reset();
    }

    // Once started and drawn, the window draws nothing more on its own: no animation left
    // running (the log's highlight used to glide for seconds), no blinking text cursor.
    void idleAfterStart()
    {
        QTest::qWait(1000);
        QCOMPARE(framesDuring([] { QTest::qWait(1500); }), 0);
    }

    void watchTicks()
    {
        CommandViewModel &vm = *CommandViewModel::instance();
        QVERIFY(vm.isLocal());
        writeOutput("NAME   SIZE USED\nalpha  10   1\nbeta   20   2\ngamma  30   3\n");
        QSignalSpy finished(&vm, &CommandViewModel::runFinished);
        vm.setCommandText(QStringLiteral("cat ") + m_home.filePath(QStringLiteral("out.txt")));
        // Far enough apart that a loaded machine's slow tick never spills into the quiet
        // second looked at below.
        vm.startWatchSeconds(3);
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 1 && vm.current()->rowCount() == 3, 10000);
        QTest::qWait(kSettleMs);

        // A tick whose output changed marks the changed cell, and the mark stays as it is (no
        // frame of its own) until the next tick, which clears it with its own change.
        writeOutput("NAME   SIZE USED\nalpha  10   1\nbeta   20   7\ngamma  30   3\n");
        finished.clear();
        QVERIFY(finished.wait(10000));
        QVERIFY(anyCellChanged(*vm.current()->tableModel()));
        QTest::qWait(kSettleMs);
        QCOMPARE(framesDuring([] { QTest::qWait(1000); }), 0);
        QVERIFY(anyCellChanged(*vm.current()->tableModel()));
        finished.clear();
        QVERIFY(finished.wait(10000));
        QVERIFY(!anyCellChanged(*vm.current()->tableModel()));
        QTest::qWait(kSettleMs);

        // A tick that changes nothing leaves the log and the grid as they are: the one frame drawn
        // is the timeline's new mark (the full log and grid once drew 4 to 6 frames).
        const int unchangedFrames = framesDuring([&] {
            finished.clear();
            QVERIFY(finished.wait(10000));
        });
        QVERIFY2(unchangedFrames <= 1, qPrintable(QString::number(unchangedFrames)));
    }
};

QTEST_MAIN(TestWindowFrames)
#include "tst_window_frames.moc"
