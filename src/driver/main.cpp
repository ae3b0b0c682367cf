/*
 * Hands the command line to run_command; if that returns, the exit status is 0.
 */
#include "driver/entry.h"

int main(int argc, char** argv) { vossel::driver::run_command(argc, argv); }
