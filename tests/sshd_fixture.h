#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tabulo::test {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
quint16 unusedPort();

// An argument for sleep that no other process here has: "300.<this process><count>", a
// little over five minutes.
QString uniqueSleepArgument();
// The processes, of any user, whose whole command line is exactly `commandLine`.
QList<qint64> processesRunning(const QString &commandLine);
// Waits up to `milliseconds` for the last of those processes to end.
bool goneWithin(const QString &commandLine, int milliseconds);
// Ends those processes, each by its number: what a test left running on purpose.
void endProcesses(const QString &commandLine);

// A real OpenSSH server on 127.0.0.1 (or another loopback address) at a free high port, for tests. It runs
// with its own configuration and a freshly generated ed25519 host key in a temporary folder, and in a private
// mount namespace where copies of /etc/passwd and /etc/shadow that add the test account are mounted over the
// real ones: no account or system file outlives the server. Needs root.
class SshdFixture
{
public:
    static constexpr const char *user = "tabulo-ssh-test";
    static constexpr const char *password = "correct horse 7";

    struct Options
    {
        QStringList config;             // extra sshd_config lines
        bool oneProcessPerUser = false; // sshd under "prlimit --nproc=1:1"
        // When set, the server accepts only these public keys ("type base64" lines) and no
        // password.
        QStringList authorizedKeys;
        // Conditional blocks ("Match LocalAddress …" and their lines), which sshd reads only
        // after every global line: they go at the end.
        QStringList matchBlocks;
        // The one loopback address the server listens on.
        QString listenAddress = QStringLiteral("127.0.0.1");
    };

    // Why the server cannot be started here, or the empty text when it can.
    static QString unavailableReason();
    // A new public key of the given type ("ed25519", "ecdsa") as "type base64".
    static QString newPublicKey(const QString &type);
    // Writes a new key pair of the given type to `file` and `file`.pub, encrypted with the
    // passphrase when one is given. Yields the public key as "type base64", or the empty
    // text when ssh-keygen failed.
    static QString newKeyFile(const QString &type, const QString &file, const QString &passphrase = {});

    SshdFixture() = default;
    SshdFixture(const SshdFixture &) = delete;
    SshdFixture &operator=(const SshdFixture &) = delete;
    ~SshdFixture();

    // Starts the server and waits until it listens. Returns the failure, or the empty text.
    QString start(const Options &options);
    QString start() { return start(Options()); }
    void stop();

    quint16 port() const { return m_port; }
    // The server's host key as "type base64", the form a known_hosts line holds.
    QString hostKey() const;
    // The server's log from the given offset on; logSize() gives the current offset.
    QString log(qint64 from = 0) const;
    qint64 logSize() const;
    // What the server logged about the last connection that started after the given log
    // offset, once the server has seen that connection end; the empty text when it has
    // not within a few seconds.
    QString lastConnectionLog(qint64 from) const;

private:
    QString startOnce(const Options &options);
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QTemporaryDir m_keysDir; // readable by the test account, which sshd reads its keys as
    QProcess m_process;
    quint16 m_port = 0;
};

// A real ssh-agent of the test's own, listening in a temporary folder; ended with the object.
class SshAgent
{
public:
    SshAgent() = default;
    SshAgent(const SshAgent &) = delete;
    SshAgent &operator=(const SshAgent &) = delete;
    ~SshAgent();

    // Starts the agent and waits for its socket. Returns the failure, or the empty text.
    QString start();
    // Hands the agent an unencrypted private key file. Returns the failure, or the empty text.
    QString add(const QString &keyFile);
    QString socket() const { return m_dir.filePath(QStringLiteral("agent.sock")); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace tabulo::test

// Starts `server` inside a test function. A machine that lacks what sshd needs skips the SSH
// tests with the reason, except in CI, where that is a failure.
#define TABULO_START_SSHD(server)                                                                            \
    do {                                                                                                     \
        const QString reason_ = tabulo::test::SshdFixture::unavailableReason();                              \
        if (!reason_.isEmpty()) {                                                                            \
            if (qEnvironmentVariableIsSet("CI"))                                                             \
                QFAIL(qPrintable(QStringLiteral("CI must run the SSH tests, but ") + reason_));              \
            QSKIP(qPrintable(QStringLiteral("Skipping the SSH tests: ") + reason_));                         \
        }                                                                                                    \
        const QString failure_ = (server).start();                                                           \
        QVERIFY2(failure_.isEmpty(), qPrintable(failure_));                                                  \
    } while (false)
