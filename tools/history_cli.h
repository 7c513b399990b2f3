#pragma once

#include "core/table_export.h"

#include <QString>

#include <optional>

namespace tabulo {

struct HistoryCliOptions
{
    std::optional<QString> session; // none: list the sessions
    std::optional<qint64> tick;     // none: list the session's ticks; 0: the newest
    TableFormat format = TableFormat::Json;
};

// tabulo-run --history: lists the recorded watch sessions, a session's ticks, or prints a
// tick's table. Exit status 0, or 1 when the session or the tick cannot be read.
int runHistoryCli(int argc, char **argv, const HistoryCliOptions &options);

} // namespace tabulo
