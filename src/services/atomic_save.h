#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <string_view>

namespace tabulo {

// Whole-file replacement for the stored files (history, server records).
//
// The new content goes to a temporary file (0600) in the same directory, which then takes
// the place of the old file in one rename: overlapping or interrupted saves leave either the
// old or the new content, never a mixture or a truncated file. Every step is checked through
// to the end (each write, the file's size, fsync of the file and of its directory) before
// the rename, so a full disk or an I/O error leaves the old file as it was and is reported.
//
// Loaders quietly start afresh from a file they cannot use; so that a hand-edited file with
// one typo is not destroyed by the next save, such a file is first renamed to "<path>.bad"
// and only then replaced. Earlier copies move to "<path>.bad.1" and on, up to a few.
//
// Blocking file work: the stores call this on the storage thread.
class AtomicSave
{
public:
    // Tells whether the bytes of an existing file are something its loader can use.
    using LoadCheck = std::function<bool(const QByteArray &)>;

    // "<path>.bad", "<path>.bad.1" … "<path>.bad.<keptAside - 1>"; older ones are dropped.
    static constexpr int keptAside = 5;

    // Creates missing parent directories, sets an unusable existing file aside (one larger
    // than `maxBytes` unread) and writes `content` as the whole new file. A symbolic link
    // to a regular file is followed, and its target replaced, only when the link and its
    // target belong to the user the program runs as (FileUtils::refuseForeignLinks);
    // otherwise it throws ForeignLinkError, and nothing is written or set aside. Yields the path of the copy
    // set aside, or the empty text. Throws NotRegularFileError, leaving alone whatever is
    // at `path`, or FileError naming the path and the reason.
    static QString replaceFile(const QString &path, const QByteArray &content, const LoadCheck &loads,
                               qint64 maxBytes);

    // Sets the file at `path` aside as replaceFile() would, without writing a new one: for a
    // loader that tells the user at once where the unusable file went. The same rule for
    // links holds. Yields the path of the copy, or the empty text when the file is missing
    // or usable. Throws NotRegularFileError, ForeignLinkError or FileError.
    static QString setAsideIfUnusable(const QString &path, const LoadCheck &loads, qint64 maxBytes);

    // Takes the next piece of a file's content; false when it could not be written.
    using Write = std::function<bool(std::string_view)>;
    // Writes the whole new file at `path` the same atomic way, without looking at what was
    // there: for files the user names, such as exports, which no loader reads. A link there is
    // followed whoever owns it: the user chose that path. `produce`
    // hands the content to its Write piece by piece as it makes it, so a large export goes to
    // the disk while it is formatted and never stands whole in memory; it should stop at the
    // first false. Throws NotRegularFileError, or FileError (also for a piece that could not
    // be written, once `produce` returns) as replaceFile() does.
    static void writeFile(const QString &path, const std::function<void(const Write &)> &produce);

    static QString setAsidePath(const QString &path, int number = 0)
    {
        return path + QStringLiteral(".bad") +
               (number > 0 ? QLatin1Char('.') + QString::number(number) : QString());
    }
};

} // namespace tabulo
