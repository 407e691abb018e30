// quorvant: estimates the polychoric correlation of a two-way table of
// ratings from the files in the current directory, or in each directory
// named on the command line.
#include <string_view>

#include "app/cli.h"
#include "app/process.h"

int main(int argc, char** argv) {
    // The table program ends its runs on a signal with their files intact;
    // the matrix mode keeps the signals' default actions. Without /dev/null
    // the closed standard descriptors cannot be made harmless; with nowhere
    // to say so, the status alone tells.
    const bool matrix = argc > 1 && std::string_view(argv[1]) == "matrix";
    if (!quorvant::prepare_process(!matrix)) return 1;
    return quorvant::cli_main(argc, argv);
}
