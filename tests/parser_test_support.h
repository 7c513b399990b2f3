#pragma once

#include "core/result_row.h"

#include <QString>
#include <QStringList>

// The tables of the parser tests write one space as "·" so that runs of blanks stay
// visible, and a row as `key=‹value›` pairs joined by single spaces.
inline std::string dots(const QString &text)
{
    QString s = text;
    s.replace(QChar(0x00B7), QLatin1Char(' '));
    return s.toStdString();
}

inline QString describe(const tabulo::ResultRow &row)
{
    QStringList parts;
    for (std::size_t i = 0; i < row.size(); ++i)
        parts << QString::fromStdString(std::string(row.key(i))) + QStringLiteral("=‹") +
                     QString::fromStdString(std::string(row.value(i))) + QStringLiteral("›");
    return parts.join(QLatin1Char(' '));
}

inline QStringList describe(const tabulo::ResultRows &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out << describe(row);
    return out;
}
