#include "services/storage_thread.h"

namespace tabulo {

QThreadPool &StorageThread::pool()
{
    // Never destroyed: a save still running at exit finishes or is cut off with the process,
    // and either way leaves the old or the new file (see AtomicSave).
    static QThreadPool *const threads = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *threads;
}

} // namespace tabulo
