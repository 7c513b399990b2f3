#pragma once

#include <QString>
#include <QStringList>

namespace tabulo {

// A local command line as it is run: without a shell, split at every single space into the
// program and its arguments (two spaces give an empty argument), as the window always has.
struct LocalCommand
{
    QString program;
    QStringList arguments;

    static LocalCommand split(const QString &commandLine)
    {
        QStringList parts = commandLine.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        LocalCommand command;
        command.program = parts.takeFirst();
        command.arguments = std::move(parts);
        return command;
    }
};

} // namespace tabulo
