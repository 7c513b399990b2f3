// libFuzzer entry over Utf8StreamDecoder.
//
// The input's first byte picks how the rest is cut into pieces (lengths 1 to 8 in a pattern
// of its bits); the rest is the output. The text of the pieces must be the text of the whole
// output decoded at once, and that must be LocalText's UTF-8 of it, unit for unit: a
// difference is a character that would read differently in the log and in the grid.

#include "core/local_text.h"
#include "core/utf8_stream.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_utf8_stream: %s\n", what);
    std::abort();
}

std::u16string decode(tabulo::Utf8StreamDecoder &decoder, std::string_view bytes, std::uint8_t pattern)
{
    std::u16string text(bytes.size() + 3 + tabulo::Utf8StreamDecoder::kMaxFinishUnits, u'\0');
    std::size_t written = 0;
    int bit = 0;
    while (!bytes.empty()) {
        const std::size_t piece = pattern == 0 ? bytes.size() : 1 + ((pattern >> bit) & 0x7);
        bit = (bit + 3) % 8;
        const std::string_view next = bytes.substr(0, piece);
        if (decoder.maxUnits(next.size()) > next.size() + 3)
            fail("more than three bytes held");
        written += decoder.decode(next, text.data() + written);
        bytes.remove_prefix(next.size());
    }
    written += decoder.finish(text.data() + written);
    text.resize(written);
    return text;
}

// Valid UTF-8 as UTF-16, the plain way.
std::u16string toUtf16(std::string_view valid)
{
    std::u16string text;
    for (std::size_t i = 0; i < valid.size();) {
        const auto c = static_cast<unsigned char>(valid[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; k < length; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        if (cp >= 0x10000) {
            text.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            text.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            text.push_back(char16_t(cp));
        }
        i += length;
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t pattern = data[0];
    const std::string_view bytes(reinterpret_cast<const char *>(data + 1), size - 1);

    tabulo::Utf8StreamDecoder pieces(tabulo::Utf8StreamDecoder::LeadingBom::Keep);
    tabulo::Utf8StreamDecoder whole(tabulo::Utf8StreamDecoder::LeadingBom::Keep);
    const std::u16string streamed = decode(pieces, bytes, pattern);
    if (streamed != decode(whole, bytes, 0))
        fail("pieces and the whole output differ");
    if (streamed != toUtf16(tabulo::LocalText::decodeToUtf8(std::string(bytes))))
        fail("the stream and LocalText differ");
    // A decoder is ready for the next stream once it has finished: the same text again.
    if (decode(pieces, bytes, std::uint8_t(pattern >> 1)) != streamed)
        fail("a finished decoder decodes differently");

    // Dropping the byte-order mark drops exactly it.
    tabulo::Utf8StreamDecoder dropping;
    const std::u16string dropped = decode(dropping, bytes, pattern);
    const bool bom = !streamed.empty() && streamed.front() == u'\uFEFF';
    if (dropped != (bom ? streamed.substr(1) : streamed))
        fail("the leading byte-order mark is not dropped alone");
    return 0;
}
