#pragma once

#include "services/posix_file.h"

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
    static QString getSelectionFilePath();  // home + "/.tabulo_history/selection.json"

    // Appends "[<local ISO 8601 time>] <text>\n" to the activity log in one write, on the
    // storage thread. A new log is created 0600. Throws FileError when the directory or the
    // file cannot be created or written, NotRegularFileError when the log is not a regular file.
    static QCoro::Task<> appendToLog(QString text);

    // Takes the group's and others' permissions away from the data directory (0700) and from
    // the regular files in it (0600), which an older version or another program may have
    // created wider, and says so in one line of the activity log. Yields that line, or the
    // empty text when nothing needed changing. Throws FileError when the log cannot be written.
    static QCoro::Task<QString> makeDataDirectoryPrivate();

    // The activity log's time form, e.g. "2024-03-05T14:07:09.120" or, when the microseconds
    // within the millisecond are not zero, "2024-03-05T14:07:09.120045". `microsecond` is the
    // fraction of the second, 0 to 999999.
    static QString formatTimestamp(const std::tm &local, int microsecond);

    // Creates every missing directory above `path`, each 0700, since the data directory holds
    // private files. Throws FileError.
    static void ensureParentDirectory(const QString &path);

    // A stored file that is a symbolic link is followed only when the link, every link after
    // it and what they name at the end belong to the user the program runs as (its
    // effective user), as a dotfile manager's links do; the same holds for the folder the
    // file is in. Throws ForeignLinkError naming the first link that fails, or FileError for
    // a loop of links. Nothing there (or a dangling link of the user's own) passes: the save
    // creates the file, or replaces the link itself. Blocking: call on the storage thread.
    static void refuseForeignLinks(const QString &path);

    // "~" and "~/…" name `home`, as in the ssh client; other paths are returned as they are.
    static QString expandTilde(const QString &path, const QString &home);
    // The same with home(), which is asked for only when the path starts with "~"; throws
    // what home() throws.
    static QString expandHome(const QString &path);

    // Opens the regular file at `path` for reading; an invalid descriptor when no file is
    // there. A symbolic link is followed. What is there is looked at before it is opened,
    // and opened without waiting, so a FIFO or a device is never read. Throws
    // NotRegularFileError when it is not a regular file, FileError when it cannot be opened.
    static posix::Descriptor openRegularFile(const QString &path);

    // The whole content of the file at `path`, or nothing when no file is there. A symbolic
    // link is followed. What is there is looked at before it is opened, and opened without
    // waiting, so a FIFO or a device is never read. Throws NotRegularFileError when it is not
    // a regular file, FileError when it cannot be read or holds more than `maxBytes`.
    static std::optional<QByteArray> readWholeFile(const QString &path, qint64 maxBytes);
};

} // namespace tabulo
