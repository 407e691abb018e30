// The command line: the built program with no argument and with one
// directory against the bundled examples, option errors, a batch of tables
// run in parallel against single runs, and OUTPUT.json against its schema
// and the model state.
#include "app/cli.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "model/model_state.h"
#include "app/run.h"
#include "formats/json_report.h"
#include "model/statistics.h"
#include "quorvant/quorvant.h"
#include "support/json_schema.h"
#include "support/test_support.h"

namespace quorvant {
namespace {

/// The file program's model, which these tests compare with (the library's
/// default is the exact model).
FitOptions grid_options() {
    FitOptions o;
    // Only the model is changed here; every other option keeps the library's default, so callers
    // that must match a particular run still set the evaluation limit, the method and the two-step
    // standard error themselves.
    o.model = Model::grid;
    return o;
}


namespace fs = std::filesystem;
using nlohmann::json;
using testing::crlf;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// files_of() reads these files in this order, so two runs are compared file by file by comparing
// the vectors. OUTPUT.json is included so that a run that writes it and one that does not are told
// apart.
const char* const kRunFiles[] = {"OUTPUT.qv", "STEPIT.OUT", "START.qv", "OUTPUT.json"};

// status stays -1 when the shell's child did not exit normally, for example when it was killed by
// a signal, so such a run never matches a real exit status.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

using testing::drain;

/// cli_main in this process, with its streams captured.
Outcome cli(std::vector<std::string> args) {
    // argv[0] is added before any pointer is taken. Inserting later could reallocate the vector
    // and leave the c_str() pointers dangling.
    args.insert(args.begin(), "quorvant");
    // The pointers point into `args`, which lives until this function returns and so outlives the
    // cli_main call.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    // Anonymous temporary files stand in for stdout and stderr, so an in-process run's output can
    // be read back whole with drain().
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Outcome o;
    // cli_main gets the two streams as arguments, so nothing it writes reaches this process's own
    // stdout or stderr.
    o.status = cli_main(static_cast<int>(argv.size()), argv.data(), out, err);
    o.out = drain(out);
    o.err = drain(err);
    return o;
}

/// The built program run by the shell in `cwd`.
Outcome program(const fs::path& cwd, const std::string& args, const fs::path& capture) {
    // The `cd` makes `cwd` the working directory, so a run with no argument works on it.
    // QUORVANT_EXE is joined to the neighbouring literals at compile time. Both streams are
    // redirected into files under `capture`, which callers keep apart from the run's directory so
    // the capture files are not among the files compared.
    const std::string command = "cd '" + cwd.string() + "' && '" QUORVANT_EXE "' " + args + " >'" +
                                (capture / "out").string() + "' 2>'" + (capture / "err").string() + "'";
    // On POSIX, std::system returns the shell's wait status, not the exit code itself. WIFEXITED
    // and WEXITSTATUS take the exit code out of it.
    const int raw = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // The capture files are read only after std::system has returned, when the shell has finished
    // writing them.
    o.out = read_file(capture / "out");
    o.err = read_file(capture / "err");
    return o;
}

/// The files a run leaves, by name ("" for a file that is not there).
std::vector<std::string> files_of(const fs::path& dir) {
    // A missing file gives an empty string, so a missing file and an empty file produce the same
    // entry.
    std::vector<std::string> files;
    for (const char* name : kRunFiles) files.push_back(fs::exists(dir / name) ? read_file(dir / name) : "");
    return files;
}

// Each bundled example directory holds an INPUT.qv and the console, report, trace and start-value
// bytes that a run of it must reproduce.
fs::path example(const std::string& name) { return testing::source_dir() / "examples" / name; }

// --- One table: the program as a run started in the directory -------------

class ExampleProgram : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleProgram, NoArgumentAndOneDirectoryGiveTheExampleBytes) {
    // Two copies of the same input: `here` is run as the working directory with no argument, and
    // `there` is named on the command line from `elsewhere`, which also receives both runs'
    // captured streams.
    const fs::path ex = example(GetParam());
    TempDir here, there, elsewhere;
    fs::copy_file(ex / "INPUT.qv", here / "INPUT.qv");
    fs::copy_file(ex / "INPUT.qv", there / "INPUT.qv");
    const Outcome plain = program(here.path(), "", elsewhere.path());
    // program() passes `args` to the shell unchanged, so the directory is quoted here.
    const Outcome named = program(elsewhere.path(), "'" + there.path().string() + "'", elsewhere.path());
    // Each outcome is paired with the directory its run wrote into, so one loop body checks both
    // ways of starting against the same example files.
    for (const auto& [o, dir] : {std::pair{&plain, &here}, std::pair{&named, &there}}) {
        EXPECT_EQ(o->status, 0);
        EXPECT_EQ(o->out, read_file(ex / "console.txt"));
        EXPECT_EQ(o->err, "");
        for (const char* name : {"OUTPUT.qv", "STEPIT.OUT", "START.qv"})
            EXPECT_EQ(read_file(*dir / name), read_file(ex / name)) << name;
        // Without --json no OUTPUT.json may appear, not even an empty one.
        EXPECT_FALSE(fs::exists(*dir / "OUTPUT.json"));
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleProgram, ::testing::Values("three-point-joint", "three-point-twostep"));

// Records in order: the title, the evaluation limit, the start-values switch, the number of
// categories, the method (0 joint, 1 two-step), then one record of counts per row. The later
// inputs are built by replacing one of these records.
const std::string kThreePoint =
    crlf({"Two observers, three-point scale", "2000", "   0", "   3", "   0", "20 5 1", "4 30 6", "0 8 26"});

std::string with(std::string input, const std::string& from, const std::string& to) {
    // Only the first occurrence of `from` is replaced. If `from` is absent, find() gives npos and
    // replace() throws std::out_of_range, so a pattern that no longer matches fails loudly instead
    // of leaving the input unchanged.
    input.replace(input.find(from), from.size(), to);
    return input;
}

struct EndCase {
    const char* name;
    std::string input;
    int status;
};

// Every case is run both ways, with START.qv present in both directories, so the case that reads
// start values has some and the others show whether they leave START.qv alone. Each named run is
// compared with its plain twin, not with stored files, because no stored files exist for these
// inputs.
TEST(Program, EveryEndOfOneDirectoryRunMatchesTheRunStartedThere) {
    const EndCase cases[] = {
        {"evaluation limit", with(kThreePoint, "2000", "7"), 2},
        {"unused level", crlf({"t", "2000", "   0", "   3", "   0", "20 5 0", "4 30 0", "0 8 0"}), 3},
        {"bad input", with(kThreePoint, "   3\r\n", "  12\r\n"), 4},
        {"start values read", with(kThreePoint, "   0\r\n   3", "   1\r\n   3"), 0},
    };
    for (const EndCase& c : cases) {
        TempDir here, there, elsewhere;
        for (const TempDir* d : {&here, &there}) {
            write_file(*d / "INPUT.qv", c.input);
            // One correlation followed by two thresholds for each rater: 1 + 2*(3-1) = 5 values
            // for the three-category table.
            write_file(*d / "START.qv", crlf({".5", "-.6", ".4", "-.7", ".4"}));
        }
        const Outcome plain = program(here.path(), "", elsewhere.path());
        const Outcome named = program(elsewhere.path(), "'" + there.path().string() + "'", elsewhere.path());
        EXPECT_EQ(plain.status, c.status) << c.name;
        EXPECT_EQ(named.status, plain.status) << c.name;
        EXPECT_EQ(named.out, plain.out) << c.name;
        EXPECT_EQ(named.err, plain.err) << c.name;
        // The directory named on the command line must end with exactly the files, byte for byte,
        // that the run started inside its twin left there.
        EXPECT_EQ(files_of(there.path()), files_of(here.path())) << c.name;
    }
}

// The expected console is the example's console with every evaluation line removed. An evaluation
// line is a right-aligned count followed by a signed number with eight decimals; all other lines
// must survive -q unchanged.
TEST(Program, QuietLeavesOutOnlyTheEvaluationLines) {
    const fs::path ex = example("three-point-joint");
    TempDir dir;
    fs::copy_file(ex / "INPUT.qv", dir / "INPUT.qv");
    const Outcome o = cli({"-q", dir.path().string()});
    EXPECT_EQ(o.status, 0);
    std::string expected;
    std::istringstream lines(read_file(ex / "console.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_match(line, std::regex(R"( *\d+ +-?\d+\.\d{8})"))) expected += line + "\n";
    }
    // The console sink writes the newline at the start of each record, not at its end, so the
    // output has no final newline. The one appended after the last kept line is removed here.
    expected.pop_back();  // the console ends its last line only when another starts
    EXPECT_EQ(o.out, expected);
    // -q changes only the console; the report, the trace and the start values stay byte for byte
    // those of the example.
    for (const char* name : {"OUTPUT.qv", "STEPIT.OUT", "START.qv"})
        EXPECT_EQ(read_file(dir / name), read_file(ex / name)) << name;
}

// --- Options -------------------------------------------------------------

TEST(Options, HelpAndVersion) {
    const Outcome help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Each option word must appear somewhere in the usage text; its layout is not checked.
    for (const char* word : {"Usage:", "DIR", "--jobs", "--quiet", "--json", "--version"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    const Outcome version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version line is the program name, the QUORVANT_VERSION string and one newline.
    EXPECT_EQ(version.out, "quorvant " QUORVANT_VERSION "\n");
}

// --json, --html and --ci add their files and leave every byte of the
// example's console, report, trace and start values as they were.
TEST_P(ExampleProgram, PageJsonAndLevelLeaveTheClassicFilesAlone) {
    // page.html is given as a relative name and the shell runs in `elsewhere`, so the page lands
    // in `elsewhere` and must replace the text left there.
    const fs::path ex = example(GetParam());
    TempDir dir, elsewhere;
    fs::copy_file(ex / "INPUT.qv", dir / "INPUT.qv");
    write_file(elsewhere / "page.html", "left by an earlier run");
    const Outcome o = program(elsewhere.path(), "--json --ci 0.9 --html page.html '" + dir.path().string() + "'",
                              elsewhere.path());
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, read_file(ex / "console.txt"));
    EXPECT_EQ(o.err, "");
    for (const char* name : {"OUTPUT.qv", "STEPIT.OUT", "START.qv"})
        EXPECT_EQ(read_file(dir / name), read_file(ex / name)) << name;
    const json doc = json::parse(read_file(dir / "OUTPUT.json"));
    // The JSON interval's level is the --ci value, 0.9, not the default of 95%.
    EXPECT_EQ(doc["estimates"]["rho"]["interval"]["level"], 0.9);
    const std::string page = read_file(elsewhere / "page.html");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page.substr(0, 80);
    EXPECT_NE(page.find("<th>90% interval</th>"), std::string::npos);
    EXPECT_NE(page.find("90%, profile likelihood"), std::string::npos);
    EXPECT_NE(page.find("<svg id=\"profile\""), std::string::npos);
    EXPECT_NE(page.find("<svg id=\"residuals\""), std::string::npos);
    // The page must not contain a script element: its two plots are SVG elements written into the
    // page itself.
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

// A page that cannot be written is a file error, as for OUTPUT.json; at the
// evaluation limit the page is written without an interval or a curve.
TEST(Program, PageAtTheLimitAndAPageThatCannotBeWritten) {
    TempDir dir;
    // An evaluation limit of 7 stops the search, as in the first EndCase.
    write_file(dir / "INPUT.qv", with(kThreePoint, "2000", "7"));
    const Outcome limit = cli({"-q", "--html", (dir / "page.html").string(), dir.path().string()});
    EXPECT_EQ(limit.status, 2);
    const std::string page = read_file(dir / "page.html");
    EXPECT_NE(page.find("did not converge"), std::string::npos);
    // A search stopped at its limit gives no interval, so the profile curve is left out, while the
    // residuals plot is still drawn.
    EXPECT_EQ(page.find("<svg id=\"profile\""), std::string::npos);
    EXPECT_NE(page.find("<svg id=\"residuals\""), std::string::npos);

    // The unmodified input is restored so that the only failure in the second run is the page's
    // missing parent directory.
    write_file(dir / "INPUT.qv", kThreePoint);
    const Outcome lost = cli({"-q", "--html", (dir / "no-such-dir" / "page.html").string(), dir.path().string()});
    EXPECT_EQ(lost.status, 1);
    // The message names the page by its file name only, and the status is 1 (EXIT_FAILURE_IO), as
    // for any file that cannot be created.
    EXPECT_NE(lost.err.find("cannot create page.html"), std::string::npos) << lost.err;
}

// Both A and B hold valid inputs, so a run that started before the options were refused would
// leave an OUTPUT.qv in one of them.
TEST(Options, ErrorsGiveOneLineAndTheUsageAndRunNothing) {
    TempDir a, b, scratch;
    for (const TempDir* d : {&a, &b}) write_file(*d / "INPUT.qv", kThreePoint);
    write_file(scratch / "plain-file", "");
    const std::string A = a.path().string(), B = b.path().string();
    // Cases: an unknown option, a directory that does not exist, a plain file given as a
    // directory, the same directory given twice (also as B followed by "/."), which is refused
    // under the spelling given later, a bad --jobs count or a missing count, --ci levels outside
    // the range between 0 and 1 or not a number, --html with two tables, and --model with a value
    // other than grid or exact.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--frobnicate", A, B}, "--frobnicate"},
        {{A, (scratch / "missing").string()}, "no such directory: " + (scratch / "missing").string()},
        {{A, (scratch / "plain-file").string()}, "not a directory: " + (scratch / "plain-file").string()},
        {{A, B, A}, "directory given more than once: " + A},
        {{A, B, (b.path() / ".").string()}, "directory given more than once: " + (b.path() / ".").string()},
        {{"-j", "0", A, B}, "--jobs"},
        {{"--jobs", "two", A, B}, "--jobs"},
        {{"-j"}, "--jobs"},
        {{"--ci", "1", A}, "--ci"},
        {{"--ci", "0", A}, "--ci"},
        {{"--ci", "ninety", A}, "--ci"},
        {{"--html", (scratch / "page.html").string(), A, B}, "--html takes one table"},
        {{"--model", "latent", A}, "--model must be grid or exact, found 'latent'"},
        {{"--model", A, B}, "--model must be grid or exact"},
    };
    for (const auto& c : cases) {
        const Outcome o = cli(c.args);
        // With no newline in the error stream, find() gives npos and substr keeps the whole
        // stream.
        const std::string first_line = o.err.substr(0, o.err.find('\n'));
        EXPECT_EQ(o.status, 1) << first_line;
        EXPECT_TRUE(first_line.starts_with("quorvant: ")) << first_line;
        EXPECT_NE(first_line.find(c.message), std::string::npos) << first_line;
        // The search for "Usage:" starts after the first line, so the usage text must follow the
        // one-line message rather than be found inside it.
        EXPECT_NE(o.err.find("Usage:", first_line.size()), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
        // No table ran for any refused option, including those where the first directory was
        // valid.
        EXPECT_FALSE(fs::exists(a / "OUTPUT.qv") || fs::exists(b / "OUTPUT.qv")) << first_line;
    }
}

// --- A batch of tables ---------------------------------------------------

/// A table of `ncat` categories, its counts drawn from a fixed generator so
/// that it is the same on every run: heaviest on the diagonal (or on the
/// anti-diagonal for a negative association), every category used.
std::string table(int index, int ncat, int twostep, int maxeval, bool negative) {
    // Seeding from the index gives every table its own fixed sequence of counts. Unsigned
    // arithmetic wraps modulo 2^32 by rule, so the sequence is the same on every platform.
    std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(index + 1);
    auto draw = [&] {
        seed = seed * 1664525u + 1013904223u;
        // Bits 16 and up of the state, taken modulo 7, give a value from 0 to 6.
        return static_cast<int>((seed >> 16) % 7);
    };
    // The header follows kThreePoint: the title, the evaluation limit, the switch set to 0 so no
    // start values are read, the categories padded to four columns ("   9" but "  10"), and the
    // method.
    std::string t = "Generated table " + std::to_string(index) + "\r\n" + std::to_string(maxeval) + "\r\n   0\r\n" +
                    (ncat < 10 ? "   " : "  ") + std::to_string(ncat) + "\r\n   " + std::to_string(twostep) + "\r\n";
    for (int i = 1; i <= ncat; ++i) {
        for (int j = 1; j <= ncat; ++j) {
            // With `negative`, the column is mirrored before the distance is taken. For ncat 3,
            // row 1, column 3 becomes column 1, so distance 0 and the heavy cell moves to the top
            // right.
            const int distance = std::abs((negative ? ncat + 1 - j : j) - i);
            // Cells on the diagonal get 8 to 14, neighbours get 2 to 8, and cells farther away get
            // draw()/3, which is 0, 1 or 2. Every row and column has a diagonal cell of at least
            // 8, so every category is used.
            const int count = distance == 0 ? 8 + draw() : distance == 1 ? 2 + draw() : draw() / 3;
            t += std::to_string(count) + (j < ncat ? " " : "\r\n");
        }
    }
    return t;
}

// What a single run produced. `interval` is set only when the run calls on_interval, and the
// report fields only when it reports.
struct Reference {
    int status = -1;
    std::string errors;
    std::vector<std::string> files;
    bool reported = false;
    double rho = 0, se = 0, g2 = 0;
    bool has_se = false;
    int df = 0;
    std::optional<profile::RhoInterval> interval;
};

/// One run in `dir`, as a single table, with what its report showed.
Reference single_run(const fs::path& dir, bool json) {
    Reference ref;
    std::FILE* err = std::tmpfile();
    RunOptions options;
    // No console stream is given, and errors go to a temporary file, so their lines can be
    // compared with the batch's error stream.
    options.console = nullptr;
    options.errors = err;
    options.json = json;
    options.after_report = [&](const RunState& s, int flag) {
        const ReportStatistics r = report_statistics(s);
        ref.reported = true;
        ref.rho = r.RHO;
        ref.se = r.SERHO;
        // Parameter 1 is rho. Thresholds follow from parameter 2 on, as
        // expect_document_equals_state counts them.
        ref.has_se = has_standard_error(s, flag, 1);
        ref.g2 = s.G2;
        ref.df = r.NDF;
    };
    options.on_interval = [&](const profile::RhoInterval& ci) { ref.interval = ci; };
    ref.status = run(dir, options);
    ref.errors = drain(err);
    // The files are read after run() returns, when all of the run's files are complete.
    ref.files = files_of(dir);
    return ref;
}

TEST(Batch, FiftyTwoTablesInTwoJobsMatchTheirSingleRuns) {
    // Tables 0, 17 and 33 are replaced below by the three-point example, a table with an unused
    // level and a table with a bad evaluation limit.
    constexpr int kTables = 52;
    constexpr int kUnused = 17, kBad = 33, kExample = 0;
    TempDir single, batch;
    std::vector<std::string> args = {"-j", "2", "--json"};
    std::vector<Reference> refs;
    for (int i = 0; i < kTables; ++i) {
        const int ncat = 2 + i % 9;
        // The categories cycle through 2 to 10. Every third table, starting at index 1, is
        // two-step. When i % 7 == 3 the limit is 40, which may stop the search. When i % 4 == 2
        // the association is negative.
        std::string input = table(i, ncat, i % 3 == 1 ? 1 : 0, i % 7 == 3 ? 40 : 5000, i % 4 == 2);
        if (i == kExample) input = kThreePoint;
        if (i == kUnused) input = crlf({"unused", "2000", "   0", "   3", "   0", "20 5 0", "4 30 0", "0 8 0"});
        // "5000" becomes "50o0", which is not a number. Table 33 has i % 7 == 5, so its limit
        // record holds 5000 and with() finds it.
        if (i == kBad) input = with(input, "5000", "50o0");
        const std::string name = "pair" + std::to_string(100 + i);
        // The same input goes into both trees. The single tree is run table by table through
        // run(), and the batch tree only through the one cli call below.
        for (const TempDir* d : {&single, &batch}) {
            fs::create_directory(*d / name);
            write_file(*d / name / "INPUT.qv", input);
        }
        refs.push_back(single_run(single / name, true));
        // The directories follow the three option words, which is why the loops below read `args[i
        // + 3]`.
        args.push_back((batch / name).string());
    }
    ASSERT_EQ(refs[kUnused].status, 3);
    ASSERT_EQ(refs[kBad].status, 4);
    ASSERT_EQ(refs[kExample].status, 0);
    const int limits = static_cast<int>(std::count_if(refs.begin(), refs.end(), [](auto& r) { return r.status == 2; }));
    // Of the tables with a limit of 40, at least three must stop at it, so the batch's handling of
    // status 2 is exercised.
    EXPECT_GE(limits, 3);

    const Outcome o = cli(args);

    int highest = 0;
    std::string expected_errors;
    for (int i = 0; i < kTables; ++i) {
        const std::string dir = args[static_cast<std::size_t>(i) + 3];
        // Running two jobs at once must leave each table's files exactly as its own run did.
        EXPECT_EQ(files_of(dir), refs[i].files) << dir;
        highest = std::max(highest, refs[i].status);
        std::istringstream lines(refs[i].errors);
        // Each line of a single run's error stream starts with "quorvant: ". The batch must give
        // the same line with the directory placed after that prefix, e.g. "quorvant: <dir>:
        // INPUT.qv, record 2, ...", and with the tables in the given order whatever order the jobs
        // finish in.
        for (std::string line; std::getline(lines, line);)
            expected_errors += "quorvant: " + dir + ": " + line.substr(std::string("quorvant: ").size()) + "\n";
    }
    // The batch returns the highest status of its tables, here 4 from table 33.
    EXPECT_EQ(o.status, highest);
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.err, expected_errors);
    // The bad value is in record 2, the evaluation-limit record.
    EXPECT_NE(o.err.find("quorvant: " + args[kBad + 3] + ": INPUT.qv, record 2"), std::string::npos) << o.err;

    // One summary line per table, in the order given.
    std::vector<std::string> lines;
    std::istringstream out(o.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kTables)) << o.out;
    // Indexed by exit status: 0 converged, 1 file error, 2 limit_in_search, 3 unused_category, 4
    // invalid_input.
    const char* ends[] = {"converged", "file error", "limit_in_search", "unused_category", "invalid_input"};
    for (int i = 0; i < kTables; ++i) {
        const std::string& line = lines[static_cast<std::size_t>(i)];
        const std::string& dir = args[static_cast<std::size_t>(i) + 3];
        ASSERT_TRUE(line.starts_with(dir + "  ")) << line;
        EXPECT_NE(line.find(std::string("  ") + ends[refs[i].status]), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(" (status " + std::to_string(refs[i].status) + ")")) << line;
        // The fields after the directory are split at any run of blanks, giving twelve tokens. For
        // the example they are rho 0.8748 se 0.0387 95% CI 0.7776 0.9338 G2 4.31 df 3.
        std::istringstream fields(line.substr(dir.size()));
        std::string rho_label, rho, se_label, se, level, ci_label, lower, upper, g2_label, g2, df_label, df;
        fields >> rho_label >> rho >> se_label >> se >> level >> ci_label >> lower >> upper >> g2_label >> g2 >>
            df_label >> df;
        EXPECT_EQ(rho_label + se_label + level + ci_label + g2_label + df_label, "rhose95%CIG2df") << line;
        // The interval of a converged run, the one its single run computes.
        if (refs[i].interval) {
            // The bounds are printed with four decimals, so they agree with the single run's
            // doubles to within half a unit of the last digit.
            EXPECT_NEAR(std::stod(lower), refs[i].interval->lower, 0.5e-4) << line;
            EXPECT_NEAR(std::stod(upper), refs[i].interval->upper, 0.5e-4) << line;
        } else {
            // A table with no interval shows "-" for each bound.
            EXPECT_EQ(lower + upper, "--") << line;
        }
        if (!refs[i].reported) {
            // A table that wrote no report shows "-" for rho, se, G2 and df.
            EXPECT_EQ(rho + se + g2 + df, "----") << line;
            continue;
        }
        EXPECT_NEAR(std::stod(rho), refs[i].rho, 0.5e-4) << line;
        if (refs[i].has_se) {
            EXPECT_NEAR(std::stod(se), refs[i].se, 0.5e-4) << line;
        } else {
            EXPECT_EQ(se, "-") << line;
        }
        // G2 is printed with two decimals, hence the wider tolerance.
        EXPECT_NEAR(std::stod(g2), refs[i].g2, 0.5e-2) << line;
        EXPECT_EQ(std::stoi(df), refs[i].df) << line;
    }
    // The full figures of the three-point example, which every other summary line must match in
    // layout.
    EXPECT_EQ(lines[kExample].substr(args[3].size()),
              "  rho   0.8748  se  0.0387  95% CI   0.7776   0.9338  G2       4.31  df   3  converged (status 0)");
}

TEST(Batch, ProgressIndicatorIsDrawnAndClearedOnTheErrorStream) {
    TempDir a, b;
    for (const TempDir* d : {&a, &b}) write_file(*d / "INPUT.qv", kThreePoint);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    BatchOptions options;
    options.jobs = 2;
    // With progress on, run_batch draws its indicator on the error stream passed to it.
    options.progress = true;
    EXPECT_EQ(run_batch({a.path(), b.path()}, options, out, err), 0);
    const std::string progress = drain(err);
    EXPECT_NE(progress.find("of 2 tables done"), std::string::npos) << progress;
    // The indicator rewrites one line with carriage returns and never writes a newline. It ends
    // with a carriage return followed by the ANSI erase-to-end-of-line sequence, which leaves that
    // line empty when the batch is done.
    EXPECT_TRUE(progress.ends_with("\r\033[K")) << progress;
    EXPECT_EQ(std::count(progress.begin(), progress.end(), '\n'), 0);
    std::fclose(out);
}

// --- OUTPUT.json -----------------------------------------------------------

std::vector<std::string> schema_faults(const json& doc) {
    // The schema is the one published under docs, so a document and its description cannot drift
    // apart unnoticed.
    const json schema = json::parse(read_file(testing::source_dir() / "docs" / "output.schema.json"));
    return testing::schema_faults(schema, doc);
}

// One fault per line, and the empty string when there is none, so a failing EXPECT_EQ against ""
// prints every fault.
std::string joined(const std::vector<std::string>& faults) {
    std::string s;
    for (const std::string& f : faults) s += f + "\n";
    return s;
}

/// A real of the document against the state's value, bit for bit; null
/// stands for a value that is not finite.
void expect_bits(const json& j, double v, const std::string& what) {
    // A value that is not finite must be written as JSON null.
    if (!std::isfinite(v)) {
        EXPECT_TRUE(j.is_null()) << what << " = " << j.dump();
        return;
    }
    ASSERT_TRUE(j.is_number()) << what << " = " << j.dump();
    // The two doubles are compared as bit patterns, so any rounding while writing or parsing the
    // number, or a -0.0 written for 0.0, is caught.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(j.get<double>()), std::bit_cast<std::uint64_t>(v))
        << what << ": " << j.dump() << " against " << v;
}

struct JsonRun {
    int status = -1;
    bool reported = false;
    RunState state;
    int flag = -1;
    json doc;
};

/// A run with --json, keeping a copy of the state the report was written from.
std::unique_ptr<JsonRun> json_run(const fs::path& dir) {
    auto r = std::make_unique<JsonRun>();
    RunOptions options;
    options.console = nullptr;
    options.errors = nullptr;
    options.json = true;
    // The callback captures `r` by reference. It is only called while run() executes, and `r` is
    // alive then.
    options.after_report = [&](const RunState& s, int flag) {
        r->state = s;
        r->flag = flag;
        r->reported = true;
    };
    r->status = run(dir, options);
    if (fs::exists(dir / "OUTPUT.json")) r->doc = json::parse(read_file(dir / "OUTPUT.json"));
    return r;
}

/// Every number of the document against the state and the report's statistics.
void expect_document_equals_state(const json& d, const RunState& s, int flag) {
    const ReportStatistics r = report_statistics(s);
    EXPECT_EQ(d["settings"]["categories"], s.NCAT);
    EXPECT_EQ(d["settings"]["max_evaluations"], s.MAXEVAL);
    EXPECT_EQ(d["settings"]["method"], s.TWOSTEP == 1 ? "two_step" : "joint");
    // Convergence counts as reached only for report flag 1.
    EXPECT_EQ(d["convergence"]["reached"], flag == 1);
    EXPECT_EQ(d["convergence"]["iterations"], r.ITERATIONS);
    EXPECT_EQ(d["convergence"]["search_evaluations"], s.search.NITER);
    EXPECT_EQ(d["convergence"]["evaluations_since_reset"], s.search.NEVAL);
    expect_bits(d["estimates"]["rho"]["estimate"], r.RHO, "rho");
    const ErrorAnalysisStatus analysis = error_analysis_status(s, flag);
    // Some analysis statuses carry an error matrix and some do not. The standard errors and the
    // matrix are checked against that.
    const bool errors = has_error_matrix(analysis);
    EXPECT_EQ(d["error_analysis"], status_name(analysis));
    EXPECT_EQ(d["status"], status_name(fit_status(s, flag)));
    EXPECT_EQ(d["at_boundary"], s.AT_BOUNDARY);
    if (has_standard_error(s, flag, 1)) {
        expect_bits(d["estimates"]["rho"]["se"], r.SERHO, "SERHO");
    } else {
        EXPECT_TRUE(d["estimates"]["rho"]["se"].is_null());
    }
    const json& thr = d["estimates"]["thresholds"];
    // Each rater has one threshold per category from 2 to NCAT. For NCAT 3 that is 2 * 2 = 4
    // entries, rater 1's first.
    ASSERT_EQ(thr.size(), static_cast<std::size_t>(2 * (s.NCAT - 1)));
    for (int i = 1, n = 0; i <= 2; ++i) {
        for (int k = 2; k <= s.NCAT; ++k, ++n) {
            EXPECT_EQ(thr[n]["rater"], i);
            EXPECT_EQ(thr[n]["category"], k);
            expect_bits(thr[n]["estimate"], s.THR(i, k), "THR");
            // Threshold n has parameter number n + 2. With NCAT 3, rater 1's thresholds are
            // parameters 2 and 3 and rater 2's are 4 and 5. A threshold has a standard error only
            // when the report computed the threshold errors at all.
            if (r.HAS_SETHR && has_standard_error(s, flag, n + 2)) {
                expect_bits(thr[n]["se"], r.SETHR(i, k), "SETHR");
            } else {
                EXPECT_TRUE(thr[n]["se"].is_null());
            }
        }
    }
    const json& fit = d["fit"];
    expect_bits(fit["g2"]["statistic"], s.G2, "G2");
    expect_bits(fit["g2"]["p_value"], r.PRG2, "PRG2");
    expect_bits(fit["pearson_x2"]["statistic"], r.X2, "X2");
    expect_bits(fit["pearson_x2"]["p_value"], r.PRX2, "PRX2");
    EXPECT_EQ(fit["g2"]["df"], r.NDF);
    EXPECT_EQ(fit["pearson_x2"]["df"], r.NDF);
    EXPECT_EQ(fit["df"], r.NDF);
    EXPECT_EQ(fit["parameters"], s.NPARAM);
    expect_bits(fit["log_likelihood"], r.ALNL, "ALNL");
    expect_bits(d["independence"]["statistic"], s.G2IND, "G2IND");
    expect_bits(d["independence"]["p_value"], r.PRIND, "PRIND");
    EXPECT_EQ(d["independence"]["df"], s.NDFIND);
    expect_bits(d["pearson_r"], s.RPEAR, "RPEAR");
    // One cell per pattern, with the two ratings from PAT and the observed and expected counts.
    ASSERT_EQ(d["cells"].size(), static_cast<std::size_t>(s.NPAT));
    for (int j = 1; j <= s.NPAT; ++j) {
        const json& c = d["cells"][static_cast<std::size_t>(j - 1)];
        EXPECT_EQ(c["rater1"], s.PAT(j, 1));
        EXPECT_EQ(c["rater2"], s.PAT(j, 2));
        expect_bits(c["observed"], s.OBS(j), "OBS");
        expect_bits(c["expected"], s.EXPF(j), "EXPF");
    }
    expect_bits(d["totals"]["observed"], s.NTOT, "NTOT");
    expect_bits(d["totals"]["expected"], r.SUMEXP, "SUMEXP");
    for (int i = 1; i <= 2; ++i) {
        for (int k = 1; k <= s.NCAT; ++k) {
            // The JSON arrays start at 0, while MARG and EMARG are indexed from 1.
            expect_bits(d["marginals"]["observed"][i - 1][k - 1], s.MARG(i, k), "MARG");
            expect_bits(d["marginals"]["expected"][i - 1][k - 1], r.EMARG(i, k), "EMARG");
        }
    }
    const json& m = d["error_matrix"]["matrix"];
    // The list of parameter names always has NVAR entries, even when the matrix itself is null.
    ASSERT_EQ(d["error_matrix"]["parameters"].size(), static_cast<std::size_t>(s.NVAR));
    if (!errors) {
        EXPECT_TRUE(m.is_null());
        return;
    }
    // A square matrix of NVAR rows, each compared bit for bit with the search's ERRMAT.
    ASSERT_EQ(m.size(), static_cast<std::size_t>(s.NVAR));
    for (int i = 1; i <= s.NVAR; ++i) {
        ASSERT_EQ(m[i - 1].size(), static_cast<std::size_t>(s.NVAR));
        for (int k = 1; k <= s.NVAR; ++k) expect_bits(m[i - 1][k - 1], s.search.ERRMAT(i, k), "ERRMAT");
    }
}

class ExampleJson : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleJson, FollowsTheSchemaAndHoldsTheStateBitForBit) {
    TempDir dir;
    fs::copy_file(example(GetParam()) / "INPUT.qv", dir / "INPUT.qv");
    const auto r = json_run(dir.path());
    ASSERT_EQ(r->status, 0);
    ASSERT_TRUE(r->reported);
    // Flag 1 is the converged report. Both examples converge within their limits.
    EXPECT_EQ(r->flag, 1);
    EXPECT_EQ(joined(schema_faults(r->doc)), "");
    EXPECT_EQ(r->doc["title"], "Two observers, three-point scale");
    expect_document_equals_state(r->doc, r->state, r->flag);
    // The report itself is unchanged by the option.
    EXPECT_EQ(read_file(dir / "OUTPUT.qv"), read_file(example(GetParam()) / "OUTPUT.qv"));
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleJson, ::testing::Values("three-point-joint", "three-point-twostep"));

TEST(Json, TheSampleOfOutputJsonMdIsTheDocumentOfTheExample) {
    const std::string page = read_file(testing::source_dir() / "docs" / "OUTPUT-JSON.md");
    // The sample is the first fenced json block of the page. 8 is the length of "```json\n", so
    // the text between the fences is parsed.
    const auto begin = page.find("```json\n");
    ASSERT_NE(begin, std::string::npos);
    const auto end = page.find("```", begin + 8);
    json sample = json::parse(page.substr(begin + 8, end - begin - 8));
    TempDir dir;
    fs::copy_file(example("three-point-joint") / "INPUT.qv", dir / "INPUT.qv");
    json doc = json_run(dir.path())->doc;
    // The "program" member is left out of the comparison on both sides, while every other member
    // must match the generated document.
    sample.erase("program");
    doc.erase("program");
    EXPECT_EQ(sample, doc);
}

TEST(Json, TwoStepThresholdsHaveNoStandardErrorAndRhoAloneIsInTheErrorMatrix) {
    TempDir dir;
    fs::copy_file(example("three-point-twostep") / "INPUT.qv", dir / "INPUT.qv");
    const auto r = json_run(dir.path());
    // In the two-step method only rho is estimated in the search, so the error matrix names rho
    // alone.
    EXPECT_EQ(r->doc["error_matrix"]["parameters"], json::array({"rho"}));
    for (const json& t : r->doc["estimates"]["thresholds"]) EXPECT_TRUE(t["se"].is_null());
}

// The error matrix of OUTPUT.json is fit()'s covariance of the signed rho,
// also for a negative correlation, whose search runs in the reflected
// orientation (rho's covariances with the thresholds change sign there).
TEST(Json, ErrorMatrixIsTheLibrarysCovarianceOfTheSignedRho) {
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "negative rho" : "positive rho");
        TempDir dir;
        // Reversing the order of each row's counts mirrors the columns, which turns the positive
        // association of kThreePoint into a negative one of the same size.
        write_file(dir / "INPUT.qv", reversed ? with(with(with(kThreePoint, "20 5 1", "1 5 20"), "4 30 6", "6 30 4"),
                                                     "0 8 26", "26 8 0")
                                              : kThreePoint);
        const auto r = json_run(dir.path());
        ASSERT_EQ(r->status, 0);
        FitOptions options = grid_options();
        // The library is given the input's evaluation limit of 2000 and the grid model, as the
        // program uses them, so the two covariances can be compared exactly.
        options.max_evaluations = 2000;
        const FitResult f = fit(reversed ? Table({{1, 5, 20}, {6, 30, 4}, {26, 8, 0}})
                                         : Table({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}}),
                                options);
        ASSERT_TRUE(f.covariance);
        EXPECT_EQ(f.rho < 0, reversed);
        EXPECT_EQ(r->doc["error_matrix"]["parameters"][0], "rho");
        const json& m = r->doc["error_matrix"]["matrix"];
        ASSERT_EQ(m.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i)
            for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(m[i][k].get<double>(), (*f.covariance)[i * 5 + k]) << i << k;
    }
}

