#pragma once

#include "services/off_thread.h"

#include <QThreadPool>

#include <utility>

namespace tabulo {

// The one thread on which the stored files are read and written.
//
// A slow, huge or hostile file must never hold up the event loop, so every file operation
// of the stores runs here. One thread, not a pool: jobs run in the order they were handed
// in, so a later save of a file can never be overtaken by an earlier one, and a load that
// was asked for first is done before the save that follows it.
class StorageThread
{
public:
    static QThreadPool &pool();

    // Runs `work` on the storage thread and resumes the caller on its own thread with the
    // result, or with the exception that `work` threw (see runOffThread).
    template <typename Work> static auto run(Work work) { return runOffThread(pool(), std::move(work)); }
};

} // namespace tabulo
