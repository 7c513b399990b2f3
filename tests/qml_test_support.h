#pragma once

#include "sshd_fixture.h"

#include <QObject>
#include <QString>

#include <memory>

// What the screen tests need beyond QML: files put in place in this run's HOME, a real
// OpenSSH server, and key fingerprints as ssh-keygen prints them (never through the code
// under test). Handed to every test file as the context property `testSupport`.
class QmlTestSupport : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~QmlTestSupport() override;

    // This run's HOME.
    Q_INVOKABLE QString home() const;
    // Writes `text` to a file under HOME, creating its folders. Yields the failure, or "".
    Q_INVOKABLE QString writeHomeFile(const QString &relativePath, const QString &text);
    // A file under HOME as text, or "" when there is none.
    Q_INVOKABLE QString readHomeFile(const QString &relativePath) const;

    // Why no server can be started here ("" when it can), and whether a missing server is
    // a failure rather than a reason to skip (in CI).
    Q_INVOKABLE QString sshdUnavailableReason() const;
    Q_INVOKABLE bool sshdRequired() const;
    // Starts the server once (later calls reuse it). Yields the failure, or "".
    Q_INVOKABLE QString startSshd();
    Q_INVOKABLE int sshdPort() const;
    // The server's host key as "type base64", the form of a known_hosts line.
    Q_INVOKABLE QString sshdHostKey() const;
    // A new ed25519 public key as "type base64", as another server's key would be.
    Q_INVOKABLE QString newHostKey() const;
    // "SHA256:…" of a "type base64" key, from ssh-keygen; "" when it cannot tell.
    Q_INVOKABLE QString fingerprint(const QString &key) const;

private:
    std::unique_ptr<tabulo::test::SshdFixture> m_sshd;
};