TEST(Json, WrittenAtTheEvaluationLimitAsNotConverged) {
    TempDir dir;
    // A limit of one evaluation stops the search after its first iteration.
    write_file(dir / "INPUT.qv", with(kThreePoint, "2000", "1"));
    const auto r = json_run(dir.path());
    EXPECT_EQ(r->status, 2);
    EXPECT_EQ(r->flag, 0);
    EXPECT_EQ(r->doc["convergence"]["reached"], false);
    EXPECT_EQ(r->doc["convergence"]["iterations"], 1);
    EXPECT_EQ(joined(schema_faults(r->doc)), "");
    expect_document_equals_state(r->doc, r->state, r->flag);
    // The search's workspace is no covariance: no standard error, no matrix.
    EXPECT_EQ(r->doc["error_analysis"], "not_run");
    EXPECT_TRUE(r->doc["estimates"]["rho"]["se"].is_null());
    EXPECT_TRUE(r->doc["error_matrix"]["matrix"].is_null());
}

// How the error analysis ended, for the stored runs that end in each way.
TEST(Json, TheErrorAnalysisStatusOfEachEnd) {
    struct Case {
        std::string input;
        int status;
        const char* analysis;
        const char* end;
    };
    const Case cases[] = {
        {read_file(example("three-point-joint") / "INPUT.qv"), 0, "complete", "converged"},
        {read_file(testing::source_dir() / "tests/app/golden/limit-in-search/INPUT.qv"), 2, "not_run", "limit_in_search"},
        {read_file(testing::source_dir() / "tests/app/golden/limit-in-analysis/INPUT.qv"), 2, "not_run",
         "limit_in_error_analysis"},
        {crlf({"Perfect agreement", "2000", "   0", "   3", "   0", "30 0 0", "0 40 0", "0 0 30"}), 0, "rho_at_bound",
         "converged"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "INPUT.qv", c.input);
        // The run at the limit in the analysis starts from its stored values.
        fs::copy_file(testing::source_dir() / "tests/app/golden/limit-in-analysis/START.qv", dir / "START.qv");
        const auto r = json_run(dir.path());
        EXPECT_EQ(r->status, c.status) << c.analysis;
        EXPECT_EQ(r->doc["error_analysis"], c.analysis);
        EXPECT_EQ(r->doc["status"], c.end);
        EXPECT_EQ(joined(schema_faults(r->doc)), "") << c.analysis;
        // At the bound the analysis describes no estimate: neither the
        // standard errors nor the error matrix are given.
        const bool errors = std::string(c.analysis) == "complete";
        // Only a complete analysis gives standard errors. At the bound, neither the standard
        // errors nor the matrix are given.
        const bool se = errors;
        EXPECT_EQ(r->doc["estimates"]["rho"]["se"].is_null(), !se) << c.analysis;
        EXPECT_EQ(r->doc["error_matrix"]["matrix"].is_null(), !errors) << c.analysis;
    }
}

