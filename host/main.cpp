/*
 * Process entry point: passes the arguments to runHost and returns its result as the exit status.
 */
#include "host/host_main.h"

int main(int argc, char** argv) {
    return vx::host::runHost(argc, argv);
}
