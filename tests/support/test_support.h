#pragma once
// Helpers shared by the tests: temporary run directories, whole-file reads and
// writes, the project's source directory, and an exact-message throw check.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace quorvant::testing {

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// The whole file as bytes; fails the test when it cannot be read.
std::string read_file(const std::filesystem::path& path);
/// Writes the bytes, replacing the file.
void write_file(const std::filesystem::path& path, const std::string& bytes);
/// Lines joined with CR LF, each line ended: crlf({"a", "b"}) == "a\r\nb\r\n".
std::string crlf(std::initializer_list<std::string> lines);
/// Everything written to a temporary file (std::tmpfile), which is closed.
std::string drain(std::FILE* f);
/// The project's source directory (QUORVANT_SOURCE_DIR, else the tree the tests were built from).
std::filesystem::path source_dir();

}  // namespace quorvant::testing

/// Expects `statement` to throw `type` whose what() equals `message` exactly.
#define EXPECT_THROW_MSG(statement, type, message)                                \
    do {                                                                          \
        try {                                                                     \
            statement;                                                            \
            ADD_FAILURE() << "expected " #type " from " #statement;               \
        } catch (const type& e) {                                                 \
            EXPECT_EQ(std::string(e.what()), std::string(message));              \
        }                                                                         \
    } while (0)
