#pragma once

#include <functional>

class QObject;

namespace tabulo {

// Calls `action` with the signal's number on `context`'s thread, from its event loop, each
// time SIGTERM or SIGINT arrives; the handler itself only writes to a pipe, as a signal
// handler may. The window quits on it, tabulo-run stops its run. Call once per program, on
// the thread whose event loop is to act; false when no pipe could be made (the signals then
// keep their default action).
//
// A signal must end the program whatever its event loop is doing: a thread of its own
// watches. When the event loop has not taken the signal within `kQuitSignalReaction`, when
// the program is still there `kQuitSignalGrace` after it did, or at a second signal, that
// thread ends every run still in progress (process groups, SSH workers) and the program
// with the exit status 128 + the signal's number. Stored files are replaced whole or not at
// all, so nothing kept is lost by that.
bool onQuitSignal(QObject *context, std::function<void(int signal)> action);

inline constexpr int kQuitSignalReactionMs = 3000;
inline constexpr int kQuitSignalGraceMs = 20000;

} // namespace tabulo