TEST(Json, NoDocumentWhereNoReportIsWrittenAndNoneLeftFromAnEarlierRun) {
    // An input with an unused level and one with a bad number of categories both end before the
    // report. A stale "{}" must be removed, not left looking like a result.
    for (const std::string& input : {crlf({"t", "2000", "   0", "   3", "   0", "20 5 0", "4 30 0", "0 8 0"}),
                                     with(kThreePoint, "   3\r\n", "  12\r\n")}) {
        TempDir dir;
        write_file(dir / "INPUT.qv", input);
        write_file(dir / "OUTPUT.json", "{}");
        const auto r = json_run(dir.path());
        EXPECT_FALSE(r->reported);
        EXPECT_FALSE(fs::exists(dir / "OUTPUT.json"));
    }
}

TEST(Json, ValuesThatAreNotFiniteAreWrittenAsNull) {
    TempDir dir;
    fs::copy_file(example("three-point-joint") / "INPUT.qv", dir / "INPUT.qv");
    auto r = json_run(dir.path());
    // The state of a converged run is changed in place and written again with json_report, without
    // a new run.
    RunState& s = r->state;
    // ERRMAT(1, 1) is rho's variance and ERRMAT(2, 2) the first threshold's, so their standard
    // errors must become null. ERRMAT(3, 1) is written at matrix[2][0].
    s.search.ERRMAT(1, 1) = std::numeric_limits<double>::quiet_NaN();
    s.search.ERRMAT(2, 2) = std::numeric_limits<double>::infinity();
    s.search.ERRMAT(3, 1) = -std::numeric_limits<double>::infinity();
    const json d = json::parse(json_report(s, 1));
    EXPECT_TRUE(d["estimates"]["rho"]["se"].is_null());
    EXPECT_TRUE(d["estimates"]["thresholds"][0]["se"].is_null());
    EXPECT_TRUE(d["error_matrix"]["matrix"][2][0].is_null());
    // The schema must accept nulls in these places, and expect_bits checks that every changed
    // value is null.
    EXPECT_EQ(joined(schema_faults(d)), "");
    expect_document_equals_state(d, s, 1);
}

