/*
 * Hands the command line to main_entry and returns its exit code.
 */
#include "halvpro/entry.h"

int main(int argc, char** argv) { return halv::main_entry(argc, argv); }
