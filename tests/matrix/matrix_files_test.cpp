// What `quorvant matrix` does to files, run as the built program in
// temporary directories: the output files replaced as one set (a failed
// write, a signal and a killed run leave the earlier set whole), the lock on
// --out, stale files of earlier runs, permission bits, outputs that would
// replace an input, the bounded and checked read of the data, a failed
// standard output, fewer threads than asked for, and unclear options. Also
// the table program's console blocked on a pipe nobody reads, and its page
// named as its input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quorvant::testing::Child;
using quorvant::testing::ChildResult;
using quorvant::testing::ChildSpec;
using quorvant::testing::read_file;
using quorvant::testing::run_child;
using quorvant::testing::Stream;
using quorvant::testing::TempDir;
using quorvant::testing::write_file;

/// Four items of 300 cases driven by one factor; `flip` reverses the
/// codes of the last item, so that two data sets give different matrices.
std::string data_csv(bool flip = false, int cases = 300) {
    std::uint64_t state = 11;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::string s = "a,b,c,d\n";
    for (int i = 0; i < cases; ++i) {
        const double f = uniform() + uniform() - 1;
        for (int k = 0; k < 4; ++k) {
            int v = static_cast<int>((f + uniform() - 0.5 + 1.5) / 3 * 4) + 1;
            v = std::clamp(v, 1, 4);
            if (flip && k == 3) v = 5 - v;
            s += (k ? "," : "") + std::to_string(v);
        }
        s += "\n";
    }
    return s;
}

ChildSpec matrix(const fs::path& cwd, std::vector<std::string> args) {
    ChildSpec spec;
    spec.program = QUORVANT_EXE;
    spec.cwd = cwd;
    spec.args = {"matrix"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.args.push_back("-q");
    return spec;
}

ChildResult run(const fs::path& cwd, std::vector<std::string> args) { return run_child(matrix(cwd, std::move(args))); }

/// Every entry of `dir` (hidden ones included) with its bytes ("<dir>" for
/// a directory).
std::map<std::string, std::string> entries(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out[e.path().filename().string()] = e.is_directory() ? "<dir>" : read_file(e.path());
    return out;
}

bool one_line(const std::string& err) { return !err.empty() && err.find('\n') == err.size() - 1; }

const std::vector<std::string> kSet = {"matrix.json", "pairs.csv", "rho.csv", "se.csv", "thresholds.csv"};

std::vector<std::string> names(const std::map<std::string, std::string>& files) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : files) out.push_back(name);
    return out;
}

class MatrixFiles : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "old.csv", data_csv(false));
        write_file(dir / "new.csv", data_csv(true));
        ASSERT_EQ(run(dir.path(), {"old.csv", "--out", "out"}).status, 0);
        before = entries(dir / "out");
        ASSERT_EQ(names(before), kSet);
    }
    TempDir dir;
    std::map<std::string, std::string> before;
};

TEST_F(MatrixFiles, AFullDiskReplacesNothing) {
    // matrix.json is the largest file: it fails under a 4 KiB file size
    // limit, after the smaller ones were written.
    ChildSpec spec = matrix(dir.path(), {"new.csv", "--out", "out"});
    spec.shell_prefix = "trap '' XFSZ; ulimit -f 4";
    const ChildResult r = run_child(spec);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find("matrix.json"), std::string::npos) << r.err;
    EXPECT_EQ(entries(dir / "out"), before);
}

TEST_F(MatrixFiles, ASignalDuringTheFitsEndsTheRunAndKeepsTheEarlierSet) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ChildSpec spec = matrix(dir.path(), {"new.csv", "--out", "out", "-j", "2"});
        spec.env = {{"QUORVANT_TEST_MATRIX_PAUSE", "fits"}};
        Child child(spec);
        ASSERT_TRUE(child.wait_for_stderr("paused in the fits")) << child.err();
        const auto sent = std::chrono::steady_clock::now();
        child.send(signal);
        EXPECT_EQ(child.wait(), 128 + signal);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
        EXPECT_EQ(entries(dir / "out"), before) << signal;
    }
}

/// 24 items of 4 categories, 300 cases, one factor: 72 thresholds and 276
/// pairs, so that the asymptotic covariance matrix's product has more than
/// one tile to ask between.
std::string wide_csv() {
    std::uint64_t state = 5;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::string s;
    for (int k = 0; k < 24; ++k) s += (k ? ",i" : "i") + std::to_string(k);
    s += "\n";
    for (int i = 0; i < 300; ++i) {
        const double f = uniform() + uniform() - 1;
        for (int k = 0; k < 24; ++k)
            s += (k ? "," : "") + std::to_string(std::clamp(static_cast<int>((f + uniform() + 1) / 3 * 4), 0, 3));
        s += "\n";
    }
    return s;
}

