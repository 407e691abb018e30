// quorvant: estimates the polychoric correlation of a two-way table of
// ratings from the files in the current directory, or in each directory
// named on the command line.
#include "app/cli.h"
#include "app/process.h"

int main(int argc, char** argv) {
    // Every mode ends its runs on a signal with the earlier files intact:
    // SIGINT, SIGTERM and SIGHUP are recorded and answered by the run.
    // Without /dev/null the closed standard descriptors cannot be made
    // harmless; with nowhere to say so, the status alone tells.
    if (!quorvant::prepare_process(true)) return 1;
    return quorvant::cli_main(argc, argv);
}
