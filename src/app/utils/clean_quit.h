#pragma once

class QCoreApplication;

namespace tabulo {

// Makes the application quit cleanly however it is asked to: SIGTERM and SIGINT quit the
// event loop the way closing the window does, and on the way out every run still in
// progress is ended (local process groups, SSH connections) before exit clean-up begins.
// Call once, after the application object exists.
void installCleanQuit(QCoreApplication &app);

} // namespace tabulo
