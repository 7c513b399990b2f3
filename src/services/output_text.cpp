#include "services/output_text.h"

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

} // namespace tabulo
