#include "app/models/log_lines_model.h"
#include "app/models/result_table_model.h"
#include "app/viewmodels/command_view_model.h"
#include "app/viewmodels/notice_queue.h"
#include "services/file_utils.h"
#include "storage_test_support.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TabuloPlugin)

using namespace tabulo;

// Lets a test decide when a fake run finishes.
class Gate : public QObject
{
    Q_OBJECT
signals:
    void released(QString command, QString output);
};

class TestCommandViewModel : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QStringList m_logged;
    QList<QStringList> m_localCalls;

    // A view model whose runs and activity log stay inside the test.
    std::unique_ptr<CommandViewModel> make(bool initialised = true)
    {
        auto vm = std::make_unique<CommandViewModel>(nullptr);
        m_logged.clear();
        m_localCalls.clear();
        vm->setLogWrite([this](QString text) -> QCoro::Task<> {
            m_logged << text;
            co_return;
        });
        vm->setLocalRun([this](QString exe, QStringList args) -> QCoro::Task<QString> {
            m_localCalls << (QStringList{exe} + args);
            co_return QStringLiteral("A B\n1 2\n");
        });
        if (initialised)
            waitForTask(vm->init());
        return vm;
    }

    static QByteArray historyFile()
    {
        QFile f(FileUtils::getHistoryFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private slots:
    void initTestCase()
    {
        // Fixed before anything asks for the home directory.
        qputenv("HOME", m_home.path().toUtf8());
        QCOMPARE(FileUtils::home(), m_home.path());
    }
    void init() { QDir(m_home.path() + "/.tabulo_history").removeRecursively(); }

    void emptyCommandDoesNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << " \t\u3000\uFEFF ";
    }
    void emptyCommandDoesNothing()
    {
        QFETCH(QString, text);
        auto vm = make();
        vm->setCommandText(text);
        QSignalSpy spy(vm.get(), &CommandViewModel::changed);
        waitForTask(vm->executeCommand());
        vm->toggleFavorite();
        QCOMPARE(spy.count(), 0);
        QVERIFY(vm->terminalOutput().isEmpty());
        QVERIFY(m_logged.isEmpty());
        QVERIFY(!vm->isFavorite());
    }

    void successfulLocalRun()
    {
        auto vm = make();
        vm->setCommandText("  who  -a  ");
        QSignalSpy spy(vm.get(), &CommandViewModel::changed);
        waitForTask(vm->executeCommand());
        QCOMPARE(spy.count(), 2);
        // Split at single spaces: the double blank gives an empty argument.
        QCOMPARE(m_localCalls, (QList<QStringList>{{"who", "", "-a"}}));
        QCOMPARE(vm->terminalOutput(),
                 QStringLiteral(">> Local: who  -a\n>> Original Output\nA B\n1 2\n\n>> Done."));
        QCOMPARE(vm->rowCount(), 1);
        QCOMPARE(vm->tableModel()->rowCount(), 1);
        QCOMPARE(vm->history(), QStringList{"who  -a"});
        QCOMPARE(historyFile(), QByteArray(R"({"history":["who  -a"],"favorites":[]})"));
        QCOMPARE(m_logged, QStringList{"who  -a"});
        QVERIFY(!vm->isRunning());
        QVERIFY(!vm->hasRunningCommand());
        QCOMPARE(vm->terminalLines()->rowCount(), 6);
    }

    void failedRuns_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("withServer");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<QString>("logEntry");
        QTest::newRow("process error")
            << true << false << "grep -x"
            << ">> Local: grep -x\n✗ Error: ProcessException: grep: bad\n\n  Command: grep -x"
            << "Error: ProcessException: grep: bad\n\n  Command: grep -x";
        QTest::newRow("no server selected") << false << false << "uptime"
                                            << ">> SSH: uptime\n✗ Error: SSH not configed."
                                            << "Error: SSH not configed.";
        QTest::newRow("parse failure")
            << true << false << "ps aux"
            << ">> Local: ps aux\n✗ Error: IndexRangeError: line 2 has 2 fields, fewer than the 3 that come "
               "before the last column"
            << "Error: IndexRangeError: line 2 has 2 fields, fewer than the 3 that come before the last "
               "column";
    }
    void failedRuns()
    {
        QFETCH(bool, local);
        QFETCH(QString, command);
        QFETCH(QString, terminal);
        QFETCH(QString, logEntry);
        auto vm = make();
        vm->setLocalRun([](QString exe, QStringList args) -> QCoro::Task<QString> {
            if (exe == "grep")
                throw ProcessError(exe, args, "grep: bad\n");
            co_return QStringLiteral("USER PID TTY COMMAND\n   \n");
        });
        if (!local)
            vm->toggleExecuteMode();
        vm->setCommandText(command);
        waitForTask(vm->executeCommand());
        QCOMPARE(vm->terminalOutput(), terminal);
        QCOMPARE(m_logged, QStringList{logEntry});
        QCOMPARE(vm->rowCount(), 0);
        QVERIFY(vm->history().isEmpty());
        QVERIFY(!vm->isRunning());
    }

    void sshFailureTextIsOutput()
    {
        auto vm = make();
        vm->setRemoteRun([](SSHConfig config, QString) -> QCoro::Task<QString> {
            co_return QStringLiteral("✗ SSH Error: ") + config.host + QStringLiteral(" refused");
        });
        vm->setSSHConfig(std::make_shared<SSHConfig>("box", "127.0.0.1", "me", "secret", 1));
        vm->toggleExecuteMode();
        vm->setCommandText("uptime");
        waitForTask(vm->executeCommand());
        QCOMPARE(
            vm->terminalOutput(),
            QStringLiteral(">> SSH: uptime\n>> Original Output\n✗ SSH Error: 127.0.0.1 refused\n>> Done."));
        QCOMPARE(vm->history(), QStringList{"uptime"});
        QCOMPARE(m_logged, QStringList{"uptime"});
        QVERIFY(!vm->terminalOutput().contains("secret"));
    }

    void historySaveFailureFollowsDoneLine()
    {
        auto vm = make();
        // A directory where the data directory should be makes every save fail.
        QFile blocker(m_home.path() + "/.tabulo_history");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        vm->setCommandText("who");
        waitForTask(vm->executeCommand());
        QVERIFY2(vm->terminalOutput().startsWith(
                     ">> Local: who\n>> Original Output\nA B\n1 2\n\n>> Done.\n✗ Error: "),
                 qPrintable(vm->terminalOutput()));
        QCOMPARE(vm->history(), QStringList{"who"});
        QCOMPARE(m_logged.size(), 1);
        QVERIFY(m_logged[0].startsWith("Error: "));
        QFile::remove(blocker.fileName());
    }

    // The full disk: the old file stays as it was, and the user is told the history is not
    // saved, not only in the run's own output.
    void historyNotSavedOnAFullDisk()
    {
        const QString folder = m_home.path() + "/.tabulo_history";
        TABULO_MOUNT_SMALL_FS(folder, "64k");
        const auto unmount =
            qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
        const QByteArray old = R"({"history":["old"],"favorites":[]})";
        writeBytes(FileUtils::getHistoryFilePath(), old);
        auto vm = make();
        fillFileSystem(folder);

        QSignalSpy notices(NoticeQueue::instance(), &NoticeQueue::shown);
        vm->setCommandText("who");
        waitForTask(vm->executeCommand());
        QCOMPARE(notices.count(), 1);
        const QString notice = notices[0][0].toString();
        QVERIFY2(notice.startsWith("✗ History not saved: ") && notice.contains("No space left on device"),
                 qPrintable(notice));
        QVERIFY(vm->terminalOutput().contains("\n>> Done.\n✗ Error: "));
        QCOMPARE(historyFile(), old);
    }

    // The stored file is looked at once, off the event loop: what cannot be used is said
    // once, when it is set aside; what is not a file at all is said at start and left alone.
    void storedFileProblemsAreToldOnce_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<QStringList>("atStart");
        QTest::addColumn<QStringList>("afterRuns");
        QTest::newRow("malformed") << false << QStringList{}
                                   << QStringList{"History file was unreadable; kept as history.json.bad"};
        const QString notSaved =
            "✗ History not saved: " + FileUtils::getHistoryFilePath() + " is not a regular file (a FIFO)";
        // Every failed save is a failure of its own.
        QTest::newRow("a FIFO") << true << QStringList{"✗ history.json is not a regular file"}
                                << QStringList{notSaved, notSaved};
    }
    void storedFileProblemsAreToldOnce()
    {
        QFETCH(bool, fifo);
        QFETCH(QStringList, atStart);
        QFETCH(QStringList, afterRuns);
        const QString path = FileUtils::getHistoryFilePath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (fifo)
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            writeBytes(path, "{typo");

        QSignalSpy notices(NoticeQueue::instance(), &NoticeQueue::shown);
        auto vm = make();
        QStringList told;
        for (const auto &arguments : std::as_const(notices))
            told << arguments[0].toString();
        QCOMPARE(told, atStart);
        notices.clear();
        vm->setCommandText("who");
        waitForTask(vm->executeCommand());
        waitForTask(vm->executeCommand());
        told.clear();
        for (const auto &arguments : std::as_const(notices))
            told << arguments[0].toString();
        QCOMPARE(told, afterRuns);
        QCOMPARE(QFileInfo(path).isFile(), !fifo);
        if (!fifo)
            QCOMPARE(readBytes(path + ".bad"), QByteArray("{typo"));
    }

    // An older data folder readable by everyone is made private at start.
    void startMakesTheDataFolderPrivate()
    {
        const QString folder = m_home.path() + "/.tabulo_history";
        writeBytes(FileUtils::getHistoryFilePath(), R"({"history":["ls"],"favorites":[]})");
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
        QVERIFY(QFile::setPermissions(FileUtils::getHistoryFilePath(), QFileDevice::Permissions(0x6644)));
        auto vm = make();
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(FileUtils::getHistoryFilePath()), 0600);
        QCOMPARE(vm->history(), QStringList{"ls"});
    }

    void overlappingRuns()
    {
        auto vm = make();
        Gate gate;
        vm->setLocalRun([&gate](QString exe, QStringList) -> QCoro::Task<QString> {
            for (;;) {
                const auto [command, output] = co_await qCoro(&gate, &Gate::released);
                if (command == exe)
                    co_return output;
            }
        });
        vm->setCommandText("first");
        auto first = vm->executeCommand();
        vm->setCommandText("second");
        auto second = vm->executeCommand();
        QCOMPARE(vm->terminalOutput(), QStringLiteral(">> Local: second"));
        QCOMPARE(vm->runningCommand(), QStringLiteral("second"));

        emit gate.released("second", "S\ns1\n");
        waitForTask(std::move(second));
        // The first to end clears the running state although the other still runs.
        QVERIFY(!vm->isRunning());
        QCOMPARE(vm->terminalOutput(),
                 QStringLiteral(">> Local: second\n>> Original Output\nS\ns1\n\n>> Done."));

        emit gate.released("first", "F\nf1\nf2\n");
        waitForTask(std::move(first));
        QCOMPARE(vm->terminalOutput(),
                 QStringLiteral(">> Local: second\n>> Original Output\nS\ns1\n\n>> Done."
                                "\n>> Original Output\nF\nf1\nf2\n\n>> Done."));
        QCOMPARE(vm->rowCount(), 2); // the later finisher's rows
        QCOMPARE(vm->history(), (QStringList{"first", "second"}));
    }

    void watchRunsAtOnceAndOnEveryTick()
    {
        auto vm = make();
        vm->setLocalRun([this](QString exe, QStringList args) -> QCoro::Task<QString> {
            m_localCalls << (QStringList{exe} + args);
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            co_return QString();
        });
        vm->setCommandText("date");
        QSignalSpy spy(vm.get(), &CommandViewModel::changed);
        QSignalSpy finished(vm.get(), &CommandViewModel::runFinished);
        vm->startWatch(std::chrono::milliseconds(100));
        // stopWatch, the run's start, and the watch's own.
        QCOMPARE(spy.count(), 3);
        QVERIFY(vm->isWatching());
        QVERIFY(vm->watchTimer() && vm->watchTimer()->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(m_localCalls.size() >= 3, 5000);
        vm->stopWatch();
        QVERIFY(!vm->isWatching());
        QVERIFY(!vm->watchTimer());
        const auto runs = m_localCalls.size();
        QTest::qWait(300);
        QCOMPARE(m_localCalls.size(), runs);
        // Saves finish on the storage thread; the view model must outlive its runs.
        QTRY_COMPARE(finished.count(), runs);
    }

    void watchRestartRunsAgainAtOnce()
    {
        auto vm = make();
        vm->setCommandText("date");
        QSignalSpy finished(vm.get(), &CommandViewModel::runFinished);
        vm->startWatch(std::chrono::seconds(60));
        vm->startWatch(std::chrono::seconds(60));
        QTRY_COMPARE(m_localCalls.size(), 2);
        vm->stopWatch();
        QTRY_COMPARE(finished.count(), 2);
    }

    void favorites()
    {
        auto vm = make();
        vm->setCommandText("  df -h ");
        QSignalSpy spy(vm.get(), &CommandViewModel::changed);
        vm->toggleFavorite();
        QCOMPARE(spy.count(), 1);
        QVERIFY(vm->isFavorite());
        QCOMPARE(vm->favorites(), QStringList{"df -h"});
        // Not written until the next save.
        QCOMPARE(historyFile(), QByteArray("<missing>"));
        waitForTask(vm->saveHistory());
        QCOMPARE(spy.count(), 2);
        QCOMPARE(historyFile(), QByteArray(R"({"history":[],"favorites":["df -h"]})"));
        vm->toggleFavorite();
        QVERIFY(!vm->isFavorite());
    }

    void runBeforeLoadKeepsStoredHistory()
    {
        QDir().mkpath(m_home.path() + "/.tabulo_history");
        QFile file(FileUtils::getHistoryFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"history":["old"],"favorites":["fav"]})");
        file.close();

        auto vm = make(false);
        vm->setCommandText("new");
        vm->toggleFavorite();
        // The save inside the run waits for the stored history, loading it first.
        waitForTask(vm->executeCommand());
        QVERIFY(vm->historyLoaded());
        QCOMPARE(vm->history(), (QStringList{"new", "old"}));
        QCOMPARE(vm->favorites(), (QStringList{"fav", "new"}));
        QCOMPARE(historyFile(), QByteArray(R"({"history":["new","old"],"favorites":["fav","new"]})"));
    }

    void modeAndServer()
    {
        auto vm = make();
        QSignalSpy spy(vm.get(), &CommandViewModel::changed);
        vm->toggleExecuteMode();
        QVERIFY(!vm->isLocal());
        auto record = std::make_shared<SSHConfig>("web", "h", "u", "p", 22);
        vm->selectServer(QVariant::fromValue<SSHConfigPtr>(record));
        QCOMPARE(vm->selectedConfigName(), QStringLiteral("web"));
        QCOMPARE(vm->selectedConfig(), SSHConfigPtr(record));
        QVERIFY(!vm->isLocal());
        QCOMPARE(spy.count(), 2);
    }

    void qmlSeesTheApplicationInstanceWithItsHistory()
    {
        QDir().mkpath(m_home.path() + "/.tabulo_history");
        QFile file(FileUtils::getHistoryFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"history":["stored"],"favorites":[]})");
        file.close();

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport Tabulo\nQtObject { property var vm: CommandViewModel }",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *vm = object->property("vm").value<CommandViewModel *>();
        QCOMPARE(vm, CommandViewModel::instance());
        QTRY_VERIFY(vm->historyLoaded());
        QCOMPARE(vm->history(), QStringList{"stored"});
        QCOMPARE(vm->intervalText(), QStringLiteral("5"));
        QVERIFY(vm->isLocal());
    }

    void watchInterval_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("plain") << "5" << qint64(5);
        QTest::newRow("blanks around") << " 7 " << qint64(7);
        QTest::newRow("hex") << "0x10" << qint64(16);
        QTest::newRow("plus") << "+3" << qint64(3);
        QTest::newRow("zero") << "0" << qint64(-1);
        QTest::newRow("negative") << "-3" << qint64(-1);
        QTest::newRow("letters") << "abc" << qint64(-1);
        QTest::newRow("fraction") << "2.5" << qint64(-1);
        QTest::newRow("unit") << "5s" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("bare 0x") << "0x" << qint64(-1);
        QTest::newRow("too large for the timer") << "2147484" << qint64(-1);
        QTest::newRow("largest") << "2147483" << qint64(2147483);
        QTest::newRow("beyond 64 bits") << "9223372036854775808" << qint64(-1);
    }
    void watchInterval()
    {
        QFETCH(QString, text);
        QFETCH(qint64, seconds);
        CommandViewModel vm(nullptr);
        QCOMPARE(vm.parseWatchInterval(text), seconds);
    }
};

int main(int argc, char **argv)
{
    // Before any thread starts: the full-disk test mounts a file system of its own.
    enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    TestCommandViewModel test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_command_view_model.moc"
