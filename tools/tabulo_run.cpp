#include "services/run_cli.h"

int main(int argc, char **argv)
{
    return tabulo::runRunCli(argc, argv);
}
