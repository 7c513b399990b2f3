/*
 * Passes plain text to and from the system clipboard, keeping no copy.
 */
#include "app/utils/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tabulo {

bool Clipboard::setText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text, QClipboard::Clipboard);
    // QClipboard::setText() returns nothing, so the text is read back to tell whether it arrived.
    return clipboard->text(QClipboard::Clipboard) == text;
}

QString Clipboard::text() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Empty also when there is no clipboard.
    return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
}

} // namespace tabulo
