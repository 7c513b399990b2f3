#pragma once

namespace tabulo {

// Entry point of the tabulo-run tool: runs a command line here or on a saved server, as
// the window does, and prints the parsed table.
int runRunCli(int argc, char **argv);

} // namespace tabulo
