/*
 * Program entry: hands argc and argv to RunClient and returns its result as the exit code.
 */
#include "client/shell/app/VXClient.h"

int main(int argc, char* argv[])
{
    return RunClient(argc, argv);
}
