#include "services/history_cli.h"
#include "services/run_cli.h"

int main(int argc, char **argv)
{
    if (tabulo::asksForWatchHistory(argc, argv))
        return tabulo::runHistoryCli(argc, argv);
    return tabulo::runRunCli(argc, argv);
}
