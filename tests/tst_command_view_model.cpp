#include "app/models/command_list_model.h"
#include "app/models/log_lines_model.h"
#include "app/models/result_proxy_model.h"
#include "app/models/result_table_model.h"
#include "app/models/row_grouping_model.h"
#include "app/models/server_health_model.h"
#include "app/models/server_store.h"
#include "app/models/sort_filter_proxy_model.h"
#include "app/viewmodels/command_view_model.h"
#include "app/viewmodels/current_run.h"
#include "app/viewmodels/notice_queue.h"
#include "app/viewmodels/watch_controller.h"
#include "notice_test_support.h"
#include "parser_test_support.h"
#include "services/file_utils.h"
#include "services/storage_thread.h"
#include "storage_test_support.h"

#include <QAbstractItemModelTester>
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

namespace {
// A local run that exited with `exitCode`, having printed `output`.
LocalRunResult exited(QString output, int exitCode = 0, QString errorText = {})
{
    LocalRunResult result;
    result.end = LocalRunResult::End::Finished;
    result.exitCode = exitCode;
    result.standardOutput = output.toUtf8();
    result.errorText = std::move(errorText);
    result.duration = std::chrono::milliseconds(1234);
    return result;
}
} // namespace

// Lets a test decide when a fake run finishes.
class Gate : public QObject
{
    Q_OBJECT
signals:
    void released(QString command, QString output);
};

// Records the names of a view model's signals in the order they arrive.
class SignalLog : public QObject
{
    Q_OBJECT

public:
    // The view model's signals, and those of the run on screen and the watch it announces
    // with them; of the server store, the selection's.
    explicit SignalLog(CommandViewModel *vm)
    {
        const QMetaMethod record = metaObject()->method(metaObject()->indexOfSlot("record()"));
        for (QObject *source : std::initializer_list<QObject *>{vm, vm->current(), vm->watch()}) {
            const QMetaObject *meta = source->metaObject();
            for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
                if (meta->method(i).methodType() == QMetaMethod::Signal)
                    connect(source, meta->method(i), this, record);
            }
        }
        connect(vm->servers(), &ServerStore::selectionChanged, this, [this] { names << "selectionChanged"; });
    }
    QStringList names;

public slots:
    void record()
    {
        names << QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name());
    }
};

