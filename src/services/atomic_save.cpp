#include "services/atomic_save.h"

#include "services/file_error.h"
#include "services/file_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace tabulo {

namespace {

// True when a regular file is at `path` that its loader could not use. Something that is
// not a regular file (a directory, say) is left where it is; the save then fails on it.
bool isUnusableFile(const QString &path, const AtomicSave::LoadCheck &loads)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return false;
    try {
        const auto content = FileUtils::readWholeFile(path);
        return content && !loads(*content);
    } catch (const FileError &) {
        // Unreadable for us means unreadable for the loader too.
        return true;
    }
}

void setAside(const QString &path)
{
    const QString aside = AtomicSave::setAsidePath(path);
    // rename() replaces an older set-aside file in one step and keeps the file itself,
    // with its permissions, instead of writing a copy of what may be private data.
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(path).toStdString(), QFile::encodeName(aside).toStdString(),
                            error);
    if (error)
        throw FileError(QStringLiteral("set aside unusable file"), path,
                        QString::fromLocal8Bit(error.message()));
}

} // namespace

void AtomicSave::replaceFile(const QString &path, const QByteArray &content, const LoadCheck &loads)
{
    FileUtils::ensureParentDirectory(path);
    if (isUnusableFile(path, loads))
        setAside(path);

    QSaveFile file(path);
    // Never fall back to rewriting the file in place: that is exactly what can truncate it.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(QStringLiteral("write"), path, file.errorString());
    if (file.write(content) != content.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileError(QStringLiteral("write"), path, reason);
    }
    if (!file.commit())
        throw FileError(QStringLiteral("write"), path, file.errorString());
}

} // namespace tabulo
