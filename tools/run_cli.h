#pragma once

#include "core/table_export.h"
#include "services/run_control.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace tabulo {

// What tabulo-run was asked to do, its arguments read (tools/tabulo_run.cpp reads them).
struct RunCliOptions
{
    TableFormat format = TableFormat::Json;
    bool raw = false;
    QStringList servers; // as given, each once
    bool all = false;
    // Fold the rows that are the same on several servers into one (their server set, count).
    bool group = false;
    // Print only the rows that differ from this server's (by name or its label in the table).
    QString diffReference;
    QString commandLine;
    // --watch N --ticks K: run it K times, N seconds apart, and record each tick as the
    // window's watch does; 0 seconds runs it once.
    int watchSeconds = 0;
    int ticks = 0;
    std::shared_ptr<RunHandle> stop; // set by runRunCli: stopped by SIGTERM and SIGINT
};

// Runs a command line here or on saved servers, as the window does, and prints the parsed
// table; yields the exit status: 0, 1 for a failed run on any server, 2 for a server name
// that is unknown or names several records.
int runRunCli(int argc, char **argv, RunCliOptions options);

} // namespace tabulo
