#include "core/utf8_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tabulo {

namespace utf8 {

Sequence sequenceAt(const unsigned char *p, const unsigned char *end)
{
    const unsigned char c = *p;
    std::size_t extra;
    char32_t cp;
    // The second byte's range excludes overlong forms (E0, F0), surrogates (ED) and code
    // points past U+10FFFF (F4); every later byte is a plain continuation byte.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2, cp = c & 0x0F;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3, cp = c & 0x07;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return {};
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        if (p + i == end)
            return {0, 0, true}; // valid so far: the next bytes decide
        const unsigned char next = p[i];
        if (next < low || next > high)
            return {};
        low = 0x80, high = 0xBF;
        cp = (cp << 6) | (next & 0x3F);
    }
    return {extra + 1, cp, false};
}

std::size_t completeLength(std::string_view bytes)
{
    const auto *begin = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = begin + bytes.size();
    // A sequence is at most four bytes: one that is still open starts in the last three.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const unsigned char *p = end - back;
        if (*p < 0x80)
            return bytes.size();
        if ((*p & 0xC0) != 0x80) // the lead byte (or an invalid one), not a continuation
            return sequenceAt(p, end).incomplete ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

} // namespace utf8

namespace {

constexpr char16_t kReplacement = 0xFFFD;

} // namespace

// Writes one character; the first one of the stream is dropped when it is a byte-order mark.
char16_t *Utf8StreamDecoder::put(char32_t codePoint, char16_t *o)
{
    if (!std::exchange(m_started, true) && codePoint == 0xFEFF && m_dropBom)
        return o;
    if (codePoint >= 0x10000) {
        *o++ = char16_t(0xD800 + ((codePoint - 0x10000) >> 10));
        *o++ = char16_t(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    } else {
        *o++ = char16_t(codePoint);
    }
    return o;
}

// Writes a complete sequence's character, or U+FFFD for an invalid byte; returns where the
// next sequence starts.
const unsigned char *Utf8StreamDecoder::putSequence(const utf8::Sequence &sequence, const unsigned char *p,
                                                    char16_t *&o)
{
    if (sequence.length == 0) {
        o = put(kReplacement, o);
        return p + 1;
    }
    o = put(sequence.codePoint, o);
    return p + sequence.length;
}

std::size_t Utf8StreamDecoder::decodeHeld(std::string_view &bytes, char16_t *out)
{
    // The held bytes and enough of the new ones to finish whatever starts among them.
    unsigned char buffer[6];
    const std::size_t held = m_heldSize;
    const std::size_t taken = std::min<std::size_t>(3, bytes.size());
    std::memcpy(buffer, m_held, held);
    std::memcpy(buffer + held, bytes.data(), taken);
    const unsigned char *p = buffer;
    const unsigned char *end = buffer + held + taken;
    char16_t *o = out;
    m_heldSize = 0;
    while (p < buffer + held) {
        if (*p < 0x80) {
            o = put(*p++, o);
            continue;
        }
        const utf8::Sequence sequence = utf8::sequenceAt(p, end);
        if (sequence.incomplete) {
            // Only when the piece was too short to finish it: hold everything again.
            m_heldSize = std::size_t(end - p);
            std::memcpy(m_held, p, m_heldSize);
            bytes.remove_prefix(taken);
            return std::size_t(o - out);
        }
        p = putSequence(sequence, p, o);
    }
    bytes.remove_prefix(std::size_t(p - (buffer + held)));
    return std::size_t(o - out);
}

std::size_t Utf8StreamDecoder::decode(std::string_view bytes, char16_t *out)
{
    char16_t *o = out;
    if (m_heldSize > 0) {
        o += decodeHeld(bytes, o);
        if (m_heldSize > 0)
            return std::size_t(o - out);
    }
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        // ASCII eight bytes at a time, once the stream's first character is behind.
        if (m_started) {
            while (end - p >= 8) {
                std::uint64_t chunk;
                std::memcpy(&chunk, p, 8);
                if ((chunk & 0x8080808080808080ull) != 0)
                    break;
                for (int i = 0; i < 8; ++i)
                    o[i] = p[i];
                o += 8, p += 8;
            }
            if (p == end)
                break;
        }
        if (*p < 0x80) {
            o = put(*p++, o);
            continue;
        }
        const utf8::Sequence sequence = utf8::sequenceAt(p, end);
        if (sequence.incomplete) {
            m_heldSize = std::size_t(end - p);
            std::memcpy(m_held, p, m_heldSize);
            break;
        }
        p = putSequence(sequence, p, o);
    }
    return std::size_t(o - out);
}

std::size_t Utf8StreamDecoder::finish(char16_t *out)
{
    char16_t *o = out;
    const unsigned char *p = m_held;
    const unsigned char *end = m_held + m_heldSize;
    while (p < end) {
        // Nothing follows any more: a sequence cut short is as invalid as a whole output's.
        const utf8::Sequence sequence = *p < 0x80 ? utf8::Sequence{1, *p, false} : utf8::sequenceAt(p, end);
        p = putSequence(sequence, p, o);
    }
    m_heldSize = 0;
    m_started = false;
    return std::size_t(o - out);
}

} // namespace tabulo
