#pragma once

#include "core/result_row.h"
#include "core/utf8_stream.h"

#include <QByteArrayView>
#include <QString>

namespace tabulo {

// One stream of a command's output, local or remote, decoded into text as it arrives by the
// core's rule (Utf8StreamDecoder): UTF-8, every byte that is not part of a valid sequence
// shown as U+FFFD, a byte-order mark at the stream's start dropped. The parsing core reads
// the bytes by the same rule (LocalText), so the log and the grid show the same characters.
class OutputDecoder
{
public:
    // Appends the text of the piece's complete characters to `text`; a character the piece
    // leaves incomplete waits for the next one.
    void appendTo(QString &text, QByteArrayView bytes);
    // The stream has ended: appends what was held back (a cut sequence as U+FFFD).
    void finishInto(QString &text);
    // The text of the piece alone, for a caller that hands each piece on.
    QString decode(QByteArrayView bytes)
    {
        QString text;
        appendTo(text, bytes);
        return text;
    }

private:
    Utf8StreamDecoder m_decoder;
};

// The text of a whole output at once: the same as its pieces give through an OutputDecoder.
QString decodeOutput(QByteArrayView bytes);

// The size in UTF-16 units of decodeOutput(bytes), counted without making the text.
qsizetype decodedSize(QByteArrayView bytes);

// The rows of `command`'s output read from its bytes by the same rule, so that the grid shows
// what the log shows. The rows keep the bytes themselves (shared, not copied) unless they
// hold invalid sequences. Throws what the parser throws.
ResultRows parseOutput(std::string_view command, QByteArray bytes);

} // namespace tabulo
