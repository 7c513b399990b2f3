/*
 * Edits INI text line by line instead of turning it into a map, so lines it does not know pass
 * through a save. valueIn() and withValue() share linesOf(), isSection() and keyOf(), which keeps
 * reader and writer agreed on the line that holds a key. readNumber() and writeNumber() wrap them
 * in jobs on the storage thread. A write reads the file afresh in the job that replaces it, so the
 * other entries do not come from an older read.
 */
#include "services/settings_file.h"

#include "services/atomic_save.h"
#include "services/file_error.h"
#include "services/file_utils.h"
#include "services/storage_thread.h"

#include <QFileInfo>
#include <QList>
#include <QStandardPaths>

#include <cmath>

namespace tabulo {

namespace {

bool isSection(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    return trimmed.startsWith('[') && trimmed.endsWith(']');
}

bool isSectionNamed(const QByteArray &line, QByteArrayView section)
{
    const QByteArray trimmed = line.trimmed();
    // isSection() has to be tested first: it ensures both brackets are there, so at least two
    // characters can be cut off. "[ layout ]" gives "layout".
    return isSection(line) && QByteArrayView(trimmed).sliced(1, trimmed.size() - 2).trimmed() == section;
}

// The key of a "key=value" line, or nothing for any other line.
std::optional<QByteArray> keyOf(const QByteArray &line)
{
    // A commented-out "#logHeight=200" is no key, although it holds an equals sign.
    const qsizetype equals = line.indexOf('=');
    if (equals < 0 || line.trimmed().startsWith(';') || line.trimmed().startsWith('#'))
        return std::nullopt;
    return line.left(equals).trimmed();
}

// withValue() ends its text with a line feed; were the empty part behind it kept here, each save
// would add a blank line. Carriage returns go too, so rewritten text has plain line feeds.
QList<QByteArray> linesOf(const QByteArray &ini)
{
    QList<QByteArray> lines = ini.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the line feed that ends the last line starts no line
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

} // namespace

QString SettingsFile::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Tabulo/Tabulo.conf");
}

std::optional<QByteArray> SettingsFile::valueIn(const QByteArray &ini, QByteArrayView section,
                                                QByteArrayView key)
{
    bool inSection = false;
    for (const QByteArray &line : linesOf(ini)) {
        if (isSection(line)) {
            // Another heading ends the section, and a later one of the same name opens it again;
            // the first match wins.
            inSection = isSectionNamed(line, section);
            continue;
        }
        if (!inSection)
            continue;
        if (const auto found = keyOf(line); found && *found == key)
            return line.mid(line.indexOf('=') + 1).trimmed();
    }
    return std::nullopt;
}

// Edits the first section of that name and the first such key in it. valueIn() also takes the
// first match, so the new value is the one read back even if a later section repeats the key.
QByteArray SettingsFile::withValue(const QByteArray &ini, QByteArrayView section, QByteArrayView key,
                                   const QByteArray &value)
{
    QList<QByteArray> lines = linesOf(ini);
    const QByteArray entry = key.toByteArray() + '=' + value;
    qsizetype sectionStart = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!isSectionNamed(lines[i], section))
            continue;
        sectionStart = i;
        qsizetype end = i + 1;
        for (; end < lines.size() && !isSection(lines[end]); ++end) {
            if (const auto found = keyOf(lines[end]); found && *found == key) {
                lines[end] = entry;
                return lines.join('\n') + '\n';
            }
        }
        // After the section's last line that is not blank.
        qsizetype at = end;
        // With "[layout]", "a=1", a blank line and "[other]", `end` is 3 and `at` goes back to 2,
        // above the blank line. The bound keeps the entry below its heading.
        while (at > i + 1 && lines[at - 1].trimmed().isEmpty())
            --at;
        lines.insert(at, entry);
        return lines.join('\n') + '\n';
    }
    Q_ASSERT(sectionStart < 0);
    if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
        lines.append(QByteArray());
    lines.append('[' + section.toByteArray() + ']');
    lines.append(entry);
    return lines.join('\n') + '\n';
}

QCoro::Task<SettingsFile::Number> SettingsFile::readNumber(QString path, QByteArray section, QByteArray key)
{
    // The job is a named task: GCC 12 destroys a closure made within a co_await twice.
    auto job = StorageThread::run([path, section, key] {
        Number number;
        try {
            const auto bytes = FileUtils::readWholeFile(path, maxBytes);
            if (!bytes)
                return number;
            bool ok = false;
            const double value = valueIn(*bytes, section, key).value_or(QByteArray()).toDouble(&ok);
            if (ok && std::isfinite(value) && value > 0)
                number.value = value;
        } catch (const NotRegularFileError &) {
            number.problem = QFileInfo(path).fileName() + QStringLiteral(" is not a regular file");
        } catch (const FileError &e) {
            number.problem = e.text();
        }
        return number;
    });
    co_return co_await job;
}

QCoro::Task<> SettingsFile::writeNumber(QString path, QByteArray section, QByteArray key, double value)
{
    auto job = StorageThread::run([path, section, key, value] {
        // What else the file holds stays; a file that cannot be read is set aside by the save.
        QByteArray ini;
        try {
            ini = FileUtils::readWholeFile(path, maxBytes).value_or(QByteArray());
        } catch (const NotRegularFileError &) {
            // This handler has to stand before the one for FileError, which would swallow the
            // error and let the save go on.
            throw;
        } catch (const FileError &) {
        }
        // Ten significant digits: 200 is written as "200", a third as "0.3333333333".
        const QByteArray content = withValue(ini, section, key, QByteArray::number(value, 'g', 10));
        AtomicSave::replaceFile(
            path, content, [](const QByteArray &) { return true; }, maxBytes);
    });
    co_await job;
}

} // namespace tabulo
