// The program disturbed while it runs, as a user's system disturbs it: a
// signal at a chosen evaluation, a killed run, a console pipe closed by its
// reader, symbolic links and other things standing at the output names, a
// FIFO or a device as input, closed standard descriptors, two runs in one
// directory, a batch that gets fewer threads than asked for, and summaries
// written to a full disk. Each runs the built program in a temporary
// directory, with a time limit on every wait, and checks the exit status,
// the stderr lines and every file: either the complete new ones, or the
// earlier ones untouched, and never a temporary file left behind.
//
// A run is held at a chosen evaluation by the test hook
// QUORVANT_TEST_PAUSE_AT_EVALUATION (src/app/process.h): the program says
// so on stderr and waits for a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::ChildSpec;
using testing::crlf;
using testing::read_file;
using testing::run_child;
using testing::Stream;
using testing::TempDir;
using testing::unexpected_entries;
using testing::write_file;

const char* const kOutputs[] = {"OUTPUT.qv", "STEPIT.OUT", "START.qv", "OUTPUT.json"};
const std::vector<std::string> kRunNames = {"INPUT.qv", "OUTPUT.qv", "STEPIT.OUT", "START.qv", "OUTPUT.json"};

fs::path example() { return testing::source_dir() / "examples" / "three-point-joint"; }

ChildSpec in_dir(const fs::path& dir, std::vector<std::string> args = {}) {
    ChildSpec spec;
    spec.program = QUORVANT_EXE;
    spec.cwd = dir;
    spec.args = std::move(args);
    return spec;
}

ChildSpec paused_at(const fs::path& dir, long evaluation, std::vector<std::string> args = {}) {
    ChildSpec spec = in_dir(dir, std::move(args));
    spec.env = {{"QUORVANT_TEST_PAUSE_AT_EVALUATION", std::to_string(evaluation)}};
    return spec;
}

std::string pause_line(long evaluation) {
    return "quorvant: test hook: paused at evaluation " + std::to_string(evaluation) + "\n";
}

std::string earlier(const std::string& name) { return "earlier " + name + "\r\n"; }

/// A directory holding the example's INPUT.qv and an earlier run's files.
void prepare(const TempDir& dir) {
    fs::copy_file(example() / "INPUT.qv", dir / "INPUT.qv");
    for (const char* name : kOutputs) write_file(dir / name, earlier(name));
}

void expect_earlier_files(const fs::path& dir) {
    for (const char* name : kOutputs) EXPECT_EQ(read_file(dir / name), earlier(name)) << name;
    EXPECT_EQ(unexpected_entries(dir, kRunNames), std::vector<std::string>{});
}

/// The files of the example's run, byte for byte, as regular files.
void expect_example_files(const fs::path& dir) {
    for (const char* name : {"OUTPUT.qv", "STEPIT.OUT", "START.qv"}) {
        EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
        EXPECT_EQ(read_file(dir / name), read_file(example() / name)) << name;
    }
    EXPECT_EQ(unexpected_entries(dir, kRunNames), std::vector<std::string>{});
}

// --- Signals ---------------------------------------------------------------

struct SignalCase {
    int signal;
    int status;
    long evaluation;  ///< where the run is held: 5 in the search, 230 in the error analysis (from 204)
};

class Interrupted : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Interrupted, EndsWithItsStatusAndLeavesTheEarlierFiles) {
    const SignalCase c = GetParam();
    TempDir dir;
    prepare(dir);
    Child child(paused_at(dir.path(), c.evaluation, {"--json"}));
    ASSERT_TRUE(child.wait_for_stderr(pause_line(c.evaluation))) << child.err();
    // Meanwhile the new report, trace and document exist under temporary names.
    EXPECT_EQ(unexpected_entries(dir.path(), kRunNames).size(), 3u);
    child.send(c.signal);
    EXPECT_EQ(child.wait(), c.status);
    EXPECT_EQ(child.err(), pause_line(c.evaluation));
    expect_earlier_files(dir.path());
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(SignalCase{SIGINT, 130, 5}, SignalCase{SIGTERM, 143, 5},
                                           SignalCase{SIGHUP, 129, 5}, SignalCase{SIGINT, 130, 230},
                                           SignalCase{SIGTERM, 143, 230}, SignalCase{SIGHUP, 129, 230}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(sigabbrev_np(info.param.signal)) + "_at_evaluation_" +
                                    std::to_string(info.param.evaluation);
                         });

