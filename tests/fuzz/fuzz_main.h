#pragma once
// The libFuzzer side of a harness: a scratch directory for the process and
// the report of a failed check, which the fuzzer then records as a crash.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace quorvant::fuzz {

/// A directory of its own for the process, removed at exit.
class ScratchDir {
public:
    ScratchDir() {
        std::error_code ec;
        const std::filesystem::path shm = "/dev/shm";
        std::string pattern = (std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path()) /
                              "quorvant-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void report_finding(const std::string& failure) {
    if (failure.empty()) return;
    std::fprintf(stderr, "\nquorvant fuzz check failed: %s\n", failure.c_str());
    std::abort();
}

}  // namespace quorvant::fuzz