TEST(Json, SchemaCheckCatchesAWrongDocument) {
    TempDir dir;
    fs::copy_file(example("three-point-joint") / "INPUT.qv", dir / "INPUT.qv");
    json d = json_run(dir.path())->doc;
    // Four edits: a df that is not an integer, a cell without its expected count, an extra
    // setting, and a number given as a string. The check must report exactly four faults, one for
    // each.
    d["fit"]["df"] = 3.5;
    d["cells"][0].erase("expected");
    d["settings"]["colour"] = "blue";
    d["estimates"]["rho"]["estimate"] = "0.87";
    EXPECT_EQ(schema_faults(d).size(), 4u) << joined(schema_faults(d));
}

// A title that is not UTF-8 (Latin-1, or UTF-8 cut inside a character at
// column 72): each byte that is not part of a UTF-8 character becomes
// U+FFFD, and the document stays valid UTF-8 (json::parse refuses anything
// else).
TEST(Json, TitleThatIsNotUtf8BecomesReplacementCharacters) {
    // 71 letters followed by a two-byte character that would take columns 72 and 73. Cutting the
    // title at 72 columns keeps only the lead byte, which is not a UTF-8 character by itself and
    // so becomes one U+FFFD.
    const std::string cut = std::string(71, 'a') + "\xC3\xA9";  // the e-acute straddles column 72
    const struct {
        std::string title;
        std::string shown;
    } cases[] = {
        {"Caf\xE9 ratings, na\xEFve raters", "Caf\uFFFD ratings, na\uFFFDve raters"},
        {cut, std::string(71, 'a') + "\uFFFD"},
        {"caf\xC3\xA9 in UTF-8", "caf\xC3\xA9 in UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        TempDir dir;
        write_file(dir / "INPUT.qv", with(kThreePoint, "Two observers, three-point scale", c.title));
        const auto r = json_run(dir.path());
        EXPECT_EQ(r->status, 0);
        EXPECT_EQ(r->doc["title"], c.shown);
        // OUTPUT.qv keeps the raw title bytes in its 72-column field. The example's 32-character
        // title plus 40 blanks fills the same 72 columns, so replacing one by the other gives the
        // expected report.
        EXPECT_EQ(read_file(dir / "OUTPUT.qv"), with(read_file(example("three-point-joint") / "OUTPUT.qv"),
                                                      "Two observers, three-point scale" + std::string(40, ' '),
                                                      (c.title + std::string(72, ' ')).substr(0, 72)));
    }
}

// Standard errors only where the error analysis gave them: at the evaluation
// limit the error matrix is the search's workspace, and with a singular
// matrix there is no inverse.
TEST(Json, StandardErrorsOnlyWhereTheErrorAnalysisGaveThem) {
    const struct {
        const char* name;
        std::string input;
        int status;
        const char* analysis;
    } cases[] = {
        {"converged", kThreePoint, 0, "complete"},
        {"limit in the search", with(kThreePoint, "2000", "40"), 2, "not_run"},
        // At the bound, and its matrix of second derivatives is singular.
        {"perfect agreement", crlf({"Perfect agreement", "5000", "   0", "   3", "   0", "20 0 0", "0 30 0", "0 0 26"}),
         0, "rho_at_bound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "INPUT.qv", c.input);
        const auto r = json_run(dir.path());
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->doc["error_analysis"], c.analysis);
        const bool shown = std::string(c.analysis) == "complete";
        // Only a complete analysis shows numbers. The threshold errors and matrix entries follow
        // the same rule.
        EXPECT_EQ(r->doc["estimates"]["rho"]["se"].is_number(), shown);
        for (const json& t : r->doc["estimates"]["thresholds"]) EXPECT_EQ(t["se"].is_number(), shown);
        // A null matrix gives no rows when iterated, so this loop checks nothing in the cases
        // without a matrix.
        for (const json& row : r->doc["error_matrix"]["matrix"])
            for (const json& v : row) EXPECT_EQ(v.is_number(), shown);
        EXPECT_EQ(joined(schema_faults(r->doc)), "");
        expect_document_equals_state(r->doc, r->state, r->flag);
    }
}

// Fits whose likelihood does not exclude |rho| = 1, on either side, say so
// by name; an inside fit does not. At the boundary the document gives no
// standard error and no error matrix, and stderr says which bound.
TEST(Json, TheBoundaryFlagOfFitsAtEitherBoundAndInside) {
    const struct {
        const char* name;
        std::string input;
        bool at_boundary;
        const char* warning;  ///< the bound the warning names, if any
    } cases[] = {
        {"negative", crlf({"Boundary below", "2000", "   0", "   2", "   0", " 0 30", "20 50"}), true, "rho = -1:"},
        {"positive", crlf({"Boundary above", "2000", "   0", "   2", "   0", "40 10", " 0 50"}), true, "rho = 1:"},
        {"inside", kThreePoint, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "INPUT.qv", c.input);
        const Outcome o = cli({"-q", "--json", dir.path().string()});
        EXPECT_EQ(o.status, 0) << o.err;
        const json d = json::parse(read_file(dir / "OUTPUT.json"));
        EXPECT_EQ(joined(schema_faults(d)), "");
        EXPECT_EQ(d["at_boundary"], c.at_boundary);
        EXPECT_EQ(d["error_analysis"], c.at_boundary ? "rho_at_bound" : "complete");
        EXPECT_EQ(d["estimates"]["rho"]["se"].is_null(), c.at_boundary);
        EXPECT_EQ(d["error_matrix"]["matrix"].is_null(), c.at_boundary);
        if (c.warning != nullptr) {
            EXPECT_NE(o.err.find(std::string("the likelihood rises toward ") + c.warning), std::string::npos) << o.err;
            // The sign of the estimate matches the bound named in the warning.
            EXPECT_EQ(d["estimates"]["rho"]["estimate"].get<double>() < 0, std::string(c.name) == "negative");
        } else {
            EXPECT_EQ(o.err.find("boundary"), std::string::npos) << o.err;
        }
    }
}

// The page of a fit at the boundary says so beside rho and shows no
// standard error; the page of a fit inside does not.
TEST(Html, TheTablePageNotesAFitAtTheBoundary) {
    for (const bool boundary : {true, false}) {
        SCOPED_TRACE(boundary ? "boundary" : "inside");
        TempDir dir;
        write_file(dir / "INPUT.qv",
                   boundary ? crlf({"Boundary below", "2000", "   0", "   2", "   0", " 0 30", "20 50"}) : kThreePoint);
        const Outcome o = cli({"-q", "--html", (dir / "page.html").string(), dir.path().string()});
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string page = read_file(dir / "page.html");
        // The rho row is cut from its opening tag up to its own closing tag, so text from other
        // rows cannot satisfy the checks.
        const auto row = page.find("<tr><td class=\"name\">rho</td>");
        ASSERT_NE(row, std::string::npos);
        const std::string rho_row = page.substr(row, page.find("</tr>", row) - row);
        EXPECT_EQ(rho_row.find("the likelihood does not exclude |rho| = 1; no standard error is given") !=
                      std::string::npos,
                  boundary)
            << rho_row;
        // The standard error column holds a dash at the boundary.
        EXPECT_EQ(rho_row.find("</span></td><td>&#8211;</td>") != std::string::npos, boundary) << rho_row;
    }
}

// --- The choice of model ------------------------------------------------------

/// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The line feed is dropped by getline and a trailing carriage return here, so CRLF and LF
        // files give the same lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// --model grid is the program without the option: every file and the
// console byte for byte those of the example, and no model line.
TEST_P(ExampleProgram, TheGridModelNamedIsTheProgramWithoutTheOption) {
    const fs::path ex = example(GetParam());
    TempDir dir, elsewhere;
    fs::copy_file(ex / "INPUT.qv", dir / "INPUT.qv");
    // --model grid must not add the model line that an exact run writes.
    const Outcome o = program(elsewhere.path(), "--model grid '" + dir.path().string() + "'", elsewhere.path());
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, read_file(ex / "console.txt"));
    EXPECT_EQ(o.err, "");
    for (const char* name : {"OUTPUT.qv", "STEPIT.OUT", "START.qv"})
        EXPECT_EQ(read_file(dir / name), read_file(ex / name)) << name;
}

