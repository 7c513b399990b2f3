#pragma once

#include "core/result_row.h"
#include "services/command_history.h"
#include "services/command_run.h"
#include "services/command_runner.h"
#include "services/ssh_config.h"
#include "services/ssh_service.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>

#include <chrono>
#include <functional>
#include <memory>

namespace tabulo {

class CommandListModel;
class CurrentRun;
class ServerStore;
class WatchController;

// The one shared state of the main window: the command line in the field, where it runs, its
// history, and the user's intents. It starts each run of the command line (a CommandRun, which
// does the running, the parsing and the wording of its result), hands it to the run on screen
// (CurrentRun, whose models the grid and the log show) and to the watch (WatchController), and
// records it in the history and the activity log. It keeps no run state of its own. Each
// concern has a signal of its own, emitted when the operation that changed it notifies, so
// typing in the command field re-evaluates only what depends on the text; every operation
// except editing the texts also ends with one `changed`.
class CommandViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The property types must be complete where moc registers them.
    Q_MOC_INCLUDE("app/models/command_list_model.h")
    Q_MOC_INCLUDE("app/viewmodels/current_run.h")
    Q_MOC_INCLUDE("app/viewmodels/watch_controller.h")

    // The command field's text (the text-field model of the command bar). Typing changes this
    // alone: nothing else in the window re-evaluates on a keystroke.
    Q_PROPERTY(QString commandText READ commandText WRITE setCommandText NOTIFY commandTextChanged)
    // Whether the command line in the field is a favourite: the command bar's star. Follows
    // every change of the text and of the favourites; announced only when the answer flips.
    Q_PROPERTY(bool commandIsFavorite READ commandIsFavorite NOTIFY commandIsFavoriteChanged)
    Q_PROPERTY(bool isLocal READ isLocal NOTIFY executeModeChanged)
    // Plain copies of the two lists for scripts; the screens use the list models below.
    Q_PROPERTY(QStringList history READ history NOTIFY historyChanged)
    Q_PROPERTY(QStringList favorites READ favorites NOTIFY historyChanged)
    Q_PROPERTY(bool historyLoaded READ historyLoaded NOTIFY historyLoadedChanged)
    Q_PROPERTY(tabulo::CommandListModel *historyModel READ historyModel CONSTANT)
    Q_PROPERTY(tabulo::CommandListModel *favoritesModel READ favoritesModel CONSTANT)
    // The run on screen: running state, status line, log, rows and servers.
    Q_PROPERTY(tabulo::CurrentRun *current READ current CONSTANT)
    // The watch: its interval, ticks and timeline.
    Q_PROPERTY(tabulo::WatchController *watch READ watch CONSTANT)

public:
    using LocalRun = CommandRun::LocalRun;
    using RemoteRun = CommandRun::RemoteRun;
    using LogWrite = std::function<QCoro::Task<>(QString text)>;
    // Connecting and logging in on each server of a run on several servers may take this long.
    void setServerConnectTimeout(std::chrono::milliseconds timeout) { m_hooks.connectTimeout = timeout; }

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
    bool isLocal() const { return m_isLocal; }
    // Where the selection lives.
    ServerStore *servers() const { return m_servers; }
    CommandHistory &commandHistory() { return m_commandHistory; }
    QStringList history() const { return m_commandHistory.history; }
    QStringList favorites() const { return m_commandHistory.favorites.values(); }
    bool historyLoaded() const { return m_historyLoaded; }
    CommandListModel *historyModel() const { return m_historyModel; }
    CommandListModel *favoritesModel() const { return m_favoritesModel; }
    CurrentRun *current() const { return m_current; }
    WatchController *watch() const { return m_watch; }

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
    // Saves the history; a failure is shown as a failure notice.
    Q_INVOKABLE void saveHistoryAndReport();
    // The watch interval the user typed: whole seconds, or -1 when the text is not a
    // number or too large for the timer.
    Q_INVOKABLE qint64 parseWatchInterval(const QString &text) const;

    // For tests: replace how runs reach processes, servers and the activity log.
    void setLocalRun(LocalRun run) { m_hooks.localRun = std::move(run); }
    void setRemoteRun(RemoteRun run) { m_hooks.remoteRun = std::move(run); }
    const RemoteRun &remoteRun() const { return m_hooks.remoteRun; }
    void setLogWrite(LogWrite write) { m_hooks.logWrite = std::move(write); }

signals:
    void commandTextChanged();
    // Only when the answer flips at a notification.
    void commandIsFavoriteChanged();
    void executeModeChanged();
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
    // Where a run goes now, as the watch and the status line name it: "Local" or the servers.
    QString whereText() const;
    // The store's selection changed; a choice of the user also switches to SSH mode.
    void selectionChanged(bool chosen);
    void checkFavoriteFlip();
    void notify();
    QCoro::Task<> startRun();
    QCoro::Task<> finishRun(quint64 generation, QString command, CommandRun::Result finish);
    // Tells of host keys trusted on first use ("HOST:PORT (TYPE SHA256:…)"): a notice, and an
    // activity log entry each.
    QCoro::Task<> reportTrustedKeys(QStringList keys);
    QCoro::Task<> saveHistoryFile();
    static QCoro::Task<> saveHistoryCopy(CommandHistory history);
    QCoro::Task<> waitForHistory();

    QString m_commandText;
    bool m_commandIsFavorite = false; // the star as last announced
    bool m_isLocal = true;
    ServerStore *m_servers;
    CommandHistory m_commandHistory;
    // Changes made to the history before the file is loaded, replayed on top of it.
    struct PendingChange
    {
        bool favorite;
        QString command;
    };
    std::vector<PendingChange> m_pendingChanges;
    bool m_historyLoaded = false;
    bool m_initStarted = false;
    CommandListModel *m_historyModel;
    CommandListModel *m_favoritesModel;
    CurrentRun *m_current;
    WatchController *m_watch;
    // How runs reach processes, servers and the activity log (replaced by tests).
    struct Hooks
    {
        std::chrono::milliseconds connectTimeout = serverConnectTimeout();
        LocalRun localRun; // empty: CommandRunner
        RemoteRun remoteRun;
        LogWrite logWrite;
    } m_hooks;

    // What the screens see is brought up to date at each notification.
    enum Concern : unsigned
    {
        ExecuteMode = 1u << 0,
        History = 1u << 1,
        HistoryLoaded = 1u << 2,
    };
    unsigned m_dirty = 0;
};

} // namespace tabulo

Q_DECLARE_METATYPE(tabulo::SSHConfigPtr)
