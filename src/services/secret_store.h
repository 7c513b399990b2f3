#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace tabulo {

// The platform's secret store could not do what was asked; the text is the store's own.
class SecretStoreError : public std::exception
{
public:
    explicit SecretStoreError(QString text) : m_text(std::move(text)), m_what(m_text.toUtf8()) {}

    const QString &text() const { return m_text; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_text;
    QByteArray m_what;
};

// Server passwords in the desktop keyring (libsecret on Linux, Keychain on macOS, Credential
// Store on Windows), one entry per username, host and port. Never falls back to a file.
// Needs a running Qt event loop.
class SecretStore
{
public:
    static QString serviceName() { return QStringLiteral("Tabulo"); }

    // The entry's key: the JSON array [username, host, port] as compact text. JSON quoting
    // keeps every triple apart even when a username holds "@" or ":".
    static QString keyFor(const QString &username, const QString &host, qint64 port);

    // The entry of a key file's passphrase: the JSON object {"identityFile": path} as compact
    // text, which no password's key (an array) can equal.
    static QString passphraseKeyFor(const QString &identityFile);

    // The secret under `key`, or nothing when there is no entry. Throws SecretStoreError.
    static QCoro::Task<std::optional<QString>> read(QString key);
    // Creates or replaces the entry. Throws SecretStoreError.
    static QCoro::Task<> write(QString key, QString secret);
    // Removes the entry; no entry is not an error. Throws SecretStoreError.
    static QCoro::Task<> remove(QString key);

    // The stored password, or nothing when there is no entry. Throws SecretStoreError.
    static QCoro::Task<std::optional<QString>> readPassword(QString username, QString host, qint64 port);
    // Creates or replaces the entry. Throws SecretStoreError.
    static QCoro::Task<> writePassword(QString username, QString host, qint64 port, QString password);
    // Removes the entry; no entry is not an error. Throws SecretStoreError.
    static QCoro::Task<> deletePassword(QString username, QString host, qint64 port);
};

} // namespace tabulo
