#include "core/local_text.h"

#include "core/utf8_stream.h"

#include <cstdint>
#include <cstring>

namespace tabulo {

namespace {

// The length of the valid UTF-8 sequence at p (a byte of 0x80 or above), or 0 when the bytes
// there are no valid sequence; a sequence cut short by the end of the text is none either.
std::size_t sequenceLength(const unsigned char *p, const unsigned char *end)
{
    return utf8::sequenceAt(p, end).length;
}

} // namespace

bool LocalText::isValidUtf8(std::string_view s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *end = p + s.size();
    while (p < end) {
        // Skip ASCII eight bytes at a time.
        if (end - p >= 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, p, 8);
            if ((chunk & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t length = sequenceLength(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

std::string LocalText::decodeToUtf8(std::string bytes)
{
    if (isValidUtf8(bytes))
        return bytes;
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
            text.push_back(static_cast<char>(*p++));
            continue;
        }
        if (const std::size_t length = sequenceLength(p, end)) {
            text.append(reinterpret_cast<const char *>(p), length);
            p += length;
        } else {
            text.append("\xEF\xBF\xBD");
            ++p;
        }
    }
    return text;
}

} // namespace tabulo
