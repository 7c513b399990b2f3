#include "services/output_text.h"

#include "core/local_text.h"
#include "core/parser_factory.h"

#include <memory>

namespace tabulo {

namespace {

// QChar is one UTF-16 unit: the decoder writes straight into the string's own buffer.
char16_t *units(QString &text, qsizetype at)
{
    return reinterpret_cast<char16_t *>(text.data()) + at;
}

} // namespace

void OutputDecoder::appendTo(QString &text, QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    const qsizetype at = text.size();
    // resize() grows the capacity geometrically and leaves the new units uninitialised.
    text.resize(at + qsizetype(m_decoder.maxUnits(std::size_t(bytes.size()))));
    const std::size_t written =
        m_decoder.decode(std::string_view(bytes.data(), std::size_t(bytes.size())), units(text, at));
    text.resize(at + qsizetype(written));
}

void OutputDecoder::finishInto(QString &text)
{
    if (m_decoder.held() == 0) {
        m_decoder.finish(nullptr);
        return;
    }
    const qsizetype at = text.size();
    text.resize(at + qsizetype(Utf8StreamDecoder::kMaxFinishUnits));
    text.resize(at + qsizetype(m_decoder.finish(units(text, at))));
}

QString decodeOutput(QByteArrayView bytes)
{
    OutputDecoder decoder;
    QString text;
    decoder.appendTo(text, bytes);
    decoder.finishInto(text);
    return text;
}

qsizetype decodedSize(QByteArrayView bytes)
{
    std::string_view view(bytes.data(), std::size_t(bytes.size()));
    if (!LocalText::isValidUtf8(view))
        return decodeOutput(bytes).size();
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    qsizetype units = view.starts_with(bom) ? -1 : 0;
    // Every sequence is one unit but a four-byte one, which is two.
    for (const char c : view) {
        const auto byte = static_cast<unsigned char>(c);
        units += (byte & 0xC0) != 0x80;
        units += byte >= 0xF0;
    }
    return units;
}

ResultRows parseOutput(std::string_view command, QByteArray bytes)
{
    std::string_view view(bytes.constData(), std::size_t(bytes.size()));
    // The stream decoder drops a byte-order mark at the start: so does the table.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (view.starts_with(bom))
        view.remove_prefix(bom.size());
    if (!LocalText::isValidUtf8(view))
        return ParserFactory::parse(command, LocalText::decodeToUtf8(std::string(view)));
    auto owner = std::make_shared<const QByteArray>(std::move(bytes));
    return ParserFactory::parse(command, owner, view);
}

} // namespace tabulo
