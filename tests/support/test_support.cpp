/*
 * Implements the shared test helpers: temporary directories, whole-file reads and writes that
 * report failures through gtest expectations, CR LF joining, reading back a temporary stream, and
 * locating the source tree.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace quorvant::testing {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    // create_directory returns false when the name already exists, so the loop retries with fresh
    // random digits until this object owns a new directory.
    for (;;) {
        path_ = base / ("quorvant-test-" + std::to_string(rd()) + std::to_string(rd()));
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

std::string crlf(std::initializer_list<std::string> lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

std::string drain(std::FILE* f) {
    std::string s;
    // Flushing pushes buffered writes out before rewinding, so the read sees everything written.
    std::fflush(f);
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    // The stream is closed here, so the caller must not use f afterwards.
    std::fclose(f);
    return s;
}

std::filesystem::path source_dir() {
    // The environment variable, when set, overrides the compiled-in tree.
    if (const char* d = std::getenv("QUORVANT_SOURCE_DIR")) return d;
    return QUORVANT_SOURCE_ROOT;  // the tree this test was built from
}

}  // namespace quorvant::testing
