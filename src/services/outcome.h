#pragma once

namespace tabulo {

// How an operation the user started ended, as a kind rather than a wording: callers decide by
// it and show the message that comes with it, so that rewording a message changes nothing.
enum class Outcome
{
    Ok,
    Failed,         // the command, the parse or the operation failed
    Stopped,        // stopped on request
    TimedOut,       // took longer than it may
    Refused,        // the other side said no to the connection
    Authentication, // the server refused the login: every method the client had was turned down
    HostKey,        // the server's key differs from the one recorded
    OutputLimit,    // more output than is kept
};

} // namespace tabulo
