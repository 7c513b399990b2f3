#pragma once

#include "present/run_log.h"

#include <QStringList>

namespace tabulo {

// A run's log as the window keeps it: bytes, the lines its writer marked as errors, and how
// often it was written anew.
class TextSink : public LogSink
{
public:
    void reset(const LogText &text) override
    {
        ++resets;
        bytes.clear();
        marks.clear();
        append(text);
    }
    void append(const LogText &text) override
    {
        for (const qsizetype start : text.errorLines) {
            const qsizetype end = text.text.indexOf(QLatin1Char('\n'), start);
            marks.append(text.text.mid(start, end < 0 ? -1 : end - start));
        }
        bytes += text.text.toUtf8();
    }
    void appendBytes(const SharedBytes &piece) override
    {
        bytes += piece.view;
        if (!firstPiece)
            firstPiece = piece.view.data();
    }

    QByteArray bytes;
    QStringList marks;
    int resets = 0;
    const char *firstPiece = nullptr; // where the first piece of output the log shares lies
};

} // namespace tabulo
