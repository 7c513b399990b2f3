#pragma once

#include "core/result_row.h"
#include "services/command_history.h"
#include "services/command_run.h"
#include "services/command_runner.h"
#include "services/ssh_config.h"
#include "services/ssh_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace tabulo {

class CommandListModel;
class LogLinesModel;
class ResultTableModel;
class WatchHistory;
class WatchTimeline;
class ServerStore;
class ServerHealthModel;
class FleetWatch;
struct RefreshMatch;
struct PreparedTick;

// The one shared state of the main window: it starts each run of the command line (a
// CommandRun, which does the running, the parsing and the wording of its result), shows the
// current run through the log and table models, records the run in the history and the
// activity log, and runs the watch. The log text and the rows live in those models alone.
// Each concern has a signal of its own, emitted when the operation that changed it notifies,
// so typing in the command field re-evaluates only what depends on the text; every operation
// except editing the two texts also ends with one `changed`.
class CommandViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The property types must be complete where moc registers them.
    Q_MOC_INCLUDE("app/models/command_list_model.h")
    Q_MOC_INCLUDE("app/viewmodels/watch_history.h")
    Q_MOC_INCLUDE("app/models/server_health_model.h")
    Q_MOC_INCLUDE("app/viewmodels/watch_timeline.h")

    // The command field's text (the text-field model of the command bar). Typing changes this
    // alone: nothing else in the window re-evaluates on a keystroke.
    Q_PROPERTY(QString commandText READ commandText WRITE setCommandText NOTIFY commandTextChanged)
    // Whether the command line in the field is a favourite: the command bar's star. Follows
    // every change of the text and of the favourites; announced only when the answer flips.
    Q_PROPERTY(bool commandIsFavorite READ commandIsFavorite NOTIFY commandIsFavoriteChanged)
    // The last accepted watch interval, as typed.
    Q_PROPERTY(QString intervalText READ intervalText WRITE setIntervalText NOTIFY intervalTextChanged)
    Q_PROPERTY(QString terminalOutput READ terminalOutput NOTIFY terminalOutputChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runStateChanged)
    Q_PROPERTY(QString runningCommand READ runningCommand NOTIFY runStateChanged)
    Q_PROPERTY(bool hasRunningCommand READ hasRunningCommand NOTIFY runStateChanged)
    // When the run in progress started, in milliseconds since the epoch: the running line
    // counts the elapsed time from it.
    Q_PROPERTY(double runStartedAt READ runStartedAt NOTIFY runStateChanged)
    // The last finished run: "3 rows · exit 0 · 0.4 s · Local", empty before the first.
    Q_PROPERTY(QString lastRunStatus READ lastRunStatus NOTIFY lastRunChanged)
    // The first line of the last finished run's error, empty when it did not fail.
    Q_PROPERTY(QString lastRunError READ lastRunError NOTIFY lastRunChanged)
    Q_PROPERTY(bool isLocal READ isLocal NOTIFY executeModeChanged)
    Q_PROPERTY(bool isWatching READ isWatching NOTIFY watchingChanged)
    Q_PROPERTY(bool hasSelectedConfig READ hasSelectedConfig NOTIFY selectedConfigChanged)
    // The selected server's name, or "3 servers" when several are selected.
    Q_PROPERTY(QString selectedConfigName READ selectedConfigName NOTIFY selectedConfigChanged)
    // The names of the selected servers, in the order they run and their rows come.
    Q_PROPERTY(QStringList selectedServerNames READ selectedServerNames NOTIFY selectedConfigChanged)
    Q_PROPERTY(int selectedServerCount READ selectedServerCount NOTIFY selectedConfigChanged)
    // The same names as one text, "web1, web2, db": the title bar's tooltip.
    Q_PROPERTY(QString selectedServersText READ selectedServersText NOTIFY selectedConfigChanged)
    Q_PROPERTY(int rowCount READ rowCount NOTIFY resultChanged)
    // Plain copies of the two lists for scripts; the screens use the list models below.
    Q_PROPERTY(QStringList history READ history NOTIFY historyChanged)
    Q_PROPERTY(QStringList favorites READ favorites NOTIFY historyChanged)
    Q_PROPERTY(bool historyLoaded READ historyLoaded NOTIFY historyLoadedChanged)
    Q_PROPERTY(tabulo::CommandListModel *historyModel READ historyModel CONSTANT)
    Q_PROPERTY(tabulo::CommandListModel *favoritesModel READ favoritesModel CONSTANT)
    Q_PROPERTY(tabulo::ResultTableModel *tableModel READ tableModel CONSTANT)
    Q_PROPERTY(tabulo::LogLinesModel *terminalLines READ terminalLines CONSTANT)
    // The recorded ticks of the watch.
    Q_PROPERTY(tabulo::WatchHistory *watchHistory READ watchHistory CONSTANT)
    // How each server of the last run on several servers came out, by state.
    Q_PROPERTY(tabulo::ServerHealthModel *serverHealth READ serverHealth CONSTANT)
    // Stepping through the recorded ticks, the deltas they give and their chart.
    Q_PROPERTY(tabulo::WatchTimeline *timeline READ timeline CONSTANT)

