#include "core/table_export.h"

int main(int argc, char **argv)
{
    return tabulo::runTableCli(argc, argv);
}
