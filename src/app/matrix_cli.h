#pragma once
// The matrix mode's subcommands of the program: `quorvant matrix DATA` and
// `quorvant merge DIR...`. Each takes its own argv (argv[0] is the
// subcommand's name) and returns the exit status.

#include <cstdio>

namespace quorvant {

int matrix_main(int argc, const char* const* argv, std::FILE* out, std::FILE* errors);
int merge_main(int argc, const char* const* argv, std::FILE* out, std::FILE* errors);

}  // namespace quorvant
