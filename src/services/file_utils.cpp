#include "services/file_utils.h"

#include "services/file_error.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#endif

namespace tabulo {

namespace {

std::optional<QString> accountHome()
{
#ifdef Q_OS_UNIX
    // A desktop session can start us without HOME (some launchers and service managers do);
    // the password database still knows where the account lives.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    int rc;
    while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // An empty directory would put the data directory at the root of the file system.
    if (rc == 0 && found && found->pw_dir && *found->pw_dir)
        return QFile::decodeName(found->pw_dir);
#endif
    return std::nullopt;
}

std::optional<QString> findHome()
{
    // A variable set to the empty text counts as set.
    if (qEnvironmentVariableIsSet("HOME"))
        return qEnvironmentVariable("HOME");
    if (qEnvironmentVariableIsSet("USERPROFILE"))
        return qEnvironmentVariable("USERPROFILE");
    return accountHome();
}

std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString reasonOf(const std::error_code &error)
{
    return QString::fromLocal8Bit(error.message());
}

QString zeroPadded(long long value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

QString localTimestampNow()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto seconds = floor<std::chrono::seconds>(now);
    const auto micro = duration_cast<microseconds>(now - seconds).count();
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    return FileUtils::formatTimestamp(local, static_cast<int>(micro));
}

} // namespace

QString FileUtils::home()
{
    static const std::optional<QString> value = findHome();
    if (!value)
        throw FileError(QStringLiteral("No home directory is known: neither HOME nor USERPROFILE is set, "
                                       "and the system has no home directory for this account"));
    return *value;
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

QString FileUtils::formatTimestamp(const std::tm &local, int microsecond)
{
    const long long year = 1900LL + local.tm_year;
    QString text;
    if (year < -9999 || year > 9999)
        text =
            (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + zeroPadded(year < 0 ? -year : year, 6);
    else
        text = (year < 0 ? QStringLiteral("-") : QString()) + zeroPadded(year < 0 ? -year : year, 4);
    text += QLatin1Char('-') + zeroPadded(local.tm_mon + 1, 2) + QLatin1Char('-') +
            zeroPadded(local.tm_mday, 2) + QLatin1Char('T') + zeroPadded(local.tm_hour, 2) +
            QLatin1Char(':') + zeroPadded(local.tm_min, 2) + QLatin1Char(':') + zeroPadded(local.tm_sec, 2) +
            QLatin1Char('.');
    if (microsecond % 1000 == 0)
        text += zeroPadded(microsecond / 1000, 3);
    else
        text += zeroPadded(microsecond, 6);
    return text;
}

void FileUtils::ensureParentDirectory(const QString &path)
{
    const auto parent = nativePath(path).parent_path();
    if (parent.empty())
        return;
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error)
        throw FileError(QStringLiteral("create directory"), QFile::decodeName(parent.c_str()),
                        reasonOf(error));
}

std::optional<QByteArray> FileUtils::readWholeFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    if (info.isDir())
        throw FileError(QStringLiteral("read"), path, QStringLiteral("Is a directory"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("read"), path, file.errorString());
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("read"), path, file.errorString());
    return content;
}

QCoro::Task<> FileUtils::appendToLog(QString text)
{
    const QString path = getLogFilePath();
    ensureParentDirectory(path);
    // The time is taken after the directory exists, just before the write.
    const QByteArray entry =
        (QLatin1Char('[') + localTimestampNow() + QStringLiteral("] ") + text + QLatin1Char('\n')).toUtf8();
    // Unbuffered append: the entry reaches the file in one write at its end, so overlapping
    // entries can never interleave and earlier entries are never rewritten.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        throw FileError(QStringLiteral("open"), path, file.errorString());
    if (file.write(entry) != entry.size())
        throw FileError(QStringLiteral("write to"), path, file.errorString());
    co_return;
}

} // namespace tabulo
