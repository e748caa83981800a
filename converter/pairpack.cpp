/*
 * Runs the converter on the command line, reporting to standard output.
 */
#include <cstdio>

#include "pairpack_core.h"

int main(int argc, char** argv) { return pairpack::pairpackMain(argc, argv, stdout); }
