#pragma once

// Shared by the runner and SSH tests: a run that stops itself once output arrives.

#include "services/run_control.h"

#include <QElapsedTimer>

#include <memory>

// Options whose handle stops the run at its first output; `stoppedAt` starts then.
inline tabulo::RunOptions stopAtFirstOutput(const std::shared_ptr<tabulo::RunHandle> &handle,
                                            QElapsedTimer &stoppedAt)
{
    tabulo::RunOptions options;
    options.handle = handle;
    options.onOutput = [handle, &stoppedAt](tabulo::OutputChannel, const QString &) {
        if (!stoppedAt.isValid()) {
            stoppedAt.start();
            handle->stop();
        }
    };
    return options;
}