TEST_F(MatrixFiles, ASignalDuringTheAcovOrTheFormattingEndsTheRunAndKeepsTheEarlierSet) {
    write_file(dir / "wide.csv", wide_csv());
    for (const char* phase : {"acov", "formatting"}) {
        for (const int signal : {SIGINT, SIGTERM}) {
            ChildSpec spec = matrix(dir.path(), {"wide.csv", "--acov", "--out", "out", "-j", "1"});
            spec.env = {{"QUORVANT_TEST_MATRIX_PAUSE", phase}};
            Child child(spec);
            ASSERT_TRUE(child.wait_for_stderr(std::string("paused in the ") + phase)) << phase << ": " << child.err();
            const auto sent = std::chrono::steady_clock::now();
            child.send(signal);
            EXPECT_EQ(child.wait(), 128 + signal) << phase;
            // Only tells a run that stopped from one that ran to its end.
            EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5)) << phase;
            EXPECT_EQ(entries(dir / "out"), before) << phase << " " << signal;
        }
    }
}

TEST_F(MatrixFiles, ASignalDuringTheSwitchIsHeldUntilTheNewSetIsWhole) {
    const std::map<std::string, std::string> fresh = [&] {
        EXPECT_EQ(run(dir.path(), {"new.csv", "--out", "reference"}).status, 0);
        return entries(dir / "reference");
    }();
    ChildSpec spec = matrix(dir.path(), {"new.csv", "--out", "out"});
    spec.env = {{"QUORVANT_TEST_MATRIX_PAUSE", "switch"}};
    Child child(spec);
    ASSERT_TRUE(child.wait_for_stderr("paused in the switch")) << child.err();
    child.send(SIGTERM);
    child.wait();
    std::map<std::string, std::string> after = entries(dir / "out");
    std::map<std::string, std::string> expected = fresh;
    // matrix.json names no directory, so the two runs' files are equal.
    EXPECT_EQ(after, expected);
}

TEST_F(MatrixFiles, AKilledRunLeavesTheEarlierSetAndTheNextRunClearsItsRemains) {
    ChildSpec spec = matrix(dir.path(), {"new.csv", "--out", "out"});
    spec.env = {{"QUORVANT_TEST_MATRIX_PAUSE", "switch"}};
    {
        Child child(spec);
        ASSERT_TRUE(child.wait_for_stderr("paused in the switch")) << child.err();
        child.send(SIGKILL);
        EXPECT_EQ(child.wait(), 128 + SIGKILL);
    }
    std::map<std::string, std::string> left = entries(dir / "out");
    // The new set under temporary names, one beside each file.
    EXPECT_EQ(left.size(), 2 * before.size());
    for (const auto& [name, bytes] : before) {
        EXPECT_EQ(left[name], bytes) << name;
        EXPECT_EQ(std::count_if(left.begin(), left.end(), [&](const auto& e) { return e.first.rfind("." + name + ".tmp-", 0) == 0; }), 1)
            << name;
    }
    // Temporary files and hidden directories of earlier versions of the
    // program go as well.
    write_file(dir / "out" / ".matrix.json.tmp.12345", "{");
    write_file(dir / "out" / ".rho_smoothed.csv.tmp.7", "x");
    write_file(dir / "out" / ".shard-2-of-4.json.tmp.99", "{");
    fs::create_directory(dir / "out" / ".quorvant-new-123-0badcafe");
    write_file(dir / "out" / ".quorvant-new-123-0badcafe" / "rho.csv", "x");
    // Names of other forms are the user's and stay.
    std::map<std::string, std::string> kept = before;
    for (const char* name : {".rho.csv.tmp.", ".rho.csv.tmp.1a", ".acov.csv.tmp.3", ".shard-x-of-4.json.tmp.1",
                             "rho.csv.tmp.5", ".notes.json.tmp.5"}) {
        write_file(dir / "out" / name, "mine");
        kept[name] = "mine";
    }
    ASSERT_EQ(run(dir.path(), {"old.csv", "--out", "out"}).status, 0);
    EXPECT_EQ(entries(dir / "out"), kept);
}

