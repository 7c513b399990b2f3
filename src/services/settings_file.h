#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QString>

#include <optional>

namespace tabulo {

// The window's own settings (the share of grid and log) in "~/.config/Tabulo/Tabulo.conf", the
// INI text that QSettings wrote there before, so that a start after an update keeps what the
// user set:
//
//     [layout]
//     logHeight=200
//
// Read and written on the storage thread like every stored file: a FIFO, a device or a
// directory at that place is never opened, and a save goes through AtomicSave (the link rule
// included). Sections, keys and lines this code does not know are kept as they are.
class SettingsFile
{
public:
    // Far more than the few lines the window writes; a larger file is not read.
    static constexpr qint64 maxBytes = 64 * 1024;

    // $XDG_CONFIG_HOME (or ~/.config) + "/Tabulo/Tabulo.conf": where QSettings put it for the
    // organisation and application "Tabulo".
    static QString defaultPath();

    // The text of `key` in `[section]`, trimmed, or nothing when it is not there.
    static std::optional<QByteArray> valueIn(const QByteArray &ini, QByteArrayView section,
                                             QByteArrayView key);
    // The text with `key=value` in `[section]`: the key's line replaced, or added at the end
    // of the section, or the section added at the end.
    static QByteArray withValue(const QByteArray &ini, QByteArrayView section, QByteArrayView key,
                                const QByteArray &value);

    // What a read found: the value, when the file holds a usable one, and why the file was
    // not used at all ("Tabulo.conf is not a regular file"), or the empty text.
    struct Number
    {
        std::optional<double> value;
        QString problem;
    };
    // Reads a positive number on the storage thread. A missing file or key, or a value that
    // is not a finite number above zero, gives no value and no problem; a file that is not
    // regular or cannot be read gives a problem.
    static QCoro::Task<Number> readNumber(QString path, QByteArray section, QByteArray key);
    // Sets the key in the file on the storage thread, keeping the rest of it. Throws FileError
    // (NotRegularFileError, ForeignLinkError).
    static QCoro::Task<> writeNumber(QString path, QByteArray section, QByteArray key, double value);
};

} // namespace tabulo
