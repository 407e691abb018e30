// quorvant: estimates the polychoric correlation of a two-way table of
// ratings from the files in the current directory, or in each directory
// named on the command line.
#include "driver/cli.h"

int main(int argc, char** argv) { return quorvant::cli_main(argc, argv); }