// A signal ignored when the program starts (nohup) stays ignored.
TEST(Signals, AHangUpIgnoredAtTheStartStaysIgnored) {
    TempDir dir;
    prepare(dir);
    ChildSpec spec = paused_at(dir.path(), 5);
    spec.shell_prefix = "trap '' HUP";
    Child child(spec);
    ASSERT_TRUE(child.wait_for_stderr(pause_line(5))) << child.err();
    child.send(SIGHUP);
    child.send(SIGTERM);
    EXPECT_EQ(child.wait(), 143);
    expect_earlier_files(dir.path());
}

// In a batch the running tables end, the others do not start; each keeps
// its earlier files and says so on its summary line.
TEST(Signals, ABatchEndsEveryTableAndStartsNoOther) {
    TempDir a, b, c, elsewhere;
    for (const TempDir* d : {&a, &b, &c}) prepare(*d);
    Child child(paused_at(elsewhere.path(), 5, {"-j", "2", a.path(), b.path(), c.path()}));
    ASSERT_TRUE(child.wait_for_stderr(pause_line(5), 2)) << child.err();
    child.send(SIGINT);
    EXPECT_EQ(child.wait(), 130);
    EXPECT_EQ(child.err(), pause_line(5) + pause_line(5));
    std::string expected;
    for (const TempDir* d : {&a, &b, &c}) {
        expect_earlier_files(d->path());
        std::string dir = d->path().string();
        dir.resize(std::max(a.path().string().size(), std::max(b.path().string().size(), c.path().string().size())), ' ');
        expected += dir + "  rho        -  se       -  95% CI        -        -  G2          -  df   -  interrupted by a "
                          "signal (status 130)\n";
    }
    EXPECT_EQ(child.out(), expected);
}

