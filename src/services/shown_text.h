#pragma once

#include <QString>

namespace tabulo {

// A server's name, host or user as the window and tabulo-run show it. These come from a file
// that anyone may have edited, and a line break or a tab printed as it is would split one
// entry over two lines or forge a second one; each control character (U+0000–U+001F, U+007F
// and U+0080–U+009F) is written instead as "\n", "\r", "\t", or "\xHH" for the others.
// Everything else, a backslash included, is shown as it is.
QString shownText(const QString &text);

// Whether `text` holds a character shownText() would write differently.
bool hasControlCharacter(const QString &text);

} // namespace tabulo
