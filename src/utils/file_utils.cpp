/*
 * Builds the paths of the application's data files by joining fixed names to one home directory,
 * which is looked up at the first call, so a change to HOME only counts if it comes before that.
 */
#include "utils/file_utils.h"

namespace tabulo {

QString FileUtils::home()
{
    static const QString value = [] {
        // A HOME that is set but empty still wins over USERPROFILE.
        if (qEnvironmentVariableIsSet("HOME"))
            return qEnvironmentVariable("HOME");
        return qEnvironmentVariable("USERPROFILE");
    }();
    return value;
}

QString FileUtils::dataDirectory()
{
    return home() + QStringLiteral("/.tabulo_history");
}

QString FileUtils::getHistoryFilePath()
{
    return home() + QStringLiteral("/.tabulo_history/history.json");
}

QString FileUtils::getSSHConfigFilePath()
{
    return home() + QStringLiteral("/.tabulo_history/ssh_config.json");
}

QString FileUtils::getLogFilePath()
{
    return home() + QStringLiteral("/.tabulo_history/commands.log");
}

QString FileUtils::getKnownHostsFilePath()
{
    return home() + QStringLiteral("/.tabulo_history/known_hosts");
}

} // namespace tabulo
