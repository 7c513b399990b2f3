#pragma once

#include <QCoroTask>
#include <QString>

namespace tabulo {

// Where Tabulo keeps its files: one data directory under the user's home directory.
class FileUtils
{
public:
    // "HOME", else "USERPROFILE", read once and kept for the life of the process.
    static QString home();

    static QString dataDirectory();        // home + "/.tabulo_history"
    static QString getHistoryFilePath();   // home + "/.tabulo_history/history.json"
    static QString getSSHConfigFilePath(); // home + "/.tabulo_history/ssh_config.json"
    static QString getLogFilePath();       // home + "/.tabulo_history/commands.log"
    static QString getKnownHostsFilePath(); // home + "/.tabulo_history/known_hosts"

    // Appends "[<local ISO 8601 time>] <text>\n" to the activity log in one write.
    // Throws FileError when the directory or the file cannot be created or written.
    static QCoro::Task<> appendToLog(QString text);
};

} // namespace tabulo
