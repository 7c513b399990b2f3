#pragma once

#include <QString>

#include <optional>

namespace tabulo {

// What users type into fields: command lines, intervals, ports.

// Removes Unicode white space (and the byte-order mark) at both ends; inner white space stays.
QString trimmedInput(const QString &text);

// A whole number as users write it: surrounding white space ignored, an optional "+" or "-",
// decimal digits or "0x" and hexadecimal digits. Nothing when the text is anything else or
// the value does not fit a signed 64-bit integer.
std::optional<qint64> parseWholeNumber(const QString &text);

} // namespace tabulo