// An exact run: OUTPUT.qv has the one model line under the method and is
// otherwise laid out as a grid run's; OUTPUT.json names the model and what
// the standard error stands for, and follows the schema; the page says both.
TEST(Program, TheExactModelNamesItselfInEveryFile) {
    for (const bool two_step : {false, true}) {
        SCOPED_TRACE(two_step ? "two-step" : "joint");
        const fs::path ex = example(two_step ? "three-point-twostep" : "three-point-joint");
        TempDir dir;
        fs::copy_file(ex / "INPUT.qv", dir / "INPUT.qv");
        const Outcome o =
            cli({"-q", "--model", "exact", "--json", "--html", (dir / "page.html").string(), dir.path().string()});
        ASSERT_EQ(o.status, 0) << o.err;
        const std::vector<std::string> exact = lines_of(read_file(dir / "OUTPUT.qv"));
        const std::vector<std::string> grid = lines_of(read_file(ex / "OUTPUT.qv"));
        // The exact report has exactly one line more than the grid report.
        ASSERT_EQ(exact.size(), grid.size() + 1);
        EXPECT_EQ(exact[9], two_step ? "   Two-step estimation" : "   Joint estimation");
        EXPECT_EQ(exact[10], "   Exact bivariate normal model");
        // The ten lines above the model line are identical in the two reports.
        for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(exact[k], grid[k]) << k;
        // The sections keep their places relative to each other.
        for (const char* head : {"2. FIT STATISTICS", "3. PARAMETER ESTIMATES", "4. OBSERVED/EXPECTED FREQUENCIES"}) {
            const auto at_exact = std::find(exact.begin(), exact.end(), head) - exact.begin();
            const auto at_grid = std::find(grid.begin(), grid.end(), head) - grid.begin();
            // Each section head moves down by the one added line and no more.
            EXPECT_EQ(at_exact, at_grid + 1) << head;
        }
        EXPECT_FALSE(read_file(dir / "STEPIT.OUT").empty());
        EXPECT_TRUE(fs::exists(dir / "START.qv"));

        const json doc = json::parse(read_file(dir / "OUTPUT.json"));
        EXPECT_EQ(joined(schema_faults(doc)), "");
        EXPECT_EQ(doc["settings"]["model"], "exact");
        EXPECT_EQ(doc["settings"]["method"], two_step ? "two_step" : "joint");
        // The standard error is conditional in the two-step method and model-based in the joint
        // method.
        EXPECT_EQ(doc["estimates"]["rho"]["se_method"], two_step ? "conditional" : "model_based");
        EXPECT_EQ(doc["status"], "converged");
        EXPECT_TRUE(doc["estimates"]["rho"]["se"].is_number());
        // The exact estimate is close to the grid example's 0.8748 but not required to equal it.
        EXPECT_NEAR(doc["estimates"]["rho"]["estimate"].get<double>(), 0.87, 0.02);

        const std::string page = read_file(dir / "page.html");
        EXPECT_NE(page.find(two_step ? "two-step estimation, exact bivariate normal model"
                                     : "joint estimation, exact bivariate normal model"),
                  std::string::npos);
        EXPECT_NE(page.find(two_step ? "(conditional)" : "(model_based)"), std::string::npos);
    }
}

