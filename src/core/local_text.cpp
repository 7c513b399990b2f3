#include "core/local_text.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>

namespace tabulo {

QString LocalText::decode(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::System);
    return decoder.decode(bytes);
}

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
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t min;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, min = 0x80, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, min = 0x800, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

bool LocalText::isDecodedAsIs(std::string_view bytes)
{
    // Ask the converter itself: its name says "Locale", not which encoding stands behind it.
    static const bool systemIsUtf8 = [] {
        QStringEncoder encoder(QStringEncoder::System);
        const QByteArray probe = encoder.encode(QStringView(u"\u00e9\u20ac\U0001F600"));
        return probe == QByteArrayView("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    }();
    return systemIsUtf8 && isValidUtf8(bytes);
}

std::string LocalText::decodeToUtf8(std::string bytes)
{
    if (isDecodedAsIs(bytes))
        return bytes;
    return decode(QByteArrayView(bytes.data(), qsizetype(bytes.size()))).toStdString();
}

} // namespace tabulo
