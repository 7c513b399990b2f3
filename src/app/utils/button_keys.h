#pragma once

class QCoreApplication;

namespace tabulo {

// Enter and Return press the focused button, as Space does, on every screen and in every
// dialog: Qt Quick Controls' buttons take only Space, and a keyboard user who tabs to "OK"
// or "Forget host key" expects Enter to press it. Text fields and everything else keep
// their own Enter. Call once, after the application object exists.
void installButtonKeys(QCoreApplication &app);

} // namespace tabulo
