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

public:
    static constexpr qint64 defaultPort = 22;

    SSHConfig(QString name, QString host, QString username, QString password, qint64 port = defaultPort)
        : name(std::move(name)), host(std::move(host)), username(std::move(username)),
          password(std::move(password)), port(port)
    {
        // A password typed on the settings screen or taken from the file is in memory now.
        if (!this->password.isEmpty())
            Secrecy::keepOutOfCoreDumps();
    }

    const QString name;
    const QString host;
    const QString username;
    const QString password;
    const qint64 port;

    // {"name":…,"host":…,"username":…,"port":…}: never the password.
    nlohmann::ordered_json toJson() const;
    // Missing or null texts are empty, a missing or null port is 22, a string "password" is
    // taken, other members are ignored. Throws std::invalid_argument when the value is not
    // an object, a text member is not a string, or the port is not a JSON integer that fits
    // in 64 bits signed (a string, a fraction or an exponent all fail).
    static SSHConfig fromJson(const nlohmann::ordered_json &object);

    bool operator==(const SSHConfig &other) const = default;
};

} // namespace tabulo
