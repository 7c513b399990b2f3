#pragma once

#include <cstddef>
#include <string_view>

namespace tabulo {

namespace utf8 {
struct Sequence;
}

// Command output arrives in pieces cut wherever a read or a packet ended. This decodes such a
// stream into UTF-16 as it comes, by the rule LocalText follows for a whole output: every byte
// that is not part of a valid UTF-8 sequence (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, a sequence cut short) becomes one U+FFFD. The bytes
// of a character that may still be completed by the next piece are held until it comes, so
// the text of a stream cut anywhere is the text of the same bytes decoded at once.
//
// UTF-16 because every caller keeps the text in a QString: the decoder writes into the
// caller's buffer, and nothing is converted twice. Pure and without allocation.
class Utf8StreamDecoder
{
public:
    // A byte-order mark that starts the stream says how it is encoded; it is not text.
    enum class LeadingBom
    {
        Drop,
        Keep,
    };

    explicit Utf8StreamDecoder(LeadingBom bom = LeadingBom::Drop) : m_dropBom(bom == LeadingBom::Drop) {}

    // The most UTF-16 units decode() may write for `bytes` more bytes (the held bytes included).
    std::size_t maxUnits(std::size_t bytes) const { return bytes + m_heldSize; }
    // The most units finish() may write.
    static constexpr std::size_t kMaxFinishUnits = 3;

    // Decodes the next piece into `out`, which has room for maxUnits(bytes.size()) units, and
    // yields the number of units written. A character that the piece leaves incomplete is held.
    std::size_t decode(std::string_view bytes, char16_t *out);
    // The stream has ended: the held bytes are decoded as the end of a whole output is (a
    // sequence cut short is invalid). The decoder can then start a new stream.
    std::size_t finish(char16_t *out);

    // Bytes held back for the next piece: at most three.
    std::size_t held() const { return m_heldSize; }

private:
    std::size_t decodeHeld(std::string_view &bytes, char16_t *out);
    char16_t *put(char32_t codePoint, char16_t *o);
    const unsigned char *putSequence(const utf8::Sequence &sequence, const unsigned char *p, char16_t *&o);

    unsigned char m_held[3] = {};
    std::size_t m_heldSize = 0;
    bool m_dropBom = true;
    bool m_started = false; // past the first bytes, where a byte-order mark is dropped
};

namespace utf8 {

// What the bytes at `p` hold: a valid sequence of `length` bytes, an invalid byte (length 0),
// or, when `end` comes first, the start of a sequence that more bytes may still complete
// (length 0, incomplete). For a byte of 0x80 or above; LocalText and the stream share it.
struct Sequence
{
    std::size_t length = 0;
    char32_t codePoint = 0;
    bool incomplete = false;
};
Sequence sequenceAt(const unsigned char *p, const unsigned char *end);

// How many of `bytes` end with a whole character: all of them, unless they end with the first
// bytes of a sequence that the next ones may complete. A stream handed on in pieces cut
// there never cuts a character in two.
std::size_t completeLength(std::string_view bytes);

} // namespace utf8

} // namespace tabulo