// Start values far outside the data (every threshold beyond the cases)
// stopped the search where it began, with exit 0 and the false message that
// the correlation lay at its bound. The run now sees that it stopped above
// the G2 of independence, says so, and searches again from the default
// start: the estimate of a run without START.qv, for either model.
TEST(Program, StartValuesFarOutsideTheDataAreSearchedAgainFromTheDefaults) {
    for (const char* model : {"grid", "exact"}) {
        TempDir plain;
        write_file(plain / "INPUT.qv", kThreePoint);
        // A run without START.qv gives the reference start values for the same model.
        ASSERT_EQ(cli({"-q", "--model", model, plain.path().string()}).status, 0);
        for (const char* far : {"8", "20"}) {
            SCOPED_TRACE(std::string(model) + ", thresholds at +-" + far);
            TempDir dir;
            write_file(dir / "INPUT.qv", with(kThreePoint, "   0\r\n   3", "   1\r\n   3"));
            const std::string t(far);
            // rho .5, and each rater's two thresholds at -t and t, so every threshold lies far
            // beyond the cases.
            write_file(dir / "START.qv", crlf({".5", "-" + t, t, "-" + t, t}));
            const Outcome o = cli({"-q", "--model", model, dir.path().string()});
            EXPECT_EQ(o.status, 0);
            EXPECT_NE(o.err.find("quorvant: note: the search from the start values of START.qv ended at G2 "),
                      std::string::npos)
                << o.err;
            // After searching again from the defaults, the run writes the same start values, byte
            // for byte, as the run that never had START.qv.
            EXPECT_EQ(read_file(dir / "START.qv"), read_file(plain / "START.qv"));
        }
    }
}

