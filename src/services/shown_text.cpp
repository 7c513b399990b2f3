/*
 * Replaces control characters in text by visible escapes; both functions rest on isControl(), so
 * the test and the rewriting cannot disagree.
 */
#include "services/shown_text.h"

#include <algorithm>

namespace tabulo {

namespace {

bool isControl(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

} // namespace

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.begin(), text.end(), isControl);
}

QString shownText(const QString &text)
{
    // The usual text has nothing to replace and is returned without building a new string.
    if (!hasControlCharacter(text))
        return text;
    QString shown;
    shown.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (!isControl(c)) {
            shown += c;
            continue;
        }
        switch (c.unicode()) {
        case u'\n':
            shown += QLatin1String("\\n");
            break;
        case u'\r':
            shown += QLatin1String("\\r");
            break;
        case u'\t':
            shown += QLatin1String("\\t");
            break;
        default:
            // Padded to two digits: U+0007 becomes "\x07", U+001B becomes "\x1B".
            shown += QLatin1String("\\x") +
                     QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        }
    }
    return shown;
}

} // namespace tabulo
