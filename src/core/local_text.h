#pragma once

#include <string>
#include <string_view>

namespace tabulo {

// Command output arrives as bytes and is read as UTF-8: every byte that is not part of a
// valid sequence becomes one U+FFFD. The window's stream decoder (Utf8StreamDecoder) follows
// the same rule, so the tool and the window show the very same cells.
class LocalText
{
public:
    // The same text as valid UTF-8. Valid input is returned without copying.
    static std::string decodeToUtf8(std::string bytes);
    static bool isValidUtf8(std::string_view bytes);
};

} // namespace tabulo