// SIGKILL cannot be caught: the earlier files stay, the temporary files
// stay too, and the next run in the directory removes them.
TEST(Signals, AKilledRunKeepsTheEarlierFilesAndTheNextRunClearsItsTemporaryFiles) {
    TempDir dir;
    prepare(dir);
    {
        Child child(paused_at(dir.path(), 5, {"--json"}));
        ASSERT_TRUE(child.wait_for_stderr(pause_line(5))) << child.err();
        child.send(SIGKILL);
        EXPECT_EQ(child.wait(), 128 + SIGKILL);
    }
    for (const char* name : kOutputs) EXPECT_EQ(read_file(dir / name), earlier(name)) << name;
    EXPECT_EQ(unexpected_entries(dir.path(), kRunNames).size(), 3u);
    const auto r = run_child(in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    expect_example_files(dir.path());
}

// A console pipe closed by its reader (`quorvant | head -3`) costs no file.
TEST(Signals, AClosedConsolePipeCostsNoFile) {
    TempDir dir;
    prepare(dir);
    ChildSpec spec = in_dir(dir.path());
    spec.out = Stream::broken_pipe();
    const auto r = run_child(spec);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvant: cannot write the console: the write failed\n");
    expect_example_files(dir.path());
}

// --- What stands at the output names ---------------------------------------

TEST(OutputNames, SymbolicLinksAreReplacedNeverWrittenThrough) {
    TempDir dir, elsewhere;
    fs::copy_file(example() / "INPUT.qv", dir / "INPUT.qv");
    write_file(elsewhere / "report", "someone's report\r\n");
    write_file(elsewhere / "values", "someone's values\r\n");
    fs::create_symlink(elsewhere / "report", dir / "OUTPUT.qv");
    fs::create_symlink(elsewhere / "values", dir / "START.qv");
    fs::create_symlink(elsewhere / "no-trace", dir / "STEPIT.OUT");  // dangling
    fs::create_symlink(elsewhere / "no-document", dir / "OUTPUT.json");
    const auto r = run_child(in_dir(dir.path(), {"--json"}));
    EXPECT_EQ(r.status, 0) << r.err;
    expect_example_files(dir.path());
    EXPECT_FALSE(fs::is_symlink(dir / "OUTPUT.json"));
    EXPECT_EQ(read_file(elsewhere / "report"), "someone's report\r\n");
    EXPECT_EQ(read_file(elsewhere / "values"), "someone's values\r\n");
    EXPECT_EQ(unexpected_entries(elsewhere.path(), {"report", "values"}), std::vector<std::string>{});
}

TEST(OutputNames, ADirectoryAtAnOutputNameIsRefusedAndNothingIsTouched) {
    for (const char* name : {"OUTPUT.qv", "STEPIT.OUT", "OUTPUT.json"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        prepare(dir);
        fs::remove(dir / name);
        fs::create_directory(dir / name);
        const auto r = run_child(in_dir(dir.path(), {"--json"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("quorvant: cannot create ") + name + ": Is a directory\n");
        EXPECT_TRUE(fs::is_directory(dir / name));
        for (const char* other : kOutputs) {
            if (std::string(other) != name) {
                EXPECT_EQ(read_file(dir / other), earlier(other)) << other;
            }
        }
    }
}

// The HTML page goes like the run's other files: kept by an interrupted
// run, replaced (a link too) by a complete one.
TEST(OutputNames, TheHtmlPageGoesWithTheRunsOtherFiles) {
    TempDir dir, elsewhere;
    prepare(dir);
    write_file(elsewhere / "page.html", "earlier page");
    const std::string page = (elsewhere / "page.html").string();
    Child child(paused_at(dir.path(), 5, {"--json", "--html", page}));
    ASSERT_TRUE(child.wait_for_stderr(pause_line(5))) << child.err();
    EXPECT_EQ(unexpected_entries(elsewhere.path(), {"page.html"}).size(), 1u);  // the new page, under its temporary name
    child.send(SIGTERM);
    EXPECT_EQ(child.wait(), 143);
    expect_earlier_files(dir.path());
    EXPECT_EQ(read_file(elsewhere / "page.html"), "earlier page");
    EXPECT_EQ(unexpected_entries(elsewhere.path(), {"page.html"}), std::vector<std::string>{});

    fs::remove(elsewhere / "page.html");
    write_file(elsewhere / "target", "target");
    fs::create_symlink(elsewhere / "target", elsewhere / "page.html");
    const auto r = run_child(in_dir(dir.path(), {"--html", page}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(elsewhere / "page.html"));
    EXPECT_TRUE(read_file(elsewhere / "page.html").starts_with("<!DOCTYPE html>"));
    EXPECT_EQ(read_file(elsewhere / "target"), "target");
}

// The permission bits of a replaced file are kept.
TEST(OutputNames, AReplacedFileKeepsItsPermissions) {
    TempDir dir;
    prepare(dir);
    fs::permissions(dir / "OUTPUT.qv", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(run_child(in_dir(dir.path())).status, 0);
    EXPECT_EQ(fs::status(dir / "OUTPUT.qv").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// --- Inputs that are not regular files --------------------------------------

TEST(Inputs, AFifoOrADeviceIsRefusedAtOnce) {
    const std::string refused = ": cannot open the file: it is not a regular file\n";
    {
        TempDir dir;
        ASSERT_EQ(mkfifo((dir / "INPUT.qv").c_str(), 0600), 0);
        const auto r = run_child(in_dir(dir.path()));
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, "quorvant: INPUT.qv" + refused);
        EXPECT_EQ(unexpected_entries(dir.path(), {"INPUT.qv"}), std::vector<std::string>{});
    }
    {
        TempDir dir;
        fs::create_symlink("/dev/zero", dir / "INPUT.qv");
        const auto r = run_child(in_dir(dir.path()));
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, "quorvant: INPUT.qv" + refused);
    }
    {
        // START.qv asked for: an input error, whose report and trace are
        // empty as at every input error.
        TempDir dir;
        write_file(dir / "INPUT.qv", crlf({"t", "2000", "   1", "   3", "   0", "20 5 1", "4 30 6", "0 8 26"}));
        ASSERT_EQ(mkfifo((dir / "START.qv").c_str(), 0600), 0);
        const auto r = run_child(in_dir(dir.path()));
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, "quorvant: START.qv" + refused);
        EXPECT_EQ(read_file(dir / "OUTPUT.qv"), "");
        EXPECT_EQ(read_file(dir / "STEPIT.OUT"), "");
        EXPECT_EQ(fs::status(dir / "START.qv").type(), fs::file_type::fifo);
    }
}

TEST(Inputs, AFifoInABatchFailsOnlyItsTable) {
    TempDir fifo, good, elsewhere;
    ASSERT_EQ(mkfifo((fifo / "INPUT.qv").c_str(), 0600), 0);
    prepare(good);
    const auto r = run_child(in_dir(elsewhere.path(), {fifo.path(), good.path()}));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "quorvant: " + fifo.path().string() + ": INPUT.qv: cannot open the file: it is not a regular file\n");
    EXPECT_NE(r.out.find(good.path().string()), std::string::npos);
    EXPECT_NE(r.out.find("converged (status 0)"), std::string::npos) << r.out;
    expect_example_files(good.path());
}

// --- Closed standard descriptors ------------------------------------------

TEST(Descriptors, ClosedStandardDescriptorsNeverReceiveAFile) {
    struct Case {
        const char* name;
        bool in, out, err;
    };
    for (const Case c : {Case{"stdin", true, false, false}, Case{"stdout", false, true, false},
                         Case{"stderr", false, false, true}, Case{"all three", true, true, true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        prepare(dir);
        ChildSpec spec = in_dir(dir.path());
        if (c.in) spec.in = Stream::closed();
        if (c.out) spec.out = Stream::closed();
        if (c.err) spec.err = Stream::closed();
        const auto r = run_child(spec);
        EXPECT_EQ(r.status, 0);
        expect_example_files(dir.path());
        if (!c.out) {
            EXPECT_EQ(r.out, read_file(example() / "console.txt"));
        }
    }
    // An input error with stderr closed: the report and the trace are empty,
    // the error line went nowhere.
    TempDir dir;
    write_file(dir / "INPUT.qv", crlf({"t", "2000", "   0", "  12", "   0"}));
    ChildSpec spec = in_dir(dir.path());
    spec.err = Stream::closed();
    spec.out = Stream::closed();
    EXPECT_EQ(run_child(spec).status, 4);
    EXPECT_EQ(read_file(dir / "OUTPUT.qv"), "");
    EXPECT_EQ(read_file(dir / "STEPIT.OUT"), "");
}

// --- Two runs in one directory ----------------------------------------------

TEST(Lock, ASecondRunInTheDirectoryFailsAtOnce) {
    TempDir dir, other, elsewhere;
    prepare(dir);
    prepare(other);
    Child first(paused_at(dir.path(), 5));
    ASSERT_TRUE(first.wait_for_stderr(pause_line(5))) << first.err();

    const std::string busy = "another run is using " + dir.path().string() + "\n";
    const auto second = run_child(in_dir(dir.path()));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "quorvant: " + busy);
    EXPECT_EQ(second.out, "");
    const auto named = run_child(in_dir(elsewhere.path(), {dir.path()}));
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "quorvant: " + busy);

    // In a batch only that table fails.
    const auto batch = run_child(in_dir(elsewhere.path(), {dir.path(), other.path()}));
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.err, "quorvant: " + dir.path().string() + ": " + busy);
    EXPECT_NE(batch.out.find("file error (status 1)\n"), std::string::npos) << batch.out;
    EXPECT_NE(batch.out.find("converged (status 0)\n"), std::string::npos) << batch.out;
    expect_example_files(other.path());

    first.send(SIGTERM);
    EXPECT_EQ(first.wait(), 143);
    expect_earlier_files(dir.path());
    // The lock went with the first run.
    EXPECT_EQ(run_child(in_dir(dir.path())).status, 0);
    expect_example_files(dir.path());
}

// --- Batches: threads and summaries ------------------------------------------

std::string table(int index) {
    // Small tables of two to four categories, all different.
    const int ncat = 2 + index % 3;
    std::string t = "table " + std::to_string(index) + "\r\n2000\r\n   0\r\n   " + std::to_string(ncat) + "\r\n   0\r\n";
    for (int i = 0; i < ncat; ++i) {
        for (int j = 0; j < ncat; ++j) t += std::to_string(i == j ? 10 + index : 1 + (i + j + index) % 3) + " ";
        t += "\r\n";
    }
    return t;
}

/// A batch of the tables 0 .. n-1 in subdirectories of `root`, named
/// relative to it.
ChildSpec batch_of(const fs::path& root, int n, std::vector<std::string> args) {
    for (int i = 0; i < n; ++i) {
        fs::create_directory(root / std::to_string(i));
        write_file(root / std::to_string(i) / "INPUT.qv", table(i));
        args.push_back(std::to_string(i));
    }
    return in_dir(root, std::move(args));
}

// A thread that cannot be started (the hook fails the start as the system
// does when it has none left) means fewer workers: with none at all, the
// tables run one after another in the main thread. Either way every table
// ends as in a batch of one job.
TEST(Batch, FewerThreadsThanAskedForRunEveryTable) {
    constexpr int kTables = 5;
    TempDir reference;
    const auto ref = run_child(batch_of(reference.path(), kTables, {"-j", "1"}));
    ASSERT_EQ(ref.status, 0) << ref.err;
    // "stack": a stack limit of 95 GiB, which every thread would reserve:
    // where the system refuses to promise that much memory (Linux's default
    // overcommit heuristic) no thread can be started at all.
    for (const char* started : {"0", "1", "stack"}) {
        SCOPED_TRACE(std::string(started) + " threads started");
        TempDir batch;
        ChildSpec spec = batch_of(batch.path(), kTables, {"-j", "4"});
        if (std::string(started) == "stack") {
            spec.shell_prefix = "ulimit -s 100000000";
        } else {
            spec.env = {{"QUORVANT_TEST_THREADS_FAIL_AFTER", started}};
        }
        const auto r = run_child(spec);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, ref.out);
        for (int i = 0; i < kTables; ++i)
            for (const char* name : {"OUTPUT.qv", "STEPIT.OUT", "START.qv"})
                EXPECT_EQ(read_file(batch / std::to_string(i) / name), read_file(reference / std::to_string(i) / name));
    }
}

TEST(Batch, SummariesHelpAndVersionWrittenToAFullDiskGiveStatusOne) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir a, b, elsewhere;
    prepare(a);
    prepare(b);
    ChildSpec spec = in_dir(elsewhere.path(), {a.path(), b.path()});
    spec.out = Stream::to_file("/dev/full");
    const auto r = run_child(spec);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvant: cannot write the summary lines: the write failed\n");
    expect_example_files(a.path());
    expect_example_files(b.path());
    for (const auto& [option, what] : {std::pair{"--help", "the help text"}, std::pair{"--version", "the version"}}) {
        ChildSpec s = in_dir(elsewhere.path(), {option});
        s.out = Stream::to_file("/dev/full");
        const auto o = run_child(s);
        EXPECT_EQ(o.status, 1) << option;
        EXPECT_EQ(o.err, std::string("quorvant: cannot write ") + what + ": the write failed\n");
    }
}

}  // namespace
}  // namespace quorvant
