#include "app/utils/button_keys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

namespace tabulo {

namespace {

bool isEnter(const QKeyEvent *event)
{
    const int key = event->key();
    return (key == Qt::Key_Return || key == Qt::Key_Enter) &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Turns Enter on a focused button into Space: the press arms the button, the release clicks
// it, so a held key, a focus change in between and a disabled button behave as with Space.
class ButtonKeys : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if (!isEnter(key) || !watched->inherits("QQuickAbstractButton"))
            return false;
        // A press that the button got as Space is released as Space, even if the focus
        // moved meanwhile; a release without that press is left alone.
        if (type == QEvent::KeyPress) {
            if (key->isAutoRepeat())
                return true;
            m_pressed = watched;
        } else if (m_pressed != watched) {
            return false;
        } else {
            m_pressed.clear();
        }
        QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(watched, &space);
        return true;
    }

private:
    QPointer<QObject> m_pressed;
};

} // namespace

void installButtonKeys(QCoreApplication &app)
{
    app.installEventFilter(new ButtonKeys(&app));
}

} // namespace tabulo
