#pragma once

#include <QByteArrayView>
#include <QString>

namespace tabulo {

// What the user sees of a command's output bytes, local or remote: UTF-8 with every byte
// that is not part of a valid sequence shown as U+FFFD, the rule the parsing core follows
// too (LocalText), so that the log and the grid show the same characters.
inline QString decodeOutput(QByteArrayView bytes)
{
    return QString::fromUtf8(bytes);
}

} // namespace tabulo
