#include "services/storage_thread.h"

#include <QCoreApplication>

namespace tabulo {

QThreadPool &StorageThread::pool()
{
    // Never destroyed. A save handed in just before the user quits is still written: the
    // application waits for it as it ends, though not for ever (a hung network file system).
    // One cut off leaves the old or the new file all the same (see AtomicSave).
    static QThreadPool *const threads = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        qAddPostRoutine([] { pool().waitForDone(10000); });
        return p;
    }();
    return *threads;
}

} // namespace tabulo
