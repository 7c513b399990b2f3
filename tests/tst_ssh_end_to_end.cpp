#include "app/models/result_table_model.h"
#include "app/models/row_grouping_model.h"
#include "app/models/server_health_model.h"
#include "app/models/server_store.h"
#include "app/viewmodels/command_view_model.h"
#include "app/viewmodels/current_run.h"
#include "app/viewmodels/server_editor.h"
#include "app/viewmodels/watch_controller.h"
#include "coro_wait.h"
#include "parser_test_support.h"
#include "services/file_utils.h"
#include "services/ssh_config_store.h"
#include "sshd_fixture.h"
#include "storage_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <csignal>

using namespace tabulo;
using tabulo::test::SshdFixture;

namespace {
// Only for the throw-away key made by the test.
constexpr const char *kPassphrase = "open sesame 9";
} // namespace

// The whole way of an SSH run: a server record stored with its password in the real
// keyring, read back as at the next start, chosen for SSH mode, and a command run on a real
// OpenSSH server through the view model.
class TestSshEndToEnd : public QObject
{
    Q_OBJECT

    // Two saved records, web1 and web2, for the one real server.
    void saveTwoServers()
    {
        const QString user = QString::fromLatin1(SshdFixture::user);
        const QString password = QString::fromLatin1(SshdFixture::password);
        waitForTask(SSHConfigStore::saveAll(
            FileUtils::getSSHConfigFilePath(),
            {std::make_shared<SSHConfig>("web1", "127.0.0.1", user, password, m_server.port()),
             std::make_shared<SSHConfig>("web2", "127.0.0.1", user, password, m_server.port())}));
    }