TEST_F(MatrixFiles, ASecondRunOnTheSameOutputFailsAtOnce) {
    // The lock is the directory's flock, as the table program's.
    const int fd = ::open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const ChildResult r = run(dir.path(), {"new.csv", "--out", "out"});
    ::close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvant: another run is using " + (dir / "out").string() + "\n");
    EXPECT_EQ(entries(dir / "out"), before);
    // And two real runs: the one that waits in its fits holds the lock.
    ChildSpec spec = matrix(dir.path(), {"new.csv", "--out", "out"});
    spec.env = {{"QUORVANT_TEST_MATRIX_PAUSE", "fits"}};
    Child first(spec);
    ASSERT_TRUE(first.wait_for_stderr("paused in the fits")) << first.err();
    const ChildResult second = run(dir.path(), {"old.csv", "--out", "out"});
    EXPECT_EQ(second.status, 1) << second.err;
    first.send(SIGTERM);
    EXPECT_EQ(first.wait(), 128 + SIGTERM);
}

TEST_F(MatrixFiles, AMergeIntoADirectoryInUseFailsAtOnce) {
    ASSERT_EQ(run(dir.path(), {"new.csv", "--shard", "1/2", "--out", "parts"}).status, 0);
    ASSERT_EQ(run(dir.path(), {"new.csv", "--shard", "2/2", "--out", "parts"}).status, 0);
    const int fd = ::open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ChildSpec spec;
    spec.program = QUORVANT_EXE;
    spec.cwd = dir.path();
    spec.args = {"merge", "parts", "--out", "out"};
    const ChildResult r = run_child(spec);
    ::close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvant: another run is using " + (dir / "out").string() + "\n");
    EXPECT_EQ(entries(dir / "out"), before);
    // Once the other run is gone the merge writes the whole run's files.
    EXPECT_EQ(run_child(spec).status, 0);
    ASSERT_EQ(run(dir.path(), {"new.csv", "--out", "whole"}).status, 0);
    EXPECT_EQ(read_file(dir / "out" / "rho.csv"), read_file(dir / "whole" / "rho.csv"));
}

TEST_F(MatrixFiles, StaleFilesOfEarlierRunsGoAndPermissionsStay) {
    ASSERT_EQ(run(dir.path(), {"old.csv", "--out", "out", "--smooth"}).status, 0);
    ASSERT_TRUE(fs::exists(dir / "out" / "rho_smoothed.csv"));
    ASSERT_EQ(run(dir.path(), {"old.csv", "--out", "out", "--shard", "1/2"}).status, 0);
    ASSERT_EQ(run(dir.path(), {"old.csv", "--out", "out", "--shard", "1/3"}).status, 0);
    // A shard of another split goes; the set stays beside the shards.
    EXPECT_FALSE(fs::exists(dir / "out" / "shard-1-of-2.json"));
    EXPECT_TRUE(fs::exists(dir / "out" / "shard-1-of-3.json"));
    EXPECT_TRUE(fs::exists(dir / "out" / "rho_smoothed.csv"));
    fs::permissions(dir / "out" / "rho.csv", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir / "out" / "matrix.json", fs::perms::owner_all | fs::perms::group_read);
    ASSERT_EQ(run(dir.path(), {"new.csv", "--out", "out"}).status, 0);
    EXPECT_EQ(names(entries(dir / "out")), kSet);
    EXPECT_EQ(fs::status(dir / "out" / "rho.csv").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(dir / "out" / "matrix.json").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read);
}

TEST(MatrixInputs, NoOutputReplacesAnInput) {
    TempDir dir;
    const std::string data = data_csv();
    write_file(dir / "victim.csv", data);
    write_file(dir / "rho.csv", data);
    fs::create_directory(dir / "out");
    fs::create_hard_link(dir / "victim.csv", dir / "out" / "pairs.csv");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"victim.csv", "--html", "victim.csv"}, "--html victim.csv is the data file victim.csv"},
        {{"victim.csv", "--html", "./victim.csv", "--out", "other"}, "is the data file"},
        {{"rho.csv", "--out", "."}, "holds the data file rho.csv as rho.csv"},
        {{"victim.csv", "--out", "out"}, "as pairs.csv"},
        // The page in the place of one of the run's files in --out.
        {{"victim.csv", "--out", "new", "--html", "new/rho.csv"},
         "--html new/rho.csv is the run's rho.csv in --out new; the page would take its place"},
        {{"victim.csv", "--out", "new", "--html", "./new/../new/matrix.json", "--acov"}, "is the run's matrix.json"},
        {{"victim.csv", "--out", "new", "--html", "new/acov.csv", "--acov"}, "is the run's acov.csv"},
    };
    for (const Case& c : cases) {
        const ChildResult r = run(dir.path(), c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_file(dir / "victim.csv"), data);
    EXPECT_EQ(read_file(dir / "rho.csv"), data);
    EXPECT_FALSE(fs::exists(dir / "new"));
    // Standard input redirected from an output is an input too.
    ChildSpec spec = matrix(dir.path(), {"-", "--out", "out"});
    spec.in = Stream::to_file(dir / "out" / "pairs.csv");
    EXPECT_EQ(run_child(spec).status, 1);
    EXPECT_EQ(read_file(dir / "victim.csv"), data);
}

