#pragma once

#include "core/result_row.h"
#include "services/command_runner.h"
#include "services/outcome.h"
#include "services/run_control.h"
#include "services/server_group.h"
#include "services/server_health.h"
#include "services/ssh_config.h"
#include "services/ssh_service.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tabulo {

class FleetWatch;

// One run of a command line, from start to its result, without a window: here (the program
// as typed, no shell), on one server or on several at once (one server is a group of one
// that keeps its own form). It runs, parses and reports facts: the output as it arrives (at a
// bounded rate), each server's answer as it ends, the rows (each output parsed once; on
// several servers each answer joins the merged table when its server is done) and, at its end,
// how it came out. It words nothing: whoever shows it (the window, a tool, a test) words the
// facts (present/run_wording.h) and writes the log (present/run_log.h).
//
// A run is started once and finishes once. Whoever awaits its end awaits the task start()
// returns: that resumes them directly when the run ends, while the run is still there to be
// read (a queued signal could be dropped with a run deleted meanwhile).
class CommandRun : public QObject
{
    Q_OBJECT

public:
    using LocalRun = std::function<QCoro::Task<LocalRunResult>(QString executable, QStringList arguments,
                                                               RunOptions options)>;
    using RemoteRun = ServerRun;

    struct Request
    {
        QString commandLine; // trimmed, not empty
        bool local = true;
        // Where it runs when not local; none: the run fails with "SSH not configed.".
        std::vector<SSHConfig> servers;
        // A refresh of a table that is already shown (a watch tick): stopping it keeps that
        // table, `keptRows` rows long, instead of the few lines it read.
        bool tick = false;
        int keptRows = 0;
        std::chrono::milliseconds connectTimeout = serverConnectTimeout();
        LocalRun localRun;   // empty: CommandRunner
        RemoteRun remoteRun; // empty: SSHService::runOn
        // A watch's tick on several servers: each server runs on the watch's own cadence
        // (FleetWatch), so that a busy or dead server holds up no tick. Empty otherwise.
        std::shared_ptr<FleetWatch> fleet;
        // For a caller that writes the run out itself (tabulo-run) rather than showing it:
        // the title of a merged table's first column,
        std::string labelTitle = kServerColumnTitle;
        // the form of several servers also for one (every saved server, however many),
        bool asGroup = false;
        // no live output (nothing to follow, so none is kept for `outputArrived`),
        bool liveOutput = true;
        // here or on one server, no rows when the output is wanted as it came,
        bool parse = true;
        // and on one server, the bytes handed on as they come (RunOptions::passOn).
        std::function<void(OutputChannel channel, const char *data, qsizetype size)> passOn;
    };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        // How the program (or the servers) ended.
        enum class Ending
        {
            Exited,           // `exitCode`
            Signalled,        // `signal`
            NoExitStatus,     // a server closed the channel without one
            FailedToStart,    // here: no process; on a server: the run could not begin
            ConnectionFailed, // the server could not be reached, logged in to or kept
            Stopped,
            OutputLimit,
            Answered, // several servers: `answered` of `serverCount`
        };
        Ending ending = Ending::FailedToStart;
        int exitCode = 0;
        int signal = 0;
        std::chrono::milliseconds duration{0};

        // What ran where: the line, here or on servers (as one group), and where as shown:
        // "Local", the server's name, or the servers' names joined by ", ".
        QString command;
        bool local = true;
        bool group = false;
        int serverCount = 0;
        QString where;

        // What went wrong, in the words of whoever said so (the program, the peer, the parse):
        // on several servers, why there is no table.
        QString failure;
        bool namesProgram = false; // it names the program ("docker: command not found")
        bool shellHint = false;    // the line holds what only a shell reads
        bool parseFailed = false;  // the run went well and only its table failed
        QString parseError;        // the output could not be read as a table

        ResultRows rows;
        // A tick stopped midway: the last complete table, `keptRows` long, stays.
        bool keepTable = false;
        int keptRows = 0;
        // Here or on one server: what the rows come from, the standard output's bytes (shared
        // with the rows, not a copy), and on a server what the command wrote to standard error.
        QByteArray standardOutput;
        QString standardError;
        // What it printed for a reader: the standard output's bytes, or over SSH with
        // something on standard error, the text of both as they came.
        bool outputIsBytes = true;
        QString outputText;
        // Every byte of the standard output went out through outputArrived, and nothing else.
        bool outputStreamed = false;

        // Host keys trusted on first use: "HOST:PORT (TYPE SHA256:…)".
        QStringList trustedKeys;
        QStringList warnings; // mayStillRunText() for each command that may outlive a stop

        // On several servers: how many answered with rows, "LABEL: why" for each without,
        // each answer that completed (in their order), and how each came out.
        int answered = 0;
        std::size_t answerRows = 0; // the rows their answers gave, however the table grows
        QStringList failures;
        struct Answer
        {
            int index = 0; // of the server
            QString label;
            QString text; // as SSHService::commandText() gives it
        };
        std::vector<Answer> answers;
        std::vector<ServerHealth> health;
        // The title of a merged table's first column.
        std::string labelTitle;

        bool printed() const { return outputIsBytes ? !standardOutput.isEmpty() : !outputText.isEmpty(); }
    };

    explicit CommandRun(Request request, QObject *parent = nullptr);
    ~CommandRun() override;

    const Request &request() const { return m_request; }
    // Several servers, each answer a block of its own (also one server with `asGroup`).
    bool isGroup() const;
    bool isRunning() const { return m_running; }
    bool stopRequested() const { return m_handle->stopRequested(); }
    // Valid once `finished` was emitted.
    const Result &result() const { return m_result; }

    // The task ends when the run has finished (after `finished`); nobody has to await it.
    QCoro::Task<> start();
    // Stops the run; it then finishes as stopped, with what arrived until then.
    void stop();
    // Hands the output that waits for the next bounded-rate update on at once.
    void flushOutput();

    // The log follows a run's output at most this often: ten updates a second read as a
    // flowing log, and each update of a streaming output costs the window two frames.
    static constexpr auto kOutputInterval = std::chrono::milliseconds(100);

signals:
    // A piece of the command's output as the bytes came (here or on one server; over SSH
    // standard error too): a view of the bytes the run keeps (and its rows will be views of),
    // not a copy.
    void outputArrived(const tabulo::SharedBytes &piece);
    // A server of several completed: its answer, as SSHService::commandText() gives it.
    void serverAnswered(int index, const QString &label, const QString &text);
    // The merged table so far of a run on several servers, as each answer joins it (not for
    // a tick, whose table replaces the last one whole at its end).
    void rowsArrived(const ResultRows &rows);
    void finished();

private:
    QCoro::Task<> execute();
    QCoro::Task<> runSingle();
    QCoro::Task<> runGroup();
    void takeOutput(OutputChannel channel, SharedBytes piece);

    Request m_request;
    std::shared_ptr<RunHandle> m_handle = std::make_shared<RunHandle>();
    Result m_result;
    bool m_running = false;
    bool m_started = false;
    // The command's output that waits for the next bounded-rate update.
    std::vector<SharedBytes> m_pendingPieces;
    QTimer m_outputTimer;
    qsizetype m_takenOutput = 0; // bytes of the command's standard output taken as they came
    qsizetype m_takenError = 0;  // over SSH, of its standard error
    bool m_bomDropped = false;   // a byte-order mark at the output's start is not text
};

} // namespace tabulo
