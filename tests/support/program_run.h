#pragma once
// The built program run by the shell in a directory, with its status and
// what it wrote to stdout and stderr (stdin from /dev/null). The including
// test defines QUORVANT_EXE, the program's path.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.h"

namespace quorvant::testing {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

/// Runs `QUORVANT_EXE args` in `cwd`.
inline Outcome program(const std::filesystem::path& cwd, const std::string& args) {
    const std::filesystem::path out = cwd / ".out", err = cwd / ".err";
    const std::string command = "cd '" + cwd.string() + "' && '" QUORVANT_EXE "' " + args + " >'" + out.string() +
                                "' 2>'" + err.string() + "' </dev/null";
    const int raw = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = read_file(out);
    o.err = read_file(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return o;
}

/// The files a run leaves in `dir`, by name, with their bytes.
inline std::map<std::string, std::string> files_in(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files[e.path().filename().string()] = read_file(e.path());
    return files;
}

}  // namespace quorvant::testing
