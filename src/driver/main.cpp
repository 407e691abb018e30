// quorvant: estimates the polychoric correlation of a two-way table of
// ratings from the files in the current directory, or in each directory
// named on the command line.
#include "driver/cli.h"
#include "driver/process.h"

int main(int argc, char** argv) {
    // Without /dev/null the closed standard descriptors cannot be made
    // harmless; with nowhere to say so, the status alone tells.
    if (!quorvant::prepare_process()) return 1;
    return quorvant::cli_main(argc, argv);
}
