/*
 * Passes the arguments on and returns the result as exit status.
 */
#include "hv/cli/run.hpp"

int main(int argc, char** argv) { return hv::cli::main_entry(argc, argv); }
