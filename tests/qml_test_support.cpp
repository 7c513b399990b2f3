/*
 * Gives QML tests file access under the home directory, an OpenSSH server that is kept from its
 * first successful start until this object goes, and key fingerprints. Failures come back as text
 * or as an empty value, so a test has to check what it gets. The server's port and host key read
 * as 0 and empty until startSshd() has succeeded.
 */
#include "qml_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

QmlTestSupport::~QmlTestSupport() = default;

QString QmlTestSupport::home() const
{
    return QDir::homePath();
}

QString QmlTestSupport::writeHomeFile(const QString &relativePath, const QString &text)
{
    const QString path = QDir::home().filePath(relativePath);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create the folder of ") + path;
    QFile file(path);
    const QByteArray bytes = text.toUtf8();
    // QFile buffers what it is given, so a full disk may only show when flush() hands the bytes to
    // the system.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush())
        return QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString();
    return {};
}

QString QmlTestSupport::readHomeFile(const QString &relativePath) const
{
    QFile file(QDir::home().filePath(relativePath));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString QmlTestSupport::sshdUnavailableReason() const
{
    return tabulo::test::SshdFixture::unavailableReason();
}

bool QmlTestSupport::sshdRequired() const
{
    // Only the presence of the variable counts: CI set to "false" or to nothing also makes the
    // server required.
    return qEnvironmentVariableIsSet("CI");
}

QString QmlTestSupport::startSshd()
{
    if (m_sshd)
        return {};
    auto server = std::make_unique<tabulo::test::SshdFixture>();
    const QString failure = server->start();
    // Only a server that runs is kept, so after a failure the next call tries again with a new
    // fixture.
    if (failure.isEmpty())
        m_sshd = std::move(server);
    return failure;
}

int QmlTestSupport::sshdPort() const
{
    return m_sshd ? m_sshd->port() : 0;
}

QString QmlTestSupport::sshdHostKey() const
{
    return m_sshd ? m_sshd->hostKey() : QString();
}

QString QmlTestSupport::newHostKey() const
{
    return tabulo::test::SshdFixture::newPublicKey(QStringLiteral("ed25519"));
}

QString QmlTestSupport::fingerprint(const QString &key) const
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"),
                  QStringLiteral("-")});
    if (!keygen.waitForStarted(10000))
        return {};
    keygen.write(key.toUtf8() + '\n');
    // With "-f -" the key is read from standard input, and closing the channel marks its end.
    keygen.closeWriteChannel();
    if (!keygen.waitForFinished(10000) || keygen.exitCode() != 0)
        return {};
    // "256 SHA256:… comment (ED25519)"
    const QRegularExpressionMatch found = QRegularExpression(QStringLiteral("SHA256:[A-Za-z0-9+/]+"))
                                              .match(QString::fromUtf8(keygen.readAllStandardOutput()));
    return found.hasMatch() ? found.captured() : QString();
}
