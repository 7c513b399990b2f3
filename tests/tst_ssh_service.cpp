#include "core/utf8_stream.h"
#include "coro_wait.h"
#include "log_test_support.h"
#include "present/run_log.h"
#include "present/run_wording.h"
#include "run_test_support.h"
#include "services/command_run.h"
#include "services/command_runner.h"
#include "services/file_error.h"
#include "services/file_utils.h"
#include "services/output_text.h"
#include "services/server_group.h"
#include "services/server_health.h"
#include "services/ssh_route.h"
#include "services/ssh_service.h"
#include "sshd_fixture.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

using namespace tabulo;
using tabulo::test::SshdFixture;

namespace {

const QString kErrorPrefix = QStringLiteral("SSH Error: ");
// Set in the copy of this test that runs inside a private network namespace.
constexpr const char *kInNetworkNamespace = "TABULO_SSH_TEST_IN_NETNS";
// Set in the copy of this test that quits while a run is receiving output.
constexpr const char *kQuitWhileReceiving = "TABULO_SSH_TEST_QUIT_WHILE_RECEIVING";
// Set in the copy of this test that runs as an account without a home directory.
constexpr const char *kWithoutHome = "TABULO_SSH_TEST_WITHOUT_HOME";
// Only for the throw-away key made by the test.
constexpr const char *kPassphrase = "open sesame 9";

// "type SHA256:…" of a "type base64" key, as OpenSSH's own ssh-keygen computes it.
QString fingerprintOf(const QString &key)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("key.pub"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(key.toUtf8() + '\n') < 0)
        return {};
    file.close();
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-E"),
                                                QStringLiteral("sha256"), QStringLiteral("-f"), path});
    if (!keygen.waitForFinished(10000) || keygen.exitCode() != 0)
        return {};
    // "256 SHA256:… comment (ED25519)"
    const QStringList fields = QString::fromLatin1(keygen.readAllStandardOutput()).split(QLatin1Char(' '));
    return fields.size() >= 2 ? key.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ') + fields[1]
                              : QString();
}

QString hostKeyError(quint16 port, const QString &knownKey, const QString &presentedKey)
{
    return kErrorPrefix + QStringLiteral("Host key verification failed for 127.0.0.1 port %1: the server "
                                         "presented a key that differs from the one known for it (known: "
                                         "%2; presented: %3). If the server's key was changed on "
                                         "purpose, use Forget host key for this server on the SSH "
                                         "Config screen.")
                              .arg(port)
                              .arg(fingerprintOf(knownKey), fingerprintOf(presentedKey));
}

void writeFile(const QString &path, const QString &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content.toUtf8());
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Environment variables unset for one block only.
class ScopedUnsetEnv
{
public:
    explicit ScopedUnsetEnv(QList<const char *> names)
    {
        for (const char *name : names) {
            if (qEnvironmentVariableIsSet(name))
                m_saved.append({name, qgetenv(name)});
            qunsetenv(name);
        }
    }
    ~ScopedUnsetEnv()
    {
        for (const auto &[name, value] : m_saved)
            qputenv(name, value);
    }

private:
    QList<std::pair<const char *, QByteArray>> m_saved;
};

// A TCP server on 127.0.0.1 that is no SSH server: it accepts and then does what the test
// says, or nothing at all.
enum class Peer
{
    Silent,
    Closes,
    Resets,
    ClosesAfterBanner,
    ClosesInKeyExchange
};

class FakeServer : public QObject
{
public:
    explicit FakeServer(Peer peer) : m_peer(peer)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_clients.append(socket);
                serve(socket);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    bool listening() const { return m_server.isListening(); }
    // Every connection accepted so far has been closed by the client.
    bool allClosedByClient() const
    {
        return !m_clients.isEmpty() && std::all_of(m_clients.begin(), m_clients.end(), [](QTcpSocket *s) {
            return s->state() == QAbstractSocket::UnconnectedState;
        });
    }
    int accepted() const { return int(m_clients.size()); }

private:
    void serve(QTcpSocket *socket)
    {
        switch (m_peer) {
        case Peer::Silent:
            return;
        case Peer::Closes:
            socket->close();
            return;
        case Peer::Resets: {
            const linger hard{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            socket->close();
            return;
        }
        case Peer::ClosesAfterBanner:
        case Peer::ClosesInKeyExchange:
            socket->write("SSH-2.0-OpenSSH_9.2p1\r\n");
            // The client's banner, then its key exchange offer.
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_received += socket->readAll();
                if (m_peer == Peer::ClosesAfterBanner ||
                    (m_received.contains('\n') && m_received.size() > 200))
                    socket->close();
            });
            return;
        }
    }

    Peer m_peer;
    QTcpServer m_server;
    QList<QTcpSocket *> m_clients;
    QByteArray m_received;
};

// What arrived live, and when, counted from the start of the run.
struct Live
{
    QString out;
    QString err;
    qint64 firstAt = -1;
};

enum class Server
{
    Shared,
    ClosesDuringAuth,
    NoProcesses,
    NoSessions
};
enum class Port
{
    Server,
    Refused,
    Fixed
};

} // namespace

Q_DECLARE_METATYPE(Peer)
Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(Port)
Q_DECLARE_METATYPE(tabulo::Outcome)

class TestSshService : public QObject
{
    Q_OBJECT

    // The "%" checks that the paths handed to libssh are not expanded as its escapes.
    QTemporaryDir m_home{QDir::tempPath() + QStringLiteral("/tabulo-ssh-%d-XXXXXX")};
    SshdFixture m_server;
    // Started by the first test that logs in with keys: a server that accepts only them, and
    // two agents, one holding the accepted ed25519 key and one holding nothing.
    std::unique_ptr<SshdFixture> m_keyServer;
    QTemporaryDir m_keys;
    tabulo::test::SshAgent m_agent;
    tabulo::test::SshAgent m_emptyAgent;

    QString knownHosts() const { return m_home.filePath(QStringLiteral(".tabulo_history/known_hosts")); }
    QString userKnownHosts() const { return m_home.filePath(QStringLiteral(".ssh/known_hosts")); }

    static QString run(qint64 port, const QString &command, const QString &host = QStringLiteral("127.0.0.1"),
                       const QString &password = QString::fromLatin1(SshdFixture::password))
    {
        SSHService service(
            SSHConfig(QStringLiteral("test"), host, QString::fromLatin1(SshdFixture::user), password, port));
        return QCoro::waitFor(service.runCommand(command));
    }

    // "s0", "s1", …: records for runs that a test makes itself.
    static std::vector<SSHConfig> numberedServers(int count)
    {
        std::vector<SSHConfig> servers;
        for (int i = 0; i < count; ++i)
            servers.emplace_back(QStringLiteral("s%1").arg(i), QStringLiteral("127.0.0.1"),
                                 QStringLiteral("u"), QString());
        return servers;
    }

    // A key-only server that listens on 127.0.0.2 alone: the runs below are never given that
    // address to connect to, only a record that goes through m_server ("bastion").
    std::unique_ptr<SshdFixture> m_innerServer;
    QString m_innerKey;
    QString startInnerServer()
    {
        if (m_innerServer)
            return {};
        m_innerKey = m_keys.filePath(QStringLiteral("inner_ed25519"));
        const QString key = SshdFixture::newKeyFile(QStringLiteral("ed25519"), m_innerKey);
        if (key.isEmpty())
            return QStringLiteral("ssh-keygen failed");
        SshdFixture::Options options;
        options.authorizedKeys = {key};
        options.listenAddress = QStringLiteral("127.0.0.2");
        m_innerServer = std::make_unique<SshdFixture>();
        return m_innerServer->start(options);
    }
    SSHConfig jumpRecord() const
    {
        return SSHConfig(QStringLiteral("bastion"), QStringLiteral("127.0.0.1"),
                         QString::fromLatin1(SshdFixture::user), QString::fromLatin1(SshdFixture::password),
                         m_server.port());
    }
    // A record behind the bastion, routed as a run gets it.
    SSHConfig behindJump(const QString &host, quint16 port, SSHConfig::Auth auth = SSHConfig::Auth::Key) const
    {
        const SSHConfig target(
            QStringLiteral("inner"), host, QString::fromLatin1(SshdFixture::user),
            auth == SSHConfig::Auth::Key ? QString() : QString::fromLatin1(SshdFixture::password), port, auth,
            auth == SSHConfig::Auth::Key ? m_innerKey : QString(), QString(), QStringLiteral("bastion"));
        return withRoute(target, {std::make_shared<const SSHConfig>(jumpRecord())});
    }

    static SSHService service(qint64 port)
    {
        return SSHService(SSHConfig(QStringLiteral("test"), QStringLiteral("127.0.0.1"),
                                    QString::fromLatin1(SshdFixture::user),
                                    QString::fromLatin1(SshdFixture::password), port));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        if (qEnvironmentVariableIsSet(kWithoutHome))
            return;
        // The service finds its files through HOME, read once: point it away from the real home.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        QCOMPARE(FileUtils::getKnownHostsFilePath(), knownHosts());
        if (qEnvironmentVariableIsSet(kInNetworkNamespace))
            return;

        TABULO_START_SSHD(m_server);
    }

    void init()
    {
        QFile::remove(knownHosts());
        QFile::remove(userKnownHosts());
    }

    void output_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected");

