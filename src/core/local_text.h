#pragma once

#include <QByteArrayView>
#include <QString>

#include <string>

namespace tabulo {

// Command output arrives as bytes in the system's text encoding.
class LocalText
{
public:
    static QString decode(QByteArrayView bytes);
    // The same text as valid UTF-8; bytes that do not decode become U+FFFD, exactly as
    // decode() would show them. Valid UTF-8 input is returned without copying.
    static std::string decodeToUtf8(std::string bytes);
    static bool isValidUtf8(std::string_view bytes);
    // True when the bytes already are the decoded text: the system encoding is UTF-8 and
    // they are valid UTF-8.
    static bool isDecodedAsIs(std::string_view bytes);
};

} // namespace tabulo
