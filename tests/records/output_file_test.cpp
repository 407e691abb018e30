// Files that replace their name only when complete, and the directory lock.
#include "records/output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "records/io_errors.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputFile, TheNameKeepsItsContentsUntilTheCommit) {
    TempDir dir;
    write_file(dir / "OUTPUT.qv", "old\r\n");
    OutputFile f = OutputFile::create(dir.path(), "OUTPUT.qv", "create");
    std::fputs("new\r\n", f.file());
    ASSERT_TRUE(f.close());
    EXPECT_EQ(read_file(dir / "OUTPUT.qv"), "old\r\n");
    EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the name and the temporary file
    EXPECT_EQ(f.commit(), 0);
    EXPECT_FALSE(f.pending());
    EXPECT_EQ(read_file(dir / "OUTPUT.qv"), "new\r\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"OUTPUT.qv"});
}

TEST(OutputFile, AbandonedOrDestroyedWithoutCommitLeavesNothing) {
    TempDir dir;
    write_file(dir / "OUTPUT.qv", "old\r\n");
    {
        OutputFile f = OutputFile::create(dir.path(), "OUTPUT.qv", "create");
        std::fputs("new\r\n", f.file());
        OutputFile moved = std::move(f);  // the file goes with the object it is moved to
        EXPECT_FALSE(f.pending());
        EXPECT_TRUE(moved.pending());
    }
    OutputFile g = OutputFile::create(dir.path(), "STEPIT.OUT", "create");
    g.abandon();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"OUTPUT.qv"});
    EXPECT_EQ(read_file(dir / "OUTPUT.qv"), "old\r\n");
}

TEST(OutputFile, ALinkIsReplacedADirectoryRefused) {
    TempDir dir, elsewhere;
    write_file(elsewhere / "target", "target\r\n");
    fs::create_symlink(elsewhere / "target", dir / "START.qv");
    OutputFile f = OutputFile::create(dir.path(), "START.qv", "write");
    std::fputs("values\r\n", f.file());
    EXPECT_EQ(f.commit(), 0);
    EXPECT_FALSE(fs::is_symlink(dir / "START.qv"));
    EXPECT_EQ(read_file(dir / "START.qv"), "values\r\n");
    EXPECT_EQ(read_file(elsewhere / "target"), "target\r\n");

    fs::create_directory(dir / "OUTPUT.json");
    EXPECT_THROW_MSG(OutputFile::create(dir.path(), "OUTPUT.json", "create"), IoError,
                     "quorvant: cannot create OUTPUT.json: Is a directory");
    EXPECT_THROW_MSG(OutputFile::create(dir / "missing", "OUTPUT.qv", "create"), IoError,
                     "quorvant: cannot create OUTPUT.qv: No such file or directory");
}

TEST(OutputFile, LeftoversOfTheRunFilesAloneAreRemoved) {
    TempDir dir;
    const std::vector<std::string> kept = {".OUTPUT.qv.tmp-1234abcX", ".OUTPUT.qv.tmp-1234abc", ".other.tmp-1234abcd",
                                           "OUTPUT.qv.tmp-1234abcd", "OUTPUT.qv"};
    for (const std::string& name : kept) write_file(dir / name, "");
    write_file(dir / ".OUTPUT.qv.tmp-1234abcd", "");
    write_file(dir / ".START.qv.tmp-00ff00ff", "");
    fs::create_directory(dir / ".STEPIT.OUT.tmp-00000000");  // not a file: kept
    OutputFile::remove_leftovers(dir.path(), {"OUTPUT.qv", "START.qv", "STEPIT.OUT"});
    std::vector<std::string> expected = kept;
    expected.push_back(".STEPIT.OUT.tmp-00000000");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(DirectoryLock, OneHolderAtATimeEvenInOneProcess) {
    TempDir dir;
    DirectoryLock first, second;
    EXPECT_EQ(first.acquire(dir.path()), DirectoryLock::Result::Locked);
    EXPECT_EQ(second.acquire(dir.path()), DirectoryLock::Result::Busy);
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_EQ(second.acquire(dir.path()), DirectoryLock::Result::Locked);
    DirectoryLock none;
    EXPECT_EQ(none.acquire(dir / "missing"), DirectoryLock::Result::Unlockable);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});  // no lock file
}

}  // namespace
}  // namespace quorvant
