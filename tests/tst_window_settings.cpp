#include "app/viewmodels/notice_queue.h"
#include "app/viewmodels/window_settings.h"
#include "services/settings_file.h"
#include "services/storage_thread.h"

#include "notice_test_support.h"
#include "storage_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace tabulo;

// The window's layout file: read and written off the GUI thread, in the INI form QSettings
// wrote before, never blocked by what is at its place.
class TestWindowSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("config/Tabulo/Tabulo.conf")); }

    // A store on the file, once its read is back (bounded: a read that blocked fails here).
    std::unique_ptr<WindowSettings> loaded()
    {
        auto settings = std::make_unique<WindowSettings>(path(), nullptr);
        QSignalSpy done(settings.get(), &WindowSettings::loadedChanged);
        if (!settings->loaded() && !done.wait(5000))
            return nullptr;
        return settings;
    }

    // The failure of the save that a height change starts, or "<no save>".
    static QString saveOf(WindowSettings &settings, qreal height)
    {
        QSignalSpy finished(&settings, &WindowSettings::saveFinished);
        settings.setLogHeight(height);
        // A quick save may be back before the wait starts.
        if (finished.isEmpty() && !finished.wait(5000))
            return QStringLiteral("<no save>");
        return finished.first().at(0).toString();
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.filePath("config")).removeRecursively();
    }

    // Where QSettings kept it for the application "Tabulo" of the organisation "Tabulo".
    void theFileIsWhereQSettingsKeptIt()
    {
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("xdg").toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("Tabulo"));
        QCoreApplication::setApplicationName(QStringLiteral("Tabulo"));
        QCOMPARE(SettingsFile::defaultPath(), QSettings().fileName());
        // And QSettings reads what the window writes there.
        WindowSettings settings(SettingsFile::defaultPath(), nullptr);
        QCOMPARE(saveOf(settings, 333.5), QString());
        QCOMPARE(QSettings().value(QStringLiteral("layout/logHeight")).toDouble(), 333.5);
    }

    void readAndWritten_data()
    {
        QTest::addColumn<QByteArray>("file"); // null: none
        QTest::addColumn<qreal>("read");
        QTest::addColumn<QByteArray>("afterSaving321");
        QTest::newRow("no file") << QByteArray() << 200.0 << QByteArray("[layout]\nlogHeight=321\n");
        QTest::newRow("as QSettings wrote it")
            << QByteArray("[layout]\nlogHeight=312\n") << 312.0 << QByteArray("[layout]\nlogHeight=321\n");
        QTest::newRow("other sections and keys are kept")
            << QByteArray("[General]\nlogHeight=9\n\n[layout]\nwidth=5\r\nlogHeight = 250.5\n; note\n")
            << 250.5 << QByteArray("[General]\nlogHeight=9\n\n[layout]\nwidth=5\nlogHeight=321\n; note\n");
        QTest::newRow("a section without the key")
            << QByteArray("[layout]\nwidth=5\n\n[other]\nx=1\n") << 200.0
            << QByteArray("[layout]\nwidth=5\nlogHeight=321\n\n[other]\nx=1\n");
        QTest::newRow("not a number")
            << QByteArray("[layout]\nlogHeight=tall\n") << 200.0 << QByteArray("[layout]\nlogHeight=321\n");
        QTest::newRow("not above zero")
            << QByteArray("[layout]\nlogHeight=-40\n") << 200.0 << QByteArray("[layout]\nlogHeight=321\n");
        const QByteArray garbage("\x00\xff garbage", 10);
        QTest::newRow("not INI at all") << garbage << 200.0 << garbage + "\n\n[layout]\nlogHeight=321\n";
    }
    void readAndWritten()
    {
        QFETCH(QByteArray, file);
        QFETCH(qreal, read);
        QFETCH(QByteArray, afterSaving321);
        if (!file.isNull())
            writeBytes(path(), file);
        auto settings = loaded();
        QVERIFY(settings);
        QCOMPARE(settings->logHeight(), read);
        QCOMPARE(saveOf(*settings, 321), QString());
        QCOMPARE(readBytes(path()), afterSaving321);
        QCOMPARE(modeOf(path()), 0600);
        auto again = loaded();
        QVERIFY(again);
        QCOMPARE(again->logHeight(), 321.0);
    }

    // A FIFO, or a directory, where the file belongs is never opened: the window gets the
    // default at once, the place is named, and nothing is written there.
    void notARegularFile_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("FIFO") << true;
        QTest::newRow("directory") << false;
    }
    void notARegularFile()
    {
        QFETCH(bool, fifo);
        QVERIFY(QDir().mkpath(QFileInfo(path()).absolutePath()));
        if (fifo)
            QCOMPARE(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkpath(path()));
        QSignalSpy notices(NoticeQueue::instance(), &NoticeQueue::shown);
        QElapsedTimer timer;
        timer.start();
        auto settings = loaded();
        QVERIFY2(settings, "the read did not come back");
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(settings->logHeight(), WindowSettings::kDefaultLogHeight);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(severityAndText(notices.first()),
                 QStringLiteral("Failure: Tabulo.conf is not a regular file"));

        QSignalSpy finished(settings.get(), &WindowSettings::saveFinished);
        settings->setLogHeight(300);
        QCOMPARE(settings->logHeight(), 300.0); // the window follows the user all the same
        QTest::qWait(200);
        QCOMPARE(finished.size(), 0); // left alone
        QCOMPARE(QFileInfo(path()).isDir(), !fifo);
        QVERIFY(!QFileInfo::exists(path() + ".bad"));
    }

    // Another user's link at the file's place: refused, named, and its target untouched.
    void anotherUsersLinkIsRefused()
    {
        TABULO_REQUIRE_ROOT();
        QVERIFY(QDir().mkpath(QFileInfo(path()).absolutePath()));
        const QString target = m_dir.filePath("shadow");
        writeBytes(target, "root:x:1:\n");
        QVERIFY(plantLink(target, path(), kOtherUser));
        auto settings = loaded();
        QVERIFY(settings);
        QCOMPARE(saveOf(*settings, 280), "Refusing to write through the link " + path() +
                                             ": it (or what it names) belongs to another user");
        QCOMPARE(readBytes(target), QByteArray("root:x:1:\n"));
        QVERIFY(QFileInfo(path()).isSymLink());
        QFile::remove(target);
    }

    // The read may come back after the window was shown: its value is taken then, unless the
    // user already moved the handle.
    void aLateReadDoesNotUndoTheUser()
    {
        writeBytes(path(), "[layout]\nlogHeight=150\n");
        // The storage thread is held, so the read is surely not back when the user acts.
        QSemaphore started, release;
        auto busy = StorageThread::run([&] {
            started.release();
            release.acquire();
        });
        started.acquire();
        WindowSettings settings(path(), nullptr);
        QSignalSpy done(&settings, &WindowSettings::loadedChanged);
        settings.setLogHeight(410);
        QVERIFY(!settings.loaded());
        release.release();
        waitForTask(std::move(busy));
        QVERIFY(settings.loaded() || done.wait(5000));
        QCOMPARE(settings.logHeight(), 410.0);
        waitForTask(settings.saved());
        QCOMPARE(readBytes(path()), QByteArray("[layout]\nlogHeight=410\n"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestWindowSettings test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window_settings.moc"
