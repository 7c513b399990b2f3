/*
 * Checks how an ssh client configuration file is turned into a list of concrete hosts and a list
 * of notes. The tests write configuration text into a .ssh folder under a temporary home, run
 * readSshClientConfig on it and compare the result with expected entries. Bad input must still
 * give a result, with a note at most. init() empties the folder before each test and data row, so
 * an included file from one case cannot reach the next.
 */
#include "services/ssh_client_config.h"
#include "storage_test_support.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tabulo;

namespace {

// Leaves the sixth member empty; resolvesHostsAsTheClientDoes() does not compare it, and jump
// hosts have their own test in proxyJump().
SshHostEntry entry(const QString &alias, const QString &host, const QString &user, qint64 port,
                   const QString &identity = {})
{
    return SshHostEntry{alias, host, user, port, identity, {}};
}

} // namespace

class TestSshClientConfig : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString ssh() const { return m_home.path() + "/.ssh"; }

    // Takes the text as the main config file. Included files must be written before this call,
    // since the parser reads them while it runs.
    SshClientConfig read(const QByteArray &config)
    {
        writeBytes(ssh() + "/config", config);
        return readSshClientConfig(ssh() + "/config", m_home.path(), "me");
    }

private slots:
    void init()
    {
        QDir(ssh()).removeRecursively();
        QDir().mkpath(ssh());
    }

    // A realistic configuration: included files, patterns whose options reach the concrete
    // hosts, the first value winning, and Match blocks passed over with a note.
    void resolvesHostsAsTheClientDoes()
    {
        writeBytes(ssh() + "/conf.d/10-web.conf", "Host web1 web2\n"
                                                  "  HostName %h.example.org\n"
                                                  "  User deploy\n");
        writeBytes(ssh() + "/conf.d/20-db.conf", "Host db\n"
                                                 "  HostName 127.0.0.5\n"
                                                 "  Port 2222\n");
        const SshClientConfig config = read("# servers\n"
                                            "Include conf.d/*.conf\n"
                                            "\n"
                                            "Host bastion\n"
                                            "    HostName=127.0.0.2\n"
                                            "    User admin\n"
                                            "    User ignored-second-value\n"
                                            "    IdentityFile ~/.ssh/id_bastion\n"
                                            "    IdentityFile ~/.ssh/id_second\n"
                                            "Host \"quoted name\" *.example.org !web2\n"
                                            "    Port 2200\n"
                                            "Match host db exec \"true\"\n"
                                            "    User from-match\n"
                                            "Host *\n"
                                            "    User fallback\n"
                                            "    IdentityFile %d/.ssh/id_%r@%h\n");
        // Hosts come in the order they are met, so those of the two included files precede
        // bastion, and 10-web.conf precedes 20-db.conf. For web1, %h in HostName gives
        // web1.example.org, then the identity pattern of "Host *" takes the home folder for %d,
        // deploy for %r and the resolved host name for %h. Its port stays 22 because *.example.org
        // is matched against the alias web1, not the resolved name. db gets the user fallback, as
        // from-match sits in a Match block. Pure patterns yield no entry.
        const QList<SshHostEntry> expected{
            entry("web1", "web1.example.org", "deploy", 22,
                  m_home.path() + "/.ssh/id_deploy@web1.example.org"),
            entry("web2", "web2.example.org", "deploy", 22,
                  m_home.path() + "/.ssh/id_deploy@web2.example.org"),
            entry("db", "127.0.0.5", "fallback", 2222, m_home.path() + "/.ssh/id_fallback@127.0.0.5"),
            entry("bastion", "127.0.0.2", "admin", 22, m_home.path() + "/.ssh/id_bastion"),
            entry("quoted name", "quoted name", "fallback", 2200,
                  m_home.path() + "/.ssh/id_fallback@quoted name"),
        };
        // QCOMPARE leaves the test function on a mismatch, so the indexing below stays in range.
        QCOMPARE(config.hosts.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const SshHostEntry &got = config.hosts[i];
            const SshHostEntry &want = expected[i];
            QCOMPARE(got.alias, want.alias);
            QCOMPARE(got.hostName, want.hostName);
            QCOMPARE(got.user, want.user);
            QCOMPARE(got.port, want.port);
            QCOMPARE(got.identityFile, want.identityFile);
        }
        QCOMPARE(config.notes.size(), 1);
        QVERIFY2(config.notes.first().startsWith("Match blocks are not read"),
                 qPrintable(config.notes.first()));
    }

    // Port -1 marks a row in which no host at all is expected.
    void oddInputIsNotedNotFatal_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("note"); // the start of the one note expected; empty: none
        QTest::addColumn<qint64>("port");  // of the host "h"
        // A null QByteArray, unlike an empty one, tells the test to write no file.
        QTest::newRow("missing file") << QByteArray() << QString() << qint64(-1);
        // The unreadable port falls back to 22 and the host is kept.
        QTest::newRow("bad port") << QByteArray("Host h\nPort http\n") << "h: Port \"http\"" << qint64(22);
        // The relative name is looked up beside the including file, so config includes itself. The
        // host after the Include must still appear, and only once.
        QTest::newRow("include loop")
            << QByteArray("Include config\nHost h\n") << "Include nested" << qint64(22);
        // A pattern that matches no file is normal and gives no note.
        QTest::newRow("include of nothing")
            << QByteArray("Include none-*.conf\nHost h\n") << QString() << qint64(22);
        // The word none means no identity file; it must not be taken for a file name.
        QTest::newRow("identity none")
            << QByteArray("Host h\nIdentityFile none\n") << QString() << qint64(22);
    }

    void oddInputIsNotedNotFatal()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, note);
        QFETCH(qint64, port);
        const SshClientConfig result =
            config.isNull() ? readSshClientConfig(ssh() + "/config", m_home.path(), "me") : read(config);
        // Rows with a host share the same expectations: one host named h, with no identity file.
        if (port < 0) {
            QVERIFY(result.hosts.isEmpty());
        } else {
            QCOMPARE(result.hosts.size(), 1);
            QCOMPARE(result.hosts[0].alias, QStringLiteral("h"));
            QCOMPARE(result.hosts[0].port, port);
            QCOMPARE(result.hosts[0].identityFile, QString());
        }
        if (note.isEmpty()) {
            QCOMPARE(result.notes, QStringList());
        } else {
            QVERIFY(!result.notes.isEmpty());
            QVERIFY2(result.notes.first().startsWith(note), qPrintable(result.notes.first()));
        }
    }

    // ProxyJump naming another Host of the file becomes the jump host; anything else is
    // noted and the host comes without one.
    void proxyJump_data()
    {
        QTest::addColumn<QByteArray>("jump"); // the ProxyJump line of host "web"
        QTest::addColumn<QString>("jumpHost");
        QTest::addColumn<QString>("note"); // the start of the one note expected; empty: none
        QTest::newRow("a Host of the file") << QByteArray("ProxyJump bastion") << "bastion" << QString();
        // The ProxyJump line is left blank here, so web takes its value from the later "Host w*"
        // block.
        QTest::newRow("set through a pattern") << QByteArray() << "bastion" << QString();
        // Since the first value wins, none also keeps out the bastion offered by "Host w*". The
        // rows with an unusable value rely on the same rule: they end without a jump host instead
        // of falling back to the pattern.
        QTest::newRow("none") << QByteArray("ProxyJump none") << QString() << QString();
        QTest::newRow("unknown host") << QByteArray("ProxyJump admin@gw.example:2222") << QString()
                                      << "web: ProxyJump \"admin@gw.example:2222\" is not another Host";
        QTest::newRow("several hops") << QByteArray("ProxyJump bastion,inner") << QString()
                                      << "web: ProxyJump \"bastion,inner\" goes through several hosts";
        QTest::newRow("itself") << QByteArray("ProxyJump web") << QString()
                                << "web: ProxyJump \"web\" is not another Host";
    }
    void proxyJump()
    {
        QFETCH(QByteArray, jump);
        QFETCH(QString, jumpHost);
        QFETCH(QString, note);
        // The w* block comes last so that it only fills in what web has not set. bastion does not
        // match w*, which is why the first host is expected without a jump host.
        const SshClientConfig result = read("Host bastion\n  HostName 127.0.0.2\n"
                                            "Host web\n  HostName 10.1.1.1\n  " +
                                            jump + "\nHost w*\n  ProxyJump bastion\n");
        QCOMPARE(result.hosts.size(), 2);
        QCOMPARE(result.hosts[0].jumpHost, QString());
        QCOMPARE(result.hosts[1].jumpHost, jumpHost);
        if (note.isEmpty()) {
            QCOMPARE(result.notes, QStringList());
        } else {
            QCOMPARE(result.notes.size(), 1);
            QVERIFY2(result.notes.first().startsWith(note), qPrintable(result.notes.first()));
        }
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSshClientConfig)
#include "tst_ssh_client_config.moc"
