/*
 * Runs a real OpenSSH server and ssh-agent as child processes for tests, with helpers that find
 * and end processes by their command line. SshdFixture::start() makes a host key and copies of the
 * account files with a test user added; startOnce() then writes the configuration and launches
 * sshd in a mount namespace where those copies cover the real files. The server's log file tells
 * when it listens and, later, what happened on a connection. The start methods return the failure
 * as text, empty on success, and the destructors end the processes.
 */
#include "sshd_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <crypt.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tabulo::test {

namespace {

// Absolute, because sshd refuses to run under a relative path and unavailableReason() looks for
// the file itself, not along PATH.
constexpr const char *kSshd = "/usr/sbin/sshd";
constexpr const char *kUnshare = "/usr/bin/unshare";
constexpr const char *kHostKey = "host_ed25519_key";

// Runs inside the new mount namespace: puts the account files in place, gives sshd a
// private /run with the privilege-separation folder it insists on, then becomes sshd
// (through exec, so the PID that was started is the server's).
constexpr const char *kNamespaceScript = R"(set -e
mount --bind "$1" /etc/passwd
mount --bind "$2" /etc/shadow
mount -t tmpfs -o mode=755 tmpfs /run
mkdir -m 755 /run/sshd
shift 2
exec "$@"
)";

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size() &&
           file.setPermissions(permissions);
}

// "type base64 comment" → "type base64"
QString keyOf(const QString &publicKeyLine)
{
    const QStringList fields = publicKeyLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A line with fewer than two fields, such as the empty text of an unreadable file, gives the
    // empty text, which callers take as failure.
    return fields.size() >= 2 ? fields[0] + QLatin1Char(' ') + fields[1] : QString();
}

// Yields the public key as "type base64", or the empty text on failure. `file` must not exist yet,
// since ssh-keygen asks before it overwrites a key. An empty passphrase leaves the private key
// unencrypted.
QString generateKey(const QString &type, const QString &file, const QString &passphrase = {})
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), passphrase,
                  QStringLiteral("-C"), QString(), QStringLiteral("-f"), file});
    if (!keygen.waitForFinished(30000) || keygen.exitCode() != 0)
        return {};
    return keyOf(readAll(file + QStringLiteral(".pub")));
}

// Counts up from 61000 to the first id without an account. An id of its own matters for
// oneProcessPerUser, as the system counts processes by user id.
uid_t unusedUid()
{
    uid_t uid = 61000;
    while (::getpwuid(uid) != nullptr)
        ++uid;
    return uid;
}

} // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname() then reads back. The
// port is free again once the socket is closed, so it is a proposal and not a reservation. Yields
// 0 when binding fails.
quint16 unusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A sleep duration just over 300 seconds that also serves as a label to search for: in process
// 4242 the first call gives "300.42421" and the second "300.42422".
QString uniqueSleepArgument()
{
    static int count = 0;
    return QStringLiteral("300.%1%2").arg(QCoreApplication::applicationPid()).arg(++count);
}

QList<qint64> processesRunning(const QString &commandLine)
{
    QProcess pgrep;
    // With -f the pattern is held against the whole command line. The escaping and the anchors
    // make the match exact, so a shell whose arguments merely contain the command is not counted.
    pgrep.start(QStringLiteral("pgrep"),
                {QStringLiteral("-f"),
                 QLatin1Char('^') + QRegularExpression::escape(commandLine) + QLatin1Char('$')});
    QList<qint64> pids;
    if (!pgrep.waitForFinished(10000))
        return pids;
    for (const QByteArray &line : pgrep.readAllStandardOutput().split('\n')) {
        bool ok = false;
        // The output ends in a newline, so the last piece is empty; it fails to parse and is
        // skipped.
        const qint64 pid = line.toLongLong(&ok);
        if (ok)
            pids.append(pid);
    }
    return pids;
}

bool goneWithin(const QString &commandLine, int milliseconds)
{
    QElapsedTimer waited;
    waited.start();
    // The processes are looked up before the clock is checked, so even a limit of 0 gets one look.
    while (!processesRunning(commandLine).isEmpty()) {
        if (waited.elapsed() > milliseconds)
            return false;
        QThread::msleep(50);
    }
    return true;
}

void endProcesses(const QString &commandLine)
{
    for (const qint64 pid : processesRunning(commandLine))
        ::kill(pid_t(pid), SIGKILL);
}

QString SshdFixture::unavailableReason()
{
    // Root is needed to read /etc/shadow, to mount over the account files and to let sshd switch
    // to the test account.
    if (::geteuid() != 0)
        return QStringLiteral("the SSH tests start sshd with a private test account, which needs root");
    for (const char *tool : {kSshd, kUnshare})
        if (!QFile::exists(QString::fromLatin1(tool)))
            return QStringLiteral("%1 is missing; run scripts/install-deps.sh")
                .arg(QString::fromLatin1(tool));
    return {};
}