public:
    using LocalRun = CommandRun::LocalRun;
    using RemoteRun = CommandRun::RemoteRun;
    using LogWrite = std::function<QCoro::Task<>(QString text)>;
    // Connecting and logging in on each server of a run on several servers may take this long.
    void setServerConnectTimeout(std::chrono::milliseconds timeout) { m_serverConnectTimeout = timeout; }

    // No default argument: a default-constructible singleton would make QML build an instance
    // of its own instead of asking create() for the application's one. The selection is
    // read from `servers`; without one, from a store of its own that holds only a selection.
    explicit CommandViewModel(QObject *parent, ServerStore *servers = nullptr);
    ~CommandViewModel() override;

    // The application's one instance, made on first use; QML gets the same one.
    static CommandViewModel *instance();
    static CommandViewModel *create(QQmlEngine *, QJSEngine *);

    QString commandText() const { return m_commandText; }
    void setCommandText(const QString &text);
    bool commandIsFavorite() const { return m_commandIsFavorite; }
    QString intervalText() const { return m_intervalText; }
    void setIntervalText(const QString &text);
    // The whole log, decoded (the log model keeps it as bytes).
    QString terminalOutput() const;
    bool isRunning() const { return m_isRunning; }
    QString runningCommand() const { return m_runningCommand.value_or(QString()); }
    bool hasRunningCommand() const { return m_runningCommand.has_value(); }
    double runStartedAt() const { return m_runStartedAt; }
    QString lastRunStatus() const { return m_lastRunStatus; }
    QString lastRunError() const { return m_lastRunError; }
    bool isLocal() const { return m_isLocal; }
    bool isWatching() const { return m_isWatching; }
    // Where the selection lives.
    ServerStore *servers() const { return m_servers; }
    // The first selected server, or none.
    SSHConfigPtr selectedConfig() const { return selectedConfigs().value(0); }
    const QList<SSHConfigPtr> &selectedConfigs() const;
    bool hasSelectedConfig() const { return !selectedConfigs().isEmpty(); }
    QString selectedConfigName() const;
    QStringList selectedServerNames() const;
    int selectedServerCount() const { return int(selectedConfigs().size()); }
    QString selectedServersText() const { return selectedServerNames().join(QStringLiteral(", ")); }
    const ResultRows &tableData() const;
    int rowCount() const { return int(tableData().size()); }
    CommandHistory &commandHistory() { return m_commandHistory; }
    QStringList history() const { return m_commandHistory.history; }
    QStringList favorites() const { return m_commandHistory.favorites.values(); }
    bool historyLoaded() const { return m_historyLoaded; }
    CommandListModel *historyModel() const { return m_historyModel; }
    CommandListModel *favoritesModel() const { return m_favoritesModel; }
    ResultTableModel *tableModel() const { return m_tableModel; }
    LogLinesModel *terminalLines() const { return m_terminalLines; }
    WatchHistory *watchHistory() const { return m_watchHistory; }
    ServerHealthModel *serverHealth() const { return m_serverHealth; }
    WatchTimeline *timeline() const { return m_timeline; }
    QTimer *watchTimer() const { return m_watchTimer.get(); }

    // Loads the history file; completes after one notification.
    QCoro::Task<> init();
    // Runs the command line in the field; does nothing while a run is in progress.
    QCoro::Task<> executeCommand();
    // Ends the watch, if any, and stops the run in progress, which then ends as stopped
    // with what it printed until then.
    Q_INVOKABLE void stop();
    void startWatch(std::chrono::microseconds interval);
    Q_INVOKABLE void stopWatch();
    Q_INVOKABLE bool isFavorite() const;
    Q_INVOKABLE void toggleFavorite();
    // Writes the history file, then notifies. Throws FileError.
    QCoro::Task<> saveHistory();
    // Selects one server (none for a null pointer) in the server store.
    void setSSHConfig(SSHConfigPtr config);
    // Selects several servers: a run in SSH mode then runs on all of them at once.
    void setSSHConfigs(QList<SSHConfigPtr> configs);
    Q_INVOKABLE void toggleExecuteMode();

    // Entry points for the screens, which start the work without waiting for it.
    Q_INVOKABLE void run();
    Q_INVOKABLE void startWatchSeconds(qint64 seconds);
    // Unmarks or marks a command line in the favourites without notifying, as the
    // history screen does before it saves.
    Q_INVOKABLE void toggleFavoriteOf(const QString &command);
    // Saves the history; a failure is shown as a notice starting with "✗".
    Q_INVOKABLE void saveHistoryAndReport();
    // The watch interval the user typed: whole seconds, or -1 when the text is not a
    // number or too large for the timer.
    Q_INVOKABLE qint64 parseWatchInterval(const QString &text) const;

    // For tests: replace how runs reach processes, servers and the activity log.
    void setLocalRun(LocalRun run) { m_localRun = std::move(run); }
    void setRemoteRun(RemoteRun run) { m_remoteRun = std::move(run); }
    const RemoteRun &remoteRun() const { return m_remoteRun; }
    void setLogWrite(LogWrite write) { m_logWrite = std::move(write); }

