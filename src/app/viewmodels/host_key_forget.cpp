#include "app/viewmodels/host_key_forget.h"
#include "present/run_wording.h"

#include "app/models/server_store.h"
#include "app/viewmodels/notice_queue.h"
#include "services/ssh_route.h"
#include "services/ssh_service.h"
#include "services/storage_thread.h"

#include <exception>

namespace tabulo {

HostKeyForget::HostKeyForget(QObject *parent) : HostKeyForget(ServerStore::instance(), parent) {}

HostKeyForget::HostKeyForget(ServerStore *store, QObject *parent) : QObject(parent), m_store(store) {}

HostKeyForget::~HostKeyForget() = default;

void HostKeyForget::prepare(int row)
{
    if (const SSHConfigPtr record = m_store ? m_store->record(row) : SSHConfigPtr()) {
        m_record = record;
        _prepare(record);
    }
}

QCoro::Task<> HostKeyForget::_prepare(SSHConfigPtr record)
{
    QPointer<HostKeyForget> self(this);
    const quint64 request = ++m_request;
    m_row = -1;
    m_known = QStringLiteral("…");
    m_presented = QStringLiteral("…");
    m_presentedEntry.clear();
    emit changed();
    // The server is asked at once; its known keys are read from the files meanwhile.
    // A server behind a jump host is asked through it.
    SSHService service(m_store ? withRoute(*record, m_store->records()) : *record);
    QCoro::Task<PresentedHostKey> presentedTask = service.presentedHostKey();
    auto knownTask = StorageThread::run([host = record->host, port = record->port] {
        return SSHService::knownHostKeys(host, port).join(QStringLiteral(", "));
    });
    QString known;
    try {
        known = co_await std::move(knownTask);
    } catch (const std::exception &) {
        // Nothing could be read: none is known.
    }
    if (self && request == m_request) {
        m_known = known;
        emit changed();
    }
    // Awaited also when no longer wanted: the probe runs on until it is done.
    const PresentedHostKey presented = co_await std::move(presentedTask);
    if (!self || request != m_request || !m_store)
        co_return;
    // The record may have moved meanwhile; gone, it has no row to confirm.
    m_row = int(m_store->records().indexOf(record));
    // A probe that failed says why, marked as every failure is.
    m_presented = presented.failed ? wording::failureMark() + presented.fingerprint : presented.fingerprint;
    m_presentedEntry = presented.entry;
    emit changed();
}

void HostKeyForget::forget(int row)
{
    // Only the key the dialog showed for this row is accepted: forgetting alone would let the
    // next connection trust whatever key it meets, unseen.
    const SSHConfigPtr record = m_store ? m_store->record(row) : SSHConfigPtr();
    if (record && row == m_row && record == m_record && !m_presentedEntry.isEmpty())
        _forget(record, m_presented, m_presentedEntry);
}

QCoro::Task<> HostKeyForget::_forget(SSHConfigPtr record, QString fingerprint, QByteArray entry)
{
    QPointer<HostKeyForget> self(this);
    auto task = StorageThread::run(
        [record, entry] { SSHService::replaceHostKey(record->host, record->port, entry); });
    try {
        co_await std::move(task);
        NoticeQueue::instance()->show(tr("Host key for %1:%2 is now the one shown: %3")
                                          .arg(record->host, QString::number(record->port), fingerprint));
    } catch (const std::exception &e) {
        NoticeQueue::instance()->show(NoticeQueue::Severity::Failure,
                                      tr("Host key not forgotten: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!self)
        co_return;
    m_row = -1;
    emit changed();
    if (m_store)
        m_store->refreshHostKeys();
}

} // namespace tabulo