QString SshdFixture::newPublicKey(const QString &type)
{
    // The folder goes when this returns and takes the private key with it; only the public half is
    // handed out.
    QTemporaryDir dir;
    return dir.isValid() ? generateKey(type, dir.filePath(QStringLiteral("key"))) : QString();
}

QString SshdFixture::newKeyFile(const QString &type, const QString &file, const QString &passphrase)
{
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".pub"));
    return generateKey(type, file, passphrase);
}

SshdFixture::~SshdFixture()
{
    // SIGTERM lets sshd end by itself, whereas QProcess's own destructor would kill it at once.
    stop();
}

QString SshdFixture::start(const Options &options)
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder for sshd");
    // A key from an earlier start() is used again, so a restarted server is still the same host to
    // its clients.
    if (!QFile::exists(path(QString::fromLatin1(kHostKey))) &&
        generateKey(QStringLiteral("ed25519"), path(QString::fromLatin1(kHostKey))).isEmpty())
        return QStringLiteral("ssh-keygen could not make a host key");

    // The prefix $6$ selects SHA-512 crypt. The result lies in a buffer that crypt() reuses, so it
    // is copied at once.
    const QByteArray hash = ::crypt(password, "$6$tabulotest$");
    // The account is added to the machine's own ones, because root and sshd's service account must
    // still resolve inside the namespace. The "x" sends the password check to the shadow line
    // below.
    const QByteArray passwd = readAll(QStringLiteral("/etc/passwd")).toUtf8() + user +
                              ":x:" + QByteArray::number(unusedUid()) + ":65534:Tabulo SSH test:/:/bin/sh\n";
    const QByteArray shadow =
        readAll(QStringLiteral("/etc/shadow")).toUtf8() + user + ':' + hash + ":19000:0:99999:7:::\n";
    // A bind mount shows the copies' own modes, so passwd has to be readable by everyone, as
    // processes without root look up accounts in it too.
    if (!writeFile(path(QStringLiteral("passwd")), passwd,
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther) ||
        !writeFile(path(QStringLiteral("shadow")), shadow, QFile::ReadOwner | QFile::WriteOwner))
        return QStringLiteral("could not write the account files");

    // Another process may take the chosen port between our probe and sshd's bind.
    QString failure;
    // Each attempt picks a new port. Only a failed bind, recognised by the log text that
    // startOnce() puts in its message, is worth another try; other failures are returned at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        failure = startOnce(options);
        if (failure.isEmpty() || !failure.contains(QLatin1String("Bind to port")))
            break;
    }
    return failure;
}

QString SshdFixture::startOnce(const Options &options)
{
    m_port = unusedPort();
    // sshd keeps the first value it reads for a keyword, so the test's own lines go first.
    QStringList config = options.config;
    if (!options.authorizedKeys.isEmpty()) {
        // sshd reads the keys as the test account, which owns nothing here: the folder and
        // the file are readable by everyone, and the ownership checks are off.
        const QString keys = m_keysDir.filePath(QStringLiteral("authorized_keys"));
        if (!m_keysDir.isValid() ||
            !QFile::setPermissions(m_keysDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                         QFile::ReadGroup | QFile::ExeGroup |
                                                         QFile::ReadOther | QFile::ExeOther) ||
            !writeFile(keys, options.authorizedKeys.join(QLatin1Char('\n')).toUtf8() + '\n',
                       QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
            return QStringLiteral("could not write the authorized keys");
        config << QStringLiteral("AuthorizedKeysFile %1").arg(keys) << QStringLiteral("StrictModes no")
               << QStringLiteral("PubkeyAuthentication yes") << QStringLiteral("PasswordAuthentication no");
    }
    // With authorized keys given, the opposite values for PubkeyAuthentication and
    // PasswordAuthentication stand further up and win, so those here only serve as defaults. The
    // log level is high enough for the "Connection from" lines that lastConnectionLog() looks for.
    config << QStringLiteral("Port %1").arg(m_port)
           << QStringLiteral("ListenAddress %1").arg(options.listenAddress)
           << QStringLiteral("HostKey %1").arg(path(QString::fromLatin1(kHostKey)))
           << QStringLiteral("PidFile none") << QStringLiteral("PasswordAuthentication yes")
           << QStringLiteral("KbdInteractiveAuthentication no") << QStringLiteral("PubkeyAuthentication no")
           << QStringLiteral("UsePAM no") << QStringLiteral("AuthorizedKeysFile none")
           << QStringLiteral("PermitRootLogin no") << QStringLiteral("LogLevel DEBUG1");
    // A Match block reaches to the next one or to the end of the file, so a general setting
    // written after it would apply to the matched connections only.
    config << options.matchBlocks;
    if (!writeFile(path(QStringLiteral("sshd_config")), config.join(QLatin1Char('\n')).toUtf8() + '\n',
                   QFile::ReadOwner | QFile::WriteOwner))
        return QStringLiteral("could not write sshd_config");
    // sshd appends to its log, and a "Server listening on" left from an earlier run would end the
    // wait below too soon.
    QFile::remove(path(QStringLiteral("sshd.log")));

    // The second "sh" becomes the script's $0 and the two account files its $1 and $2; what is
    // appended below is the command it executes after the shift. Private propagation keeps the
    // mounts from reaching the rest of the system.
    QStringList arguments{QStringLiteral("--mount"),     QStringLiteral("--propagation"),
                          QStringLiteral("private"),     QStringLiteral("/bin/sh"),
                          QStringLiteral("-c"),          QString::fromLatin1(kNamespaceScript),
                          QStringLiteral("sh"),          path(QStringLiteral("passwd")),
                          path(QStringLiteral("shadow"))};
    // The limit passes on to the server's children. Root is exempt, so sshd itself can still fork,
    // but a process of the test account cannot start a second one.
    if (options.oneProcessPerUser)
        arguments << QStringLiteral("prlimit") << QStringLiteral("--nproc=1:1") << QStringLiteral("--");
    // With -D sshd stays in the foreground instead of detaching, so m_process remains the server
    // that stop() signals.
    arguments << QString::fromLatin1(kSshd) << QStringLiteral("-D") << QStringLiteral("-f")
              << path(QStringLiteral("sshd_config")) << QStringLiteral("-E")
              << path(QStringLiteral("sshd.log"));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QString::fromLatin1(kUnshare), arguments);
    if (!m_process.waitForStarted(10000))
        return QStringLiteral("could not start sshd: ") + m_process.errorString();

    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 15000) {
        const QString text = log();
        if (text.contains(QLatin1String("Server listening on")))
            return {};
        // This wait is also the pause between two looks at the log. The log goes into the message
        // because start() searches it for the failed bind.
        if (m_process.waitForFinished(20))
            return QStringLiteral("sshd ended: ") + QString::fromLocal8Bit(m_process.readAll()) + text;
    }
    stop();
    return QStringLiteral("sshd did not start listening: ") + log();
}

