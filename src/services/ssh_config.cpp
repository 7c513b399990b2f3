/*
 * Converts server records to and from the JSON objects that the store keeps in its files. Reading
 * goes through two lookup helpers that throw std::invalid_argument on a bad member; fromJson lets
 * this pass, and the store then rejects the whole file, not just the one record.
 */
#include "services/ssh_config.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace tabulo {

namespace {

QString textMember(const nlohmann::ordered_json &object, const char *key)
{
    const auto member = object.find(key);
    if (member == object.end() || member->is_null())
        return {};
    if (!member->is_string())
        throw std::invalid_argument(std::string("\"") + key + "\" is not a string");
    return QString::fromStdString(member->get_ref<const std::string &>());
}

qint64 portMember(const nlohmann::ordered_json &object)
{
    const auto member = object.find("port");
    if (member == object.end() || member->is_null())
        return SSHConfig::defaultPort;
    // The parser keeps integers apart from numbers with a fraction or an exponent, and
    // reads integers beyond 64 bits as floating point, so both fail here.
    if (member->is_number_unsigned()) {
        // The parser holds non-negative integers as unsigned, so 22 comes here and -1 takes the
        // signed branch. 9223372036854775808 fits the unsigned type but is one above the qint64
        // maximum, so it falls through to the throw.
        const auto value = member->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return static_cast<qint64>(value);
    } else if (member->is_number_integer()) {
        return member->get<std::int64_t>();
    }
    throw std::invalid_argument("\"port\" is not an integer that fits in 64 bits");
}

} // namespace

nlohmann::ordered_json SSHConfig::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["name"] = name.toStdString();
    object["host"] = host.toStdString();
    object["username"] = username.toStdString();
    object["port"] = port;
    if (auth == Auth::Agent) {
        object["auth"] = "agent";
    } else if (auth == Auth::Key) {
        object["auth"] = "key";
        object["identityFile"] = identityFile.toStdString();
    }
    if (!jumpHost.isEmpty())
        object["jumpHost"] = jumpHost.toStdString();
    return object;
}

SSHConfig SSHConfig::fromJson(const nlohmann::ordered_json &object)
{
    if (!object.is_object())
        throw std::invalid_argument("a server record is not a JSON object");
    // Anything but a string "password" means the password is in the secret store.
    QString password;
    // Not read with textMember, which would throw on a value such as true. recordsIn makes the
    // same string test to decide whether to ask the secret store, so the two must agree.
    const auto stored = object.find("password");
    if (stored != object.end() && stored->is_string())
        password = QString::fromStdString(stored->get_ref<const std::string &>());
    const QString authText = textMember(object, "auth");
    const Auth auth = authText == u"agent" ? Auth::Agent : authText == u"key" ? Auth::Key : Auth::Password;
    // The passphrase stays empty here; loadServers adds it through withSecrets. For other kinds of
    // record an "identityFile" is not even looked at, so a malformed one does no harm.
    return SSHConfig(textMember(object, "name"), textMember(object, "host"), textMember(object, "username"),
                     password, portMember(object), auth,
                     auth == Auth::Key ? textMember(object, "identityFile") : QString(), QString(),
                     textMember(object, "jumpHost"));
}

} // namespace tabulo