// --ci as close to 1 as a double goes: both intervals of OUTPUT.json lie
// around the estimate (they once had zero width), for either model.
TEST(Program, ALevelNextToOneGivesIntervalsAroundTheEstimate) {
    for (const char* model : {"grid", "exact"}) {
        TempDir dir;
        write_file(dir / "INPUT.qv", kThreePoint);
        const Outcome o = cli({"-q", "--model", model, "--json", "--ci", "0.9999999999999999", dir.path().string()});
        ASSERT_EQ(o.status, 0) << o.err;
        const json rho = json::parse(read_file(dir / "OUTPUT.json"))["estimates"]["rho"];
        for (const char* kind : {"interval", "wald_interval"}) {
            // The interval must hold the estimate strictly inside, not touch it, for both the
            // profile interval and the Wald interval.
            EXPECT_LT(rho[kind]["lower"].get<double>(), rho["estimate"].get<double>()) << model << " " << kind;
            EXPECT_GT(rho[kind]["upper"].get<double>(), rho["estimate"].get<double>()) << model << " " << kind;
        }
    }
}

// Near |rho| = 1 the grid's profile does not exclude the bound where the
// exact model's does: an exact run's interval (OUTPUT.json, the page, the
// batch summary) is the exact model's, as fit() gives it.
TEST(Program, AnExactRunsIntervalIsTheExactModels) {
    TempDir dir;
    write_file(dir / "INPUT.qv", crlf({"High agreement", "2000", "   0", "   3", "   0", "40 5 0", "3 40 4", "0 2 50"}));
    const Outcome o = cli({"-q", "--model", "exact", "--json", "--html", (dir / "page.html").string(),
                           dir.path().string()});
    ASSERT_EQ(o.status, 0) << o.err;
    const json ci = json::parse(read_file(dir / "OUTPUT.json"))["estimates"]["rho"]["interval"];
    // grid_options() with the model set back to exact is the library's default options with the
    // model named explicitly.
    FitOptions options = grid_options();
    options.model = Model::exact;
    const FitResult r = fit(Table({{40, 5, 0}, {3, 40, 4}, {0, 2, 50}}), options);
    ASSERT_TRUE(r.rho_interval);
    EXPECT_FALSE(r.rho_interval->upper_at_bound);
    EXPECT_EQ(ci["upper_at_bound"], false);
    // The interval bounds are compared as exact doubles, since the run uses the library's own
    // profile.
    EXPECT_EQ(ci["lower"].get<double>(), r.rho_interval->lower);
    EXPECT_EQ(ci["upper"].get<double>(), r.rho_interval->upper);
    const std::string page = read_file(dir / "page.html");
    EXPECT_NE(page.find("<svg id=\"profile\""), std::string::npos);
    // The grid's interval of the same table reaches the bound.
    const Outcome grid = cli({"-q", "--json", dir.path().string()});
    ASSERT_EQ(grid.status, 0) << grid.err;
    EXPECT_EQ(json::parse(read_file(dir / "OUTPUT.json"))["estimates"]["rho"]["interval"]["upper_at_bound"], true);
}

// An exact run is fitted by the library's own estimation: its estimate,
// standard error, interval and fit statistics are fit()'s doubles, also where
// expected cells underflow to 0 (the report once showed asterisks for X2
// there) and for a negative correlation.
TEST(Program, AnExactRunGivesTheLibrarysDoubles) {
    auto banded = [] {
        // A 10 x 10 table with 5 on the diagonal, 1 just to the right of it and 0 everywhere else.
        std::vector<std::vector<double>> rows(10, std::vector<double>(10, 0.0));
        for (int i = 0; i < 10; ++i) {
            rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = 5;
            if (i + 1 < 10) rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(i + 1)] = 1;
        }
        return rows;
    };
    // The three-point example and its mirror, near-perfect agreement and its row-reversed form (a
    // negative correlation), and the banded table. Each is fitted with both methods.
    const std::vector<std::vector<std::vector<double>>> tables = {
        {{20, 5, 1}, {4, 30, 6}, {0, 8, 26}},
        {{1, 5, 20}, {6, 30, 4}, {26, 8, 0}},
        {{30, 1, 0}, {0, 30, 0}, {0, 0, 30}},
        {{0, 0, 30}, {0, 30, 0}, {30, 1, 0}},
        banded(),
    };
    for (const auto& rows : tables) {
        for (const Method method : {Method::joint, Method::two_step}) {
            const int n = static_cast<int>(rows.size());
            SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(n) + " starting " +
                         std::to_string(rows[0][0]) + (method == Method::joint ? ", joint" : ", two-step"));
            // The records of an input: the title, an evaluation limit of 5000, no start values,
            // the categories padded to four columns, and the method.
            std::vector<std::string> lines = {"exact", "5000", "   0", (n < 10 ? "   " : "  ") + std::to_string(n),
                                              method == Method::joint ? "   0" : "   1"};
            for (const auto& row : rows) {
                std::string line;
                // Counts are written as integers separated by blanks. The trailing blank is just
                // one more separator for the free-form reader.
                for (double v : row) line += std::to_string(static_cast<int>(v)) + " ";
                lines.push_back(line);
            }
            TempDir dir;
            std::string input;
            for (const std::string& line : lines) input += line + "\r\n";
            write_file(dir / "INPUT.qv", input);
            const Outcome o = cli({"-q", "--model", "exact", "--json", dir.path().string()});
            ASSERT_EQ(o.status, 0) << o.err;
            const json doc = json::parse(read_file(dir / "OUTPUT.json"));
            FitOptions options = grid_options();
            options.model = Model::exact;
            options.method = method;
            // The program's two-step runs report the conditional standard error, so the library is
            // asked for the same.
            options.two_step_se = SeMethod::conditional;  // the program's two-step standard error
            const FitResult r = fit(Table(rows), options);
            ASSERT_EQ(r.status, FitStatus::converged);
            const json& rho = doc["estimates"]["rho"];
            // The estimate, standard error, interval and fit statistics must be the library's
            // doubles exactly, not just close to them.
            EXPECT_EQ(rho["estimate"].get<double>(), r.rho);
            EXPECT_EQ(rho["se"].is_null(), !r.se.has_value());
            if (r.se) {
                EXPECT_EQ(rho["se"].get<double>(), *r.se);
            }
            EXPECT_EQ(doc["at_boundary"], r.at_boundary);
            ASSERT_TRUE(r.rho_interval);
            EXPECT_EQ(rho["interval"]["lower"].get<double>(), r.rho_interval->lower);
            EXPECT_EQ(rho["interval"]["upper"].get<double>(), r.rho_interval->upper);
            EXPECT_EQ(doc["fit"]["g2"]["statistic"].get<double>(), r.g2.statistic);
            EXPECT_EQ(doc["fit"]["pearson_x2"]["statistic"].get<double>(), r.pearson_x2.statistic);
            EXPECT_EQ(doc["fit"]["log_likelihood"].get<double>(), r.log_likelihood);
            EXPECT_TRUE(std::isfinite(r.pearson_x2.statistic));
            for (const std::string& line : lines_of(read_file(dir / "OUTPUT.qv"))) {
                if (line.find("Pearson chi-squared") != std::string::npos ||
                    line.find("Ln-likelihood") != std::string::npos) {
                    // An asterisk on these lines would mean a figure too wide for its field.
                    EXPECT_EQ(line.find('*'), std::string::npos) << line;
                }
            }
        }
    }
}