void SshdFixture::stop()
{
    // Without a running process processId() is 0, and kill(0, ...) would signal the test's own
    // process group.
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString SshdFixture::hostKey() const
{
    return keyOf(readAll(path(QString::fromLatin1(kHostKey) + QStringLiteral(".pub"))));
}

// `from` is a byte offset in the file, as logSize() gives it. Positions in the returned text do
// not fit, since it is decoded and has its carriage returns removed.
QString SshdFixture::log(qint64 from) const
{
    QFile file(path(QStringLiteral("sshd.log")));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return {};
    return QString::fromUtf8(file.readAll()).remove(QLatin1Char('\r'));
}

QString SshdFixture::lastConnectionLog(qint64 from) const
{
    static const QRegularExpression opened(QStringLiteral(R"(Connection from 127\.0\.0\.1 port (\d+) )"));
    QElapsedTimer waited;
    waited.start();
    do {
        const QString text = log(from);
        QRegularExpressionMatch match;
        const qsizetype start = text.lastIndexOf(opened, -1, &match);
        if (start >= 0) {
            const QRegularExpression closed(
                QStringLiteral(
                    R"((Connection closed by|Connection reset by|Disconnected from|Received disconnect from))"
                    R"(( (authenticating |invalid )?user \S+)? )"
                    R"(127\.0\.0\.1 port %1\b)")
                    .arg(match.captured(1)));
            if (text.indexOf(closed, start) >= 0)
                return text.mid(start);
        }
        QThread::msleep(20);
    } while (waited.elapsed() < 15000); // a stop may first end the remote command (up to 3 s)
    return {};
}

qint64 SshdFixture::logSize() const
{
    // Yields 0 while there is no log file, which makes log() read from the start.
    return QFile(path(QStringLiteral("sshd.log"))).size();
}

SshAgent::~SshAgent()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM comes first, so that the agent can remove its socket.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString SshAgent::start()
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder for ssh-agent");
    // -D keeps the agent in the foreground, so that it is this very process and ends with it.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket()});
    if (!m_process.waitForStarted(10000))
        return QStringLiteral("could not start ssh-agent: ") + m_process.errorString();
    QElapsedTimer waited;
    waited.start();
    // A started process does not listen yet; the socket file appearing is the sign. The short wait
    // paces the loop and notices an agent that ends early.
    while (!QFile::exists(socket())) {
        if (waited.elapsed() > 10000 || m_process.waitForFinished(20))
            return QStringLiteral("ssh-agent did not listen: ") + QString::fromLocal8Bit(m_process.readAll());
    }
    return {};
}

QString SshAgent::add(const QString &keyFile)
{
    QProcess add;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set for this child only, so the key goes to this agent and not to one from the tester's own
    // session.
    environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socket());
    add.setProcessEnvironment(environment);
    add.setProcessChannelMode(QProcess::MergedChannels);
    add.start(QStringLiteral("ssh-add"), {QStringLiteral("-q"), keyFile});
    if (!add.waitForFinished(30000) || add.exitCode() != 0)
        return QStringLiteral("ssh-add failed: ") + QString::fromLocal8Bit(add.readAll());
    return {};
}

} // namespace tabulo::test