        QTest::newRow("stdout only") << "echo hi"
                                     << "hi\n";
        QTest::newRow("stdout and stderr") << "echo out; echo err >&2"
                                           << "STDERR:\nerr\n\n\nSTDOUT:\nout\n";
        QTest::newRow("stderr only") << "echo err >&2"
                                     << "STDERR:\nerr\n\n\nSTDOUT:\n";
        QTest::newRow("exit 1 without output") << "exit 1"
                                               << "";
        QTest::newRow("pipes and quotes reach the server unchanged")
            << "printf '%s|%s\\n' \"a  b\" 'c\"d\\' | tr a-z A-Z"
            << "A  B|C\"D\\\n";
        // Read one stream after the other and the remote side blocks on a full stderr window.
        QTest::newRow("large stderr before stdout")
            << "head -c 3000000 /dev/zero | tr '\\0' e >&2; echo done"
            << "STDERR:\n" + QString(3000000, QLatin1Char('e')) + "\n\nSTDOUT:\ndone\n";
        QTest::newRow("bytes invalid in the local encoding")
            << "printf 'a\\377b'" << decodeOutput(QByteArrayView("a\377b"));
        // The output is decoded while it arrives, in pieces cut wherever the packets end: a
        // 17-byte line of characters of every length and of invalid bytes meets those ends at
        // every offset, the first line starts with a byte order mark and the last one ends
        // inside a character.
        const QByteArray line("a\303\251\342\202\254\360\237\230\200\377\342\202bc\200\n");
        QTest::newRow("characters split across packets")
            << "printf '\\357\\273\\277'; yes \"$(printf 'a\\303\\251\\342\\202\\254\\360\\237\\230\\200"
               "\\377\\342\\202bc\\200')\" | head -c 1000000"
            << decodeOutput(QByteArray("\357\273\277") +
                            line.repeated(1000000 / line.size() + 1).left(1000000));
    }

    void output()
    {
        QFETCH(QString, command);
        QFETCH(QString, expected);
        const QString result = run(m_server.port(), command);
        if (result.size() > 1000)
            QVERIFY2(result == expected, qPrintable(QStringLiteral("got %1 characters starting with: %2")
                                                        .arg(result.size())
                                                        .arg(result.left(200))));
        else
            QCOMPARE(result, expected);
    }

    void connectionDropsMidRun()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        // The shell's parent is the server's session process; the shell itself sleeps on.
        const QString result = run(m_server.port(), QStringLiteral("echo partial; kill -9 $PPID; sleep 5"));
        // The system decides whether the peer is seen to close or to reset.
        QVERIFY2(result == kErrorPrefix + QStringLiteral("Socket error: disconnected") ||
                     result == kErrorPrefix + QStringLiteral("Socket error: Connection reset by peer"),
                 qPrintable(result));
        QVERIFY2(elapsed.elapsed() < 4000, qPrintable(QString::number(elapsed.elapsed())));
    }

    void failures_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<Port>("portKind");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");  // a pattern; "{port}" stands for the port used
        QTest::addColumn<QString>("serverLog"); // a pattern the server's log must match, if any

        const QString right = QString::fromLatin1(SshdFixture::password);
        auto exact = [](const QString &text) { return QRegularExpression::escape(kErrorPrefix + text); };

        QTest::newRow("wrong password")
            << Server::Shared << Port::Server << qint64(0) << "wrong"
            << exact("All authentication methods failed")
            << "method password[^\\n]*\\n(.*\\n)*Failed password for tabulo-ssh-test(.*\\n)*.*method none";
        QTest::newRow("empty password") << Server::Shared << Port::Server << qint64(0) << ""
                                        << exact("All authentication methods failed") << "";
        QTest::newRow("refused port")
            << Server::Shared << Port::Refused << qint64(0) << right
            << exact("Connection to 127.0.0.1 port {port} failed: Connection refused "
                     "(errno 111)")
            << "";
        QTest::newRow("port 70000") << Server::Shared << Port::Fixed << qint64(70000) << right
                                    << exact("Invalid port 70000: a port must be between 0 and 65535") << "";
        QTest::newRow("port -1") << Server::Shared << Port::Fixed << qint64(-1) << right
                                 << exact("Invalid port -1: a port must be between 0 and 65535") << "";
        QTest::newRow("server closes during authentication")
            << Server::ClosesDuringAuth << Port::Server << qint64(0) << "wrong"
            << exact("Connection closed before authentication") << "Too many authentication failures";
        QTest::newRow("exec refused")
            << Server::NoProcesses << Port::Server << qint64(0) << right << exact("Failed to execute") << "";
        QTest::newRow("session channel refused")
            << Server::NoSessions << Port::Server << qint64(0) << right
            << QRegularExpression::escape(kErrorPrefix + "Failed to open a session channel: ") + ".+"
            << "";
    }

    void failures()
    {
        QFETCH(Server, server);
        QFETCH(Port, portKind);
        QFETCH(qint64, port);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        QFETCH(QString, serverLog);

        std::optional<SshdFixture> own;
        SshdFixture *target = &m_server;
        if (server != Server::Shared) {
            SshdFixture::Options options;
            if (server == Server::ClosesDuringAuth)
                options.config << QStringLiteral("MaxAuthTries 1");
            if (server == Server::NoSessions)
                options.config << QStringLiteral("MaxSessions 0");
            options.oneProcessPerUser = server == Server::NoProcesses;
            own.emplace();
            const QString failure = own->start(options);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            target = &*own;
        }
        if (portKind == Port::Server)
            port = target->port();
        if (portKind == Port::Refused)
            port = test::unusedPort();

        const qint64 logStart = target->logSize();
        QElapsedTimer elapsed;
        elapsed.start();
        const QString result =
            run(port, QStringLiteral("echo should not run"), QStringLiteral("127.0.0.1"), password);
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                        expected.replace(QLatin1String("\\{port\\}"), QString::number(port))))
                     .match(result)
                     .hasMatch(),
                 qPrintable(result));
        QVERIFY(!result.contains(QString::fromLatin1(SshdFixture::password)));
        // libssh would wait for ever on a server that hangs up during authentication.
        QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
        if (!serverLog.isEmpty())
            QTRY_VERIFY2_WITH_TIMEOUT(target->log(logStart).contains(QRegularExpression(serverLog)),
                                      qPrintable(target->log(logStart)), 5000);
        // No other way in is ever offered.
        const QString log = target->log(logStart);
        QVERIFY2(!log.contains(QLatin1String("method publickey")) &&
                     !log.contains(QLatin1String("method keyboard-interactive")),
                 qPrintable(log));
    }

    // Each step reports the kind of its failure; callers decide by it, not by the wording.
    void outcomeKinds_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("completed") << "" << Outcome::Ok;
        QTest::newRow("wrong password: login refused") << "wrong password" << Outcome::Authentication;
        QTest::newRow("nothing listens: connection refused") << "refused port" << Outcome::Refused;
        QTest::newRow("changed host key") << "changed key" << Outcome::HostKey;
        QTest::newRow("silent server past the connect limit") << "silent" << Outcome::TimedOut;
        QTest::newRow("port out of range") << "port 70000" << Outcome::Failed;
        QTest::newRow("key file missing") << "no key file" << Outcome::Failed;
        QTest::newRow("stopped") << "stop" << Outcome::Stopped;
        QTest::newRow("output limit") << "limit" << Outcome::OutputLimit;
    }
    void outcomeKinds()
    {
        QFETCH(QString, setup);
        QFETCH(Outcome, outcome);
        FakeServer silent(Peer::Silent);
        QString password = QString::fromLatin1(SshdFixture::password);
        qint64 port = m_server.port();
        SSHConfig::Auth auth = SSHConfig::Auth::Password;
        RunOptions options;
        QString command = QStringLiteral("echo hi");
        if (setup == "wrong password")
            password = QStringLiteral("wrong");
        if (setup == "refused port")
            port = test::unusedPort();
        if (setup == "changed key")
            writeFile(knownHosts(), QStringLiteral("[127.0.0.1]:%1 %2\n")
                                        .arg(m_server.port())
                                        .arg(SshdFixture::newPublicKey(QStringLiteral("ed25519"))));
        if (setup == "silent") {
            port = silent.port();
            options.connectTimeout = std::chrono::milliseconds(500);
        }
        if (setup == "port 70000")
            port = 70000;
        if (setup == "no key file")
            auth = SSHConfig::Auth::Key;
        if (setup == "stop") {
            options.handle = std::make_shared<RunHandle>();
            options.handle->stop();
        }
        if (setup == "limit") {
            command = QStringLiteral("yes");
            options.outputLimit = 64 * 1024;
        }
        const SSHConfig config(QStringLiteral("test"), QStringLiteral("127.0.0.1"),
                               QString::fromLatin1(SshdFixture::user), password, port, auth,
                               m_home.filePath(QStringLiteral("no-such-key")));
        const SSHRunResult result = waitForTask(SSHService(config).run(command, options));
        QCOMPARE(result.outcome(), outcome);
        if (result.failed()) {
            QCOMPARE(result.failure, outcome);
            QCOMPARE(result.text, sshErrorText(result.error));
        }
    }

    // Only the client's own algorithm lists reach the server, most preferred first: sshd
    // takes the client's first choice that it supports, and refuses what is not offered.
    void negotiation_data()
    {
        QTest::addColumn<QString>("serverConfig");
        QTest::addColumn<QStringList>("serverLog"); // what the server chose
        QTest::addColumn<QString>("refusal");       // or the failure, which names the client's list

        QTest::newRow("first choices") << ""
                                       << QStringList{"kex: algorithm: curve25519-sha256@libssh.org",
                                                      "kex: host key algorithm: ssh-ed25519",
                                                      "cipher: aes128-ctr MAC: hmac-sha2-256-etm@openssh.com "
                                                      "compression: none"}
                                       << "";
        QTest::newRow("last cipher") << "Ciphers aes256-cbc" << QStringList{"cipher: aes256-cbc"} << "";
        QTest::newRow("plain hmac-sha1") << "MACs hmac-sha1" << QStringList{"MAC: hmac-sha1 "} << "";
        QTest::newRow("group14 sha1 key exchange")
            << "KexAlgorithms diffie-hellman-group14-sha1"
            << QStringList{"kex: algorithm: diffie-hellman-group14-sha1"} << "";
        QTest::newRow("cipher not offered")
            << "Ciphers chacha20-poly1305@openssh.com" << QStringList()
            << "kex error : no match for method encryption client->server: server "
               "[chacha20-poly1305@openssh.com], client [aes128-ctr,aes128-cbc,aes256-ctr,aes256-cbc]";
        // libssh drops the MAC names it does not implement from the list it offers.
        QTest::newRow("hmac-md5 is unknown to libssh")
            << "MACs hmac-md5" << QStringList()
            << "kex error : no match for method mac algo client->server: server [hmac-md5], client "
               "[hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1,hmac-sha2-256,hmac-"
               "sha2-512]";
    }

    void negotiation()
    {
        QFETCH(QString, serverConfig);
        QFETCH(QStringList, serverLog);
        QFETCH(QString, refusal);

        SshdFixture own;
        SshdFixture *server = &m_server;
        if (!serverConfig.isEmpty()) {
            SshdFixture::Options options;
            options.config << serverConfig;
            const QString failure = own.start(options);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            server = &own;
        }
        const qint64 logStart = server->logSize();
        const QString result = run(server->port(), QStringLiteral("echo hi"));
        if (!refusal.isEmpty()) {
            QCOMPARE(result, kErrorPrefix + refusal);
            return;
        }
        QCOMPARE(result, QStringLiteral("hi\n"));
        const QString log = server->lastConnectionLog(logStart);
        for (const QString &line : serverLog)
            QVERIFY2(log.contains(line), qPrintable(log));
    }

    void hostKeys_data()
    {
        QTest::addColumn<QString>("recorded");    // our known_hosts before the run
        QTest::addColumn<QString>("userTrusted"); // ~/.ssh/known_hosts before the run
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("records"); // whether the run adds the server's key to our file

        // {port}, the server's {key}, {other} ed25519 key, an {ecdsa} key
        QTest::newRow("first connection records the key") << ""
                                                          << "" << true << true;
        QTest::newRow("same key recorded") << "[127.0.0.1]:{port} {key}\n"
                                           << "" << true << false;
        QTest::newRow("keys of other ports do not count") << "127.0.0.1 {other}\n[127.0.0.1]:1 {other}\n"
                                                          << "" << true << true;
        QTest::newRow("changed key") << "[127.0.0.1]:{port} {other}\n"
                                     << "" << false << false;
        QTest::newRow("other key type recorded") << "[127.0.0.1]:{port} {ecdsa}\n"
                                                 << "" << false << false;
        QTest::newRow("key trusted through ssh") << ""
                                                 << "[127.0.0.1]:{port} {key}\n"
                                                 << true << false;
        QTest::newRow("changed key in ~/.ssh/known_hosts") << ""
                                                           << "[127.0.0.1]:{port} {other}\n"
                                                           << false << false;
    }

    void hostKeys()
    {
        QFETCH(QString, recorded);
        QFETCH(QString, userTrusted);
        QFETCH(bool, accepted);
        QFETCH(bool, records);

        static const QString otherKey = SshdFixture::newPublicKey(QStringLiteral("ed25519"));
        static const QString ecdsaKey = SshdFixture::newPublicKey(QStringLiteral("ecdsa"));
        QVERIFY(!otherKey.isEmpty() && !ecdsaKey.isEmpty());
        const quint16 port = m_server.port();
        auto fill = [&](QString text) {
            return text.replace(QLatin1String("{port}"), QString::number(port))
                .replace(QLatin1String("{key}"), m_server.hostKey())
                .replace(QLatin1String("{other}"), otherKey)
                .replace(QLatin1String("{ecdsa}"), ecdsaKey);
        };
        if (!recorded.isEmpty())
            writeFile(knownHosts(), fill(recorded));
        if (!userTrusted.isEmpty())
            writeFile(userKnownHosts(), fill(userTrusted));
        const QString recordedBefore = readFile(knownHosts());

        const qint64 logStart = m_server.logSize();
        const QString result = run(port, QStringLiteral("echo hi"));
        const QString log = m_server.lastConnectionLog(logStart);
        QVERIFY2(!log.isEmpty(), qPrintable(m_server.log(logStart).right(3000)));

        if (!accepted) {
            // The one line that names this server's port holds the key known for it.
            const QString prefix = QStringLiteral("[127.0.0.1]:%1 ").arg(port);
            QString knownKey;
            for (const QString &line : fill(recorded + userTrusted).split(QLatin1Char('\n')))
                if (line.startsWith(prefix))
                    knownKey = line.mid(prefix.size());
            QCOMPARE(result, hostKeyError(port, knownKey, m_server.hostKey()));
            // Stopped before authentication: the server never saw a login attempt.
            QVERIFY2(!log.contains(QLatin1String("userauth-request")), qPrintable(log));
            QCOMPARE(readFile(knownHosts()), recordedBefore);
            return;
        }
        QCOMPARE(result, QStringLiteral("hi\n"));
        // What a login attempt looks like in the log that the refused cases must not show.
        QVERIFY2(
            log.contains(QLatin1String("userauth-request for user tabulo-ssh-test service ssh-connection "
                                       "method password")),
            qPrintable(log));
        const QString line = QStringLiteral("[127.0.0.1]:%1 %2\n").arg(port).arg(m_server.hostKey());
        const QString recordedAfter = records ? recordedBefore + line : recordedBefore;
        QCOMPARE(readFile(knownHosts()), recordedAfter);
        // The next run finds what is known and adds nothing.
        QCOMPARE(run(port, QStringLiteral("echo again")), QStringLiteral("again\n"));
        QCOMPARE(readFile(knownHosts()), recordedAfter);
    }

    // The first trust is reported; a changed key is refused and never written over the known
    // one; forgetting the key lets the next run trust the presented key as on first use.
    void firstTrustAndForget()
    {
        const quint16 port = m_server.port();
        const QString fingerprint = fingerprintOf(m_server.hostKey());
        QVERIFY(fingerprint.startsWith(QLatin1String("ssh-ed25519 SHA256:")));
        SSHService ssh = service(port);

        const PresentedHostKey presented = QCoro::waitFor(ssh.presentedHostKey());
        QCOMPARE(presented.fingerprint, fingerprint);
        QCOMPARE(QString::fromLatin1(presented.entry), m_server.hostKey());
        QVERIFY(!QFile::exists(knownHosts())); // a probe records nothing

        SSHRunResult first = QCoro::waitFor(ssh.run(QStringLiteral("true"), RunOptions()));
        QCOMPARE(first.end, SSHRunResult::End::Completed);
        QCOMPARE(first.trustedNewKey, QStringLiteral("127.0.0.1:%1 (%2)").arg(port).arg(fingerprint));
        QCOMPARE(SSHService::knownHostKeys(QStringLiteral("127.0.0.1"), port), QStringList{fingerprint});
        QCOMPARE(QCoro::waitFor(ssh.run(QStringLiteral("true"), RunOptions())).trustedNewKey, QString());

        static const QString otherKey = SshdFixture::newPublicKey(QStringLiteral("ed25519"));
        const QString otherLine = QStringLiteral("[127.0.0.1]:%1 %2\n").arg(port).arg(otherKey);
        const QString unrelated = QStringLiteral("[127.0.0.1]:1 %1\n").arg(otherKey);
        writeFile(knownHosts(), unrelated + otherLine);
        QCOMPARE(QCoro::waitFor(ssh.runCommand(QStringLiteral("true"))),
                 hostKeyError(port, otherKey, m_server.hostKey()));
        QCOMPARE(readFile(knownHosts()), unrelated + otherLine);

        SSHService::forgetHostKey(QStringLiteral("127.0.0.1"), port);
        QCOMPARE(readFile(knownHosts()), unrelated); // other servers' keys stay
        QCOMPARE(SSHService::knownHostKeys(QStringLiteral("127.0.0.1"), port), QStringList());
        const SSHRunResult again = QCoro::waitFor(ssh.run(QStringLiteral("echo hi"), RunOptions()));
        QCOMPARE(again.standardOutput, QStringLiteral("hi\n"));
        QCOMPARE(again.trustedNewKey, first.trustedNewKey);

        // Accepting a shown key records that key and no other: a server that presents yet
        // another key afterwards is refused again.
        writeFile(knownHosts(), unrelated + otherLine);
        SSHService::replaceHostKey(QStringLiteral("127.0.0.1"), port, presented.entry);
        QCOMPARE(readFile(knownHosts()),
                 unrelated + QStringLiteral("[127.0.0.1]:%1 %2\n").arg(port).arg(m_server.hostKey()));
        QCOMPARE(QCoro::waitFor(ssh.run(QStringLiteral("true"), RunOptions())).trustedNewKey, QString());
        static const QString thirdKey = SshdFixture::newPublicKey(QStringLiteral("ed25519"));
        SSHService::replaceHostKey(QStringLiteral("127.0.0.1"), port, thirdKey.toLatin1());
        QCOMPARE(QCoro::waitFor(ssh.runCommand(QStringLiteral("true"))),
                 hostKeyError(port, thirdKey, m_server.hostKey()));
        // A key text that would add a line of its own to the file is refused.
        QVERIFY_THROWS_EXCEPTION(tabulo::FileError,
                                 SSHService::replaceHostKey(QStringLiteral("127.0.0.1"), port,
                                                            "ssh-ed25519 AAAA\nevil.example ssh-rsa B"));
    }

    void publicKeys_data()
    {
        QTest::addColumn<SSHConfig::Auth>("auth");
        QTest::addColumn<QString>("identityFile"); // {keys}: the folder of the test keys
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("agent"); // "keys", "empty" or "none"
        QTest::addColumn<bool>("keyOnlyServer");
        QTest::addColumn<QString>("expected"); // {keys} replaced

        using Auth = SSHConfig::Auth;
        const QString failed = kErrorPrefix + QStringLiteral("All authentication methods failed");
        const QString password = QString::fromLatin1(SshdFixture::password);
        QTest::newRow("agent holding the key") << Auth::Agent << ""
                                               << ""
                                               << ""
                                               << "keys" << true << "hi\n";
        QTest::newRow("agent without keys") << Auth::Agent << ""
                                            << ""
                                            << ""
                                            << "empty" << true << failed;
        QTest::newRow("no agent running") << Auth::Agent << ""
                                          << ""
                                          << ""
                                          << "none" << true << failed;
        QTest::newRow("agent without keys, stored password used next")
            << Auth::Agent << ""
            << "" << password << "empty" << false << "hi\n";
        QTest::newRow("unencrypted key file") << Auth::Key << "{keys}/agent_ed25519"
                                              << ""
                                              << ""
                                              << "none" << true << "hi\n";
        QTest::newRow("encrypted RSA key, its passphrase, ~ expanded")
            << Auth::Key << "~/keys/id_rsa" << kPassphrase << ""
            << "none" << true << "hi\n";
        QTest::newRow("encrypted key, wrong passphrase")
            << Auth::Key << "~/keys/id_rsa"
            << "not it"
            << ""
            << "none" << true
            << kErrorPrefix +
                   "The key file {home}/keys/id_rsa could not be opened: wrong passphrase, or not a "
                   "private key";
        QTest::newRow("encrypted key, no passphrase")
            << Auth::Key << "~/keys/id_rsa"
            << ""
            << ""
            << "keys" << true
            << kErrorPrefix + "The key file {home}/keys/id_rsa holds no private key that can be read without "
                              "a passphrase";
        QTest::newRow("key the server does not know") << Auth::Key << "{keys}/wrong_ed25519"
                                                      << ""
                                                      << ""
                                                      << "keys" << true << failed;
        QTest::newRow("missing key file")
            << Auth::Key << "{keys}/nothing"
            << ""
            << ""
            << "none" << true << kErrorPrefix + "The key file {keys}/nothing does not exist";
        QTest::newRow("folder as key file")
            << Auth::Key << "{keys}"
            << ""
            << ""
            << "none" << true << kErrorPrefix + "The key file {keys} is not a regular file";
        // Opening it would wait for a writer for ever.
        QTest::newRow("FIFO as key file")
            << Auth::Key << "{keys}/fifo"
            << ""
            << ""
            << "none" << true << kErrorPrefix + "The key file {keys}/fifo is not a regular file";
        QTest::newRow("password record on a key-only server") << Auth::Password << ""
                                                              << "" << password << "keys" << true << failed;
    }

    void publicKeys()
    {
        QFETCH(SSHConfig::Auth, auth);
        QFETCH(QString, identityFile);
        QFETCH(QString, passphrase);
        QFETCH(QString, password);
        QFETCH(QString, agent);
        QFETCH(bool, keyOnlyServer);
        QFETCH(QString, expected);

        const QString keys = m_keys.path();
        if (!m_keyServer) {
            QVERIFY(QDir().mkpath(m_home.filePath("keys")));
            const QString authorized =
                SshdFixture::newKeyFile(QStringLiteral("ed25519"), keys + "/agent_ed25519");
            const QString rsa = SshdFixture::newKeyFile(QStringLiteral("rsa"), m_home.filePath("keys/id_rsa"),
                                                        QString::fromLatin1(kPassphrase));
            QVERIFY(!authorized.isEmpty() && !rsa.isEmpty());
            QVERIFY(!SshdFixture::newKeyFile(QStringLiteral("ed25519"), keys + "/wrong_ed25519").isEmpty());
            QCOMPARE(::mkfifo(QFile::encodeName(keys + "/fifo").constData(), 0600), 0);
            QCOMPARE(m_agent.start(), QString());
            QCOMPARE(m_agent.add(keys + "/agent_ed25519"), QString());
            QCOMPARE(m_emptyAgent.start(), QString());
            m_keyServer = std::make_unique<SshdFixture>();
            SshdFixture::Options options;
            options.authorizedKeys = {authorized, rsa};
            const QString failure = m_keyServer->start(options);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        if (agent == QLatin1String("none"))
            qunsetenv("SSH_AUTH_SOCK");
        else
            qputenv(
                "SSH_AUTH_SOCK",
                QFile::encodeName(agent == QLatin1String("keys") ? m_agent.socket() : m_emptyAgent.socket()));
        const auto unsetAgent = qScopeGuard([] { qunsetenv("SSH_AUTH_SOCK"); });

        SshdFixture &server = keyOnlyServer ? *m_keyServer : m_server;
        SSHService ssh(SSHConfig(QStringLiteral("test"), QStringLiteral("127.0.0.1"),
                                 QString::fromLatin1(SshdFixture::user), password, server.port(), auth,
                                 identityFile.replace(QLatin1String("{keys}"), keys), passphrase));
        const qint64 logStart = server.logSize();
        const QString result = QCoro::waitFor(ssh.runCommand(QStringLiteral("echo hi")));
        expected.replace(QLatin1String("{keys}"), keys).replace(QLatin1String("{home}"), m_home.path());
        if (expected.endsWith(QLatin1String(": ")))
            QVERIFY2(result.startsWith(expected), qPrintable(result));
        else
            QCOMPARE(result, expected);
        if (auth != SSHConfig::Auth::Password && password.isEmpty() &&
            !result.startsWith(kErrorPrefix + "The key"))
            QVERIFY2(!server.lastConnectionLog(logStart).contains(QLatin1String("method password")),
                     qPrintable(server.log(logStart)));
    }

    // Watch mode starts runs while others are in flight; the first connections to a server
    // race to record its key.
    void parallelRuns()
    {
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(50);

        QElapsedTimer elapsed;
        elapsed.start();
        std::vector<QCoro::Task<QString>> tasks;
        for (int i = 0; i < 4; ++i) {
            // The service object is gone before the run ends; the run must not need it.
            tasks.push_back(SSHService(SSHConfig(QStringLiteral("test"), QStringLiteral("127.0.0.1"),
                                                 QString::fromLatin1(SshdFixture::user),
                                                 QString::fromLatin1(SshdFixture::password), m_server.port()))
                                .runCommand(QStringLiteral("sleep 1; echo run %1").arg(i)));
        }
        for (int i = 0; i < int(tasks.size()); ++i)
            QCOMPARE(QCoro::waitFor(std::move(tasks[i])), QStringLiteral("run %1\n").arg(i));
        // One after the other would take four seconds or more.
        QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));
        // The event loop kept running while the runs waited.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QCOMPARE(readFile(knownHosts()).count(QLatin1Char('\n')), 1);
        // Which servers this account reaches is nobody else's business.
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(knownHosts()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    }

    // Every run closes its socket, also when it fails.
    void noDescriptorLeak()
    {
        QCOMPARE(run(m_server.port(), QStringLiteral("true")), QString());
        const auto openFiles = [] {
            return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System).size();
        };
        const qsizetype before = openFiles();
        const QString correct = QString::fromLatin1(SshdFixture::password);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(run(m_server.port(), QStringLiteral("true")), QString());
            QCOMPARE(run(m_server.port(), QStringLiteral("true"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("wrong")),
                     kErrorPrefix + QStringLiteral("All authentication methods failed"));
            QVERIFY(run(m_server.port(), QStringLiteral("exit 3"), QStringLiteral("localhost"), correct)
                        .isEmpty());
        }
        // A worker thread may still be letting go of its last descriptor as the result
        // arrives; a leak would leave one or more per run.
        QTRY_VERIFY_WITH_TIMEOUT(openFiles() <= before, 5000);
    }

    void keepAlive()
    {
        const qint64 logStart = m_server.logSize();
        QCOMPARE(run(m_server.port(), QStringLiteral("sleep 11; echo done")), QStringLiteral("done\n"));
        QVERIFY2(m_server.log(logStart).contains(QLatin1String("rtype keepalive@openssh.com want_reply 1")),
                 qPrintable(m_server.log(logStart)));
    }

    // The remote login has no locale set; the local run gets the same environment in that respect.
    void sameAsLocalListing()
    {
        const QString remote = run(m_server.port(), QStringLiteral("ls -l /usr/bin"));
        ScopedUnsetEnv cleanLocale({"LANG", "LANGUAGE", "LC_ALL", "LC_COLLATE", "LC_TIME", "LC_CTYPE"});
        const QString local = QCoro::waitFor(
            CommandRunner().run(QStringLiteral("ls"), {QStringLiteral("-l"), QStringLiteral("/usr/bin")}));
        QVERIFY(local.count(QLatin1Char('\n')) > 10);
        QCOMPARE(remote, local);
    }

    // The full result: live output as it arrives (as text, or as the bytes that came, never
    // cutting a character in two), both streams, the exit status, and the same text as
    // runCommand().
    void liveOutputAndExitStatus_data()
    {
        QTest::addColumn<bool>("asBytes");
        QTest::newRow("text") << false;
        QTest::newRow("bytes") << true;
    }
    void liveOutputAndExitStatus()
    {
        QFETCH(bool, asBytes);
        Live live;
        QElapsedTimer clock;
        RunOptions options;
        QByteArray outBytes;
        if (asBytes) {
            options.onBytes = [&](OutputChannel channel, const SharedBytes &piece) {
                const std::string_view bytes(piece.view.data(), std::size_t(piece.view.size()));
                QCOMPARE(utf8::completeLength(bytes), bytes.size());
                if (channel == OutputChannel::Standard)
                    outBytes += piece.view;
                (channel == OutputChannel::Standard ? live.out : live.err) += QString::fromUtf8(piece.view);
                if (live.firstAt < 0)
                    live.firstAt = clock.elapsed();
            };
        } else {
            options.onOutput = [&](OutputChannel channel, const QString &text) {
                (channel == OutputChannel::Standard ? live.out : live.err) += text;
                if (live.firstAt < 0)
                    live.firstAt = clock.elapsed();
            };
        }
        clock.start();
        const SSHRunResult r =
            waitForTask(service(m_server.port())
                            .run(QStringLiteral("echo one; echo err >&2; sleep 0.6; "
                                                "printf '\\303'; sleep 0.1; printf '\\251two\\n'; exit 3"),
                                 options));
        const qint64 end = clock.elapsed();
        QCOMPARE(r.end, SSHRunResult::End::Completed);
        QVERIFY(!r.failed());
        QCOMPARE(r.standardOutput, QStringLiteral("one\n\u00e9two\n"));
        QCOMPARE(r.standardError, QStringLiteral("err\n"));
        QCOMPARE(r.text, QStringLiteral("STDERR:\nerr\n\n\nSTDOUT:\none\n\u00e9two\n"));
        QCOMPARE(live.out, r.standardOutput);
        QCOMPARE(live.err, r.standardError);
        QCOMPARE(r.standardOutputBytes, QByteArray("one\n\xC3\xA9two\n"));
        if (asBytes)
            QCOMPARE(outBytes, r.standardOutputBytes);
        QCOMPARE(r.exitStatus, std::optional<int>(3));
        QVERIFY2(live.firstAt >= 0 && end - live.firstAt >= 400,
                 qPrintable(QStringLiteral("%1 of %2").arg(live.firstAt).arg(end)));
        QVERIFY(r.duration.count() >= 700 && r.duration.count() <= end);
    }

    // A failure is told apart from output, and keeps its text.
    void failureIsFlagged()
    {
        const SSHRunResult r =
            waitForTask(SSHService(SSHConfig(QStringLiteral("test"), QStringLiteral("127.0.0.1"),
                                             QString::fromLatin1(SshdFixture::user), QStringLiteral("wrong"),
                                             m_server.port()))
                            .run(QStringLiteral("echo hi"), RunOptions()));
        QVERIFY(r.failed());
        QCOMPARE(r.error, QStringLiteral("All authentication methods failed"));
        QCOMPARE(r.text, kErrorPrefix + r.error);
    }

    // A stop while output arrives closes the channel and the connection and keeps what came.
    void stopWhileRunning()
    {
        auto handle = std::make_shared<RunHandle>();
        QElapsedTimer stoppedAt;
        const RunOptions options = stopAtFirstOutput(handle, stoppedAt);
        const qint64 logStart = m_server.logSize();
        const SSHRunResult r =
            waitForTask(service(m_server.port()).run(QStringLiteral("echo started; sleep 30"), options));
        QCOMPARE(r.end, SSHRunResult::End::Stopped);
        QVERIFY2(stoppedAt.elapsed() < 2000, qPrintable(QString::number(stoppedAt.elapsed())));
        QCOMPARE(r.standardOutput, QStringLiteral("started\n"));
        QCOMPARE(r.text, QStringLiteral("started\n"));
        QVERIFY(r.error.isEmpty() && !r.failed());
        // The server saw the connection end.
        QVERIFY2(!m_server.lastConnectionLog(logStart).isEmpty(),
                 qPrintable(m_server.log(logStart).right(3000)));
    }

    // A stop ends the remote command as Ctrl+C in an interactive ssh does, also one that
    // prints nothing: TERM, and KILL for one that ignores TERM. Nothing is left on the server.
    void stopEndsTheRemoteCommand_data()
    {
        QTest::addColumn<QString>("command"); // %1: the unique sleep argument
        QTest::newRow("silent") << "sleep %1";
        QTest::newRow("printed first") << "echo started; sleep %1";
        QTest::newRow("ignores TERM") << "trap '' TERM; sleep %1; echo after";
    }
    void stopEndsTheRemoteCommand()
    {
        QFETCH(QString, command);
        const QString sleeper = QStringLiteral("sleep ") + test::uniqueSleepArgument();
        auto handle = std::make_shared<RunHandle>();
        RunOptions options;
        options.handle = handle;
        auto task = service(m_server.port()).run(command.arg(sleeper.mid(6)), options);
        QTRY_VERIFY_WITH_TIMEOUT(!test::processesRunning(sleeper).isEmpty(), 10000);
        handle->stop();
        const SSHRunResult r = waitForTask(std::move(task));
        const bool gone = test::goneWithin(sleeper, 5000);
        test::endProcesses(sleeper);
        QCOMPARE(r.end, SSHRunResult::End::Stopped);
        QVERIFY(!r.mayStillRun);
        QVERIFY2(gone, qPrintable(sleeper + QStringLiteral(" still runs on the server")));
    }

    // A server that passes no signal on (OpenSSH refuses them for a forced command, as older
    // servers ignore them) leaves the command running: the run still ends, and says so.
    void stopIgnoredByTheServer()
    {
        SshdFixture forced;
        SshdFixture::Options config;
        config.config = {QStringLiteral("ForceCommand eval \"$SSH_ORIGINAL_COMMAND\"")};
        QCOMPARE(forced.start(config), QString());
        const QString sleeper = QStringLiteral("sleep ") + test::uniqueSleepArgument();
        auto handle = std::make_shared<RunHandle>();
        RunOptions options;
        options.handle = handle;
        auto task = service(forced.port()).run(sleeper, options);
        QTRY_VERIFY_WITH_TIMEOUT(!test::processesRunning(sleeper).isEmpty(), 10000);
        handle->stop();
        const SSHRunResult r = waitForTask(std::move(task));
        const bool stillThere = !test::processesRunning(sleeper).isEmpty();
        test::endProcesses(sleeper);
        QCOMPARE(r.end, SSHRunResult::End::Stopped);
        QVERIFY(stillThere);
        QVERIFY(r.mayStillRun);
        const ServerAnswer answer = parseServerResult("sleep", QStringLiteral("web1"), r);
        QCOMPARE(answer.failure, QStringLiteral("web1: Stopped"));
        QCOMPARE(answer.warning, QStringLiteral("The command may still be running on web1: the server did "
                                                "not end it when asked to stop"));
    }

    // A group stopped midway ends the command on every server.
    void groupStopEndsEveryRemoteCommand()
    {
        const QString sleeper = QStringLiteral("sleep ") + test::uniqueSleepArgument();
        std::vector<SSHConfig> servers;
        for (const char *name : {"web1", "web2"})
            servers.emplace_back(QString::fromLatin1(name), QStringLiteral("127.0.0.1"),
                                 QString::fromLatin1(SshdFixture::user),
                                 QString::fromLatin1(SshdFixture::password), m_server.port());
        GroupRunOptions options;
        options.handle = std::make_shared<RunHandle>();
        auto task = runOnServers(servers, sleeper, options, &SSHService::runOn);
        QTRY_VERIFY_WITH_TIMEOUT(test::processesRunning(sleeper).size() == 2, 10000);
        options.handle->stop();
        const std::vector<SSHRunResult> results = waitForTask(std::move(task));
        const bool gone = test::goneWithin(sleeper, 5000);
        test::endProcesses(sleeper);
        QCOMPARE(results.size(), std::size_t(2));
        for (const auto &result : results) {
            QCOMPARE(result.end, SSHRunResult::End::Stopped);
            QVERIFY(!result.mayStillRun);
        }
        QVERIFY2(gone, qPrintable(sleeper + QStringLiteral(" still runs on the server")));
        QVERIFY(mergeServerResults(sleeper, serverLabels(servers), results, "Server").warnings.isEmpty());
    }

    // A program the remote shell cannot start reads as a local run's does, naming it.
    void programNotStarted_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not on PATH") << "tabulo-no-such-command -x"
                                     << "tabulo-no-such-command: command not found";
        QTest::newRow("no such path") << "/nonexistent/prog"
                                      << "/nonexistent/prog: no such file or directory";
        QTest::newRow("not executable") << "/etc/passwd"
                                        << "/etc/passwd: permission denied";
        QTest::newRow("bash's words") << "echo 'bash: line 1: docker: command not found' >&2; exit 127"
                                      << "docker: command not found";
        QTest::newRow("zsh's words") << "echo 'zsh:1: command not found: docker' >&2; exit 127"
                                     << "docker: command not found";
        QTest::newRow("a command that failed is no start failure") << "ls /nope"
                                                                   << "";
        QTest::newRow("status 127 of the command's own") << "echo 'done' >&2; exit 127"
                                                         << "";
    }
    void programNotStarted()
    {
        QFETCH(QString, command);
        QFETCH(QString, expected);
        const SSHRunResult r = waitForTask(service(m_server.port()).run(command, RunOptions()));
        QCOMPARE(r.end, SSHRunResult::End::Completed);
        QCOMPARE(remoteStartFailure(r), expected);
        const ServerAnswer answer = parseServerResult(command.toStdString(), QStringLiteral("web1"), r);
        if (!expected.isEmpty())
            QCOMPARE(answer.failure, QStringLiteral("web1: ") + expected);
    }

    // A server that accepts and never speaks: the stop ends the wait for its banner.
    void stopSilentServer()
    {
        FakeServer silent(Peer::Silent);
        QVERIFY(silent.listening());
        auto handle = std::make_shared<RunHandle>();
        RunOptions options;
        options.handle = handle;
        QTimer::singleShot(300, [handle] { handle->stop(); });
        QElapsedTimer clock;
        clock.start();
        const SSHRunResult r = waitForTask(service(silent.port()).run(QStringLiteral("echo hi"), options));
        QCOMPARE(r.end, SSHRunResult::End::Stopped);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(silent.accepted(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(silent.allClosedByClient(), 3000);

        // A stop that comes before the run has started stops it at once.
        handle = std::make_shared<RunHandle>();
        handle->stop();
        options.handle = handle;
        QCOMPARE(waitForTask(service(silent.port()).run(QStringLiteral("echo hi"), options)).end,
                 SSHRunResult::End::Stopped);
    }

    // A server that accepts and never speaks fails at the connect time limit, as a failure and
    // not a stop; a run that logged in in time is never cut by the limit, and says so once.
    void connectTimeLimit()
    {
        FakeServer silent(Peer::Silent);
        QVERIFY(silent.listening());
        RunOptions options;
        options.connectTimeout = std::chrono::milliseconds(500);
        int connected = 0;
        options.onConnected = [&connected] { ++connected; };
        const SSHRunResult dead = waitForTask(service(silent.port()).run(QStringLiteral("echo hi"), options));
        QCOMPARE(dead.end, SSHRunResult::End::Failed);
        QCOMPARE(dead.error, QStringLiteral("Connecting and logging in took longer than 0.5 s"));
        QCOMPARE(dead.text, kErrorPrefix + dead.error);
        QCOMPARE(connected, 0);
        QTRY_VERIFY_WITH_TIMEOUT(silent.allClosedByClient(), 3000);

        // A limit long enough for a login under a sanitizer on a busy machine; the command
        // runs past it.
        options.connectTimeout = std::chrono::seconds(5);
        const SSHRunResult slow =
            waitForTask(service(m_server.port()).run(QStringLiteral("sleep 6; echo late"), options));
        QCOMPARE(slow.end, SSHRunResult::End::Completed);
        QCOMPARE(slow.text, QStringLiteral("late\n"));
        QCOMPARE(connected, 1);
    }

    // A run on one server hands its output on as views of the bytes that came (one copy),
    // and its rows are read from those bytes: with nothing on standard error the log that went out stays the
    // log (only its end is added), with standard error it is written anew with both streams.
    void oneServerRunHandsOnItsBytes_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("logEnd"); // before its last lines
        QTest::addColumn<bool>("handedOutWhole");
        QTest::newRow("standard output only")
            << QStringLiteral("printf 'A B\\n1 \\303'; sleep 0.3; printf '\\251\\n'")
            << QStringLiteral(">> Original Output\nA B\n1 \u00e9\n") << true;
        QTest::newRow("and standard error")
            << QStringLiteral("printf 'A B\\n1 \\303\\251\\n'; echo oops >&2; sleep 0.3")
            << QStringLiteral(">> Original Output\nSTDERR:\noops\n\n\nSTDOUT:\nA B\n1 \u00e9\n") << false;
    }
    void oneServerRunHandsOnItsBytes()
    {
        QFETCH(QString, command);
        QFETCH(QString, logEnd);
        QFETCH(bool, handedOutWhole);
        CommandRun::Request request;
        request.commandLine = command;
        request.local = false;
        request.servers.emplace_back(QStringLiteral("test"), QStringLiteral("127.0.0.1"),
                                     QString::fromLatin1(SshdFixture::user),
                                     QString::fromLatin1(SshdFixture::password), m_server.port());
        request.remoteRun = &SSHService::runOn;
        CommandRun run(std::move(request));
        TextSink sink;
        RunLog log(&sink, wording::header(command, false, false, 1));
        log.start();
        connect(&run, &CommandRun::outputArrived, this,
                [&log](const SharedBytes &piece) { log.output(piece); });
        waitForTask(run.start());
        const CommandRun::Result &result = run.result();
        QVERIFY2(result.outcome == Outcome::Ok, qPrintable(result.failure));
        QCOMPARE(result.rows.size(), std::size_t(1));
        QCOMPARE(std::string(result.rows[0].value("B")), std::string("\xC3\xA9"));
        QCOMPARE(result.outputStreamed, handedOutWhole);
        log.finish(result);
        // Handed on whole, the output is the log's own, not written a second time.
        QCOMPARE(sink.resets == 1, handedOutWhole);
        if (handedOutWhole) {
            // The pieces were views of the run's one copy of the output, not copies.
            const QByteArray &kept = result.standardOutput;
            QVERIFY(sink.firstPiece >= kept.constData() && sink.firstPiece < kept.constData() + kept.size());
        }
        // A trusted key's line may come before the end.
        const QString whole = QString::fromUtf8(sink.bytes);
        QVERIFY2(whole.contains(logEnd) && whole.endsWith(QStringLiteral("\n>> Done.")),
                 sink.bytes.constData());
    }

    // A run on one server that never answers ends at the connect limit, as on several.
    void oneDeadServerEndsTheRun()
    {
        FakeServer silent(Peer::Silent);
        QVERIFY(silent.listening());
        CommandRun::Request request;
        request.commandLine = QStringLiteral("echo hi");
        request.local = false;
        request.servers.emplace_back(QStringLiteral("dead"), QStringLiteral("127.0.0.1"),
                                     QString::fromLatin1(SshdFixture::user),
                                     QString::fromLatin1(SshdFixture::password), silent.port());
        request.remoteRun = &SSHService::runOn;
        request.connectTimeout = std::chrono::milliseconds(500);
        CommandRun run(std::move(request));
        waitForTask(run.start());
        QCOMPARE(run.result().outcome, Outcome::TimedOut);
        QCOMPARE(wording::errorLine(run.result()),
                 QStringLiteral("SSH Error: Connecting and logging in took longer than 0.5 s"));
    }

    // Two names for the real server and one dead address: both answers arrive in the order
    // of the servers, under their names, and the dead one is named with its reason.
    void groupWithDeadServer()
    {
        FakeServer silent(Peer::Silent);
        QVERIFY(silent.listening());
        const auto record = [](const QString &name, quint16 port) {
            return SSHConfig(name, QStringLiteral("127.0.0.1"), QString::fromLatin1(SshdFixture::user),
                             QString::fromLatin1(SshdFixture::password), port);
        };
        const std::vector<SSHConfig> servers{record(QStringLiteral("web1"), m_server.port()),
                                             record(QStringLiteral("dead"), silent.port()),
                                             record(QStringLiteral("web2"), m_server.port())};
        GroupRunOptions options;
        // Long enough for a real login under a sanitizer on a busy machine.
        options.connectTimeout = std::chrono::seconds(5);
        std::vector<int> finishedOrder;
        options.onServerFinished = [&](int index, const SSHRunResult &) { finishedOrder.push_back(index); };
        const QString command = QStringLiteral("printf 'A B\\n1 2\\n'");
        const std::vector<SSHRunResult> results =
            waitForTask(runOnServers(servers, command, options, &SSHService::runOn));
        QCOMPARE(results.size(), std::size_t(3));
        QCOMPARE(results[0].end, SSHRunResult::End::Completed);
        QCOMPARE(results[1].end, SSHRunResult::End::Failed);
        QCOMPARE(results[2].end, SSHRunResult::End::Completed);
        QCOMPARE(finishedOrder.size(), std::size_t(3));
        QCOMPARE(finishedOrder.back(), 1); // the dead one holds nobody up

        const GroupOutcome merged = mergeServerResults(command, serverLabels(servers), results, "Server");
        QCOMPARE(merged.answered, 2);
        QCOMPARE(merged.failures,
                 QStringList{QStringLiteral("dead: Connecting and logging in took longer than 5 s")});
        QCOMPARE(merged.rows.size(), std::size_t(2));
        QCOMPARE(merged.rows[0].keys(), (std::vector<std::string>{"Server", "A", "B"}));
        QCOMPARE(std::string(merged.rows[0].value("Server")), std::string("web1"));
        QCOMPARE(std::string(merged.rows[1].value("Server")), std::string("web2"));
        QCOMPARE(std::string(merged.rows[1].value("B")), std::string("2"));
    }

    // Servers that accept and never answer hold no handshake place: with one place and three
    // silent servers started first, the real server's logins still go through within their
    // connect limit (were the place held, they would wait out the silent ones' limit and fail
    // on their own). Each silent one fails once, on its own limit, and reads as timed out.
    void silentServersHoldNoHandshakePlace()
    {
        FakeServer silent1(Peer::Silent), silent2(Peer::Silent), silent3(Peer::Silent);
        QVERIFY(silent1.listening() && silent2.listening() && silent3.listening());
        const auto record = [](const QString &name, quint16 port) {
            return SSHConfig(name, QStringLiteral("127.0.0.1"), QString::fromLatin1(SshdFixture::user),
                             QString::fromLatin1(SshdFixture::password), port);
        };
        const std::vector<SSHConfig> servers{
            record(QStringLiteral("dead1"), silent1.port()), record(QStringLiteral("dead2"), silent2.port()),
            record(QStringLiteral("dead3"), silent3.port()), record(QStringLiteral("web1"), m_server.port()),
            record(QStringLiteral("web2"), m_server.port()), record(QStringLiteral("web3"), m_server.port())};
        GroupRunOptions options;
        options.connectTimeout = std::chrono::seconds(5);
        options.maxHandshakes = 1;
        const QString command = QStringLiteral("echo up");
        const std::vector<SSHRunResult> results =
            waitForTask(runOnServers(servers, command, options, &SSHService::runOn));
        QCOMPARE(results.size(), servers.size());
        for (std::size_t i = 0; i < 3; ++i) {
            QCOMPARE(results[i].end, SSHRunResult::End::Failed);
            QCOMPARE(results[i].error, QStringLiteral("Connecting and logging in took longer than 5 s"));
            const ServerAnswer answer = parseServerResult(command.toStdString(), servers[i].name, results[i]);
            QCOMPARE(serverHealth(servers[i].name, results[i], answer).reason, QStringLiteral("timed out"));
        }
        for (std::size_t i = 3; i < servers.size(); ++i) {
            QVERIFY2(results[i].end == SSHRunResult::End::Completed, qPrintable(results[i].error));
            QCOMPARE(results[i].text, QStringLiteral("up\n"));
        }
    }

    // At most `maxConnecting` connections are being set up at a time, and a login (not the
    // end of a run) frees a place; results keep the order of the servers.
    void groupConnectingLimit()
    {
        const std::vector<SSHConfig> servers = numberedServers(8);
        int settingUp = 0;
        int peak = 0;
        int finished = 0;
        int finishedWhenFourthStarted = -1;
        const ServerRun run = [&](SSHConfig server, QString, RunOptions o) -> QCoro::Task<SSHRunResult> {
            if (server.name == QLatin1String("s3"))
                finishedWhenFourthStarted = finished;
            peak = std::max(peak, ++settingUp);
            co_await QCoro::sleepFor(std::chrono::milliseconds(30));
            --settingUp;
            o.onConnected();
            co_await QCoro::sleepFor(std::chrono::milliseconds(200));
            ++finished;
            SSHRunResult result;
            result.end = SSHRunResult::End::Completed;
            result.standardOutput = server.name;
            result.text = result.standardOutput;
            co_return result;
        };
        GroupRunOptions options;
        options.maxConnecting = 3;
        const std::vector<SSHRunResult> results =
            waitForTask(runOnServers(servers, QStringLiteral("x"), options, run));
        QCOMPARE(peak, 3);
        QCOMPARE(finishedWhenFourthStarted, 0);
        QCOMPARE(results.size(), servers.size());
        for (std::size_t i = 0; i < results.size(); ++i)
            QCOMPARE(results[i].text, servers[i].name);
    }

    // Stop ends the servers' runs in progress, and those still waiting for their turn end
    // as stopped without being started.
    void groupStop()
    {
        const std::vector<SSHConfig> servers = numberedServers(5);
        int started = 0;
        const ServerRun run = [&](SSHConfig, QString, RunOptions o) -> QCoro::Task<SSHRunResult> {
            ++started;
            // Never logs in: waits for its stop, at most ten seconds.
            for (int i = 0; i < 1000 && !o.handle->stopRequested(); ++i)
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            SSHRunResult result;
            result.end =
                o.handle->stopRequested() ? SSHRunResult::End::Stopped : SSHRunResult::End::Completed;
            co_return result;
        };
        GroupRunOptions options;
        options.maxConnecting = 2;
        options.handle = std::make_shared<RunHandle>();
        QTimer::singleShot(100, [handle = options.handle] { handle->stop(); });
        const std::vector<SSHRunResult> results =
            waitForTask(runOnServers(servers, QStringLiteral("x"), options, run));
        QCOMPARE(started, 2);
        QCOMPARE(results.size(), servers.size());
        for (const auto &result : results)
            QCOMPARE(result.end, SSHRunResult::End::Stopped);
        const GroupOutcome merged =
            mergeServerResults(QStringLiteral("x"), serverLabels(servers), results, "Server");
        QCOMPARE(merged.answered, 0);
        QCOMPARE(merged.failures.size(), 5);
        QCOMPARE(merged.failures.first(), QStringLiteral("s0: Stopped"));
    }

    // Each record is "name|host|port|user".
    void labels_data()
    {
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("names differ")
            << QStringList{"web|10.0.0.1|22|u", "db|10.0.0.2|22|u"} << QStringList{"web", "db"};
        QTest::newRow("a name repeats: host and port")
            << QStringList{"web|a|22|u", "web|b|2222|u", "db|c|22|u"} << QStringList{"a:22", "b:2222", "db"};
        QTest::newRow("host and port repeat too: the login")
            << QStringList{"web|a|22|u", "web|a|22|v"} << QStringList{"u@a:22", "v@a:22"};
        QTest::newRow("the same record twice: numbered")
            << QStringList{"web|a|22|u", "web|a|22|u"} << QStringList{"u@a:22", "u@a:22 (2)"};
    }
    void labels()
    {
        QFETCH(QStringList, records);
        QFETCH(QStringList, labels);
        std::vector<SSHConfig> servers;
        for (const auto &record : records) {
            const QStringList f = record.split(QLatin1Char('|'));
            servers.emplace_back(f[0], f[1], f[3], QString(), f[2].toLongLong());
        }
        QCOMPARE(tabulo::serverLabels(servers), labels);
    }

    void closedBeforeAuthentication_data()
    {
        QTest::addColumn<Peer>("peer");
        QTest::newRow("closed at once") << Peer::Closes;
        QTest::newRow("reset at once") << Peer::Resets;
        QTest::newRow("closed after the banner") << Peer::ClosesAfterBanner;
        QTest::newRow("closed during key exchange") << Peer::ClosesInKeyExchange;
    }
    void closedBeforeAuthentication()
    {
        QFETCH(Peer, peer);
        FakeServer server(peer);
        QVERIFY(server.listening());
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(run(server.port(), QStringLiteral("echo hi")),
                 kErrorPrefix + QStringLiteral("Connection closed before authentication"));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(server.accepted(), 1);
    }

    // Past the limit the channel and the connection close and what arrived is kept.
    void outputLimit()
    {
        qputenv("TABULO_MAX_OUTPUT_MB", "1");
        QElapsedTimer clock;
        clock.start();
        const SSHRunResult r = waitForTask(service(m_server.port()).run(QStringLiteral("yes"), RunOptions()));
        const QString text = run(m_server.port(), QStringLiteral("yes >&2"));
        qunsetenv("TABULO_MAX_OUTPUT_MB");
        QCOMPARE(r.end, SSHRunResult::End::OutputLimit);
        QCOMPARE(r.error, QStringLiteral("Output larger than 1 MB: stopped"));
        QCOMPARE(r.standardOutput.size(), 1024 * 1024);
        QVERIFY(r.standardOutput.startsWith(QLatin1String("y\ny\n")));
        QCOMPARE(text, kErrorPrefix + QStringLiteral("Output larger than 1 MB: stopped"));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }

    // Quitting while output still arrives, without ending the runs first: the application
    // object's clean-up closes the connection and joins the worker before the libraries
    // are torn down. Checked in a copy of this test that ends right after the output started.
    void quitWhileReceiving()
    {
        if (qEnvironmentVariableIsSet(kQuitWhileReceiving)) {
            bool receiving = false;
            RunOptions options;
            options.onOutput = [&](OutputChannel, const QString &) { receiving = true; };
            // Left running on purpose: the program ends under it.
            static std::optional<QCoro::Task<SSHRunResult>> task;
            task.emplace(service(m_server.port()).run(QStringLiteral("while :; do echo x; done"), options));
            QTRY_VERIFY_WITH_TIMEOUT(receiving, 10000);
            return;
        }
        QProcess copy;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kQuitWhileReceiving), QStringLiteral("1"));
        copy.setProcessEnvironment(environment);
        copy.setProcessChannelMode(QProcess::MergedChannels);
        copy.start(QCoreApplication::applicationFilePath(), {QStringLiteral("quitWhileReceiving")});
        QVERIFY(copy.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(copy.readAll());
        QVERIFY2(copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("PASS   : TestSshService::quitWhileReceiving()")),
                 qPrintable(output));
    }

    // A key-only server reached only through the first server's forwarding: the jump server
    // opens the direct-tcpip channel, the inner one sees exactly that connection, both keys
    // are trusted on first use, and a stop ends a tunnelled run at once with nothing left open.
    void jumpHost()
    {
        QCOMPARE(startInnerServer(), QString());
        const quint16 innerPort = m_innerServer->port();
        const qint64 jumpLog = m_server.logSize();
        const qint64 innerLog = m_innerServer->logSize();
        const SSHRunResult r = waitForTask(
            SSHService(behindJump(QStringLiteral("127.0.0.2"), innerPort)).run("echo through", {}));
        QCOMPARE(r.error, QString());
        QCOMPARE(r.standardOutput, QStringLiteral("through\n"));
        QVERIFY2(r.trustedNewKey.startsWith(
                     QStringLiteral("127.0.0.1:%1 (ssh-ed25519 SHA256:").arg(m_server.port())) &&
                     r.trustedNewKey.contains(
                         QStringLiteral(", 127.0.0.2:%1 (ssh-ed25519 SHA256:").arg(innerPort)),
                 qPrintable(r.trustedNewKey));
        const QString jumpText = m_server.log(jumpLog);
        const QString opened = QStringLiteral("target 127.0.0.2 port %1").arg(innerPort);
        QCOMPARE(jumpText.count(opened), 1);
        const QString innerText = m_innerServer->lastConnectionLog(innerLog);
        QVERIFY2(innerText.contains(QLatin1String("Accepted publickey for tabulo-ssh-test")),
                 qPrintable(innerText));
        QCOMPARE(m_innerServer->log(innerLog).count(QLatin1String("Connection from ")), 1);

        const auto openFiles = [] {
            return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System).size();
        };
        const qsizetype before = openFiles();
        auto handle = std::make_shared<RunHandle>();
        QElapsedTimer stoppedAt;
        const SSHRunResult stopped =
            waitForTask(SSHService(behindJump(QStringLiteral("127.0.0.2"), innerPort))
                            .run("echo started; sleep 30", stopAtFirstOutput(handle, stoppedAt)));
        QCOMPARE(stopped.end, SSHRunResult::End::Stopped);
        QVERIFY2(stoppedAt.elapsed() < 2000, qPrintable(QString::number(stoppedAt.elapsed())));
        QVERIFY(!stopped.mayStillRun);
        QTRY_VERIFY_WITH_TIMEOUT(openFiles() <= before, 5000);

        // The jump host's record is gone: the run says so and connects nowhere.
        const SSHConfig orphan = withRoute(behindJump(QStringLiteral("127.0.0.2"), innerPort), {});
        const qint64 lastLog = m_server.logSize();
        const SSHRunResult lost = waitForTask(SSHService(orphan).run("true", {}));
        QVERIFY(lost.failed());
        QCOMPARE(lost.error, QStringLiteral("The jump host \"bastion\" is not a saved server"));
        QCOMPARE(m_server.log(lastLog).count(QLatin1String("Connection from ")), 0);
    }

    // A changed key on either hop refuses the run before any login there, and the error
    // names the hop.
    void jumpHostKeys_data()
    {
        QTest::addColumn<bool>("jumpChanged");
        QTest::newRow("jump host's key changed") << true;
        QTest::newRow("inner server's key changed") << false;
    }
    void jumpHostKeys()
    {
        QFETCH(bool, jumpChanged);
        QCOMPARE(startInnerServer(), QString());
        static const QString otherKey = SshdFixture::newPublicKey(QStringLiteral("ed25519"));
        const quint16 jumpPort = m_server.port();
        const quint16 innerPort = m_innerServer->port();
        writeFile(knownHosts(), QStringLiteral("[127.0.0.1]:%1 %2\n[127.0.0.2]:%3 %4\n")
                                    .arg(jumpPort)
                                    .arg(jumpChanged ? otherKey : m_server.hostKey())
                                    .arg(innerPort)
                                    .arg(jumpChanged ? m_innerServer->hostKey() : otherKey));
        const qint64 jumpLog = m_server.logSize();
        const qint64 innerLog = m_innerServer->logSize();
        const SSHRunResult r =
            waitForTask(SSHService(behindJump(QStringLiteral("127.0.0.2"), innerPort)).run("echo no", {}));
        QCOMPARE(r.failure, Outcome::HostKey);
        const QString refused = hostKeyError(jumpChanged ? jumpPort : innerPort, otherKey,
                                             jumpChanged ? m_server.hostKey() : m_innerServer->hostKey())
                                    .mid(kErrorPrefix.size());
        if (jumpChanged) {
            QCOMPARE(r.error,
                     QStringLiteral("Jump host bastion (127.0.0.1 port %1): ").arg(jumpPort) + refused);
            QCOMPARE(m_innerServer->log(innerLog).count(QLatin1String("Connection from ")), 0);
        } else {
            QCOMPARE(r.error, QString(refused).replace(QStringLiteral("127.0.0.1 port"),
                                                       QStringLiteral("127.0.0.2 port")));
            const QString innerText = m_innerServer->lastConnectionLog(innerLog);
            QVERIFY2(!innerText.isEmpty() && !innerText.contains(QLatin1String("userauth-request")),
                     qPrintable(innerText));
        }
        QVERIFY(!m_server.log(jumpLog).contains(QLatin1String("userauth-request")) || !jumpChanged);
    }

    // At most 8 handshakes at a time go through one jump host: with 12 runs to a server that
    // never answers, the jump host opens only 8 channels until one of them ends.
    void jumpHostHandshakeBound()
    {
        FakeServer silent(Peer::Silent);
        QVERIFY(silent.listening());
        QList<std::shared_ptr<RunHandle>> handles;
        std::vector<QCoro::Task<SSHRunResult>> runs;
        for (int i = 0; i < 12; ++i) {
            RunOptions options;
            options.handle = handles.emplace_back(std::make_shared<RunHandle>());
            runs.push_back(
                SSHService(behindJump(QStringLiteral("127.0.0.1"), silent.port(), SSHConfig::Auth::Password))
                    .run(QStringLiteral("true"), options));
        }
        QTRY_COMPARE_WITH_TIMEOUT(silent.accepted(), 8, 20000);
        QTest::qWait(1000);
        QCOMPARE(silent.accepted(), 8);
        // One ends: the next waiting run takes its place.
        handles[0]->stop();
        QTRY_COMPARE_WITH_TIMEOUT(silent.accepted(), 9, 10000);
        for (const auto &handle : handles)
            handle->stop();
        for (auto &run : runs)
            QCOMPARE(waitForTask(std::move(run)).end, SSHRunResult::End::Stopped);
    }

    // No home directory: an error text, not an exception. Runs as a user id that has no
    // entry in the password database, with HOME and USERPROFILE unset.
    void missingHome()
    {
        if (qEnvironmentVariableIsSet(kWithoutHome)) {
            const QString result =
                run(m_server.port() == 0 ? 22 : m_server.port(), QStringLiteral("echo hi"));
            QVERIFY2(result.startsWith(kErrorPrefix + QStringLiteral("No home directory is known")),
                     qPrintable(result));
            return;
        }
        QProcess other;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("HOME"));
        environment.remove(QStringLiteral("USERPROFILE"));
        environment.insert(QString::fromLatin1(kWithoutHome), QStringLiteral("1"));
        other.setProcessEnvironment(environment);
        other.setProcessChannelMode(QProcess::MergedChannels);
        // A user namespace of our own maps this process to a user id that no account has,
        // while files keep being reached as the owner who built them.
        other.start(QStringLiteral("unshare"),
                    {QStringLiteral("--user"), QStringLiteral("--map-user=64999"),
                     QStringLiteral("--map-group=64999"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("missingHome")});
        QVERIFY(other.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(other.readAll());
        QVERIFY2(other.exitStatus() == QProcess::NormalExit && other.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("PASS   : TestSshService::missingHome()")),
                 qPrintable(output));
    }

    // A name that is not in /etc/hosts is looked up only inside a network namespace of our
    // own, where no query can leave the machine.
    void unresolvableHost()
    {
        const QString host = QStringLiteral("tabulo-no-such-host.invalid");
        if (qEnvironmentVariableIsSet(kInNetworkNamespace)) {
            const QString result = run(22, QStringLiteral("echo hi"), host);
            const QRegularExpression expected(QRegularExpression::anchoredPattern(
                QRegularExpression::escape(kErrorPrefix + "Host lookup failed for '" + host + "': ") + ".+"));
            QVERIFY2(expected.match(result).hasMatch(), qPrintable(result));
            return;
        }
        QProcess isolated;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kInNetworkNamespace), QStringLiteral("1"));
        isolated.setProcessEnvironment(environment);
        isolated.setProcessChannelMode(QProcess::MergedChannels);
        isolated.start(QStringLiteral("unshare"),
                       {QStringLiteral("--net"), QCoreApplication::applicationFilePath(),
                        QStringLiteral("unresolvableHost")});
        QVERIFY(isolated.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(isolated.readAll());
        QVERIFY2(isolated.exitStatus() == QProcess::NormalExit && isolated.exitCode() == 0,
                 qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("PASS   : TestSshService::unresolvableHost()")),
                 qPrintable(output));
    }

    // Quitting: every connection closes, in every phase, and the workers are joined within
    // the time given. Runs last: afterwards every new run is stopped at once.
    void endAllRunsClosesEveryConnection()
    {
        FakeServer silent(Peer::Silent);
        QVERIFY(silent.listening());
        bool sleeping = false;
        bool printing = false;
        RunOptions sleeper;
        sleeper.onOutput = [&](OutputChannel, const QString &) { sleeping = true; };
        RunOptions printer;
        printer.onOutput = [&](OutputChannel, const QString &) { printing = true; };
        auto waiting = service(silent.port()).run(QStringLiteral("echo hi"), RunOptions());
        const QString sleep = QStringLiteral("sleep ") + test::uniqueSleepArgument();
        auto running = service(m_server.port()).run(QStringLiteral("echo started; ") + sleep, sleeper);
        auto chatty =
            service(m_server.port()).run(QStringLiteral("while :; do echo x; sleep 0.01; done"), printer);
        QTRY_VERIFY_WITH_TIMEOUT(sleeping && printing && silent.accepted() == 1, 10000);

        QElapsedTimer clock;
        clock.start();
        QVERIFY(endAllRuns(std::chrono::milliseconds(3000)));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(waitForTask(std::move(waiting)).end, SSHRunResult::End::Stopped);
        QCOMPARE(waitForTask(std::move(running)).end, SSHRunResult::End::Stopped);
        QCOMPARE(waitForTask(std::move(chatty)).end, SSHRunResult::End::Stopped);
        // Quitting leaves no remote command behind either.
        const bool gone = test::goneWithin(sleep, 5000);
        test::endProcesses(sleep);
        QVERIFY2(gone, qPrintable(sleep + QStringLiteral(" still runs on the server")));
        QCOMPARE(waitForTask(service(m_server.port()).run(QStringLiteral("echo hi"), RunOptions())).end,
                 SSHRunResult::End::Stopped);
    }
};

QTEST_GUILESS_MAIN(TestSshService)
#include "tst_ssh_service.moc"