// A grid run's document says so too, beside its method.
TEST(Json, EveryDocumentNamesItsModelAndWhatItsStandardErrorIs) {
    for (const char* name : {"three-point-joint", "three-point-twostep"}) {
        TempDir dir;
        fs::copy_file(example(name) / "INPUT.qv", dir / "INPUT.qv");
        const auto r = json_run(dir.path());
        ASSERT_EQ(r->status, 0);
        EXPECT_EQ(r->doc["settings"]["model"], "grid") << name;
        // The grid document also names its model, and names the kind of standard error by the
        // method it was run with.
        EXPECT_EQ(r->doc["estimates"]["rho"]["se_method"], r->state.TWOSTEP == 1 ? "conditional" : "model_based")
            << name;
    }
}

// A batch passes the model on to every table; its summary lines name the
// exact model and are otherwise those of single runs.
TEST(Batch, TheExactModelReachesEveryTableAndItsSummaryLine) {
    TempDir a, b, single;
    // `single` gets the same input and is run alone, so the batch's reports can be compared with
    // it.
    for (const TempDir* d : {&a, &b, &single}) write_file(*d / "INPUT.qv", kThreePoint);
    const Outcome batch = cli({"-j", "2", "--json", "--model", "exact", a.path().string(), b.path().string()});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const std::vector<std::string> lines = lines_of(batch.out);
    ASSERT_EQ(lines.size(), 2u);
    // The summary line of an exact run ends with the model before the end state.
    for (const std::string& line : lines) EXPECT_TRUE(line.ends_with("  exact model, converged (status 0)")) << line;
    const Outcome alone = cli({"-q", "--model", "exact", single.path().string()});
    ASSERT_EQ(alone.status, 0);
    for (const TempDir* d : {&a, &b}) {
        EXPECT_EQ(read_file(*d / "OUTPUT.qv"), read_file(single / "OUTPUT.qv"));
        EXPECT_EQ(json::parse(read_file(*d / "OUTPUT.json"))["settings"]["model"], "exact");
    }
    const Outcome grid = cli({"--model", "grid", a.path().string(), b.path().string()});
    // A grid batch mentions no model in its summary lines.
    for (const std::string& line : lines_of(grid.out)) EXPECT_EQ(line.find("model"), std::string::npos) << line;
}

// The summary's numbers come from the report's writer: ties round away from
// zero (printf rounds 0.03125 to 0.0312 and 4.125 to 4.12), a number too
// wide for its field shows asterisks.
TEST(Batch, SummaryFiguresAreWrittenAsTheReportWritesThem) {
    // Each figure follows its label and one blank, in fields of 8, 7, 10 and 3 columns. Ties round
    // away from zero: 0.03125 gives 0.0313 and 4.125 gives 4.13.
    EXPECT_EQ(summary_figures(true, 0.03125, true, 0.03125, 4.125, 3), "rho   0.0313  se  0.0313  G2       4.13  df   3");
    // 1e12 does not fit the 10 columns of G2, so the field is filled with asterisks. A negative
    // rho keeps its sign within its 8 columns.
    EXPECT_EQ(summary_figures(true, -0.03125, true, 0.0387, 1e12, 80), "rho  -0.0313  se  0.0387  G2 **********  df  80");
    // With the standard-error flag false, "-" replaces the value that was passed in.
    EXPECT_EQ(summary_figures(true, 0.5, false, -0.3308, 7.5, 3), "rho   0.5000  se       -  G2       7.50  df   3");
    // With no report, every figure is "-".
    EXPECT_EQ(summary_figures(false, 0, false, 0, 0, 0), "rho        -  se       -  G2          -  df   -");
}

// A limit reached, and a converged run whose analysis found a singular
// matrix: no standard error in the summary, and the end says why.
TEST(Batch, NoStandardErrorWithoutAnAnalysisThatGaveOne) {
    TempDir a, b, c;
    write_file(a / "INPUT.qv", kThreePoint);
    write_file(b / "INPUT.qv", with(kThreePoint, "2000", "40"));
    write_file(c / "INPUT.qv",
               crlf({"Perfect agreement", "5000", "   0", "   3", "   0", "20 0 0", "0 30 0", "0 0 26"}));
    // One job runs the tables one after another, and the summary lines keep the order given.
    const Outcome o = cli({"-j", "1", a.path().string(), b.path().string(), c.path().string()});
    std::vector<std::string> lines;
    std::istringstream out(o.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << o.out;
    EXPECT_TRUE(lines[0].ends_with("  rho   0.8748  se  0.0387  95% CI   0.7776   0.9338  G2       4.31  df   3  converged "
                                   "(status 0)"))
        << lines[0];
    EXPECT_NE(lines[1].find("  se       -  "), std::string::npos) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("  limit_in_search (status 2)")) << lines[1];
    // Perfect agreement puts rho at 1. Its interval still has a lower end, but it gets no standard
    // error, and its end notes the reason and that a warning was given.
    EXPECT_TRUE(lines[2].ends_with("  rho   1.0000  se       -  95% CI   0.9964   1.0000  G2       0.96  df   3  "
                                   "converged, no standard error (rho_at_bound), warned (status 0)"))
        << lines[2];
}

// Values after the table: the run goes on, one warning line names the
// record and the count, OUTPUT.json carries it, and the summary line marks
// the table as warned.
TEST(Batch, ValuesAfterTheTableAreWarnedEverywhere) {
    TempDir a, b;
    write_file(a / "INPUT.qv", kThreePoint);
    // The extra record is record 9: the title, four settings records and three rows of counts come
    // before it.
    write_file(b / "INPUT.qv", kThreePoint + "1 2 3 4\r\n");
    const std::string warning =
        "INPUT.qv, record 9: 4 values after the 9 counts of the 3 x 3 table are not read (is the number of categories "
        "right?)";
    const Outcome o = cli({"-j", "1", "--json", a.path().string(), b.path().string()});
    EXPECT_EQ(o.status, 0);
    // Only the warned table writes to the error stream. Its line gets the directory and "warning:
    // " after the program prefix.
    EXPECT_EQ(o.err, "quorvant: " + b.path().string() + ": warning: " + warning + "\n");
    std::vector<std::string> lines;
    std::istringstream out(o.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << o.out;
    EXPECT_TRUE(lines[0].ends_with("  converged (status 0)")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("  rho   0.8748  se  0.0387  95% CI   0.7776   0.9338  G2       4.31  df   3  "
                                   "converged, warned (status 0)"))
        << lines[1];
    EXPECT_EQ(json::parse(read_file(a / "OUTPUT.json"))["warnings"], json::array());
    // The document holds the warning's text without the prefix, and a table without warnings has
    // an empty array.
    EXPECT_EQ(json::parse(read_file(b / "OUTPUT.json"))["warnings"], json::array({warning}));
}

}  // namespace
}  // namespace quorvant
