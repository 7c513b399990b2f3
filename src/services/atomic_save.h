#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace tabulo {

// Whole-file replacement for the stored files (history, server records).
//
// The new content goes to a temporary file in the same directory, which then takes the
// place of the old file in one rename: overlapping or interrupted saves leave either the
// old or the new content, never a mixture or a truncated file.
//
// Loaders quietly start afresh from a file they cannot use; so that a hand-edited file with
// one typo is not destroyed by the next save, such a file is first renamed to
// "<path>.bad" (replacing an older one) and only then replaced.
class AtomicSave
{
public:
    // Tells whether the bytes of an existing file are something its loader can use.
    using LoadCheck = std::function<bool(const QByteArray &)>;

    // Creates missing parent directories, sets an unusable existing file aside and writes
    // `content` as the whole new file. Throws FileError naming the path and the reason.
    static void replaceFile(const QString &path, const QByteArray &content, const LoadCheck &loads);

    static QString setAsidePath(const QString &path) { return path + QStringLiteral(".bad"); }
};

} // namespace tabulo