    SshdFixture m_server;
    SshdFixture m_keyServer; // accepts only the keys below
    QTemporaryDir m_keys;
    tabulo::test::SshAgent m_agent;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("TABULO_PRIVATE_KEYRING") != QLatin1String("1"))
            QFAIL("run through scripts/with-keyring.sh: this test writes to the keyring and the data "
                  "directory");
        TABULO_START_SSHD(m_server);

        const QString agentKey = SshdFixture::newKeyFile("ed25519", m_keys.filePath("agent_ed25519"));
        const QString rsaKey = SshdFixture::newKeyFile("rsa", m_keys.filePath("id_rsa"), kPassphrase);
        QVERIFY(!agentKey.isEmpty() && !rsaKey.isEmpty());
        QCOMPARE(m_agent.start(), QString());
        QCOMPARE(m_agent.add(m_keys.filePath("agent_ed25519")), QString());
        SshdFixture::Options options;
        options.authorizedKeys = {agentKey, rsaKey};
        QCOMPARE(m_keyServer.start(options), QString());
    }

    void storedServerRunsLikeTheLocalMachine()
    {
        const QString password = QString::fromLatin1(SshdFixture::password);
        const QString configPath = FileUtils::getSSHConfigFilePath();
        waitForTask(SSHConfigStore::saveAll(
            configPath,
            {std::make_shared<SSHConfig>("loopback", "127.0.0.1", QString::fromLatin1(SshdFixture::user),
                                         password, m_server.port())}));
        const QList<SSHConfigPtr> stored = waitForTask(SSHConfigStore::loadAll(configPath));
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0]->password, password);

        CommandViewModel vm(nullptr);
        waitForTask(vm.init());
        vm.setSSHConfig(stored[0]);
        vm.toggleExecuteMode();
        vm.setCommandText(" ls -l /usr/bin ");
        waitForTask(vm.executeCommand());
        const QString remoteLog = vm.current()->terminalOutput();
        const ResultRows remoteRows = vm.current()->tableData();
        QVERIFY2(remoteLog.startsWith(">> SSH: ls -l /usr/bin\n>> Original Output\ntotal "),
                 qPrintable(remoteLog.left(300)));

        vm.toggleExecuteMode();
        waitForTask(vm.executeCommand());
        QVERIFY(vm.current()->terminalOutput().startsWith(">> Local: ls -l /usr/bin\n"));
        // The same log but for the line that tells of the key trusted at this first connection.
        const QString trusted =
            QStringLiteral("\nℹ Trusted new host key for 127.0.0.1:%1 (ssh-ed25519 SHA256:")
                .arg(m_server.port());
        const qsizetype trustedAt = remoteLog.indexOf(trusted);
        QVERIFY2(trustedAt > 0, qPrintable(remoteLog.right(300)));
        const QString remoteWithoutKey =
            remoteLog.left(trustedAt) + remoteLog.mid(remoteLog.indexOf(QLatin1Char('\n'), trustedAt + 1));
        QCOMPARE(remoteWithoutKey.mid(QStringLiteral(">> SSH: ").size()),
                 vm.current()->terminalOutput().mid(QStringLiteral(">> Local: ").size()));
        QVERIFY(remoteRows.size() > 10);
        QCOMPARE(describe(remoteRows), describe(vm.current()->tableData()));
        QCOMPARE(vm.history(), QStringList{"ls -l /usr/bin"});

        // The next start finds the same history; no file holds the password.
        CommandViewModel restarted(nullptr);
        waitForTask(restarted.init());
        QCOMPARE(restarted.history(), QStringList{"ls -l /usr/bin"});
        for (const QString &name : QDir(FileUtils::dataDirectory()).entryList(QDir::Files))
            QVERIFY2(!readBytes(FileUtils::dataDirectory() + "/" + name).contains(password.toUtf8()),
                     qPrintable(name));
    }

    // A key-only server reached from the window and from tabulo-run, with the agent and with
    // an encrypted key whose passphrase went through the keyring.
    void keyOnlyServer()
    {
        const QString user = QString::fromLatin1(SshdFixture::user);
        const QString configPath = FileUtils::getSSHConfigFilePath();
        waitForTask(SSHConfigStore::saveAll(
            configPath,
            {std::make_shared<SSHConfig>("agent", "127.0.0.1", user, "", m_keyServer.port(),
                                         SSHConfig::Auth::Agent),
             std::make_shared<SSHConfig>("keyfile", "127.0.0.1", user, "", m_keyServer.port(),
                                         SSHConfig::Auth::Key, m_keys.filePath("id_rsa"), kPassphrase)}));
        QVERIFY(!readBytes(configPath).contains(kPassphrase));
        const QList<SSHConfigPtr> stored = waitForTask(SSHConfigStore::loadAll(configPath));
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[1]->passphrase, QString::fromLatin1(kPassphrase));

        qputenv("SSH_AUTH_SOCK", QFile::encodeName(m_agent.socket()));
        CommandViewModel vm(nullptr);
        waitForTask(vm.init());
        vm.setSSHConfig(stored[1]);
        vm.toggleExecuteMode();
        vm.setCommandText("echo from-the-window");
        waitForTask(vm.executeCommand());
        QVERIFY2(vm.current()->terminalOutput().contains("from-the-window\n"),
                 qPrintable(vm.current()->terminalOutput()));
        // The first run trusted the server's key and said so in its own log, with the
        // fingerprint, above the closing line, and in the activity log.
        const QString trusted =
            QStringLiteral("\nℹ Trusted new host key for 127.0.0.1:%1 (ssh-ed25519 SHA256:")
                .arg(m_keyServer.port());
        QVERIFY2(vm.current()->terminalOutput().contains(trusted) &&
                     vm.current()->terminalOutput().indexOf(trusted) <
                         vm.current()->terminalOutput().indexOf("\n>> Done."),
                 qPrintable(vm.current()->terminalOutput()));
        const QByteArray log = readBytes(FileUtils::getLogFilePath());
        QVERIFY2(log.contains(QStringLiteral("Trusted new host key for 127.0.0.1:%1 (ssh-ed25519 SHA256:")
                                  .arg(m_keyServer.port())
                                  .toUtf8()),
                 log.constData());

        for (const char *server : {"agent", "keyfile"}) {
            QProcess tool;
            tool.start(QStringLiteral(TABULO_RUN_PATH), {"--server", server, "--raw", "echo over-ssh"});
            QVERIFY(tool.waitForFinished(60000));
            QCOMPARE(tool.readAllStandardError(), QByteArray());
            QCOMPARE(tool.readAllStandardOutput(), QByteArray("over-ssh\n"));
            QCOMPARE(tool.exitCode(), 0);
        }
        // --raw passes the bytes on as they come, a byte that is no UTF-8 included, each
        // stream to its own.
        QProcess raw;
        raw.start(QStringLiteral(TABULO_RUN_PATH),
                  {"--server", "keyfile", "--raw", "printf 'a\\377b'; echo e >&2"});
        QVERIFY(raw.waitForFinished(60000));
        QCOMPARE(raw.readAllStandardOutput(), QByteArray("a\xff"
                                                         "b"));
        QCOMPARE(raw.readAllStandardError(), QByteArray("e\n"));
        QCOMPARE(raw.exitCode(), 0);
        qunsetenv("SSH_AUTH_SOCK");
        // Without the agent the agent record has nothing to offer.
        QProcess tool;
        tool.start(QStringLiteral(TABULO_RUN_PATH), {"--server", "agent", "--raw", "echo over-ssh"});
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY2(tool.readAllStandardError().contains("All authentication methods failed"), "");
    }

    // A password edited on the settings screen is what the next run of the selected server
    // uses, without choosing the server again.
    void editedPasswordIsUsedAtOnce()
    {
        const QString user = QString::fromLatin1(SshdFixture::user);
        const QString configPath = FileUtils::getSSHConfigFilePath();
        waitForTask(SSHConfigStore::saveAll(
            configPath, {std::make_shared<SSHConfig>("box", "127.0.0.1", user, "wrong", m_server.port())}));

        ServerStore servers(nullptr);
        CommandViewModel vm(nullptr, &servers);
        waitForTask(vm.init());
        ServerEditor settings(&servers);
        servers.open();
        QTRY_VERIFY_WITH_TIMEOUT(servers.loaded(), 10000);
        servers.chooseRow(0);
        vm.setCommandText("echo in");
        waitForTask(vm.executeCommand());
        QVERIFY2(vm.current()->terminalOutput().endsWith("All authentication methods failed"),
                 qPrintable(vm.current()->terminalOutput()));

        settings.loadToForm(0);
        settings.setPassword(QString::fromLatin1(SshdFixture::password));
        QSignalSpy saved(&servers, &ServerStore::saveFinished);
        QVERIFY(settings.addOrUpdateConfig());
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 10000);
        waitForTask(vm.executeCommand());
        QVERIFY2(vm.current()->terminalOutput().contains("\nin\n"),
                 qPrintable(vm.current()->terminalOutput()));
    }

    // Stop during a watch tick ends the remote command, which prints nothing, on the server.
    void watchTickStoppedMidway()
    {
        CommandViewModel vm(nullptr);
        waitForTask(vm.init());
        vm.setSSHConfig(
            std::make_shared<SSHConfig>("loopback", "127.0.0.1", QString::fromLatin1(SshdFixture::user),
                                        QString::fromLatin1(SshdFixture::password), m_server.port()));
        vm.toggleExecuteMode();
        const QString sleeper = "sleep " + test::uniqueSleepArgument();
        vm.setCommandText(sleeper);
        QSignalSpy finished(&vm, &CommandViewModel::runFinished);
        vm.startWatchSeconds(3600);
        QTRY_VERIFY_WITH_TIMEOUT(!test::processesRunning(sleeper).isEmpty(), 10000);
        vm.stop();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        const bool gone = test::goneWithin(sleeper, 5000);
        test::endProcesses(sleeper);
        QVERIFY2(gone, qPrintable(sleeper + " still runs on the server"));
        QVERIFY2(vm.current()->terminalOutput().startsWith(">> SSH: " + sleeper + "\n✗ Stopped after "),
                 qPrintable(vm.current()->terminalOutput()));
        QVERIFY(!vm.current()->terminalOutput().contains("may still be running"));
    }

    // SIGTERM to tabulo-run stops the run as Stop does: the remote command ends on every
    // server, and the exit status is the shell's 128 + 15.
    void tabuloRunStoppedBySigterm_data()
    {
        QTest::addColumn<QStringList>("servers");
        QTest::newRow("one server") << QStringList{"--server", "web1"};
        QTest::newRow("several servers") << QStringList{"--server", "web1", "--server", "web2"};
    }
    void tabuloRunStoppedBySigterm()
    {
        QFETCH(QStringList, servers);
        saveTwoServers();
        const QString sleeper = "sleep " + test::uniqueSleepArgument();
        QProcess tool;
        tool.start(QStringLiteral(TABULO_RUN_PATH), servers + QStringList{sleeper});
        QTRY_VERIFY_WITH_TIMEOUT(test::processesRunning(sleeper).size() == servers.size() / 2, 20000);
        ::kill(pid_t(tool.processId()), SIGTERM);
        const bool ended = tool.waitForFinished(15000);
        const bool gone = test::goneWithin(sleeper, 5000);
        test::endProcesses(sleeper);
        QVERIFY(ended);
        QVERIFY2(gone, qPrintable(sleeper + " still runs on the server"));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 128 + SIGTERM);
        QCOMPARE(QString::fromUtf8(tool.readAllStandardError()), QStringLiteral("✗ Stopped\n"));
    }

    // tabulo-run over SSH: the table is made of the remote standard output alone, read as the
    // pipeline's last stage prints it; the remote standard error comes out on ours.
    void tabuloRunTableFromStandardOutput()
    {
        saveTwoServers();
        QProcess tool;
        tool.start(QStringLiteral(TABULO_RUN_PATH),
                   {"--server", "web1", "echo a-warning >&2; printf 'USER PID\\nann 7\\n' | cat"});
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(tool.readAllStandardOutput()),
                 QStringLiteral("[\n{\"USER\":\"ann\",\"PID\":\"7\"}\n]\n"));
        QVERIFY(QString::fromUtf8(tool.readAllStandardError()).contains(QStringLiteral("a-warning\n")));
        QCOMPARE(tool.exitCode(), 0);
    }

    // tabulo-run past the output limit over SSH: the rows that came, the reason on standard
    // error, exit 1; never a hang.
    void tabuloRunOutputLimit_data()
    {
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QString>("errors");
        QTest::addColumn<QByteArray>("rows");
        QTest::newRow("one server") << QStringList{"--server", "web1"}
                                    << "✗ Output larger than 1 MB: stopped\n"
                                    // seq prints no title line: every line is a row, under "1".
                                    << QByteArray("[\n{\"1\":\"1\"},\n{\"1\":\"2\"},\n");
        // As in the window, a server past its share gives a failure line and no rows.
        QTest::newRow("several servers")
            << QStringList{"--server", "web1", "--server", "web2"}
            << "✗ web1: Output larger than 1 MB: stopped\n✗ web2: Output larger than 1 MB: stopped\n"
               "✗ 2 servers: 2 failed: web1 (output limit), web2 (output limit)\n"
            << QByteArray("[]");
    }
    void tabuloRunOutputLimit()
    {
        QFETCH(QStringList, servers);
        QFETCH(QString, errors);
        QFETCH(QByteArray, rows);
        saveTwoServers();
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TABULO_MAX_OUTPUT_MB"), QStringLiteral("1"));
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(TABULO_RUN_PATH), servers + QStringList{"seq 1 400000"});
        const bool ended = tool.waitForFinished(60000);
        if (!ended)
            tool.kill();
        QVERIFY(ended);
        QCOMPARE(QString::fromUtf8(tool.readAllStandardError()), errors);
        const QByteArray out = tool.readAllStandardOutput();
        QVERIFY2(out.startsWith(rows) && out.trimmed().endsWith("]"), out.left(100).constData());
        QCOMPARE(tool.exitCode(), 1);
    }

    // df -h on three servers from the window and from tabulo-run --all: two reachable
    // addresses of a real server and one address that accepts and never answers. The two
    // answer under their names; the third is named as failed once its time limit is up.
    void severalServersWithADeadOne()
    {
        SshdFixture server;
        SshdFixture::Options options;
        options.config = {QStringLiteral("ListenAddress 127.0.0.2")};
        QCOMPARE(server.start(options), QString());
        QTcpServer dead;
        QVERIFY(dead.listen(QHostAddress(QStringLiteral("127.0.0.3"))));
        const QString user = QString::fromLatin1(SshdFixture::user);
        const QString password = QString::fromLatin1(SshdFixture::password);
        const QString configPath = FileUtils::getSSHConfigFilePath();
        waitForTask(SSHConfigStore::saveAll(
            configPath, {std::make_shared<SSHConfig>("web1", "127.0.0.1", user, password, server.port()),
                         std::make_shared<SSHConfig>("dead", "127.0.0.3", user, password, dead.serverPort()),
                         std::make_shared<SSHConfig>("web2", "127.0.0.2", user, password, server.port())}));
        const QList<SSHConfigPtr> stored = waitForTask(SSHConfigStore::loadAll(configPath));
        QCOMPARE(stored.size(), 3);
        // Long enough for a real login under a sanitizer on a busy machine.
        constexpr auto limit = std::chrono::seconds(5);

        CommandViewModel vm(nullptr);
        waitForTask(vm.init());
        vm.setServerConnectTimeout(limit);
        vm.setSSHConfigs(stored);
        vm.toggleExecuteMode();
        vm.setCommandText("df -h");
        QElapsedTimer clock;
        clock.start();
        waitForTask(vm.executeCommand());
        const qint64 took = clock.elapsed();
        qInfo("three servers, one dead: %lld ms with a limit of 5000 ms", took);
        // Bounded by the dead server's limit, not by any wait of its own.
        QVERIFY2(took < 5000 + 5000, qPrintable(QString::number(took)));
        const QString log = vm.current()->terminalOutput();
        QVERIFY2(
            log.startsWith(">> SSH: 3 servers: df -h\n>> SSH: web1: df -h\n>> Original Output\nFilesystem"),
            qPrintable(log.left(300)));
        QVERIFY2(log.contains("\n>> SSH: web2: df -h\n>> Original Output\nFilesystem"), qPrintable(log));
        QVERIFY2(log.endsWith("\n✗ dead: Connecting and logging in took longer than 5 s\n>> Done."),
                 qPrintable(log.right(300)));
        QStringList servers;
        for (const auto &row : vm.current()->tableData())
            if (servers.isEmpty() ||
                servers.last() != QString::fromStdString(std::string(row.value("Server"))))
                servers << QString::fromStdString(std::string(row.value("Server")));
        QCOMPARE(servers, (QStringList{"web1", "web2", "dead"}));
        QCOMPARE(vm.current()->tableData().keys().at(0), std::string("Server"));
        QCOMPARE(vm.current()->tableData().keys().at(1), std::string("Filesystem"));
        QVERIFY(vm.current()->lastRunStatus().contains(" · 2 of 3 servers answered · "));

        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TABULO_CONNECT_TIMEOUT"), QStringLiteral("5"));
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(TABULO_RUN_PATH), {"--all", "df -h"});
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(tool.readAllStandardError()),
                 QStringLiteral("✗ dead: Connecting and logging in took longer than 5 s\n"
                                "✗ 3 servers: 2 answered, 1 failed: dead (timed out)\n"));
        const QByteArray json = tool.readAllStandardOutput();
        QVERIFY2(json.startsWith("[\n{\"server\":\"web1\",\"Filesystem\":"), json.left(200).constData());
        QVERIFY2(json.contains("{\"server\":\"web2\",\"Filesystem\":"), json.constData());
        QCOMPARE(tool.exitCode(), 1);
    }

    // Fifty servers (fifty addresses of one real server) asked for their kernel: 47 answer
    // alike and 3 otherwise (a forced command on their addresses). Folded, the window's grid
    // has one row per answer with its servers' set and count; the differences against the 47
    // mark the other answer; tabulo-run --group prints the same two rows.
    void fiftyServersGroupedByAnswer()
    {
        // sshd listens on at most 16 addresses: four servers, each on 127.0.0.1 and 15 more.
        constexpr int kPerServer = 15;
        std::array<SshdFixture, 4> servers;
        for (int k = 0; k < int(servers.size()); ++k) {
            SshdFixture::Options options;
            for (int a = 2 + k * kPerServer; a < 2 + (k + 1) * kPerServer; ++a)
                options.config << QStringLiteral("ListenAddress 127.0.0.%1").arg(a);
            // Fifty logins at once: none is dropped for being one too many.
            options.config << QStringLiteral("MaxStartups 200:30:400");
            options.matchBlocks = {QStringLiteral("Match LocalAddress 127.0.0.49,127.0.0.50,127.0.0.51"),
                                   QStringLiteral("    ForceCommand echo 5.10.0-other")};
            QCOMPARE(servers[std::size_t(k)].start(options), QString());
        }
        const QString user = QString::fromLatin1(SshdFixture::user);
        const QString password = QString::fromLatin1(SshdFixture::password);
        QList<SSHConfigPtr> records;
        for (int i = 1; i <= 50; ++i) {
            const QString name = i <= 47 ? QStringLiteral("web%1").arg(i, 2, 10, QLatin1Char('0'))
                                         : QStringLiteral("db%1").arg(i - 47);
            const int address = i + 1;
            records << std::make_shared<SSHConfig>(name, QStringLiteral("127.0.0.%1").arg(address), user,
                                                   password,
                                                   servers[std::size_t((address - 2) / kPerServer)].port());
        }
        waitForTask(SSHConfigStore::saveAll(FileUtils::getSSHConfigFilePath(), records));

        CommandViewModel vm(nullptr);
        waitForTask(vm.init());
        vm.setServerConnectTimeout(std::chrono::seconds(60)); // fifty real logins on a busy machine
        vm.setSSHConfigs(records);
        if (vm.isLocal())
            vm.toggleExecuteMode();
        vm.setCommandText("uname -r");
        waitForTask(vm.executeCommand());
        QVERIFY2(vm.current()->lastRunStatus().startsWith("50 rows · 50 of 50 servers answered · "),
                 qPrintable(vm.current()->lastRunStatus()));
        const std::string kernel(vm.current()->tableData().cell(0, 1));
        QVERIFY(!kernel.empty() && kernel != "5.10.0-other");

        RowGroupingModel grouping;
        grouping.setSourceModel(vm.current()->tableModel());
        grouping.setGrouped(true);
        const auto cell = [&grouping](int row, int column) {
            return std::string(grouping.cellText(row, column));
        };
        const auto marked = [&grouping](int row, int column) {
            return grouping.index(row, column).data(ResultTableModel::ChangedRole).toBool();
        };
        QCOMPARE(grouping.rowCount(), 2);
        QCOMPARE(cell(0, 0), std::string("web[01-47] (47)"));
        QCOMPARE(cell(0, 1), std::string("47"));
        QCOMPARE(cell(0, 2), kernel);
        QCOMPARE(cell(1, 0), std::string("db[1-3] (3)"));
        QCOMPARE(cell(1, 1), std::string("3"));
        QCOMPARE(cell(1, 2), std::string("5.10.0-other"));
        grouping.setReference(grouping.serverOfViewRow(0));
        QCOMPARE(grouping.differing(), 1);
        QVERIFY(marked(1, 2) && !marked(0, 2));
        grouping.setGrouped(false);
        QCOMPARE(grouping.differing(), 3);

        QProcess tool;
        tool.start(QStringLiteral(TABULO_RUN_PATH), {"--all", "--group", "--format", "tsv", "uname -r"});
        QVERIFY(tool.waitForFinished(120000));
        QCOMPARE(QString::fromUtf8(tool.readAllStandardError()), QString());
        QCOMPARE(QString::fromUtf8(tool.readAllStandardOutput()),
                 QStringLiteral("server\tcount\t1\nweb[01-47] (47)\t47\t%1\ndb[1-3] (3)\t3\t5.10.0-other\n")
                     .arg(QString::fromStdString(kernel)));
        QCOMPARE(tool.exitCode(), 0);
        QProcess diff;
        diff.start(QStringLiteral(TABULO_RUN_PATH),
                   {"--all", "--diff", "web01", "--format", "csv", "uname -r"});
        QVERIFY(diff.waitForFinished(120000));
        QCOMPARE(QString::fromUtf8(diff.readAllStandardOutput()),
                 QStringLiteral("server,1\r\ndb1,5.10.0-other\r\ndb2,5.10.0-other\r\ndb3,5.10.0-other\r\n"));
        QCOMPARE(diff.exitCode(), 0);
    }

    // A watch every second over five live servers and one that accepts and never answers:
    // every tick has the five's answers, the silent one is named with its state, and the
    // watch's descriptors do not pile up.
    void groupWatchNeverWaitsForTheSilent()
    {
        SshdFixture server;
        SshdFixture::Options options;
        for (int i = 2; i <= 5; ++i)
            options.config << QStringLiteral("ListenAddress 127.0.0.%1").arg(i);
        QCOMPARE(server.start(options), QString());
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress(QStringLiteral("127.0.0.6"))));
        const QString user = QString::fromLatin1(SshdFixture::user);
        const QString password = QString::fromLatin1(SshdFixture::password);
        QList<SSHConfigPtr> records;
        for (int i = 1; i <= 5; ++i)
            records << std::make_shared<SSHConfig>(QStringLiteral("live%1").arg(i),
                                                   QStringLiteral("127.0.0.%1").arg(i), user, password,
                                                   server.port());
        records << std::make_shared<SSHConfig>("silent", "127.0.0.6", user, password, silent.serverPort());

        CommandViewModel vm(nullptr);
        waitForTask(vm.init());
        vm.setServerConnectTimeout(std::chrono::seconds(3));
        vm.setSSHConfigs(records);
        if (vm.isLocal())
            vm.toggleExecuteMode();
        vm.setCommandText("date +%s.%N");
        const auto descriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
        QStringList statuses;
        QStringList silentStates;
        QList<uint> openFiles;
        QElapsedTimer clock;
        clock.start();
        connect(&vm, &CommandViewModel::runFinished, this, [&] {
            statuses << QStringLiteral("%1 ms: %2").arg(clock.elapsed()).arg(vm.current()->lastRunStatus());
            openFiles << descriptors();
            ServerHealthModel *health = vm.current()->serverHealth();
            for (int r = 0; r < health->rowCount(); ++r) {
                for (const QString &text :
                     health->index(r).data(ServerHealthModel::ServersRole).toStringList())
                    if (text.startsWith(QLatin1String("silent")))
                        silentStates << health->index(r).data(ServerHealthModel::StateRole).toString() +
                                            QLatin1Char(' ') + text;
            }
        });
        vm.startWatch(std::chrono::seconds(1));
        QTRY_VERIFY_WITH_TIMEOUT(statuses.size() >= 10, 40000);
        vm.stop();
        for (const QString &line : std::as_const(statuses))
            qInfo("%s", qPrintable(line));
        qInfo("descriptors at each tick: %s", qPrintable([&] {
                  QStringList counts;
                  for (const uint n : std::as_const(openFiles))
                      counts << QString::number(n);
                  return counts.join(QLatin1Char(' '));
              }()));
        // No tick waited for the silent server: each has the five's rows.
        for (const QString &line : std::as_const(statuses))
            QVERIFY2(line.contains(QStringLiteral(" · 5 of 6 servers answered")), qPrintable(line));
        // First still connecting (its last rows kept: none), then failed and tried again later.
        QVERIFY2(silentStates.first().startsWith(QLatin1String("stale silent (still running since ")),
                 qPrintable(silentStates.join(QLatin1Char('|'))));
        QVERIFY2(!silentStates
                      .filter(QRegularExpression(
                          QStringLiteral("^failed silent \\(timed out, retry in \\d+ s\\)$")))
                      .isEmpty(),
                 qPrintable(silentStates.join(QLatin1Char('|'))));
        // Nothing piles up: the last ticks hold no more descriptors than the early ones.
        QVERIFY2(openFiles.last() <= openFiles.at(2) + 2,
                 qPrintable(QStringLiteral("%1 then %2").arg(openFiles.at(2)).arg(openFiles.last())));
    }

    // A key-only server that listens only on 127.0.0.2, saved as going through the password
    // server: the window (through the store's selection) and tabulo-run both reach it, and
    // the jump server's log shows the channel it opened to it.
    void throughAJumpHost()
    {
        SshdFixture inner;
        SshdFixture::Options options;
        options.listenAddress = QStringLiteral("127.0.0.2");
        options.authorizedKeys = {readBytes(m_keys.filePath("agent_ed25519.pub")).trimmed()};
        QCOMPARE(inner.start(options), QString());
        const QString user = QString::fromLatin1(SshdFixture::user);
        waitForTask(SSHConfigStore::saveAll(
            FileUtils::getSSHConfigFilePath(),
            {std::make_shared<SSHConfig>("bastion", "127.0.0.1", user,
                                         QString::fromLatin1(SshdFixture::password), m_server.port()),
             std::make_shared<SSHConfig>("inner", "127.0.0.2", user, "", inner.port(), SSHConfig::Auth::Agent,
                                         QString(), QString(), "bastion")}));
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(m_agent.socket()));
        const auto unsetAgent = qScopeGuard([] { qunsetenv("SSH_AUTH_SOCK"); });
        const qint64 jumpLog = m_server.logSize();

        ServerStore store(nullptr);
        store.load();
        QTRY_VERIFY(store.loaded());
        CommandViewModel vm(nullptr, &store);
        waitForTask(vm.init());
        store.chooseRow(1);
        QVERIFY(!vm.isLocal());
        vm.setCommandText("echo from-behind-the-bastion");
        waitForTask(vm.executeCommand());
        QVERIFY2(vm.current()->terminalOutput().contains("\nfrom-behind-the-bastion\n"),
                 qPrintable(vm.current()->terminalOutput()));

        QProcess tool;
        tool.start(QStringLiteral(TABULO_RUN_PATH), {"--server", "inner", "--raw", "echo over-two-hops"});
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.readAllStandardOutput(), QByteArray("over-two-hops\n"));
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(m_server.log(jumpLog).count(QStringLiteral("target 127.0.0.2 port %1").arg(inner.port())),
                 2);
    }
};

QTEST_GUILESS_MAIN(TestSshEndToEnd)
#include "tst_ssh_end_to_end.moc"