// "first-last" for each range a model announced, in order.
class RowLog : public QObject
{
    Q_OBJECT

public:
    explicit RowLog(QAbstractItemModel *model)
    {
        const auto range = [](const QModelIndex &, int first, int last) {
            return QString::number(first) + "-" + QString::number(last);
        };
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this, range](const QModelIndex &p, int f, int l) { inserted << range(p, f, l); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this, range](const QModelIndex &p, int f, int l) { removed << range(p, f, l); });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                    changed << QString::number(topLeft.row()) + "-" + QString::number(bottomRight.row());
                    changedRoles << roles;
                });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { ++resets; });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { ++resets; });
        connect(model, &QAbstractItemModel::rowsMoved, this, [this] { ++resets; });
    }
    void clear()
    {
        inserted.clear();
        removed.clear();
        changed.clear();
        changedRoles.clear();
        resets = 0;
    }
    QStringList inserted;
    QStringList removed;
    QStringList changed;
    QList<QList<int>> changedRoles;
    int resets = 0;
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
        vm->setLocalRun([this](QString exe, QStringList args, RunOptions) -> QCoro::Task<LocalRunResult> {
            m_localCalls << (QStringList{exe} + args);
            co_return exited(QStringLiteral("A B\n1 2\n"));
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
    void init()
    {
        // A save that an earlier test started (a star's) lands first, then each test starts
        // from no history file at all.
        QVERIFY(StorageThread::pool().waitForDone(10000));
        QDir(m_home.path() + "/.tabulo_history").removeRecursively();
    }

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
        QVERIFY(vm->current()->terminalOutput().isEmpty());
        QVERIFY(m_logged.isEmpty());
        QVERIFY(!vm->isFavorite());
    }

    void successfulLocalRun()
    {
        auto vm = make();
        vm->setCommandText("  who  -a  ");
        QSignalSpy spy(vm.get(), &CommandViewModel::changed);
        waitForTask(vm->executeCommand());
        QCOMPARE(spy.count(), 3); // its start, its result, its end
        // Split at single spaces: the double blank gives an empty argument.
        QCOMPARE(m_localCalls, (QList<QStringList>{{"who", "", "-a"}}));
        QCOMPARE(vm->current()->terminalOutput(),
                 QStringLiteral(">> Local: who  -a\n>> Original Output\nA B\n1 2\n\n>> Done."));
        QCOMPARE(vm->current()->rowCount(), 1);
        QCOMPARE(vm->current()->tableModel()->rowCount(), 1);
        QCOMPARE(vm->history(), QStringList{"who  -a"});
        QCOMPARE(historyFile(), QByteArray(R"({"history":["who  -a"],"favorites":[]})"));
        QCOMPARE(m_logged, QStringList{"who  -a"});
        QVERIFY(!vm->current()->isRunning());
        QVERIFY(!vm->current()->hasRunningCommand());
        QCOMPARE(vm->current()->terminalLines()->rowCount(), 6);
    }

    // Only the window's own lines are error lines: output that looks like one is output.
    void outputThatLooksLikeAnErrorLineIsOutput()
    {
        auto vm = make();
        vm->setLocalRun([](QString, QStringList, RunOptions) -> QCoro::Task<LocalRunResult> {
            co_return exited("✗ Error: printed\n✗ Stopped after 1 s\n", 3);
        });
        vm->setCommandText("tool");
        waitForTask(vm->executeCommand());
        const auto *lines = vm->current()->terminalLines();
        QStringList errorLines;
        for (int r = 0; r < lines->rowCount(); ++r) {
            if (lines->index(r).data(LogLinesModel::IsErrorRole).toBool())
                errorLines << lines->index(r).data().toString();
        }
        QCOMPARE(errorLines, QStringList{"✗ Error: exit 3"});
        QVERIFY(vm->current()->terminalOutput().contains("\n✗ Error: printed\n"));
    }

    // A failed run is said in the log and the activity log, never recorded in the history,
    // and hides nothing the command printed.
    void failedRuns_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<QString>("logEntry");
        QTest::addColumn<int>("rows");
        QTest::newRow("process error")
            << true << "grep -x"
            << ">> Local: grep -x\n✗ Error: ProcessException: grep: bad\n\n  Command: grep -x"
            << "Error: ProcessException: grep: bad\n\n  Command: grep -x" << 0;
        QTest::newRow("no server selected") << false << "uptime"
                                            << ">> SSH: uptime\n✗ Error: SSH not configed."
                                            << "Error: SSH not configed." << 0;
        QTest::newRow("parse failure keeps the output")
            << true << "ps aux"
            << ">> Local: ps aux\n✗ Error: IndexRangeError: line 2 has 1 fields, fewer than the 3 that come "
               "before the last column\n>> Original Output\nUSER PID TTY COMMAND\n   \n"
            << "Error: IndexRangeError: line 2 has 1 fields, fewer than the 3 that come before the last "
               "column"
            << 0;
        QTest::newRow("non-zero exit keeps the output and its rows")
            << true << "ls -l /etc/hosts /nope"
            << ">> Local: ls -l /etc/hosts /nope\n✗ Error: ProcessException: ls: cannot access '/nope'\n"
               "  Command: ls -l /etc/hosts /nope\n>> Original Output\n"
               "-rw-r--r-- 1 root root 174 Dec  1 10:00 /etc/hosts\n"
            << "Error: ProcessException: ls: cannot access '/nope'\n  Command: ls -l /etc/hosts /nope" << 1;
        QTest::newRow("a program that is not there is named")
            << true << "tabulo-no-such-command -x"
            << ">> Local: tabulo-no-such-command -x\n✗ tabulo-no-such-command: command not found"
            << "Error: tabulo-no-such-command: command not found" << 0;
        const QString hint = "\nℹ It ran without a shell, so the program got | > < ; && $( ` and quotes as "
                             "plain text; sh -c '…' runs a shell.";
        QTest::newRow("shell syntax gets a hint")
            << true << "grep x | wc"
            << ">> Local: grep x | wc\n✗ Error: ProcessException: grep: bad\n\n  Command: grep x | wc" + hint
            << "Error: ProcessException: grep: bad\n\n  Command: grep x | wc" << 0;
    }
    void failedRuns()
    {
        QFETCH(bool, local);
        QFETCH(QString, command);
        QFETCH(QString, terminal);
        QFETCH(QString, logEntry);
        QFETCH(int, rows);
        auto vm = make();
        vm->setLocalRun([](QString exe, QStringList args, RunOptions) -> QCoro::Task<LocalRunResult> {
            if (exe == "grep")
                co_return exited({}, 2, ProcessError(exe, args, "grep: bad\n").text());
            if (exe == "ls")
                co_return exited("-rw-r--r-- 1 root root 174 Dec  1 10:00 /etc/hosts\n", 2,
                                 ProcessError(exe, args, "ls: cannot access '/nope'").text());
            if (exe == "tabulo-no-such-command")
                co_return co_await CommandRunner().run(exe, args, RunOptions());
            co_return exited(QStringLiteral("USER PID TTY COMMAND\n   \n"));
        });
        if (!local)
            vm->toggleExecuteMode();
        vm->setCommandText(command);
        waitForTask(vm->executeCommand());
        QCOMPARE(vm->current()->terminalOutput(), terminal);
        QCOMPARE(m_logged, QStringList{logEntry});
        QCOMPARE(vm->current()->rowCount(), rows);
        QVERIFY(vm->history().isEmpty());
        QVERIFY(!vm->current()->isRunning());
        // The first line of the error, and for a line written for a shell the hint as well.
        const qsizetype hintAt = terminal.indexOf("\nℹ ");
        QCOMPARE(vm->current()->lastRunError(),
                 logEntry.mid(7).section('\n', 0, 0) + (hintAt >= 0 ? terminal.mid(hintAt) : QString()));
        // The error line is told apart from the output around it.
        const auto *lines = vm->current()->terminalLines();
        QCOMPARE(lines->index(1).data(LogLinesModel::IsErrorRole).toBool(), true);
        QCOMPARE(lines->index(0).data(LogLinesModel::IsErrorRole).toBool(), false);
        if (lines->rowCount() > 2)
            QCOMPARE(lines->index(2).data(LogLinesModel::IsErrorRole).toBool(), false);
    }

    // A section the table leaves out is named in the status line: the grid is not the whole answer.
    void statusNamesWhatTheTableLeavesOut()
    {
        auto vm = make();
        vm->setLocalRun([](QString, QStringList, RunOptions) -> QCoro::Task<LocalRunResult> {
            co_return exited(QStringLiteral("Linux 6.1.0 (host)  12/17/26\n\navg-cpu:  %user   %nice\n"
                                            "          16.06   22.19\n\nDevice             tps    kB_read/s\n"
                                            "vda             425.43      6612.90\n"));
        });
        vm->setCommandText("iostat");
        waitForTask(vm->executeCommand());
        QCOMPARE(vm->current()->rowCount(), 1);
        QVERIFY2(vm->current()->lastRunStatus().startsWith("1 row · exit 0 · ") &&
                     vm->current()->lastRunStatus().endsWith(" · Local · also in the log: avg-cpu (1 row)"),
                 qPrintable(vm->current()->lastRunStatus()));
    }

    // A server's shell runs the whole line: the rows come from the last stage's output, read
    // by that stage's parser, not by the first word's.
    void remotePipelineIsReadAsItsLastStage()
    {
        auto vm = make();
        vm->setRemoteRun([](SSHConfig, QString, RunOptions) -> QCoro::Task<SSHRunResult> {
            SSHRunResult result;
            result.end = SSHRunResult::End::Completed;
            result.standardOutput =
                QStringLiteral("root 1 0.0 0.1 1000 200 ? Ss 10:00 0:01 /sbin/init\n"
                               "root 640 0.0 0.2 1500 300 ? Ss 10:00 0:00 sshd: /usr/sbin/sshd -D\n");
            // A warning on standard error shows in the log and makes no row.
            result.standardError = QStringLiteral("Could not chdir to home directory /home/u\n");
            result.text = "STDERR:\n" + result.standardError + "\n\nSTDOUT:\n" + result.standardOutput;
            co_return result;
        });
        vm->setSSHConfig(std::make_shared<SSHConfig>("web", "h", "u", "p", 22));
        vm->toggleExecuteMode();
        vm->setCommandText("ps aux | grep ssh");
        waitForTask(vm->executeCommand());
        QVERIFY2(vm->current()->lastRunError().isEmpty(), qPrintable(vm->current()->terminalOutput()));
        QCOMPARE(vm->current()->rowCount(), 2);
        QCOMPARE(vm->current()->tableData().keys().front(), std::string("1")); // grep's lines have no titles
        QVERIFY(vm->current()->terminalOutput().contains("Could not chdir to home directory /home/u"));
        QCOMPARE(vm->history(), QStringList{"ps aux | grep ssh"});
    }

    // A server that refuses is a failed run like a local error, not an output to parse.
    void sshFailureIsAFailedRun()
    {
        auto vm = make();
        vm->setRemoteRun([](SSHConfig config, QString, RunOptions) -> QCoro::Task<SSHRunResult> {
            SSHRunResult result;
            result.end = SSHRunResult::End::Failed;
            result.error = config.host + QStringLiteral(" refused");
            result.text = QStringLiteral("✗ SSH Error: ") + result.error;
            co_return result;
        });
        vm->setSSHConfig(std::make_shared<SSHConfig>("box", "127.0.0.1", "me", "secret", 1));
        vm->toggleExecuteMode();
        vm->setCommandText("uptime");
        waitForTask(vm->executeCommand());
        QCOMPARE(vm->current()->terminalOutput(),
                 QStringLiteral(">> SSH: uptime\n✗ Error: SSH Error: 127.0.0.1 refused"));
        QVERIFY(vm->history().isEmpty());
        QCOMPARE(m_logged, QStringList{"Error: SSH Error: 127.0.0.1 refused"});
        QCOMPARE(vm->current()->rowCount(), 0);
        QVERIFY(vm->current()->lastRunStatus().endsWith(" · failed · 0.0 s · box"));
        QVERIFY(!vm->current()->terminalOutput().contains("secret"));
    }

    // A remote shell that cannot find the program reads as a local run does, the shell's
    // own words kept below.
    void sshCommandNotFound()
    {
        auto vm = make();
        vm->setRemoteRun([](SSHConfig, QString, RunOptions) -> QCoro::Task<SSHRunResult> {
            SSHRunResult result;
            result.end = SSHRunResult::End::Completed;
            result.exitStatus = 127;
            result.standardError = QStringLiteral("sh: 1: docker: not found\n");
            result.text = QStringLiteral("STDERR:\nsh: 1: docker: not found\n\n\nSTDOUT:\n");
            co_return result;
        });
        vm->setSSHConfig(std::make_shared<SSHConfig>("box", "127.0.0.1", "me", "secret", 1));
        vm->toggleExecuteMode();
        vm->setCommandText("docker ps");
        waitForTask(vm->executeCommand());
        QCOMPARE(vm->current()->terminalOutput(),
                 QStringLiteral(">> SSH: docker ps\n✗ docker: command not found\n>> "
                                "Original Output\nSTDERR:\nsh: 1: docker: not "
                                "found\n\n\nSTDOUT:\n"));
        QCOMPARE(m_logged, QStringList{"Error: docker: command not found"});
        QCOMPARE(vm->current()->lastRunError(), QStringLiteral("docker: command not found"));
        QVERIFY(vm->history().isEmpty());
        QCOMPARE(vm->current()->rowCount(), 0);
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
        QVERIFY2(vm->current()->terminalOutput().startsWith(
                     ">> Local: who\n>> Original Output\nA B\n1 2\n\n>> Done.\n✗ Error: "),
                 qPrintable(vm->current()->terminalOutput()));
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
        QCOMPARE(notices[0][0].value<NoticeQueue::Severity>(), NoticeQueue::Severity::Failure);
        const QString notice = notices[0][1].toString();
        QVERIFY2(notice.startsWith("History not saved: ") && notice.contains("No space left on device"),
                 qPrintable(notice));
        QVERIFY(vm->current()->terminalOutput().contains("\n>> Done.\n✗ Error: "));
        QCOMPARE(historyFile(), old);
    }

    // The stored file is looked at once, off the event loop: what cannot be used is said
    // once, when it is set aside; what is not a file at all is said at start and left alone.
    void storedFileProblemsAreToldOnce_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<QStringList>("atStart");
        QTest::addColumn<QStringList>("afterRuns");
        // Notices as "<severity>: <text>".
        QTest::newRow("malformed") << false << QStringList{}
                                   << QStringList{
                                          "Warning: History file was unreadable; kept as history.json.bad"};
        const QString notSaved = "Failure: History not saved: " + FileUtils::getHistoryFilePath() +
                                 " is not a regular file (a FIFO)";
        // Every failed save is a failure of its own.
        QTest::newRow("a FIFO") << true << QStringList{"Failure: history.json is not a regular file"}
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
            told << severityAndText(arguments);
        QCOMPARE(told, atStart);
        notices.clear();
        vm->setCommandText("who");
        waitForTask(vm->executeCommand());
        waitForTask(vm->executeCommand());
        told.clear();
        for (const auto &arguments : std::as_const(notices))
            told << severityAndText(arguments);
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

    // Enter during a run starts nothing; a watch started anew replaces the run in progress,
    // and the replaced run's late result lands nowhere.
    void oneRunAtATimeAndNoStaleResults()
    {
        auto vm = make();
        Gate gate;
        QList<std::shared_ptr<RunHandle>> handles;
        vm->setLocalRun([&](QString exe, QStringList, RunOptions options) -> QCoro::Task<LocalRunResult> {
            m_localCalls << QStringList{exe};
            handles << options.handle;
            for (;;) {
                const auto [command, output] = co_await qCoro(&gate, &Gate::released);
                if (command == exe)
                    co_return exited(output);
            }
        });
        vm->setCommandText("first");
        auto first = vm->executeCommand();
        vm->setCommandText("second");
        waitForTask(vm->executeCommand());
        QCOMPARE(m_localCalls, QList<QStringList>{{"first"}});
        QCOMPARE(vm->current()->runningCommand(), QStringLiteral("first"));

        vm->startWatch(std::chrono::seconds(60));
        QCOMPARE(m_localCalls, (QList<QStringList>{{"first"}, {"second"}}));
        QVERIFY(handles[0]->stopRequested());
        QVERIFY(!handles[1]->stopRequested());
        emit gate.released("second", "S\ns1\n");
        QTRY_VERIFY(!vm->current()->isRunning());
        const QString secondText = QStringLiteral(">> Local: second\n>> Original Output\nS\ns1\n\n>> Done.");
        QCOMPARE(vm->current()->terminalOutput(), secondText);

        emit gate.released("first", "F\nf1\nf2\n");
        waitForTask(std::move(first));
        QCOMPARE(vm->current()->terminalOutput(), secondText);
        QCOMPARE(vm->current()->terminalLines()->text(), secondText);
        QCOMPARE(vm->current()->rowCount(), 1);
        QVERIFY(!vm->current()->isRunning());
        QCOMPARE(vm->history(), QStringList{"second"});
        vm->stop();
    }

    // Stop ends the watch and the run, which keeps what it printed: the log shows it as it
    // arrived and again at the end above the stopped line, and the rows come from it.
    void stopKeepsWhatArrived()
    {
        auto vm = make();
        std::shared_ptr<RunHandle> handle;
        vm->setLocalRun([&](QString, QStringList, RunOptions options) -> QCoro::Task<LocalRunResult> {
            handle = options.handle;
            options.onBytes(OutputChannel::Standard, SharedBytes("A B\n"));
            options.onBytes(OutputChannel::Error, SharedBytes("not shown while running\n"));
            Gate stopped;
            // Like the real runner, the process ends after the stop, on a later turn of the loop.
            handle->setStopAction([&stopped] {
                QMetaObject::invokeMethod(
                    &stopped, [&stopped] { emit stopped.released({}, {}); }, Qt::QueuedConnection);
            });
            co_await qCoro(&stopped, &Gate::released);
            handle->clearStopAction();
            options.onBytes(OutputChannel::Standard, SharedBytes("1 2\n"));
            LocalRunResult result;
            result.end = LocalRunResult::End::Stopped;
            result.standardOutput = "A B\n1 2\n";
            result.duration = std::chrono::milliseconds(1500);
            co_return result;
        });
        vm->setCommandText("mytool 1");
        vm->startWatch(std::chrono::seconds(60));
        QTRY_COMPARE(vm->current()->terminalLines()->text(),
                     QStringLiteral(">> Local: mytool 1\n>> Original Output\nA B\n"));
        QCOMPARE(vm->current()->terminalOutput(), vm->current()->terminalLines()->text());

        QSignalSpy finished(vm.get(), &CommandViewModel::runFinished);
        vm->stop();
        QVERIFY(!vm->watch()->isWatching());
        QVERIFY(handle->stopRequested());
        QTRY_COMPARE(finished.count(), 1);
        const QString text = ">> Local: mytool 1\n>> Original Output\nA B\n1 2\n\n✗ Stopped after 1.5 s";
        QCOMPARE(vm->current()->terminalOutput(), text);
        QCOMPARE(vm->current()->terminalLines()->text(), text);
        const auto *lines = vm->current()->terminalLines();
        QVERIFY(lines->index(lines->rowCount() - 1).data(LogLinesModel::IsErrorRole).toBool());
        QCOMPARE(vm->current()->rowCount(), 1);
        QCOMPARE(m_logged, QStringList{"Stopped: mytool 1"});
        QVERIFY(vm->history().isEmpty());
        QCOMPARE(vm->current()->lastRunStatus(), QStringLiteral("1 row · stopped · 1.5 s · Local"));
        QVERIFY(vm->current()->lastRunError().isEmpty());
        QVERIFY(!vm->current()->isRunning());
    }

    // A tick that comes while a run writes its end is said after the run's last lines, and the
    // log's lines stay the same text as the log: here the activity entry fails, the error line
    // joins the log, and recording the error waits while ticks come.
    void tickSkippedWhileARunEnds()
    {
        auto vm = make();
        Gate written;
        int writes = 0;
        vm->setLogWrite([&](QString text) -> QCoro::Task<> {
            m_logged << text;
            if (++writes == 1)
                throw std::runtime_error("No space left on device");
            if (writes == 2)
                co_await qCoro(&written, &Gate::released);
        });
        vm->setCommandText("mytool");
        // Ticks come once the first run is recording its error (a slow machine could tick
        // before, while the history is saved, and the note would rightly come first).
        vm->startWatch(std::chrono::milliseconds(60000));
        QTRY_COMPARE(m_logged.size(), 2); // the first run is recording its error
        vm->watch()->timer()->start(20);
        int ticks = 0;
        connect(vm->watch()->timer(), &QTimer::timeout, this, [&ticks] { ++ticks; });
        QTRY_VERIFY(ticks >= 2);
        // No further tick starts another run before the check.
        vm->watch()->timer()->start(60000);
        emit written.released({}, {});
        QTRY_VERIFY(!vm->current()->isRunning());
        QCOMPARE(vm->current()->terminalLines()->text(), vm->current()->terminalOutput());
        QVERIFY2(vm->current()->terminalOutput().endsWith(
                     "\n>> Done.\n✗ Error: No space left on device\n⏱ Watch tick "
                     "skipped: the previous run is still in progress."),
                 qPrintable(vm->current()->terminalOutput()));
        vm->stop();
        QTRY_VERIFY(!vm->current()->isRunning());
    }

    // Stopping a watch tick midway keeps the last complete table, untouched, so the view the
    // user made on it (sort, filters, columns) stays; only the log tells of the stopped tick.
    void stoppedTickKeepsTheLastTable()
    {
        auto vm = make();
        int calls = 0;
        vm->setLocalRun([&](QString, QStringList, RunOptions options) -> QCoro::Task<LocalRunResult> {
            if (++calls == 1)
                co_return exited("PID CMD\n1 init\n2 sshd\n3 cron\n");
            if (options.onBytes) // a tick's output is not shown as it comes
                options.onBytes(OutputChannel::Standard, SharedBytes("PID CMD\n1 in"));
            Gate stopped;
            options.handle->setStopAction([&stopped] {
                QMetaObject::invokeMethod(
                    &stopped, [&stopped] { emit stopped.released({}, {}); }, Qt::QueuedConnection);
            });
            co_await qCoro(&stopped, &Gate::released);
            options.handle->clearStopAction();
            LocalRunResult result;
            result.end = LocalRunResult::End::Stopped;
            result.standardOutput = "PID CMD\n1 in";
            co_return result;
        });
        vm->setCommandText("mytool");
        // Long enough between ticks that none is skipped (with its note in the log) before the
        // log is looked at.
        vm->startWatch(std::chrono::milliseconds(400));
        QTRY_COMPARE(calls, 2);
        QCOMPARE(vm->current()->rowCount(), 3);
        // While the tick runs, the last tick's log stays, as its table does.
        QCOMPARE(vm->current()->terminalOutput(),
                 ">> Local: mytool\n>> Original Output\nPID CMD\n1 init\n2 sshd\n3 cron\n\n>> Done.");
        RowLog rows(vm->current()->tableModel());
        QSignalSpy finished(vm.get(), &CommandViewModel::runFinished);
        vm->stop();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(vm->current()->rowCount(), 3);
        QCOMPARE(vm->current()->tableModel()->index(2, 1).data().toString(), QStringLiteral("cron"));
        QCOMPARE(rows.resets, 0);
        QVERIFY(rows.removed.isEmpty() && rows.changed.isEmpty());
        QVERIFY2(vm->current()->terminalOutput().contains("✗ Stopped after"),
                 qPrintable(vm->current()->terminalOutput()));
        QVERIFY2(vm->current()->lastRunStatus().startsWith("3 rows · stopped · "),
                 qPrintable(vm->current()->lastRunStatus()));
        QVERIFY(!vm->current()->isRunning());
    }

    // The real runner: a stop ends the process, and the run ends as stopped.
    void stopEndsARealProcess()
    {
        CommandViewModel vm(nullptr);
        vm.setLogWrite([this](QString text) -> QCoro::Task<> {
            m_logged << text;
            co_return;
        });
        m_logged.clear();
        waitForTask(vm.init());
        vm.setCommandText("sleep 300");
        auto run = vm.executeCommand();
        QVERIFY(vm.current()->isRunning());
        vm.stop();
        waitForTask(std::move(run));
        QVERIFY2(vm.current()->terminalOutput().startsWith(">> Local: sleep 300\n✗ Stopped after "),
                 qPrintable(vm.current()->terminalOutput()));
        QCOMPARE(m_logged, QStringList{"Stopped: sleep 300"});
        QVERIFY(!vm.current()->isRunning());
    }

    // A run that has streamed its output and waits for more is always stopped.
    void stopEndsAStreamingProcess()
    {
        CommandViewModel vm(nullptr);
        vm.setLogWrite([](QString) -> QCoro::Task<> { co_return; });
        waitForTask(vm.init());
        vm.setCommandText("tail -n 400 -f /usr/share/common-licenses/GPL-3");
        for (int i = 0; i < 5; ++i) {
            vm.run();
            QVERIFY(vm.current()->isRunning());
            QTRY_VERIFY(vm.current()->terminalLines()->rowCount() > 400);
            vm.stop();
            QTRY_VERIFY_WITH_TIMEOUT(!vm.current()->isRunning(), 10000);
            QVERIFY2(vm.current()->terminalOutput().contains("✗ Stopped after"),
                     qPrintable(vm.current()->terminalOutput().right(200)));
        }
    }

    // A tick while the previous run still goes on is skipped, and said once.
    void watchTickSkippedWhileRunning()
    {
        auto vm = make();
        Gate gate;
        vm->setLocalRun([&](QString exe, QStringList, RunOptions) -> QCoro::Task<LocalRunResult> {
            m_localCalls << QStringList{exe};
            co_await qCoro(&gate, &Gate::released);
            co_return exited("A B\n1 2\n");
        });
        vm->setCommandText("slow");
        vm->startWatch(std::chrono::milliseconds(20));
        int ticks = 0;
        connect(vm->watch()->timer(), &QTimer::timeout, this, [&ticks] { ++ticks; });
        QTRY_VERIFY(ticks >= 3);
        QCOMPARE(m_localCalls.size(), 1);
        const QString note = "⏱ Watch tick skipped: the previous run is still in progress.";
        QCOMPARE(vm->current()->terminalOutput().count(note), 1);
        QCOMPARE(vm->current()->terminalLines()->text(), vm->current()->terminalOutput());

        // No tick starts the next run before the end is read (a slow machine may take longer
        // than a tick to end it); then ticks come again.
        vm->watch()->timer()->start(60000);
        emit gate.released({}, {});
        QTRY_VERIFY2(vm->current()->terminalOutput().contains(">> Done."),
                     qPrintable(vm->current()->terminalOutput()));
        QCOMPARE(vm->current()->terminalOutput(),
                 ">> Local: slow\n>> Original Output\nA B\n1 2\n\n>> Done.\n" + note);
        vm->watch()->timer()->start(20);
        QTRY_COMPARE(m_localCalls.size(), 2);
        vm->stop();
        emit gate.released({}, {});
        QTRY_VERIFY(!vm->current()->isRunning());
    }

    void watchRunsAtOnceAndOnEveryTick()
    {
        auto vm = make();
        vm->setLocalRun([this](QString exe, QStringList args, RunOptions) -> QCoro::Task<LocalRunResult> {
            m_localCalls << (QStringList{exe} + args);
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            co_return exited(QString());
        });
        vm->setCommandText("date");
        QSignalSpy spy(vm.get(), &CommandViewModel::changed);
        QSignalSpy finished(vm.get(), &CommandViewModel::runFinished);
        vm->startWatch(std::chrono::milliseconds(100));
        // The run's start, and the watch's own.
        QCOMPARE(spy.count(), 2);
        QVERIFY(vm->watch()->isWatching());
        QVERIFY(vm->watch()->timer() && vm->watch()->timer()->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(m_localCalls.size() >= 3, 5000);
        vm->stopWatch();
        QVERIFY(!vm->watch()->isWatching());
        QVERIFY(!vm->watch()->timer());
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
        // Written at once, without waiting for a run.
        QTRY_COMPARE(historyFile(), QByteArray(R"({"history":[],"favorites":["df -h"]})"));
        QTRY_COMPARE(spy.count(), 2);
        vm->toggleFavorite();
        QVERIFY(!vm->isFavorite());
        QTRY_COMPARE(historyFile(), QByteArray(R"({"history":[],"favorites":[]})"));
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

    // Choosing a server on the settings screen is choosing to run there: SSH mode, at once.
    void choosingAServerSwitchesToSsh()
    {
        auto vm = make();
        QVERIFY(vm->isLocal());
        SignalLog log(vm.get());
        auto record = std::make_shared<SSHConfig>("web", "h", "u", "p", 22);
        vm->servers()->choose({record});
        QCOMPARE(vm->servers()->selectedConfigName(), QStringLiteral("web"));
        QCOMPARE(vm->servers()->selection().value(0), SSHConfigPtr(record));
        QVERIFY(!vm->isLocal());
        QCOMPARE(log.names, (QStringList{"executeModeChanged", "changed", "selectionChanged"}));
        // Already in SSH mode, another choice changes only the server.
        log.names.clear();
        vm->servers()->choose({record, record});
        QVERIFY(!vm->isLocal());
        QCOMPARE(log.names, (QStringList{"changed", "selectionChanged"}));
        // Back to local by the switch; an empty choice does not leave it.
        vm->toggleExecuteMode();
        vm->servers()->choose({});
        QVERIFY(vm->isLocal());
    }

    // Three servers: two answer with different columns, one fails. One grid with a Server
    // column and the union of the columns, the log per server in the servers' order, the
    // failure named, the history once and one activity entry naming the servers.
    void groupRun()
    {
        auto vm = make();
        QList<QStringList> calls;
        vm->setRemoteRun(
            [&calls](SSHConfig config, QString line, RunOptions options) -> QCoro::Task<SSHRunResult> {
                calls << QStringList{config.name, config.password, line};
                SSHRunResult result;
                if (config.name == QLatin1String("dead")) {
                    result = SSHRunResult::failedWith(
                        Outcome::TimedOut, QStringLiteral("Connecting and logging in took longer than 15 s"));
                    co_return result;
                }
                // The later server answers first: the log and the rows still keep the servers' order.
                co_await QCoro::sleepFor(
                    std::chrono::milliseconds(config.name == QLatin1String("web1") ? 50 : 0));
                options.onConnected();
                result.trustedNewKey = config.host + QStringLiteral(":22 (ssh-ed25519 SHA256:k)");
                result.end = SSHRunResult::End::Completed;
                result.standardOutput = config.name == QLatin1String("web1") ? QStringLiteral("A B\n1 2\n")
                                                                             : QStringLiteral("A C\n3 4\n");
                result.text = result.standardOutput;
                co_return result;
            });
        const auto web1 = std::make_shared<SSHConfig>("web1", "10.0.0.1", "u", "p1", 22);
        const auto dead = std::make_shared<SSHConfig>("dead", "127.0.0.9", "u", "p2", 22);
        const auto web2 = std::make_shared<SSHConfig>("web2", "10.0.0.2", "u", "p3", 22);
        QSignalSpy selection(vm->servers(), &ServerStore::selectionChanged);
        vm->servers()->choose({web1, dead, web2});
        QCOMPARE(selection.count(), 1);
        QCOMPARE(vm->servers()->selectedConfigName(), QStringLiteral("3 servers"));
        QCOMPARE(vm->servers()->selectedServerNames(), (QStringList{"web1", "dead", "web2"}));
        QVERIFY(!vm->isLocal());
        vm->setCommandText("ps");
        // The grid fills as servers answer: web2's row is there before web1 has answered; the
        // failed one joins as a row of its own at the end.
        QList<int> shownRows;
        connect(vm->current(), &CurrentRun::resultChanged, this,
                [&] { shownRows << vm->current()->tableModel()->rowTotal(); });
        waitForTask(vm->executeCommand());
        QCOMPARE(shownRows, (QList<int>{0, 1, 2, 3}));

        QCOMPARE(calls.size(), 3);
        QCOMPARE(vm->current()->terminalOutput(),
                 QStringLiteral(">> SSH: 3 servers: ps\n"
                                ">> SSH: web1: ps\n>> Original Output\nA B\n1 2\n\n"
                                ">> SSH: web2: ps\n>> Original Output\nA C\n3 4\n\n"
                                "ℹ Trusted new host key for 10.0.0.1:22 (ssh-ed25519 SHA256:k)\n"
                                "ℹ Trusted new host key for 10.0.0.2:22 (ssh-ed25519 SHA256:k)\n"
                                "✗ dead: Connecting and logging in took longer than 15 s\n"
                                ">> Done."));
        QCOMPARE(vm->current()->terminalLines()->text(), vm->current()->terminalOutput());
        // The failed server's line shows as an error, the outputs do not.
        QStringList errorLines;
        for (int r = 0; r < vm->current()->terminalLines()->rowCount(); ++r) {
            const QModelIndex i = vm->current()->terminalLines()->index(r);
            if (i.data(LogLinesModel::IsErrorRole).toBool())
                errorLines << i.data().toString();
        }
        QCOMPARE(errorLines, QStringList{"✗ dead: Connecting and logging in took longer than 15 s"});
        QCOMPARE(describe(vm->current()->tableData()),
                 (QStringList{"Server=‹web1› A=‹1› B=‹2› C=‹›", "Server=‹web2› A=‹3› B=‹› C=‹4›",
                              "Server=‹dead› A=‹✗ timed out› B=‹› C=‹›"}));
        QVERIFY2(vm->current()->lastRunStatus().startsWith(
                     "2 rows · 2 of 3 servers answered · 1 failed: dead (timed out) · "),
                 qPrintable(vm->current()->lastRunStatus()));
        QCOMPARE(vm->current()->lastRunError(),
                 QStringLiteral("dead: Connecting and logging in took longer than 15 s"));
        QCOMPARE(vm->history(), QStringList{"ps"});
        // Keys trusted on first use: each in the activity log, one notice for them all.
        QCOMPARE(m_logged, (QStringList{"Trusted new host key for 10.0.0.1:22 (ssh-ed25519 SHA256:k)",
                                        "Trusted new host key for 10.0.0.2:22 (ssh-ed25519 SHA256:k)",
                                        "ps · on web1, dead, web2 · 2 of 3 servers answered"}));
        const QString notice =
            QStringLiteral("Trusted new host keys for 2 servers; the activity log names them");
        QVERIFY(NoticeQueue::instance()->current() == notice ||
                NoticeQueue::instance()->waiting().contains(notice));
    }

    // Fifty servers asked for their kernel: 47 alike, 3 on another, and one that never let
    // us in. Folded, the grid has one row per answer with its servers' set and count, sorting
    // by Count brings the outliers up, the differences against the 47 mark the other row,
    // and the status line and the health counts name the dead server with its reason.
    void fleetGroupingAndDifferences()
    {
        auto vm = make();
        vm->setRemoteRun([](SSHConfig config, QString, RunOptions options) -> QCoro::Task<SSHRunResult> {
            if (config.name == QLatin1String("db9"))
                co_return SSHRunResult::failedWith(
                    Outcome::TimedOut, QStringLiteral("Connecting and logging in took longer than 15 s"));
            options.onConnected();
            SSHRunResult result;
            result.end = SSHRunResult::End::Completed;
            result.exitStatus = 0;
            result.standardOutput = config.name.startsWith(QLatin1String("web"))
                                        ? QStringLiteral("6.1.0-18-amd64\n")
                                        : QStringLiteral("5.10.0-28-amd64\n");
            result.text = result.standardOutput;
            co_return result;
        });
        QList<SSHConfigPtr> records;
        for (int i = 1; i <= 47; ++i)
            records << std::make_shared<SSHConfig>(QStringLiteral("web%1").arg(i, 2, 10, QLatin1Char('0')),
                                                   QStringLiteral("10.0.0.%1").arg(i), "u", "p", 22);
        for (const char *name : {"db1", "db2", "db3", "db9"})
            records << std::make_shared<SSHConfig>(name, name, "u", "p", 22);
        vm->servers()->choose(records);
        vm->setCommandText("uname -r");

        RowGroupingModel grouping;
        grouping.setSourceModel(vm->current()->tableModel());
        QAbstractItemModelTester tester(&grouping, QAbstractItemModelTester::FailureReportingMode::QtTest);
        SortFilterProxyModel proxy;
        proxy.setSourceModel(&grouping);
        const auto marked = [&grouping](int row, int column) {
            return grouping.index(row, column).data(ResultTableModel::ChangedRole).toBool();
        };
        waitForTask(vm->executeCommand());
        QCOMPARE(vm->current()->tableData().size(), std::size_t(51)); // the failed one has a row of its own
        QVERIFY(grouping.available());
        QVERIFY(!grouping.active());

        grouping.setGrouped(true);
        QVERIFY(grouping.active());
        QCOMPARE(describe(grouping.foldedRows()),
                 (QStringList{"Server=‹web[01-47] (47)› Count=‹47› 1=‹6.1.0-18-amd64›",
                              "Server=‹db[1-3] (3)› Count=‹3› 1=‹5.10.0-28-amd64›",
                              "Server=‹db9› Count=‹1› 1=‹✗ timed out›"}));
        proxy.sort(1, Qt::AscendingOrder);
        QCOMPARE(proxy.index(0, 0).data().toString(), QStringLiteral("db9"));
        QCOMPARE(proxy.index(1, 0).data().toString(), QStringLiteral("db[1-3] (3)"));

        // The 47 are the reference: the other answer is marked, theirs is not.
        grouping.setReference(grouping.serverOfViewRow(0));
        QCOMPARE(grouping.reference(), QStringLiteral("web01"));
        QCOMPARE(grouping.differing(), 2);
        QVERIFY(!marked(0, 2));
        QVERIFY(marked(1, 2));
        QVERIFY(!marked(1, 0)); // the servers are no difference
        // The sort survived the new marks.
        QCOMPARE(proxy.index(0, 0).data().toString(), QStringLiteral("db9"));

        // Unfolded with the reference kept: per server, the four other rows are marked.
        grouping.setGrouped(false);
        QVERIFY(grouping.active());
        QCOMPARE(grouping.differing(), 4);
        QCOMPARE(grouping.rowCount(), 51);
        QVERIFY(marked(47, 1));
        QVERIFY(!marked(0, 1));
        grouping.setReference(QString());
        QVERIFY(!grouping.active());
        // Nothing folded or marked: the merged rows pass through as they are.
        QCOMPARE(grouping.rowCount(), 51);
        QVERIFY(!marked(47, 1));

        QVERIFY2(vm->current()->lastRunStatus().startsWith(
                     "50 rows · 50 of 51 servers answered · 1 failed: db9 (timed out) · "),
                 qPrintable(vm->current()->lastRunStatus()));
        ServerHealthModel *health = vm->current()->serverHealth();
        QCOMPARE(health->rowCount(), 2);
        QCOMPARE(health->index(0).data(ServerHealthModel::TextRole).toString(),
                 QStringLiteral("50 answered"));
        QCOMPARE(health->index(1).data(ServerHealthModel::ServersRole).toStringList(),
                 QStringList{"db9 (timed out)"});

        // A run here is not a run on servers: nothing to fold, no health.
        vm->toggleExecuteMode();
        vm->setCommandText("true");
        waitForTask(vm->executeCommand());
        QVERIFY(!grouping.available());
        QCOMPARE(health->rowCount(), 0);
    }

    // A watch over a group goes on without the servers still busy from an earlier tick: they
    // are not started again while busy and their state says so; once they have answered, the
    // next tick runs them again. A server that cannot connect is tried again with back-off,
    // not at every tick. Stop ends the runs still going.
    void groupWatchNeverWaitsForTheBusy()
    {
        auto vm = make();
        int calls = 0;
        int refusedCalls = 0;
        int stoppedRuns = 0;
        Gate gate;
        vm->setRemoteRun([&](SSHConfig config, QString, RunOptions options) -> QCoro::Task<SSHRunResult> {
            if (config.name == QLatin1String("refused")) {
                ++refusedCalls;
                co_return SSHRunResult::failedWith(
                    Outcome::Refused,
                    QStringLiteral("Connection to 127.0.0.9 port 22 failed: Connection refused (errno 111)"));
            }
            ++calls;
            SSHRunResult result;
            result.end = SSHRunResult::End::Completed;
            result.standardOutput = QStringLiteral("A\n1\n");
            result.text = result.standardOutput;
            // Waits for the gate or the stop, whichever comes first, at most ten seconds.
            bool released = false;
            auto connection = connect(&gate, &Gate::released, [&released] { released = true; });
            for (int i = 0; i < 2000 && !released && !options.handle->stopRequested(); ++i)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            disconnect(connection);
            if (!released) {
                result.end = SSHRunResult::End::Stopped;
                ++stoppedRuns;
            }
            co_return result;
        });
        vm->setSSHConfigs({std::make_shared<SSHConfig>("a", "h1", "u", "", 22),
                           std::make_shared<SSHConfig>("b", "h2", "u", "", 22),
                           std::make_shared<SSHConfig>("refused", "h3", "u", "", 22)});
        vm->toggleExecuteMode();
        vm->setCommandText("uptime");
        vm->startWatch(std::chrono::milliseconds(100));
        int ticks = 0;
        connect(vm->watch()->timer(), &QTimer::timeout, this, [&ticks] { ++ticks; });
        QTRY_VERIFY(ticks >= 4);
        QTRY_VERIFY(!vm->current()->isRunning());
        QCOMPARE(calls, 2);
        QVERIFY2(refusedCalls < ticks, qPrintable(QStringLiteral("%1 of %2").arg(refusedCalls).arg(ticks)));
        QCOMPARE(vm->current()->terminalOutput().count("⏱ Watch tick skipped"), 0);
        QVERIFY2(vm->current()->lastRunStatus().contains(" · 1 failed: refused (refused, retry in "),
                 qPrintable(vm->current()->lastRunStatus()));
        ServerHealthModel *health = vm->current()->serverHealth();
        QCOMPARE(health->index(0).data(ServerHealthModel::StateRole).toString(), QStringLiteral("stale"));
        QVERIFY(health->index(0)
                    .data(ServerHealthModel::ServersRole)
                    .toStringList()
                    .first()
                    .startsWith("a (still running since "));

        emit gate.released({}, {});
        QTRY_COMPARE(calls, 4); // the next tick runs on both again
        // Busy again, the two are shown with their last answers, and the failed one by its state.
        QTRY_COMPARE(vm->current()->rowCount(), 3);

        vm->stop();
        QTRY_COMPARE(stoppedRuns, 2);
        QTRY_VERIFY(!vm->current()->isRunning());
        QCOMPARE(calls, 4);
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
        QCOMPARE(vm->watch()->intervalText(), QStringLiteral("5"));
        QVERIFY(vm->isLocal());
    }

    // Which concerns an operation announces, and in which order. Typing in either field
    // must reach nothing but its own text's signal: every other binding in the window stays.
    void signalsPerOperation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("typing a command") << "type" << QStringList{"commandTextChanged"};
        QTest::newRow("typing the same text") << "type same" << QStringList{};
        QTest::newRow("accepting an interval") << "interval" << QStringList{"intervalTextChanged"};
        QTest::newRow("mode") << "mode" << QStringList{"executeModeChanged", "changed"};
        QTest::newRow("server") << "server" << QStringList{"changed", "selectionChanged"};
        // The star follows the text: it flips with the keystroke that makes or unmakes a
        // favourite's text, and nothing else is announced.
        QTest::newRow("typing off a favourite")
            << "type off favourite" << QStringList{"commandTextChanged", "commandIsFavoriteChanged"};
        QTest::newRow("typing onto a favourite")
            << "type onto favourite" << QStringList{"commandTextChanged", "commandIsFavoriteChanged"};
        QTest::newRow("notification after typing off a favourite")
            << "notify after typing" << QStringList{"executeModeChanged", "changed"};
        QTest::newRow("favourite") << "favourite"
                                   << QStringList{"historyChanged", "commandIsFavoriteChanged", "changed"};
        QTest::newRow("blank favourite") << "blank favourite" << QStringList{};
        QTest::newRow("stop while not watching") << "stop" << QStringList{"changed"};
        // A run announces its start, then its result (log, grid and status line at once, one
        // frame), then, once its records are written, its end.
        QTest::newRow("run")
            << "run"
            << QStringList{"terminalOutputChanged", "resultChanged",  "runStateChanged", "changed",
                           "terminalOutputChanged", "resultChanged",  "lastRunChanged",  "changed",
                           "runStateChanged",       "historyChanged", "changed",         "runFinished"};
        QTest::newRow("failed run")
            << "failed run"
            << QStringList{"terminalOutputChanged", "resultChanged", "runStateChanged", "changed",
                           "terminalOutputChanged", "resultChanged", "lastRunChanged",  "changed",
                           "runStateChanged",       "changed",       "runFinished"};
        QTest::newRow("watch") << "watch"
                               // The run's start: the watch is on by then and is announced with it; the last
                               // result stays in view, so the result is unchanged.
                               << QStringList{"terminalOutputChanged", "runStateChanged", "watchingChanged",
                                              "changed", "changed"}; // the watch's own
    }
    void signalsPerOperation()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, expected);
        auto vm = make();
        vm->setLocalRun([](QString exe, QStringList, RunOptions) -> QCoro::Task<LocalRunResult> {
            if (exe == "false")
                co_return exited({}, 1, ProcessError(exe, QStringList{}, "failed").text());
            co_return exited(QStringLiteral("A B\n1 2\n"));
        });
        vm->setCommandText("who");
        SignalLog log(vm.get());
        if (operation == "type")
            vm->setCommandText("who -a");
        else if (operation == "type off favourite") {
            vm->toggleFavorite();
            log.names.clear();
            vm->setCommandText("who -a");
            QVERIFY(!vm->property("commandIsFavorite").toBool());
        } else if (operation == "type onto favourite") {
            vm->toggleFavorite();
            vm->setCommandText("who -a");
            log.names.clear();
            vm->setCommandText(" who ");
            QVERIFY(vm->property("commandIsFavorite").toBool());
        } else if (operation == "notify after typing") {
            vm->toggleFavorite();
            vm->setCommandText("who -a");
            log.names.clear();
            vm->toggleExecuteMode();
            QVERIFY(!vm->property("commandIsFavorite").toBool());
        } else if (operation == "type same")
            vm->setCommandText("who");
        else if (operation == "interval")
            vm->watch()->setIntervalText(" 7 ");
        else if (operation == "mode")
            vm->toggleExecuteMode();
        else if (operation == "server")
            vm->setSSHConfig(std::make_shared<SSHConfig>("web", "h", "u", "p", 22));
        else if (operation == "favourite")
            vm->toggleFavorite();
        else if (operation == "blank favourite") {
            vm->setCommandText(" ");
            log.names.clear();
            vm->toggleFavorite();
        } else if (operation == "stop")
            vm->stopWatch();
        else if (operation == "run")
            waitForTask(vm->executeCommand());
        else if (operation == "failed run") {
            vm->setCommandText("false");
            log.names.clear();
            waitForTask(vm->executeCommand());
        } else if (operation == "watch") {
            // A run that takes a moment, so that only its start falls inside startWatch.
            vm->setLocalRun([](QString, QStringList, RunOptions) -> QCoro::Task<LocalRunResult> {
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                co_return exited(QString());
            });
            vm->startWatch(std::chrono::seconds(60));
            const auto atStart = log.names;
            vm->stopWatch();
            QTRY_VERIFY(!vm->current()->isRunning());
            log.names = atStart;
        } else
            QFAIL("unknown operation");
        QCOMPARE(log.names, expected);
    }

    // The list models change row by row, whatever the history looked like before, and end
    // equal to the list they follow.
    void listModelUpdate_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("inserted");
        QTest::addColumn<QStringList>("removed");
        QStringList full;
        for (int i = 0; i < CommandHistory::maxEntries; ++i)
            full << QString::number(i);
        QStringList pushed = full.mid(0, CommandHistory::maxEntries - 1);
        pushed.prepend("new");
        QTest::newRow("run adds a line")
            << QStringList{"b", "a"} << QStringList{"c", "b", "a"} << QStringList{"0-0"} << QStringList{};
        QTest::newRow("run beyond the limit")
            << full << pushed << QStringList{"0-0"} << QStringList{"100-100"};
        QTest::newRow("favourite marked")
            << QStringList{"a", "b"} << QStringList{"a", "b", "c"} << QStringList{"2-2"} << QStringList{};
        QTest::newRow("favourite unmarked")
            << QStringList{"a", "b", "c"} << QStringList{"a", "c"} << QStringList{} << QStringList{"1-1"};
        QTest::newRow("file loaded") << QStringList{} << QStringList{"a", "b", "c"} << QStringList{"0-2"}
                                     << QStringList{};
        QTest::newRow("all gone") << QStringList{"a", "b"} << QStringList{} << QStringList{}
                                  << QStringList{"0-1"};
        QTest::newRow("unchanged") << QStringList{"a", "b"} << QStringList{"a", "b"} << QStringList{}
                                   << QStringList{};
        QTest::newRow("line twice in a file")
            << QStringList{"a", "a", "b"} << QStringList{"a", "b"} << QStringList{} << QStringList{"1-1"};
        QTest::newRow("becomes twice")
            << QStringList{"a", "b"} << QStringList{"a", "b", "a"} << QStringList{"2-2"} << QStringList{};
        QTest::newRow("reordered") << QStringList{"a", "b", "c"} << QStringList{"c", "a", "b"}
                                   << QStringList{"0-0"} << QStringList{"3-3"};
        QTest::newRow("replaced in the middle")
            << QStringList{"a", "x", "y", "b"} << QStringList{"a", "p", "b"} << QStringList{"1-1"}
            << QStringList{"1-2"};
    }
    void listModelUpdate()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, inserted);
        QFETCH(QStringList, removed);
        CommandListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const OrderedStringSet favorites(QStringList{"b", "c"});
        model.update(before, favorites);
        QCOMPARE(model.commands(), before);
        RowLog rows(&model);
        QSignalSpy count(&model, &CommandListModel::countChanged);
        model.update(after, favorites);
        QCOMPARE(model.commands(), after);
        QCOMPARE(rows.inserted, inserted);
        QCOMPARE(rows.removed, removed);
        QCOMPARE(rows.resets, 0);
        QVERIFY(rows.changed.isEmpty());
        QCOMPARE(count.count(), before.size() == after.size() ? 0 : 1);
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            QCOMPARE(index.data(CommandListModel::CommandRole).toString(), after[row]);
            QCOMPARE(index.data(CommandListModel::FavoriteRole).toBool(), favorites.contains(after[row]));
        }
    }

    // What the history screen sees: a run adds a row at the top, a favourite changes its
    // history row in place and adds or removes its row in the favourites.
    void historyModelsFollowTheViewModel()
    {
        auto vm = make();
        QAbstractItemModelTester historyTester(vm->historyModel(),
                                               QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester favoritesTester(vm->favoritesModel(),
                                                 QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(vm->historyModel()->roleNames().value(CommandListModel::CommandRole), QByteArray("command"));
        QCOMPARE(vm->historyModel()->roleNames().value(CommandListModel::FavoriteRole),
                 QByteArray("favorite"));
        for (const char *command : {"a", "b"}) {
            vm->setCommandText(command);
            waitForTask(vm->executeCommand());
        }
        RowLog history(vm->historyModel());
        RowLog favorites(vm->favoritesModel());

        vm->setCommandText("c");
        waitForTask(vm->executeCommand());
        QCOMPARE(history.inserted, QStringList{"0-0"});
        QCOMPARE(vm->historyModel()->commands(), (QStringList{"c", "b", "a"}));
        // Running a line that is already there moves nothing.
        history.clear();
        vm->setCommandText("a");
        waitForTask(vm->executeCommand());
        QVERIFY(history.inserted.isEmpty() && history.removed.isEmpty() && history.changed.isEmpty());

        history.clear();
        vm->setCommandText(" b ");
        vm->toggleFavorite();
        QCOMPARE(history.changed, QStringList{"1-1"});
        QCOMPARE(history.changedRoles, QList<QList<int>>{{CommandListModel::FavoriteRole}});
        QVERIFY(history.inserted.isEmpty() && history.removed.isEmpty());
        QVERIFY(vm->historyModel()->index(1).data(CommandListModel::FavoriteRole).toBool());
        QCOMPARE(favorites.inserted, QStringList{"0-0"});
        QCOMPARE(vm->favoritesModel()->commands(), QStringList{"b"});
        QVERIFY(vm->favoritesModel()->index(0).data(CommandListModel::FavoriteRole).toBool());

        // The history screen unmarks without notifying; its lists change once the save has.
        history.clear();
        favorites.clear();
        vm->toggleFavoriteOf("b");
        QCOMPARE(vm->favoritesModel()->count(), 1);
        waitForTask(vm->saveHistory());
        QCOMPARE(favorites.removed, QStringList{"0-0"});
        QCOMPARE(history.changed, QStringList{"1-1"});
        QVERIFY(!vm->historyModel()->index(1).data(CommandListModel::FavoriteRole).toBool());
        QCOMPARE(history.resets + favorites.resets, 0);
    }

    // The stored history arrives as one insertion into the empty models.
    void loadedHistoryIsInsertedOnce()
    {
        QDir().mkpath(m_home.path() + "/.tabulo_history");
        QFile file(FileUtils::getHistoryFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"history":["x","y","z"],"favorites":["y"]})");
        file.close();
        auto vm = make(false);
        RowLog history(vm->historyModel());
        QSignalSpy loaded(vm.get(), &CommandViewModel::historyLoadedChanged);
        waitForTask(vm->init());
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(history.inserted, QStringList{"0-2"});
        QCOMPARE(history.resets, 0);
        QCOMPARE(vm->favoritesModel()->commands(), QStringList{"y"});
        QVERIFY(vm->historyModel()->index(1).data(CommandListModel::FavoriteRole).toBool());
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
