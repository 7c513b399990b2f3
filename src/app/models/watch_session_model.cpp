/*
 * Shows the stored sessions as a flat Qt list model. Both reload() and remove() go through the
 * coroutine read(), which hands the file work to the storage thread and then swaps in the whole
 * new list with one model reset. Rows are therefore replaced together and not edited in place, and
 * data() formats their values on demand.
 */
#include "app/models/watch_session_model.h"

#include "app/viewmodels/notice_queue.h"
#include "services/storage_thread.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>

namespace tabulo {

WatchSessionModel::WatchSessionModel(QObject *parent) : QAbstractListModel(parent) {}

void WatchSessionModel::reload()
{
    read({});
}

void WatchSessionModel::remove(int row)
{
    if (row < 0 || row >= count())
        return;
    // read() takes the path by value, so its copy outlives the reset that frees this row's
    // session.
    read(m_sessions[std::size_t(row)].path);
}

QCoro::Task<> WatchSessionModel::read(QString removing)
{
    // The model can be destroyed while the coroutine waits for the storage thread. The guard is
    // then null, and no member may be touched.
    const QPointer<WatchSessionModel> self(this);
    m_loading = true;
    emit loadingChanged();
    struct Read
    {
        std::vector<SessionInfo> sessions;
        QString problem;
    };
    auto task = StorageThread::run([directory = m_directory, removing]() {
        Read read;
        try {
            if (!removing.isEmpty())
                TickStore::remove(removing);
        } catch (const TickStoreError &e) {
            // A failed delete is only noted: the list is still read, so the notice comes with the
            // current rows.
            read.problem = e.text();
        }
        // A missing folder is no sessions yet, not an error.
        read.sessions = TickStore::list(directory.isEmpty() ? TickStore::sessionsDirectory() : directory);
        return read;
    });
    Read result;
    try {
        result = co_await std::move(task);
    } catch (const std::exception &e) {
        // The assignment did not happen, so result.sessions is empty and the reset below clears
        // the list.
        result.problem = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!result.problem.isEmpty())
        NoticeQueue::instance()->show(NoticeQueue::Severity::Failure, result.problem);
    beginResetModel();
    m_sessions = std::move(result.sessions);
    endResetModel();
    m_loading = false;
    emit loadingChanged();
    emit countChanged();
    emit loaded();
}

int WatchSessionModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : count();
}

QVariant WatchSessionModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SessionInfo &session = m_sessions[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case CommandRole:
        return session.command.isEmpty() ? session.id : session.command;
    case ServersRole:
        return session.servers;
    case StartedRole:
        return QDateTime::fromMSecsSinceEpoch(session.startedMs)
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case TicksRole:
        return session.ticks;
    case SizeRole:
        return QLocale::system().formattedDataSize(session.bytes, 1, QLocale::DataSizeTraditionalFormat);
    case ProblemRole:
        return session.problem;
    case PathRole:
        return session.path;
    default:
        return {};
    }
}

QHash<int, QByteArray> WatchSessionModel::roleNames() const
{
    return {{CommandRole, "command"}, {ServersRole, "servers"}, {StartedRole, "started"},
            {TicksRole, "ticks"},     {SizeRole, "size"},       {ProblemRole, "problem"},
            {PathRole, "path"}};
}

} // namespace tabulo
