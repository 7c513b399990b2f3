#pragma once

#include "services/secrecy.h"

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <memory>

namespace tabulo {

class SSHConfig;
// Records are held by reference: the list on the settings screen and the server chosen for
// SSH mode share the very record object, which never changes.
using SSHConfigPtr = std::shared_ptr<const SSHConfig>;

// One SSH server record. Records never change: an edit replaces the record. Kept in
// "ssh_config.json" without the password, which lives in the secret store.
class SSHConfig
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString host MEMBER host CONSTANT)
    Q_PROPERTY(QString username MEMBER username CONSTANT)
    Q_PROPERTY(QString password MEMBER password CONSTANT)
    Q_PROPERTY(qint64 port MEMBER port CONSTANT)
    Q_PROPERTY(Auth auth MEMBER auth CONSTANT)
    Q_PROPERTY(QString identityFile MEMBER identityFile CONSTANT)
    Q_PROPERTY(QString jumpHost MEMBER jumpHost CONSTANT)

public:
    static constexpr qint64 defaultPort = 22;

    // How the client proves who it is. A key or agent record still falls back to the
    // password method when a password is stored.
    enum class Auth
    {
        Password,
        Agent,
        Key
    };
    Q_ENUM(Auth)

    SSHConfig(QString name, QString host, QString username, QString password, qint64 port = defaultPort,
              Auth auth = Auth::Password, QString identityFile = {}, QString passphrase = {},
              QString jumpHost = {})
        : name(std::move(name)), host(std::move(host)), username(std::move(username)),
          password(std::move(password)), port(port), auth(auth), identityFile(std::move(identityFile)),
          passphrase(std::move(passphrase)), jumpHost(std::move(jumpHost))
    {
        // A password or passphrase typed on the settings screen or taken from the store is
        // in memory now.
        if (!this->password.isEmpty() || !this->passphrase.isEmpty())
            Secrecy::keepOutOfCoreDumps();
    }

    const QString name;
    const QString host;
    const QString username;
    const QString password;
    const qint64 port;
    const Auth auth;
    // The private key's path as the user gave it ("~/.ssh/id_ed25519"); for Auth::Key.
    const QString identityFile;
    // The key file's passphrase, kept in the secret store like the password; may be empty.
    const QString passphrase;
    // The name of the record whose server the connection goes through (its SSH server opens a
    // direct-tcpip channel to this one); empty for a direct connection.
    const QString jumpHost;

    // Only for a run: the jump host's record as it stands when the run is made, itself with
    // its own route, or why there is none (`jumpProblem`: the name is not saved, or the
    // chain loops). Never stored; see withRoute() in ssh_route.h.
    std::shared_ptr<const SSHConfig> jumpVia;
    QString jumpProblem;

    // {"name":…,"host":…,"username":…,"port":…}, then "auth":"agent", or "auth":"key" and
    // "identityFile":…, for records that use them, and "jumpHost":… when set: never the
    // password or the passphrase. A password record keeps exactly the four members that
    // older readers know.
    nlohmann::ordered_json toJson() const;
    // Missing or null texts are empty, a missing or null port is 22, a string "password" is
    // taken, an "auth" other than "agent" or "key" means a password, other members are
    // ignored. Throws std::invalid_argument when the value is not an object, a text member
    // is not a string, or the port is not a JSON integer that fits in 64 bits signed (a
    // string, a fraction or an exponent all fail).
    static SSHConfig fromJson(const nlohmann::ordered_json &object);

    // The same record with other secrets, as the secret store holds them.
    SSHConfig withSecrets(QString newPassword, QString newPassphrase) const
    {
        return SSHConfig(name, host, username, std::move(newPassword), port, auth, identityFile,
                         std::move(newPassphrase), jumpHost);
    }
    // The same record under another name, or with another jump host.
    SSHConfig renamed(QString newName) const
    {
        return SSHConfig(std::move(newName), host, username, password, port, auth, identityFile, passphrase,
                         jumpHost);
    }
    SSHConfig withJumpHost(QString newJumpHost) const
    {
        return SSHConfig(name, host, username, password, port, auth, identityFile, passphrase,
                         std::move(newJumpHost));
    }

    // The stored parts and the secrets; not the route a run was given.
    bool operator==(const SSHConfig &other) const
    {
        return sameServer(other) && password == other.password && passphrase == other.passphrase;
    }
    // Whether two records stand for the same server entry, whatever their secrets: records
    // read anew from the file are other objects with the same parts.
    bool sameServer(const SSHConfig &other) const
    {
        return name == other.name && host == other.host && username == other.username && port == other.port &&
               auth == other.auth && identityFile == other.identityFile && jumpHost == other.jumpHost;
    }
};

} // namespace tabulo