TEST(MatrixInputs, TheDataIsReadWholeOrNotAtAll) {
#ifdef QUORVANT_SANITIZED
    GTEST_SKIP() << "runs the program under a memory limit, which the sanitizers' runtime does not start under";
#endif
    TempDir dir;
    struct Case {
        std::string shell;  // run before the program
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    fs::create_directory(dir / "folder");
    const Case cases[] = {
        {"", {"folder"}, 4, "quorvant: folder: is a directory; expected a CSV file\n"},
        {"ulimit -v 300000", {"/dev/zero"}, 1, "quorvant: /dev/zero: out of memory after "},
    };
    for (const Case& c : cases) {
        ChildSpec spec = matrix(dir.path(), c.args);
        spec.shell_prefix = c.shell;
        const ChildResult r = run_child(spec);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.err.substr(0, c.says.size()), c.says);
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Standard input under a memory limit: 24 MB whose second half would
    // change the estimate. Either the whole is read, or the run fails with
    // one line; a part is never taken for the whole.
    std::string big = "a,b\n";
    for (int i = 0; i < 1'500'000; ++i) big += "1,2\n2,1\n";
    for (int i = 0; i < 1'500'000; ++i) big += "1,1\n2,2\n";
    write_file(dir / "big.csv", big);
    big.clear();
    const ChildResult whole = run(dir.path(), {"big.csv"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (const char* limit : {"ulimit -v 30000", "ulimit -v 40000", "ulimit -v 50000", "ulimit -v 70000"}) {
        ChildSpec spec = matrix(dir.path(), {"-"});
        spec.in = Stream::to_file(dir / "big.csv");
        spec.shell_prefix = limit;
        const ChildResult r = run_child(spec);
        if (r.status == 0) {
            EXPECT_EQ(r.out, whole.out) << limit;
        } else {
            EXPECT_EQ(r.status, 1) << limit;
            EXPECT_TRUE(one_line(r.err)) << r.err;
            EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(MatrixOutput, AFailedStandardOutputIsAnErrorAndNamesAreNeverCut) {
    TempDir dir;
    write_file(dir / "data.csv", data_csv());
    ChildSpec spec = matrix(dir.path(), {"data.csv"});
    spec.out = Stream::to_file("/dev/full");
    const ChildResult full = run_child(spec);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "quorvant: cannot write the matrix to standard output: No space left on device\n");

    std::string data = data_csv();
    data.replace(0, 1, std::string("a\0z", 3));
    write_file(dir / "nul.csv", data);
    const ChildResult r = run(dir.path(), {"nul.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\0'), std::string::npos);
    EXPECT_EQ(r.out.substr(0, 17), ",a\\x00z,b,c,d\na\\x") << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5);
}

TEST(MatrixOptions, UnclearCombinationsAndValuesAreRefused) {
    TempDir dir;
    write_file(dir / "data.csv", data_csv());
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"data.csv", "--min-cases", "-1"}, "--min-cases"},
        {{"data.csv", "--min-cases", "99999999999999999999"}, "--min-cases"},
        {{"data.csv", "--shard", "1/2", "--out", "s", "--html", "m.html"}, "--html needs the whole matrix"},
    };
    for (const Case& c : cases) {
        const ChildResult r = run(dir.path(), c.args);
        EXPECT_EQ(r.status, 1) << c.args[2];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Usage: quorvant matrix"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(dir / "s"));
    EXPECT_FALSE(fs::exists(dir / "m.html"));
}

// Fewer threads than asked for: as a user other than root (whose process
// limit is not enforced), with room for no thread, or for a few.
TEST(MatrixThreads, FewerThreadsMeanFewerWorkers) {
#ifdef QUORVANT_SANITIZED
    GTEST_SKIP() << "runs the program under a process limit, which the sanitizers' runtime does not start under";
#endif
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "needs root, prlimit and setpriv to run under another user's process limit";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    write_file(dir / "data.csv", data_csv());
    const ChildResult whole = run(dir.path(), {"data.csv", "-j", "1"});
    ASSERT_EQ(whole.status, 0);
    for (const char* limit : {"1", "4"}) {
        ChildSpec spec = matrix(dir.path(), {"data.csv", "-j", "32"});
        spec.program = "/usr/bin/prlimit";
        spec.args.insert(spec.args.begin(), {std::string("--nproc=") + limit, "/usr/bin/setpriv", "--reuid=65534",
                                             "--regid=65534", "--clear-groups", QUORVANT_EXE});
        const ChildResult r = run_child(spec);
        EXPECT_EQ(r.status, 0) << limit << ": " << r.err;
        EXPECT_EQ(r.out, whole.out) << limit;
    }
}

// The table program.

fs::path example(const std::string& name) { return quorvant::testing::source_dir() / "examples" / name; }

TEST(TableProgram, APageNamedAsTheInputIsRefused) {
    TempDir dir;
    fs::copy_file(example("ten-point") / "INPUT.qv", dir / "INPUT.qv");
    const std::string input = read_file(dir / "INPUT.qv");
    fs::create_hard_link(dir / "INPUT.qv", dir / "link.qv");
    for (const std::string page : {"INPUT.qv", "./link.qv"}) {
        ChildSpec spec;
        spec.program = QUORVANT_EXE;
        spec.cwd = dir.path();
        spec.args = {"--html", page};
        const ChildResult r = run_child(spec);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "quorvant: --html " + page + " is the run's INPUT.qv; the page would replace it\n");
        EXPECT_EQ(read_file(dir / "INPUT.qv"), input);
        EXPECT_FALSE(fs::exists(dir / "OUTPUT.qv"));
    }
}

// Nor is a page named as one of the files the run writes, whether it is
// there yet or not (the page or the file was lost, with exit 0): refused,
// the directory as it was.
TEST(TableProgram, APageNamedAsAnOutputIsRefused) {
    for (const bool again : {false, true}) {
        TempDir dir;
        fs::copy_file(example("three-point-joint") / "INPUT.qv", dir / "INPUT.qv");
        if (again) {
            ChildSpec first;
            first.program = QUORVANT_EXE;
            first.cwd = dir.path();
            first.args = {"-q", "--json"};
            ASSERT_EQ(run_child(first).status, 0);
        }
        const std::map<std::string, std::string> before = entries(dir.path());
        const std::string pages[] = {"OUTPUT.qv", "START.qv", "STEPIT.OUT", "OUTPUT.json",
                                     "../" + dir.path().filename().string() + "/OUTPUT.qv"};
        for (const std::string& page : pages) {
            ChildSpec spec;
            spec.program = QUORVANT_EXE;
            spec.cwd = dir.path();
            spec.args = {"-q", "--json", "--html", page};
            const ChildResult r = run_child(spec);
            const std::string name = fs::path(page).filename().string();
            EXPECT_EQ(r.status, 1) << page;
            EXPECT_EQ(r.err, "quorvant: --html " + page + " is the run's " + name + "; the page would take its place\n");
            EXPECT_EQ(entries(dir.path()), before) << page;
        }
    }
}

// A console that is a pipe nobody reads (a pager that stopped): the run
// blocks in its console write, and a signal still ends it at once.
TEST(TableProgram, AConsoleBlockedOnAFullPipeEndsAtASignal) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        fs::copy_file(example("ten-point") / "INPUT.qv", dir / "INPUT.qv");
        ASSERT_EQ(run_child(ChildSpec{QUORVANT_EXE, dir.path(), {}, {}, Stream::to_file("/dev/null"),
                                      Stream::to_file("/dev/null"), Stream::capture(), ""})
                      .status,
                  0);
        const std::map<std::string, std::string> before = entries(dir.path());
        int pipe_fds[2];
        ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string exe = QUORVANT_EXE, where = dir.path().string();
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(where.c_str()), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        // The console holds tens of kilobytes: the run is blocked long
        // before it could end.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the run ended without blocking";
        ::kill(pid, signal);
        int waited = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0 && waited < 500) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ++waited;
        }
        if (waited == 500) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ::close(pipe_fds[0]);
        EXPECT_LT(waited, 500) << "still blocked 5 s after signal " << signal;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status;
        EXPECT_EQ(entries(dir.path()), before);
    }
}

}  // namespace
