#pragma once

#include "services/outcome.h"
#include "services/run_control.h"
#include "services/ssh_config.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace tabulo {

// How an SSH run ended and what it received.
struct SSHRunResult
{
    enum class End
    {
        Completed,   // the command ran and its channel closed
        Failed,      // the connection, the login or the exec request failed: see `error`
        Stopped,     // stopped through its RunHandle or endAllRuns()
        OutputLimit, // more output than the limit: channel and connection closed
    };

    End end = End::Failed;
    // Completed: what runCommand() yields. Failed: "SSH Error: " + error. Stopped and
    // OutputLimit: what arrived until then, in runCommand()'s form.
    QString text;
    // Failed: the error text, e.g. "All authentication methods failed"; OutputLimit:
    // outputLimitText(); otherwise empty.
    QString error;
    // What arrived on each stream, also when the run failed after the command started.
    QString standardOutput;
    QString standardError;
    // The standard output's bytes as they came, which its text decodes: what a table is read
    // from, without encoding the text again.
    QByteArray standardOutputBytes;
    std::optional<int> exitStatus; // when the server reported one
    // Stopped: the remote command showed no sign of ending when the server was asked to end
    // it (TERM, then KILL), because the server ignored the requests or the connection broke.
    bool mayStillRun = false;
    std::chrono::milliseconds duration{0};
    // Set when this run met the server for the first time and recorded its key:
    // "HOST:PORT (TYPE SHA256:…)", for the notice that tells the user.
    QString trustedNewKey;

    // Only for a probe of the server's key: the key as known_hosts records it, "TYPE BASE64".
    QByteArray presentedKeyEntry;

    // Failed: the kind of failure (Failed, Refused, HostKey, TimedOut). Callers decide by it
    // and by `end`, never by the wording of `error`.
    Outcome failure = Outcome::Failed;

    bool failed() const { return end == End::Failed; }
    // How the run ended, as every operation reports it.
    Outcome outcome() const;
    // A run that failed before or without its command: `text` is sshErrorText(error).
    static SSHRunResult failedWith(Outcome kind, QString error);
};

// What a user reads of a failed SSH run (after the failure mark): "SSH Error: " + the error text.
QString sshErrorText(const QString &error);

// The key a server presents, as the user sees it and as it is recorded.
struct PresentedHostKey
{
    // "TYPE SHA256:…"; when the server could not be asked (`failed`), "SSH Error: " + error text.
    QString fingerprint;
    QByteArray entry; // "TYPE BASE64", empty when failed
    bool failed = false;
    Outcome outcome = Outcome::Ok; // the kind of failure when failed
};

// The line that tells the user a stopped command may live on: "The command may still be
// running on NAME: …".
QString mayStillRunText(const QString &server);

// For a completed run whose remote shell could not start the program (exit status 127 or
// 126 and the shell's own complaint as the last line of standard error): the same text a
// local run gives, "docker: command not found", "./x: permission denied"; otherwise empty.
QString remoteStartFailure(const SSHRunResult &result);

// Runs one command line on a remote server over a connection of its own and hands back
// what the command printed. Each run connects, checks the server's host key against the
// keys recorded in the data directory (and the user's own ~/.ssh/known_hosts, read only),
// logs in (by password, or by public key from a key file or the SSH agent), runs the command on one exec
// channel and disconnects again.
//
// The blocking SSH work happens on a thread of its own per run, so the event loop stays
// free and several runs can be in flight at once; the result arrives back on the loop.
// Stopping a run before the login is accepted closes its socket, which ends whatever libssh
// call is waiting on it. Once the command may be running, a stop asks the server to end it
// (TERM, KILL 2 s later, then the channel is closed; about 3 s at most), so that no
// remote command outlives its run. endAllRuns() stops every run and joins the threads.
class SSHService
{
public:
    explicit SSHService(SSHConfig config);

    // Yields standard output alone when nothing was written to standard error, otherwise
    // "STDERR:\n" + stderr + "\n\nSTDOUT:\n" + stdout. Never throws: every failure comes
    // back as "SSH Error: " + error text. The result does not depend on this object
    // staying alive once the call has been made.
    QCoro::Task<QString> runCommand(QString commandLine);
    // What runCommand() yields for a result of run().
    static QString commandText(SSHRunResult result);

    // The same run with live output, a stop handle and an output limit (RunOptions). Never
    // throws. The result does not depend on this object staying alive once the call has
    // been made; options.onOutput is called on the calling thread while the run is awaited.
    QCoro::Task<SSHRunResult> run(QString commandLine, RunOptions options);
    // run() on a service made for `config`, in the form runOnServers() and the window take.
    static QCoro::Task<SSHRunResult> runOn(SSHConfig config, QString commandLine, RunOptions options)
    {
        return SSHService(std::move(config)).run(std::move(commandLine), std::move(options));
    }

    // Connects only as far as the key exchange and yields the key the server presents,
    // whether it is known or not; nothing is recorded and no login is attempted.
    QCoro::Task<PresentedHostKey> presentedHostKey();

    // The fingerprints of the keys known for a server: those this program recorded, then
    // those of the user's own ~/.ssh/known_hosts. Reads two small files.
    static QStringList knownHostKeys(const QString &host, qint64 port);
    // Removes the keys this program recorded for a server, so that the next run trusts the
    // key it is shown as on first use. Keys of ~/.ssh/known_hosts are left alone: that
    // file belongs to the user's ssh. Throws FileError when the file cannot be rewritten.
    static void forgetHostKey(const QString &host, qint64 port);
    // Forgets them and records `entry` ("TYPE BASE64", as PresentedHostKey gives it) as the
    // server's key: accepting the key the user was shown, and no other. Throws FileError.
    static void replaceHostKey(const QString &host, qint64 port, const QByteArray &entry);

private:
    QCoro::Task<SSHRunResult> _run(QString commandLine, RunOptions options, bool probeOnly);

    SSHConfig _config;
};

} // namespace tabulo
