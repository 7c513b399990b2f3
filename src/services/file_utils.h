#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <ctime>
#include <optional>

namespace tabulo {

// Where Tabulo keeps its files: one data directory under the user's home directory.
class FileUtils
{
public:
    // "HOME", else "USERPROFILE", else the account's home directory from the system; found
    // once and kept for the life of the process. Throws FileError when there is none at all,
    // rather than quietly putting the data directory at the root of the file system.
    static QString home();

    // The paths are home() + a fixed suffix, as plain text; they throw what home() throws.
    static QString dataDirectory();         // home + "/.tabulo_history"
    static QString getHistoryFilePath();    // home + "/.tabulo_history/history.json"
    static QString getSSHConfigFilePath();  // home + "/.tabulo_history/ssh_config.json"
    static QString getLogFilePath();        // home + "/.tabulo_history/commands.log"
    static QString getKnownHostsFilePath(); // home + "/.tabulo_history/known_hosts"

    // Appends "[<local ISO 8601 time>] <text>\n" to the activity log in one write.
    // Throws FileError when the directory or the file cannot be created or written.
    static QCoro::Task<> appendToLog(QString text);

    // The activity log's time form, e.g. "2024-03-05T14:07:09.120" or, when the microseconds
    // within the millisecond are not zero, "2024-03-05T14:07:09.120045". `microsecond` is the
    // fraction of the second, 0 to 999999.
    static QString formatTimestamp(const std::tm &local, int microsecond);

    // Creates every missing directory above `path`. Throws FileError.
    static void ensureParentDirectory(const QString &path);

    // The whole content of the file at `path`, or nothing when no file is there.
    // Throws FileError when something is there that cannot be read.
    static std::optional<QByteArray> readWholeFile(const QString &path);
};

} // namespace tabulo
