#pragma once

#include <functional>

class QObject;

namespace tabulo {

// Calls `action` with the signal's number on `context`'s thread, from its event loop, each
// time SIGTERM or SIGINT arrives; the handler itself only writes to a pipe, as a signal
// handler may. The window quits on it, tabulo-run stops its run. Call once per program, on
// the thread whose event loop is to act; false when no pipe could be made (the signals then
// keep their default action).
bool onQuitSignal(QObject *context, std::function<void(int signal)> action);

} // namespace tabulo
