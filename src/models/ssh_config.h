#pragma once

#include <QString>
#include <QtGlobal>

namespace tabulo {

// One SSH server record. Records never change: an edit replaces the record.
class SSHConfig
{
public:
    SSHConfig(QString name, QString host, QString username, QString password, qint64 port = 22)
        : name(std::move(name)), host(std::move(host)), username(std::move(username)),
          password(std::move(password)), port(port)
    {
    }

    const QString name;
    const QString host;
    const QString username;
    const QString password;
    const qint64 port;
};

} // namespace tabulo
