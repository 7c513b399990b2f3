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
// that keeps its own log form). It owns what a run is: the log text it writes (header, the
// output as it arrives at a bounded rate, the closing lines), the rows (each output parsed
// once; on several servers each answer joins the merged table when its server is done), the
// status line and the error line, and the entries the activity log gets. Whoever shows it
// (the window's view model, a test) follows its signals; the history, notices and files
// stay with them.
//
// A run is started once and finishes once. Whoever awaits its end awaits the task start()
// returns: that resumes them directly when the run ends, while the run is still there to be
// read (a queued signal could be dropped with a run deleted meanwhile).
// "Trusted new host key for ": the start of the line and the notice that name a key trusted
// on first use.
QString trustedKeyText();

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
        // On several servers, each server without rows is a row of the merged table too
        // ("✗ timed out" after its label), so that filtering or folding on Server finds it.
        bool stateRows = true;

        // For a caller that writes the run out itself (tabulo-run) rather than showing it:
        // the title of a merged table's first column,
        std::string labelTitle = kServerColumnTitle;
        // the form of several servers also for one (every saved server, however many),
        bool asGroup = false;
        // no live output (nothing to follow, so none is kept for `outputAppended`),
        bool liveOutput = true;
        // here or on one server, no rows when the output is wanted as it came,
        bool parse = true;
        // and on one server, the bytes handed on as they come (RunOptions::passOn);
        std::function<void(OutputChannel channel, const char *data, qsizetype size)> passOn;
        // here or on one server, a log text without the output (the result's rows and bytes
        // hold it): a huge output is not decoded into a text nobody reads.
        bool outputInText = true;
    };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        // The run's log from where `outputAppended` left it: what the log had not been handed
        // yet (all of it when `streamed` is -1). A huge output is not copied once more at the end.
        QString text;
        // Where the run's own error lines start in `text`: the log colours these lines, and
        // only these, whatever the command printed.
        QList<qsizetype> errorLines;
        // How much of the log the run handed out while it ran, in UTF-8 bytes (the header and
        // every outputAppended), when `text` goes on from there, so that only the rest is new;
        // -1 when `text` is written anew.
        qsizetype streamed = -1;
        ResultRows rows;
        QString status; // "3 rows · exit 0 · 0.4 s · Local"
        QString exit;   // "exit 0", "signal 9", "stopped", "2 of 3 servers answered"
        QString error;  // the first line of the failure, empty when it did not fail
        // Recorded in the history, and `entry` in the activity log.
        bool succeeded = false;
        QString entry;
        QString activity; // the activity entry of a failure or a stop
        // A tick stopped midway: the last complete table stays.
        bool keepTable = false;
        // Host keys trusted on first use: "HOST:PORT (TYPE SHA256:…)".
        QStringList trustedKeys;

        // The parts of the log, for a caller that writes its own lines (tabulo-run); the
        // error lines are without their mark.
        QString failure;          // the failure's whole text; on several servers, why no table
        QString parseError;       // the output could not be read as a table
        bool parseFailed = false; // the run went well and only its table failed
        QStringList failures;     // on several servers: "LABEL: why" for each without rows
        QStringList warnings;     // mayStillRunText() for each command that may outlive a stop
        // Here or on one server: what the rows come from, the standard output's bytes (shared
        // with the rows, not a copy).
        QByteArray standardOutput;
        QString standardError; // on one server: what the command wrote to standard error
        struct Answer
        {
            QString label;
            QString text; // as SSHService::commandText() gives it
        };
        std::vector<Answer> answers; // on several servers: each that completed, in their order
        // On several servers: how each came out, in the order of the servers.
        std::vector<ServerHealth> health;

        // Adds to the log what was not handed out yet.
        void addText(const QString &part);
        // Adds "\n✗ " + line to the log as an error line.
        void addErrorLine(const QString &line);
        qsizetype toSkip = 0; // of the next addText: what was handed out already
    };

    explicit CommandRun(Request request, QObject *parent = nullptr);
    ~CommandRun() override;

    // The log's first line: ">> Local: df -h", ">> SSH: df -h", ">> SSH: 3 servers: df -h".
    const QString &header() const { return m_header; }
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
    // The result's text is to be the whole log, not only what was not handed out: its owner
    // wrote into the log meanwhile and writes it anew.
    void wantWholeLog() { m_wholeLog = true; }

    // The log follows a run's output at most this often: ten updates a second read as a
    // flowing log, and each update of a streaming output costs the window two frames.
    static constexpr auto kOutputInterval = std::chrono::milliseconds(100);

signals:
    // UTF-8 bytes to append to the log (the header is not part of it).
    void outputAppended(const QByteArray &utf8);
    // A piece of the command's output as the bytes came (here or on one server), after what
    // outputAppended gave: a view of the bytes the run keeps (and its rows will be views of),
    // not a copy.
    void outputShared(const tabulo::SharedBytes &piece);
    // The merged table so far of a run on several servers, as each answer joins it (not for
    // a tick, whose table replaces the last one whole at its end).
    void rowsArrived(const ResultRows &rows);
    void finished();

private:
    bool isGroup() const;
    QCoro::Task<> execute();
    QCoro::Task<> runSingle();
    QCoro::Task<> runGroup();
    void takeOutput(OutputChannel channel, SharedBytes piece);
    void appendNow(const QString &text);

    Request m_request;
    QString m_header;
    std::shared_ptr<RunHandle> m_handle = std::make_shared<RunHandle>();
    Result m_result;
    bool m_running = false;
    bool m_started = false;
    QByteArray m_pendingOutput;
    // The command's output, after m_pendingOutput: bytes that were not decoded.
    std::vector<SharedBytes> m_pendingPieces;
    QTimer m_outputTimer;
    bool m_outputStarted = false;
    bool m_wholeLog = false;
    qsizetype m_handedOut = 0;         // bytes of every outputAppended and outputShared
    qsizetype m_handedOutUnits = 0;    // the same in UTF-16 units, while `m_unitsKnown`
    bool m_unitsKnown = true;          // false once bytes that were not decoded went out
    qsizetype m_takenOutput = 0;       // bytes of the command's standard output taken as they came
    qsizetype m_takenError = 0;        // over SSH, of its standard error
    bool m_bomDropped = false;         // a byte-order mark at the output's start is not text
    std::vector<int> m_streamedBlocks; // servers whose answers were handed out, in that order
};

} // namespace tabulo