signals:
    void commandTextChanged();
    // Only when the answer flips at a notification.
    void commandIsFavoriteChanged();
    void intervalTextChanged();
    void terminalOutputChanged();
    // isRunning and runningCommand.
    void runStateChanged();
    void executeModeChanged();
    void watchingChanged();
    void selectedConfigChanged();
    // The rows of the last run (rowCount and tableModel's content).
    void resultChanged();
    // lastRunStatus and lastRunError.
    void lastRunChanged();
    // The history or the favourites, after the list models have been brought up to date.
    void historyChanged();
    void historyLoadedChanged();
    // Once per operation, after the signals of the concerns it changed: for observers that
    // follow whole operations (at the start of a run, when its result is shown, and at its end)
    // rather than properties. No property is bound to it.
    void changed();
    // Every run's end, also that of a run a newer one replaced.
    void runFinished();

private:
    QString commandLine() const;
    // The store's selection changed; a choice of the user also switches to SSH mode.
    void selectionChanged(bool chosen);
    void checkFavoriteFlip();
    void notify();
    // `errorLines`: where the error lines start in `text` (see LogLinesModel).
    void resetTerminal(const QString &text, const QList<qsizetype> &errorLines = {});
    void appendTerminal(const QString &text, const QList<qsizetype> &errorLines = {});
    void appendTerminalNow(const QString &text);
    void appendTerminalNow(const QByteArray &utf8);
    // `match`: see ResultTableModel::setRows.
    void setTableData(ResultRows rows, std::shared_ptr<const RefreshMatch> match = {});
    // A tick the timeline stepped to: its rows (the grid keeps its view) and its log.
    void showTick(ResultRows rows, const QString &log);
    QCoro::Task<> startRun();
    QCoro::Task<> finishRun(quint64 generation, QString command, CommandRun::Result finish);
    // A watch tick's log and rows replace the shown ones whole: the log's text is encoded and
    // indexed, and the rows matched with the shown ones, off this thread.
    QCoro::Task<std::shared_ptr<PreparedTick>> prepareTick(const CommandRun::Result &finish);
    // Tells of host keys trusted on first use ("HOST:PORT (TYPE SHA256:…)"): a notice, and an
    // activity log entry each.
    QCoro::Task<> reportTrustedKeys(QStringList keys);
    void watchTick();
    void endFleetWatch();
    QCoro::Task<> saveHistoryFile();
    static QCoro::Task<> saveHistoryCopy(CommandHistory history);
    QCoro::Task<> waitForHistory();

    QString m_commandText;
    QString m_intervalText = QStringLiteral("5");
    ServerStore *m_servers;
    std::chrono::milliseconds m_serverConnectTimeout = serverConnectTimeout();
    // The next rows for the table model, handed over at the next notification.
    ResultRows m_pendingRows;
    std::shared_ptr<const RefreshMatch> m_pendingMatch;
    CommandHistory m_commandHistory;
    bool m_isRunning = false;
    std::optional<QString> m_runningCommand;
    double m_runStartedAt = 0;
    QString m_lastRunStatus;
    QString m_lastRunError;
    // Each run gets the next number; only the run with the latest one may touch the log,
    // the rows and the running state, so an older run never writes over a newer one.
    quint64 m_generation = 0;
    // The run in progress; it deletes itself when it has finished.
    QPointer<CommandRun> m_run;
    bool m_tickSkipNoted = false;
    bool m_isLocal = true;
    std::unique_ptr<QTimer> m_watchTimer;

    // Changes made to the history before the file is loaded, replayed on top of it.
    struct PendingChange
    {
        bool favorite;
        QString command;
    };
    std::vector<PendingChange> m_pendingChanges;
    bool m_historyLoaded = false;
    bool m_initStarted = false;
    bool m_isWatching = false;
    // The watch's table came from one of its own runs: a later tick is a refresh of it.
    bool m_watchHasTable = false;
    // A watch over several servers: each server on its own cadence (see FleetWatch).
    std::shared_ptr<FleetWatch> m_fleetWatch;

    // What the screens see is brought up to date at each notification.
    enum Concern : unsigned
    {
        RunState = 1u << 0,
        ExecuteMode = 1u << 1,
        Watching = 1u << 2,
        SelectedConfig = 1u << 3,
        History = 1u << 4,
        HistoryLoaded = 1u << 5,
        LastRun = 1u << 6,
    };
    unsigned m_dirty = 0;
    // The star as last announced.
    bool m_commandIsFavorite = false;
    bool m_tableDirty = false;
    bool m_tableKeepsView = false; // the next table update is a refresh, as in watch mode
    bool m_logChange = false;      // the log changed since the last notification

    CommandListModel *m_historyModel;
    CommandListModel *m_favoritesModel;
    ResultTableModel *m_tableModel;
    LogLinesModel *m_terminalLines;
    WatchHistory *m_watchHistory;
    ServerHealthModel *m_serverHealth;
    WatchTimeline *m_timeline;
    LocalRun m_localRun; // empty: CommandRunner
    RemoteRun m_remoteRun;
    LogWrite m_logWrite;
};

} // namespace tabulo

Q_DECLARE_METATYPE(tabulo::SSHConfigPtr)
