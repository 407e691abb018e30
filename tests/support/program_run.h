#pragma once
// The built program run by the shell in a directory, with its status and
// what it wrote to stdout and stderr (stdin from /dev/null). The including
// test defines QUORVANT_EXE, the program's path.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

inline /// The rows of a CSV file without quoted fields, split at commas.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = line.find(',', start);
            fields.push_back(line.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        rows.push_back(fields);
    }
    return rows;
}

}  // namespace quorvant::testing
