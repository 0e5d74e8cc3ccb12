/*
 * Entry point that returns PeltrixMain's result as the exit status.
 */
#include "app/Peltrix.h"

int main(int argc, char **argv) { return PeltrixMain(argc, argv); }
