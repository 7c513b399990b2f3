#include "app/viewmodels/command_view_model.h"

#include "app/models/command_list_model.h"
#include "app/models/log_lines_model.h"
#include "app/models/result_table_model.h"
#include "app/utils/text_input.h"
#include "app/viewmodels/notice_queue.h"
#include "core/parser_factory.h"
#include "services/file_utils.h"
#include "services/ssh_service.h"

#include <QCoroSignal>
#include <QFileInfo>

#include <limits>
#include <stdexcept>
#include <utility>

namespace tabulo {

namespace {
// A failure that is nothing but its text, such as a missing server choice.
class RunError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

QString errorText(const std::exception &e)
{
    if (const auto *process = dynamic_cast<const ProcessError *>(&e))
        return process->text();
    return QString::fromUtf8(e.what());
}
} // namespace

CommandViewModel::CommandViewModel(QObject *parent)
    : QObject(parent), m_historyModel(new CommandListModel(this)),
      m_favoritesModel(new CommandListModel(this)), m_tableModel(new ResultTableModel(this)),
      m_terminalLines(new LogLinesModel(this))
{
    m_localRun = [this](QString executable, QStringList arguments) {
        return m_runner.run(std::move(executable), std::move(arguments));
    };
    m_remoteRun = [](SSHConfig config, QString commandLine) -> QCoro::Task<QString> {
        SSHService service(std::move(config));
        co_return co_await service.runCommand(std::move(commandLine));
    };
    m_logWrite = [](QString text) { return FileUtils::appendToLog(std::move(text)); };
}

CommandViewModel::~CommandViewModel() = default;

CommandViewModel *CommandViewModel::instance()
{
    static CommandViewModel *viewModel = [] {
        auto *vm = new CommandViewModel(nullptr);
        // Loading the history must not hold up the first frame.
        vm->init();
        return vm;
    }();
    return viewModel;
}

CommandViewModel *CommandViewModel::create(QQmlEngine *, QJSEngine *)
{
    auto *vm = instance();
    QJSEngine::setObjectOwnership(vm, QJSEngine::CppOwnership);
    return vm;
}

QString CommandViewModel::commandLine() const
{
    return trimmedInput(m_commandText);
}

void CommandViewModel::setCommandText(const QString &text)
{
    if (text == m_commandText)
        return;
    m_commandText = text;
    emit commandTextChanged();
    checkFavoriteFlip();
}

void CommandViewModel::checkFavoriteFlip()
{
    const bool favorite = isFavorite();
    if (favorite == m_commandIsFavorite)
        return;
    m_commandIsFavorite = favorite;
    emit commandIsFavoriteChanged();
}

void CommandViewModel::setIntervalText(const QString &text)
{
    if (text == m_intervalText)
        return;
    m_intervalText = text;
    emit intervalTextChanged();
}

void CommandViewModel::notify()
{
    // Cleared before emitting: a handler may start another operation, which notifies anew.
    const unsigned dirty = std::exchange(m_dirty, 0u);
    const bool tableDirty = std::exchange(m_tableDirty, false);
    const LogChange logChange = std::exchange(m_logChange, LogChange::None);
    if (tableDirty)
        m_tableModel->setRows(m_tableData, m_isWatching); // a watch tick keeps the grid's view
    if (logChange == LogChange::Reset)
        m_terminalLines->setText(m_terminalOutput);
    else if (logChange == LogChange::Append)
        m_terminalLines->appendTail(m_terminalOutput);
    if (dirty & History) {
        m_historyModel->update(m_commandHistory.history, m_commandHistory.favorites);
        m_favoritesModel->update(m_commandHistory.favorites.values(), m_commandHistory.favorites);
    }

    if (logChange != LogChange::None)
        emit terminalOutputChanged();
    if (tableDirty)
        emit resultChanged();
    if (dirty & RunState)
        emit runStateChanged();
    if (dirty & ExecuteMode)
        emit executeModeChanged();
    if (dirty & Watching)
        emit watchingChanged();
    if (dirty & SelectedConfig)
        emit selectedConfigChanged();
    if (dirty & History) {
        emit historyChanged();
        checkFavoriteFlip();
    }
    if (dirty & HistoryLoaded)
        emit historyLoadedChanged();
    emit changed();
}

void CommandViewModel::resetTerminal(const QString &text)
{
    m_terminalOutput = text;
    m_logChange = LogChange::Reset;
}

void CommandViewModel::appendTerminal(const QString &text)
{
    m_terminalOutput += text;
    if (m_logChange == LogChange::None)
        m_logChange = LogChange::Append;
}

void CommandViewModel::setTableData(ResultRows rows)
{
    m_tableData = std::move(rows);
    m_tableDirty = true;
}

QCoro::Task<> CommandViewModel::init()
{
    m_initStarted = true;
    CommandHistory loaded;
    QString path;
    try {
        path = FileUtils::getHistoryFilePath();
    } catch (const std::exception &) {
        // Without a home directory there is nothing to load; saves report the reason.
    }
    if (!path.isEmpty()) {
        try {
            co_await FileUtils::makeDataDirectoryPrivate();
        } catch (const std::exception &e) {
            NoticeQueue::instance()->show(QStringLiteral("✗ Activity log not written: ") + errorText(e));
        }
        auto result = co_await CommandHistory::load(path);
        if (!result.problem.isEmpty())
            NoticeQueue::instance()->show(QStringLiteral("✗ ") + result.problem);
        loaded = std::move(result.history);
    }
    // Runs and favourite marks that came before the file was read go on top of it, so that
    // neither the stored history nor the early changes are lost.
    for (const auto &change : m_pendingChanges) {
        if (change.favorite)
            loaded.toggleFavorite(change.command);
        else
            loaded.addCommand(change.command);
    }
    m_pendingChanges.clear();
    m_commandHistory.history = loaded.history;
    m_commandHistory.favorites = loaded.favorites;
    m_historyLoaded = true;
    m_dirty |= History | HistoryLoaded;
    notify();
}

QCoro::Task<> CommandViewModel::waitForHistory()
{
    if (!m_initStarted)
        co_await init();
    while (!m_historyLoaded)
        co_await qCoro(this, &CommandViewModel::historyLoadedChanged);
}

QCoro::Task<> CommandViewModel::saveHistoryFile()
{
    co_await waitForHistory();
    const QString aside = co_await m_commandHistory.saveToPath(FileUtils::getHistoryFilePath());
    if (!aside.isEmpty())
        NoticeQueue::instance()->show(QStringLiteral("History file was unreadable; kept as ") +
                                      QFileInfo(aside).fileName());
}

QCoro::Task<> CommandViewModel::executeCommand()
{
    const QString command = commandLine();
    if (command.isEmpty())
        co_return;
    const bool local = m_isLocal;
    resetTerminal((local ? QStringLiteral(">> Local: ") : QStringLiteral(">> SSH: ")) + command);
    if (!m_isWatching) // a watch tick leaves the last result in view until the next one
        setTableData({});
    m_isRunning = true;
    m_runningCommand = command;
    m_dirty |= RunState;
    notify();

    QString failure;
    try {
        QString output;
        if (local) {
            QStringList parts = command.split(QLatin1Char(' '), Qt::KeepEmptyParts);
            const QString executable = parts.takeFirst();
            output = co_await m_localRun(executable, parts);
        } else {
            if (!m_selectedConfig)
                throw RunError("SSH not configed.");
            output = co_await m_remoteRun(*m_selectedConfig, command);
        }
        setTableData(ParserFactory::parse(command.toStdString(), output.toStdString()));
        appendTerminal(QStringLiteral("\n>> Original Output\n") + output + QStringLiteral("\n>> Done."));
        if (m_historyLoaded) {
            m_commandHistory.addCommand(command);
            m_dirty |= History;
        } else
            m_pendingChanges.push_back({false, command});
        try {
            co_await saveHistoryFile();
        } catch (const std::exception &e) {
            // The run's error line is easy to miss below a long output.
            NoticeQueue::instance()->show(QStringLiteral("✗ History not saved: ") + errorText(e));
            throw;
        }
        co_await m_logWrite(command);
    } catch (const std::exception &e) {
        failure = errorText(e);
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    if (!failure.isNull()) {
        appendTerminal(QStringLiteral("\n✗ Error: ") + failure);
        try {
            co_await m_logWrite(QStringLiteral("Error: ") + failure);
        } catch (const std::exception &e) {
            // Nowhere else to record it: tell the user the activity log missed an entry.
            NoticeQueue::instance()->show(QStringLiteral("✗ Activity log not written: ") + errorText(e));
        }
    }
    m_isRunning = false;
    m_runningCommand.reset();
    m_dirty |= RunState;
    notify();
    emit runFinished();
}

void CommandViewModel::run()
{
    executeCommand();
}

void CommandViewModel::startWatch(std::chrono::microseconds interval)
{
    stopWatch();
    m_isWatching = true;
    m_dirty |= Watching;
    executeCommand();
    m_watchTimer = std::make_unique<QTimer>();
    m_watchTimer->setTimerType(Qt::PreciseTimer);
    m_watchTimer->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
    connect(m_watchTimer.get(), &QTimer::timeout, this, [this] { executeCommand(); });
    m_watchTimer->start();
    notify();
}

void CommandViewModel::startWatchSeconds(qint64 seconds)
{
    startWatch(std::chrono::seconds(seconds));
}

void CommandViewModel::stopWatch()
{
    m_watchTimer.reset();
    if (m_isWatching)
        m_dirty |= Watching;
    m_isWatching = false;
    notify();
}

bool CommandViewModel::isFavorite() const
{
    return m_commandHistory.isFavorite(commandLine());
}

void CommandViewModel::toggleFavorite()
{
    const QString command = commandLine();
    if (command.isEmpty())
        return;
    toggleFavoriteOf(command);
    notify();
}

void CommandViewModel::toggleFavoriteOf(const QString &command)
{
    if (m_historyLoaded) {
        m_commandHistory.toggleFavorite(command);
        m_dirty |= History;
    } else
        m_pendingChanges.push_back({true, command});
}

QCoro::Task<> CommandViewModel::saveHistory()
{
    co_await saveHistoryFile();
    notify();
}

void CommandViewModel::saveHistoryAndReport()
{
    [](CommandViewModel *self) -> QCoro::Task<> {
        try {
            co_await self->saveHistory();
        } catch (const std::exception &e) {
            NoticeQueue::instance()->show(QStringLiteral("✗ History not saved: ") + errorText(e));
        }
    }(this);
}

void CommandViewModel::setSSHConfig(SSHConfigPtr config)
{
    m_selectedConfig = std::move(config);
    m_dirty |= SelectedConfig;
    notify();
}

void CommandViewModel::selectServer(const QVariant &record)
{
    if (record.canConvert<SSHConfigPtr>())
        setSSHConfig(record.value<SSHConfigPtr>());
}

qint64 CommandViewModel::parseWatchInterval(const QString &text) const
{
    // The timer counts milliseconds in an int.
    constexpr qint64 maxSeconds = std::numeric_limits<int>::max() / 1000;
    const auto seconds = parseWholeNumber(text);
    if (!seconds || *seconds < 1 || *seconds > maxSeconds)
        return -1;
    return *seconds;
}

void CommandViewModel::toggleExecuteMode()
{
    m_isLocal = !m_isLocal;
    m_dirty |= ExecuteMode;
    notify();
}

} // namespace tabulo
