#include "app/viewmodels/command_view_model.h"
#include "coro_wait.h"
#include "parser_test_support.h"
#include "services/file_utils.h"
#include "services/ssh_config_store.h"
#include "sshd_fixture.h"
#include "storage_test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace tabulo;
using tabulo::test::SshdFixture;

// The whole way of an SSH run: a server record stored with its password in the real
// keyring, read back as at the next start, chosen for SSH mode, and a command run on a real
// OpenSSH server through the view model.
class TestSshEndToEnd : public QObject
{
    Q_OBJECT

    SshdFixture m_server;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("TABULO_PRIVATE_KEYRING") != QLatin1String("1"))
            QFAIL("run through scripts/with-keyring.sh: this test writes to the keyring and the data "
                  "directory");
        TABULO_START_SSHD(m_server);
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
        const QString remoteLog = vm.terminalOutput();
        const ResultRows remoteRows = vm.tableData();
        QVERIFY2(remoteLog.startsWith(">> SSH: ls -l /usr/bin\n>> Original Output\ntotal "),
                 qPrintable(remoteLog.left(300)));

        vm.toggleExecuteMode();
        waitForTask(vm.executeCommand());
        QVERIFY(vm.terminalOutput().startsWith(">> Local: ls -l /usr/bin\n"));
        QCOMPARE(remoteLog.mid(QStringLiteral(">> SSH: ").size()),
                 vm.terminalOutput().mid(QStringLiteral(">> Local: ").size()));
        QVERIFY(remoteRows.size() > 10);
        QCOMPARE(describe(remoteRows), describe(vm.tableData()));
        QCOMPARE(vm.history(), QStringList{"ls -l /usr/bin"});

        // The next start finds the same history; no file holds the password.
        CommandViewModel restarted(nullptr);
        waitForTask(restarted.init());
        QCOMPARE(restarted.history(), QStringList{"ls -l /usr/bin"});
        for (const QString &name : QDir(FileUtils::dataDirectory()).entryList(QDir::Files))
            QVERIFY2(!readBytes(FileUtils::dataDirectory() + "/" + name).contains(password.toUtf8()),
                     qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(TestSshEndToEnd)
#include "tst_ssh_end_to_end.moc"
