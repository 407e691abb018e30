// Whole runs on hostile input, on extreme but valid tables, and onto a full
// disk. Every case states the exit status, the exact line on stderr and the
// state of every file afterwards; no case may crash, hang, print a
// non-finite number or end a failed run with status 0.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/model_state.h"
#include "app/run.h"
#include "fuzz/fuzz_targets.h"
#include "model/statistics.h"
#include "support/run_capture.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::RunResult;

// Runs in `dir`, capturing the console and stderr; `final_state` (if given)
// receives the state wherever the report is written.
RunResult run_in(const fs::path& dir, std::unique_ptr<RunState>* final_state = nullptr) {
    RunOptions options;
    if (final_state != nullptr)
        options.after_report = [final_state](const RunState& s, int) {
            *final_state = std::make_unique<RunState>(s);
        };
    return testing::run_captured(dir, options);
}

/// What a file holds after the run.
enum class After {
    Absent,     ///< does not exist
    Empty,      ///< exists and is empty
    Untouched,  ///< holds what it held before the run
    Written,    ///< holds new, non-empty contents
};

const char* name_of(After a) {
    switch (a) {
        case After::Absent: return "absent";
        case After::Empty: return "empty";
        case After::Untouched: return "untouched";
        case After::Written: return "written";
    }
    return "?";
}

After state_of(const fs::path& path, const std::string& before) {
    if (!fs::exists(path)) return After::Absent;
    const std::string now = read_file(path);
    if (!before.empty() && now == before) return After::Untouched;
    return now.empty() ? After::Empty : After::Written;
}

const std::string kStaleStart = "stale start values\r\n";

/// INPUT.qv of three categories with the given evaluation limit and switches.
std::string three_point(const std::string& maxeval = "2000", const std::string& istart = "   0",
                        const std::string& table = "20 5 1\r\n4 30 6\r\n0 8 26\r\n") {
    return crlf({"Two observers, three-point scale", maxeval, istart, "   3", "   0"}) + table;
}

std::string header(const std::string& ncat_field, const std::string& maxeval = "1") {
    return crlf({"hostile", maxeval, "   0", ncat_field, "   0"});
}

// ---------------------------------------------------------------------------
// Hostile input: refused with status 4 (or run to a documented end), one line
// on stderr, files as stated.

struct Hostile {
    const char* name;
    std::string input;  ///< INPUT.qv
    std::optional<std::string> start;  ///< START.qv before the run
    int status;
    std::string error;  ///< stderr, without its line end ("" : nothing)
    After output, trace, start_after;
};

std::string long_line(std::size_t bytes, const std::string& unit) {
    std::string s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes) s += unit;
    return s;
}

std::string binary_garbage() {
    std::string s;
    for (int i = 0; i < 512; ++i) s += static_cast<char>((i * 7) & 0xFF);
    return s;
}

const std::string kTenMegabytes = long_line(10u << 20, "1 ");

const Hostile kHostile[] = {
    {"empty file", "", std::nullopt, 4, "quorvant: INPUT.qv: the file is empty: record 1 must hold the title",
     After::Empty, After::Empty, After::Absent},
    {"title only", crlf({"just a title"}), std::nullopt, 4,
     "quorvant: INPUT.qv, record 1: the file ends before record 2, the evaluation limit", After::Empty, After::Empty,
     After::Absent},
    {"truncated table", header("   3") + "20 5 1\r\n4 30", kStaleStart, 4,
     "quorvant: INPUT.qv, record 7: the table needs 9 counts (3 x 3), and the file ends after 5", After::Empty, After::Empty,
     After::Untouched},
    {"letters in a count", header("   2") + "1 2 x 4\r\n", std::nullopt, 4,
     "quorvant: INPUT.qv, record 6, column 5: the table: expected a number, found 'x'", After::Empty, After::Empty, After::Absent},
    {"a count like 1x", header("   2") + "1 2\r\n1x 4\r\n", std::nullopt, 4,
     "quorvant: INPUT.qv, record 7, column 1: the table: expected a number, found '1x'", After::Empty, After::Empty, After::Absent},
    {"a count of 1e400", header("   2") + "1 2 3 1e400\r\n", std::nullopt, 4,
     "quorvant: INPUT.qv, record 6, column 7: the table: expected a number within the range of a double, found '1e400'",
     After::Empty, After::Empty, After::Absent},
    {"a limit of 1e400", crlf({"t", "1e400"}), std::nullopt, 4,
     "quorvant: INPUT.qv, record 2, column 1: the evaluation limit: expected an integer from -2147483648 to 2147483647, found '1e400'",
     After::Empty, After::Empty, After::Absent},
    {"a count of 1e300", header("   2") + "1 2 3 1e300\r\n", std::nullopt, 4,
     "quorvant: INPUT.qv, record 6, column 7: a count must be 0 or from 1e-100 to 1e+100, found 1e+300",
     After::Empty, After::Empty, After::Absent},
    {"a count of 1e-300", header("   2") + "1 2 3 1e-300\r\n", std::nullopt, 4,
     "quorvant: INPUT.qv, record 6, column 7: a count must be 0 or from 1e-100 to 1e+100, found 1e-300",
     After::Empty, After::Empty, After::Absent},
    {"a negative count", header("   2") + "1 -2 3 4\r\n", std::nullopt, 4,
     "quorvant: INPUT.qv, record 6, column 3: a count must be a finite number of 0 or more, found -2", After::Empty,
     After::Empty, After::Absent},
    {"NCAT 0", header("   0"), std::nullopt, 4, "quorvant: INPUT.qv, record 4: the number of categories must be from 2 to 10, found 0",
     After::Empty, After::Empty, After::Absent},
    {"NCAT 1", header("   1"), std::nullopt, 4, "quorvant: INPUT.qv, record 4: the number of categories must be from 2 to 10, found 1",
     After::Empty, After::Empty, After::Absent},
    {"NCAT 11", header("  11"), std::nullopt, 4,
     "quorvant: INPUT.qv, record 4: the number of categories must be from 2 to 10, found 11", After::Empty, After::Empty,
     After::Absent},
    {"NCAT -3", header("  -3"), std::nullopt, 4,
     "quorvant: INPUT.qv, record 4: the number of categories must be from 2 to 10, found -3", After::Empty, After::Empty,
     After::Absent},
    {"NCAT in column 5", header("    3"), std::nullopt, 4,
     "quorvant: INPUT.qv, record 4, column 5: the number of categories must stand in columns 1-4, found columns 1-4 "
     "blank and a digit in column 5",
     After::Empty, After::Empty, After::Absent},
    {"NCAT of a sign alone", header("  + "), std::nullopt, 4,
     "quorvant: INPUT.qv, record 4: the number of categories must be from 2 to 10, found 0", After::Empty, After::Empty,
     After::Absent},
    {"a switch with a decimal point", crlf({"t", "5", " 1.0", "   3", "   0"}), std::nullopt, 4,
     "quorvant: INPUT.qv, record 3, column 3: the start-values switch: expected an integer in columns 1-4, found '.'", After::Empty, After::Empty,
     After::Absent},
    {"a repeat count of 0", header("   2") + "0*5 1 1 1\r\n", std::nullopt, 4,
     "quorvant: INPUT.qv, record 6, column 1: the table: expected a repeat count of at least 1, found '0*5'", After::Empty,
     After::Empty, After::Absent},
    {"a 31-character mantissa", header("   2") + "1 1 1 -123456789012345678901234567890\r\n", std::nullopt, 4,
     "quorvant: INPUT.qv, record 6, column 7: the table: expected a number of at most 30 sign and mantissa digits, found "
     "'-123456789012345678901234567890'",
     After::Empty, After::Empty, After::Absent},
    // (30 digits, a count the grid fits: 1.2e28 would be beyond its range.)
    {"a 30-character mantissa is a count", header("   2") + "1 1 1 123456.789012345678901234567890\r\n", std::nullopt, 2, "",
     After::Written, After::Written, After::Written},
    {"binary garbage", binary_garbage(), std::nullopt, 4,
     "quorvant: INPUT.qv, record 2, column 1: the evaluation limit: expected a number, found "
     "'\\x11\\x18\\x1F&-4;BIPW^elsz\\x81\\x88\\x8F\\x96\\x9D\\xA4\\xAB\\xB2\\xB9\\xC0\\xC7\\xCE\\xD5\\xDC\\xE3\\xEA...'",
     After::Empty, After::Empty, After::Absent},
    {"a 10 MB single-line file", kTenMegabytes, kStaleStart, 4,
     "quorvant: INPUT.qv, record 1: the file ends before record 2, the evaluation limit", After::Empty, After::Empty,
     After::Untouched},
    {"a 10 MB table record", header("   2") + kTenMegabytes, std::nullopt, 2,
     "quorvant: warning: INPUT.qv, record 6: 5242876 values after the 4 counts of the 2 x 2 table are not read (is the "
     "number of categories right?)",
     After::Written, After::Written, After::Written},
    {"a 10 MB number", header("   2") + long_line(10u << 20, "1"), std::nullopt, 4,
     "quorvant: INPUT.qv, record 6, column 1: the table: expected a number of at most 30 sign and mantissa digits, found "
     "'11111111111111111111111111111111...'",
     After::Empty, After::Empty, After::Absent},
    {"a 17 MB record", header("   2") + long_line(17u << 20, "1 "), kStaleStart, 4,
     "quorvant: INPUT.qv, record 6: the record is longer than 16777216 characters, the most a record may hold",
     After::Empty, After::Empty, After::Untouched},
    {"a rating level unused", header("   3") + "20 5 0\r\n4 30 0\r\n0 8 0\r\n", kStaleStart, 3,
     "quorvant: INPUT.qv: rater 2 never uses category 3; every category must be used by both raters", After::Empty,
     After::Empty, After::Untouched},
    {"a table of zeros", header("   2") + "0 0 0 0\r\n", kStaleStart, 3,
     "quorvant: INPUT.qv: rater 1 never uses category 1; every category must be used by both raters", After::Empty,
     After::Empty, After::Untouched},
    {"a limit of 0", header("   2", "0") + "1 2 3 4\r\n", std::nullopt, 2, "", After::Written, After::Written,
     After::Written},
    {"a title of control bytes", std::string("\0\x01\x1b[2J\x7f\xff", 7) + "\r\n1\r\n   0\r\n   2\r\n   0\r\n1 2 3 4\r\n",
     std::nullopt, 2, "", After::Written, After::Written, After::Written},
    {"START.qv missing", three_point("2000", "   1"), std::nullopt, 4,
     "quorvant: START.qv: cannot open the file: it does not exist", After::Empty, After::Empty, After::Absent},
    {"START.qv empty", three_point("2000", "   1"), "", 4,
     "quorvant: START.qv: START.qv needs 5 values: rho and 2 x 2 thresholds, one per record; the file ends after 0", After::Empty, After::Empty,
     After::Empty},
    {"START.qv short", three_point("2000", "   1"), crlf({"0.7", "-0.6", "0.4"}), 4,
     "quorvant: START.qv, record 3: START.qv needs 5 values: rho and 2 x 2 thresholds, one per record; the file ends "
     "after 3", After::Empty, After::Empty,
     After::Untouched},
    {"START.qv malformed", three_point("2000", "   1"), crlf({"0.7", "-0.6", "0.4e", "-0.7", "0.4"}), 4,
     "quorvant: START.qv, record 3, column 1: a threshold of rater 1: expected a number, found '0.4e'", After::Empty, After::Empty,
     After::Untouched},
    {"START.qv thresholds that decrease", three_point("2000", "   1"), crlf({"0.7", "0.4", "-0.6", "-0.7", "0.4"}), 4,
     "quorvant: START.qv, record 3, column 1: the thresholds of rater 1 must increase, found -0.6 after 0.4",
     After::Empty, After::Empty, After::Untouched},
    {"START.qv thresholds that are equal", three_point("2000", "   1"), crlf({"0.7", "-0.6", "0.4", "0.4", "0.4"}), 4,
     "quorvant: START.qv, record 5, column 1: the thresholds of rater 2 must increase, found 0.4 after 0.4",
     After::Empty, After::Empty, After::Untouched},
    {"START.qv threshold of 1e20", three_point("2000", "   1"), crlf({"0.7", "1e20", "2e20", "-0.7", "0.4"}), 4,
     "quorvant: START.qv, record 2, column 1: a threshold must be greater than -1000 and less than 10000 (the field "
     "F22.17 of the file), found 1e+20",
     After::Empty, After::Empty, After::Untouched},
    {"START.qv threshold of -1000", three_point("2000", "   1"), crlf({"0.7", "-0.6", "0.4", "-1000", "  0.4"}), 4,
     "quorvant: START.qv, record 4, column 1: a threshold must be greater than -1000 and less than 10000 (the field "
     "F22.17 of the file), found -1000",
     After::Empty, After::Empty, After::Untouched},
    {"START.qv of binary garbage", three_point("2000", "   1"), binary_garbage(), 4,
     "quorvant: START.qv, record 1, column 1: rho: expected a number, found "
     "'\\x00\\x07\\x0E\\x15\\x1C#*18?FMT[bipw~\\x85\\x8C\\x93\\x9A\\xA1\\xA8\\xAF\\xB6\\xBD\\xC4\\xCB\\xD2\\xD9...'",
     After::Empty, After::Empty, After::Untouched},
};

TEST(HostileInput, StatusMessageAndFiles) {
    for (const Hostile& c : kHostile) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "INPUT.qv", c.input);
        write_file(dir / "OUTPUT.qv", "stale report\r\n");
        write_file(dir / "STEPIT.OUT", "stale trace\r\n");
        if (c.start) write_file(dir / "START.qv", *c.start);
        const RunResult r = run_in(dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.errors, c.error.empty() ? "" : c.error + "\n");
        EXPECT_EQ(name_of(state_of(dir / "OUTPUT.qv", "stale report\r\n")), name_of(c.output));
        EXPECT_EQ(name_of(state_of(dir / "STEPIT.OUT", "stale trace\r\n")), name_of(c.trace));
        EXPECT_EQ(name_of(state_of(dir / "START.qv", c.start.value_or(""))), name_of(c.start_after));
        // The console shows BEGIN and, on a refusal, nothing more.
        EXPECT_EQ(r.console.substr(0, 6), "\nBEGIN");
        if (c.status == 4) {
            EXPECT_EQ(r.console, "\nBEGIN");
        }
        for (const char* name : {"OUTPUT.qv", "STEPIT.OUT"}) {
            if (fs::exists(dir / name)) {
                EXPECT_EQ(fuzz::check_file_text(read_file(dir / name), name, 4), "");
            }
        }
    }
}

// ---------------------------------------------------------------------------
// START.qv values the search must not start from as written: a rho outside
// its bounds is moved onto the nearer bound and the run goes on as if that
// had been written; from a start of the wrong sign the search crosses zero
// to the estimate. Every row: status,
// stderr, the files, and the key figures of the report.

struct StartCase {
    const char* name;
    std::string input;
    std::string start;
    int status;
    std::string errors;
    double rho;  ///< the signed estimate
    double g2;
};

std::string three_point_twostep() {
    return crlf({"Two observers, three-point scale", "2000", "   1", "   3", "   1"}) + "20 5 1\r\n4 30 6\r\n0 8 26\r\n";
}

const StartCase kStartCases[] = {
    {"rho of 1e308", three_point("2000", "   1"), crlf({"1e308", "-0.6", "0.4", "-0.7", "0.4"}), 0, "", 0.8748, 4.3144},
    {"rho of 1", three_point("2000", "   1"), crlf({"1", "-0.6", "0.4", "-0.7", "0.4"}), 0, "", 0.8748, 4.3144},
    {"rho of 1e-300", three_point("2000", "   1"), crlf({"1e-300", "-0.6", "0.4", "-0.7", "0.4"}), 0, "", 0.8748,
     4.3144},
    {"rho of 0", three_point("2000", "   1"), crlf({"0", "-0.6", "0.4", "-0.7", "0.4"}), 0, "", 0.8748, 4.3144},
    {"rho of the wrong sign", three_point("2000", "   1"), crlf({"-0.87", "-0.6", "0.4", "-0.7", "0.4"}), 0, "",
     0.8748, 4.3144},
    {"rho of -1e308", three_point("2000", "   1"), crlf({"-1e308", "-0.6", "0.4", "-0.7", "0.4"}), 0, "", 0.8748,
     4.3144},
    {"rho of the wrong sign, two-step", three_point_twostep(), crlf({"-0.87"}), 0, "", 0.8719, 4.3512},
    {"thresholds of 1e-6", three_point("2000", "   1"), crlf({"0.5", "-1e-6", "1e-6", "-1e-6", "1e-6"}), 0, "", 0.8748,
     4.3144},
};

// ---------------------------------------------------------------------------
// What INPUT.qv holds but the run does not read: values after the table (a
// table of another size, a printout with its labels, rating pairs, notes),
// and a switch written after blank columns 1-4. The run goes on as the file
// format says, with one warning line.

std::string warned_input(const char* title, const std::string& records_3_to_5, const std::string& table) {
    return "" + std::string(title) + "\r\n2000\r\n" + records_3_to_5 + table;
}

std::string values_after(int record, int count, int ncat) {
    const std::string n = std::to_string(ncat);
    return "quorvant: warning: INPUT.qv, record " + std::to_string(record) + ": " + std::to_string(count) +
           " values after the " + std::to_string(ncat * ncat) + " counts of the " + n + " x " + n +
           " table are not read (is the number of categories right?)\n";
}

const std::string kSwitches = "   0\r\n   3\r\n   0\r\n";
const std::string kExampleTable = "20 5 1\r\n4 30 6\r\n0 8 26\r\n";

const StartCase kWarned[] = {
    {"a 5 x 5 table declared as 4 categories",
     warned_input("five as four", "   0\r\n   4\r\n   0\r\n",
                  "20 5 1 0 0\r\n4 30 6 1 0\r\n0 8 26 5 1\r\n0 1 4 22 6\r\n0 0 1 5 19\r\n"),
     "", 0, values_after(9, 9, 4), -0.0644, 133.69},
    {"a 3 x 4 table declared as 3 categories",
     warned_input("three by four", kSwitches, "20 5 1 1\r\n4 30 6 2\r\n0 8 26 9\r\n"), "", 0,
     values_after(8, 3, 3), 0.4208, 56.24},
    {"a printout with its labels",
     warned_input("printout", kSwitches, "     1  2  3\r\n  1 20  5  1\r\n  2  4 30  6\r\n  3  0  8 26\r\n"), "",
     0, values_after(8, 6, 3), 0.0760, 7.84},
    {"rating pairs", warned_input("pairs", kSwitches, "1 1\r\n1 2\r\n2 2\r\n2 3\r\n3 3\r\n3 3\r\n1 1\r\n2 1\r\n3 2\r\n"),
     "", 0, values_after(10, 9, 3), 0.0889, 0.06},
    {"notes after the table",
     warned_input("notes", kSwitches, kExampleTable + "\r\nsecond session, rater B absent on day 2\r\n"), "", 0,
     values_after(10, 8, 3), 0.8748, 4.3144},
    {"a repeat count that runs past the table", warned_input("repeat", kSwitches, "20 5 1\r\n4 30 6\r\n0 8 3*26\r\n"),
     "", 0, "quorvant: warning: INPUT.qv, record 8: 2 values after the 9 counts of the 3 x 3 table are not read (is the "
     "number of categories right?)\n", 0.8748, 4.3144},
    {"blank records and trailing blanks after the table",
     warned_input("blanks", kSwitches, "20 5 1  \r\n4 30 6\t\r\n0 8 26   \r\n\r\n   \r\n\r\n"), "", 0, "", 0.8748,
     4.3144},
    {"the start-values switch in column 5", warned_input("switch", "    1\r\n   3\r\n   0\r\n", kExampleTable), "", 0,
     "quorvant: warning: INPUT.qv, record 3: columns 1-4 are blank, so the start-values switch is 0 (default start "
     "values); the digit in column 5 is not read (a switch stands in columns 1-4)\n",
     0.8748, 4.3144},
    {"the estimation switch in column 6", warned_input("switch", "   0\r\n   3\r\n     1\r\n", kExampleTable), "", 0,
     "quorvant: warning: INPUT.qv, record 5: columns 1-4 are blank, so the estimation switch is 0 (joint "
     "estimation); the digit in column 6 is not read (a switch stands in columns 1-4)\n",
     0.8748, 4.3144},
    {"notes after the switches",
     warned_input("notes", "   0 default start values\r\n   3 categories\r\n   0 joint 1\r\n", kExampleTable), "", 0,
     "", 0.8748, 4.3144},
};

void expect_run_with_figures(const StartCase& c) {
    TempDir dir;
    write_file(dir / "INPUT.qv", c.input);
    if (!c.start.empty()) write_file(dir / "START.qv", c.start);
    std::unique_ptr<RunState> state;
    const RunResult r = run_in(dir.path(), &state);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.errors, c.errors);
    ASSERT_NE(state, nullptr);
    EXPECT_NEAR(report_statistics(*state).RHO, c.rho, 5e-5);
    EXPECT_NEAR(state->G2, c.g2, 5e-3);
    EXPECT_NE(read_file(dir / "OUTPUT.qv"), "");
    EXPECT_NE(read_file(dir / "STEPIT.OUT"), "");
    EXPECT_NE(read_file(dir / "START.qv"), c.start);
    EXPECT_EQ(fuzz::check_file_text(read_file(dir / "START.qv"), "START.qv"), "");
}

TEST(UnreadInput, WarnedOnceAndTheRunGoesOn) {
    for (const StartCase& c : kWarned) {
        SCOPED_TRACE(c.name);
        expect_run_with_figures(c);
    }
}

TEST(StartValues, MovedOrNamed) {
    for (const StartCase& c : kStartCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "INPUT.qv", c.input);
        write_file(dir / "START.qv", c.start);
        std::unique_ptr<RunState> state;
        const RunResult r = run_in(dir.path(), &state);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.errors, c.errors);
        ASSERT_NE(state, nullptr);
        EXPECT_NEAR(report_statistics(*state).RHO, c.rho, 5e-5);
        EXPECT_NEAR(state->G2, c.g2, 5e-4);
        EXPECT_NE(read_file(dir / "OUTPUT.qv"), "");
        EXPECT_NE(read_file(dir / "STEPIT.OUT"), "");
        EXPECT_NE(read_file(dir / "START.qv"), c.start);
        EXPECT_EQ(fuzz::check_file_text(read_file(dir / "START.qv"), "START.qv"), "");
    }
}

// A missing INPUT.qv, or one that is a directory, is refused before any file
// is created.
TEST(HostileInput, InputFileThatCannotBeRead) {
    TempDir dir;
    fs::create_directory(dir / "INPUT.qv");
    const RunResult r = run_in(dir.path());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.errors, "quorvant: INPUT.qv: cannot open the file: it is a directory\n");
    EXPECT_FALSE(fs::exists(dir / "OUTPUT.qv"));
    EXPECT_FALSE(fs::exists(dir / "STEPIT.OUT"));
}

// ---------------------------------------------------------------------------
// Extreme but valid tables: each ends with its documented status, every
// number written is finite, and so is every value behind the report (the
// record writer would hide a non-finite one behind asterisks).

struct Extreme {
    const char* name;
    int ncat;
    const char* twostep;  ///< the estimation switch
    std::string counts;   ///< the table, free-form
    int status;
    std::string errors;  ///< stderr
};

const std::string kAtBound = "quorvant: warning: the correlation lies at its bound; its standard error is not reliable\n";
const std::string kNotPositive =
    "quorvant: warning: the standard errors could not be computed (the matrix of second derivatives is not positive "
    "definite)\n";
const std::string kSingular =
    "quorvant: warning: the standard errors could not be computed (the matrix of second derivatives is singular)\n";
// The likelihood does not exclude a correlation of 1 (or -1).
std::string boundary(const char* rho) {
    return std::string("quorvant: warning: the likelihood rises toward rho = ") + rho +
           ": the estimate lies at the boundary and its standard error is not reliable\n";
}

std::string diagonal(int ncat, const std::string& on, const std::string& off) {
    std::string s;
    for (int i = 1; i <= ncat; ++i) {
        for (int j = 1; j <= ncat; ++j) s += (i == j ? on : off) + " ";
        s += "\r\n";
    }
    return s;
}

const Extreme kExtreme[] = {
    {"perfect agreement", 3, "   0", "10 0 0\r\n0 20 0\r\n0 0 30\r\n", 0, kAtBound + kNotPositive},
    {"perfect agreement, two-step", 3, "   1", "10 0 0\r\n0 20 0\r\n0 0 30\r\n", 0, kAtBound},
    {"perfect agreement, 10 categories", 10, "   0", diagonal(10, "5", "0"), 0, kAtBound + kNotPositive},
    {"perfect disagreement", 3, "   0", "0 0 10\r\n0 20 0\r\n30 0 0\r\n", 0, kAtBound + kNotPositive},
    {"perfect disagreement, 2 categories", 2, "   0", "0 7\r\n9 0\r\n", 0, kAtBound + kSingular},
    {"counts of 1e9", 3, "   0", "20e9 5e9 1e9\r\n4e9 30e9 6e9\r\n0 8e9 26e9\r\n", 0, ""},
    // 1e-4 cases in all: the data exclude no correlation.
    {"counts of 1e-6", 3, "   0", "20e-6 5e-6 1e-6\r\n4e-6 30e-6 6e-6\r\n0 8e-6 26e-6\r\n", 0, boundary("1")},
    {"all cases in one row but single ones", 3, "   0", "1000 1 1\r\n1 0 0\r\n1 0 0\r\n", 0, boundary("-1")},
    {"all cases in one cell but single ones", 4, "   0", "1e6 1 1 1\r\n1 0 0 0\r\n1 0 0 0\r\n1 0 0 0\r\n", 0,
     boundary("-1")},
    {"10 categories, mostly empty", 10, "   0",
     "3 0 0 0 0 0 0 0 0 1\r\n0 2 0 0 0 0 0 0 0 0\r\n0 0 1 0 0 0 0 0 0 0\r\n0 0 0 1 0 0 0 0 0 0\r\n"
     "0 0 0 0 1 0 0 0 0 0\r\n0 0 0 0 0 1 0 0 0 0\r\n0 0 0 0 0 0 1 0 0 0\r\n0 0 0 0 0 0 0 1 0 0\r\n"
     "0 0 0 0 0 0 0 0 1 0\r\n1 0 0 0 0 0 0 0 0 2\r\n",
     0, ""},
    {"one case in each diagonal cell, 10 categories, two-step", 10, "   1", diagonal(10, "1", "0"), 0, kAtBound},
    {"non-integer counts", 3, "   0", "20.5 5.25 1.125\r\n4.75 30.1 6.9\r\n0.01 8.3 26.7\r\n", 0, ""},
    // Tables whose search, left free, crossed a rater's thresholds: cell
    // probabilities went negative and were floored, and the expected counts
    // added up to twice the cases.
    {"crossed thresholds, 3 categories", 3, "   0", "54 10 0\r\n0 0 12\r\n0 1e6 56\r\n", 0, kNotPositive},
    // The Pearson correlation is positive (0.0499), the polychoric one
    // negative (-0.0143, G2 393.73): the search from the positive sign
    // crosses zero to it.
    {"Pearson and polychoric correlation of opposite signs", 4, "   0",
     "0 13 58 79\r\n91 0 0 62\r\n11 0 97 21\r\n2 0 44 52\r\n", 0, ""},
};

// Tables beyond what the model fits right: a category too rare against the
// total (its thresholds and cells lie where the model's arithmetic has lost
// them), or for the grid a total whose G2 rounds by more than an interval's
// cut-off. Each is an input error, one line, as any other (these
// ran before, to quietly wrong figures: the grid gave rho 0.345 with a
// standard error of 4e-5 for 1e17 1 / 1 1, whose rho is 0.988).
struct BeyondRange {
    const char* name;
    int ncat;
    const char* twostep;
    std::string counts;
    Model model;
    std::string error;
};

const BeyondRange kBeyondRange[] = {
    {"1 case in 5e16", 2, "   0", "1e17 1\r\n1 1\r\n", Model::grid,
     "quorvant: INPUT.qv: the counts range over more than 5e+06: category 2 of rater 1 holds 2 of 1e+17 cases, 1 in "
     "5e+16; the grid model is right up to 1 in 5e+06 (the exact model up to 1 in 1e+18)\n"},
    {"1 case in 5e29, exact", 2, "   0", "1e30 1\r\n1 1\r\n", Model::exact,
     "quorvant: INPUT.qv: the counts range over more than 1e+18: category 2 of rater 1 holds 2 of 1e+30 cases, 1 in "
     "5e+29; the exact model is right up to 1 in 1e+18\n"},
    {"counts at the ends of their range", 2, "   0", "1e100 1e-100\r\n1e-100 1e100\r\n", Model::grid,
     "quorvant: INPUT.qv: the counts total 2e+100, more than the 1e+13 the grid model is right up to (its G2 would "
     "carry rounding of about 1e-16 of the total); use the exact model, which takes any total\n"},
    {"a category below 1e-16 of the cases", 3, "   0", "9e8 1e8 1e-9\r\n9e8 1e8 1e-9\r\n1e-9 1e-9 1e-9\r\n",
     Model::grid,
     "quorvant: INPUT.qv: the counts range over more than 5e+06: category 3 of rater 1 holds 3e-09 of 2e+09 cases, 1 "
     "in 6.66667e+17; the grid model is right up to 1 in 5e+06 (the exact model up to 1 in 1e+18)\n"},
    {"a category below 1e-16 of the cases, two-step", 3, "   1",
     "9e8 1e8 1e-9\r\n9e8 1e8 1e-9\r\n1e-9 1e-9 1e-9\r\n", Model::grid,
     "quorvant: INPUT.qv: the counts range over more than 5e+06: category 3 of rater 1 holds 3e-09 of 2e+09 cases, 1 "
     "in 6.66667e+17; the grid model is right up to 1 in 5e+06 (the exact model up to 1 in 1e+18)\n"},
};

TEST(ExtremeTable, BeyondTheModelsRangeIsAnInputError) {
    for (const BeyondRange& c : kBeyondRange) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "INPUT.qv", crlf({c.name, "100000", "   0", "   " + std::to_string(c.ncat), c.twostep}) + c.counts);
        RunOptions options;
        options.model = c.model;
        const RunResult r = testing::run_captured(dir.path(), options);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.errors, c.error);
        // As after any input error: the report and the trace empty, no START.qv.
        EXPECT_EQ(read_file(dir / "OUTPUT.qv"), "");
        EXPECT_EQ(read_file(dir / "STEPIT.OUT"), "");
        EXPECT_FALSE(fs::exists(dir / "START.qv"));
    }
}

std::string check_finite_state(const RunState& s) {
    if (std::string e = fuzz::check_evaluation_state(s); !e.empty()) return e;
    for (int i = 1; i <= s.NPARAM; ++i)
        if (!std::isfinite(s.X(i))) return "X(" + std::to_string(i) + ") not finite";
    if (!in_order(s)) return "the thresholds are out of order";
    const ReportStatistics r = report_statistics(s);
    if (std::fabs(r.SUMEXP - s.NTOT) > 1e-6 * s.NTOT) return "the expected counts do not add up to the cases";
    for (double v : {s.G2IND, s.RPEAR, r.PRG2, r.X2, r.PRX2, r.ALNL, r.SUMEXP, r.RHO, r.PRIND})
        if (!std::isfinite(v)) return "a statistic of the report is not finite";
    // Standard errors are finite exactly when the analysis formed its
    // inverse; otherwise NaN, which the report shows as asterisks.
    const bool inverse = s.search.ERRSTATUS == ErrorStatus::Completed || s.search.ERRSTATUS == ErrorStatus::NegativeDefinite;
    if (std::isfinite(r.SERHO) != inverse) return "the standard error of rho does not match the analysis";
    for (int i = 1; i <= NRATERS; ++i)
        for (int k = 1; k <= s.NCAT; ++k) {
            if (!std::isfinite(r.EMARG(i, k))) return "an expected marginal is not finite";
            if (k > 1 && r.HAS_SETHR && std::isfinite(r.SETHR(i, k)) != inverse)
                return "a threshold's error does not match the analysis";
        }
    return "";
}

TEST(ExtremeTable, EndsWithFiniteNumbersEverywhere) {
    for (const Extreme& c : kExtreme) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "INPUT.qv", crlf({c.name, "100000", "   0", (c.ncat < 10 ? "   " : "  ") + std::to_string(c.ncat), c.twostep}) +
                                         c.counts);
        std::unique_ptr<RunState> state;
        const RunResult r = run_in(dir.path(), &state);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.errors, c.errors);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(check_finite_state(*state), "");
        EXPECT_EQ(fuzz::check_file_text(read_file(dir / "OUTPUT.qv"), "OUTPUT.qv", 4), "");
        EXPECT_EQ(fuzz::check_file_text(read_file(dir / "STEPIT.OUT"), "STEPIT.OUT"), "");
        EXPECT_EQ(fuzz::check_file_text(read_file(dir / "START.qv"), "START.qv"), "");
        EXPECT_EQ(fuzz::check_console_text(r.console), "");
        // START.qv holds 2 NCAT - 1 values of F22.17.
        EXPECT_EQ(read_file(dir / "START.qv").size(), static_cast<std::size_t>(2 * c.ncat - 1) * 24);
    }
}

// ---------------------------------------------------------------------------
// A write that fails (a full disk, a file-size limit): status 1 and a clear
// message, never 0, however the run ends; and no file replaced, so that the
// directory keeps the complete files of the run before.

/// A limit on the size of the files this process writes, for one scope;
/// writes past it fail with EFBIG (SIGXFSZ ignored) as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

struct FullDisk {
    rlim_t limit;        ///< bytes a file may hold
    const char* maxeval; ///< "2000": normal end; "3": the evaluation limit
    bool json;
    std::string error;
};

// OUTPUT.json (about 3 kB, written with the report) and START.qv (120
// bytes) are written, and fail, before the report (2395 bytes) and the trace
// (824) are flushed; the first failure is the one reported.
const FullDisk kFullDisk[] = {
    {1000, "2000", false, "quorvant: cannot write OUTPUT.qv: the write failed"},
    {100, "2000", false, "quorvant: cannot write START.qv: the write failed"},
    {1000, "3", false, "quorvant: cannot write OUTPUT.qv: the write failed"},
    {100, "3", false, "quorvant: cannot write START.qv: the write failed"},
    {1000, "2000", true, "quorvant: cannot write OUTPUT.json: the write failed"},
    {1000, "3", true, "quorvant: cannot write OUTPUT.json: the write failed"},
};

TEST(FullDisk, EndsWithStatusOneAndReplacesNoFile) {
    for (const FullDisk& c : kFullDisk) {
        SCOPED_TRACE(std::to_string(c.limit) + " bytes, limit " + c.maxeval + (c.json ? ", --json" : ""));
        TempDir dir;
        write_file(dir / "INPUT.qv", three_point(c.maxeval));
        for (const char* name : {"OUTPUT.qv", "STEPIT.OUT", "START.qv", "OUTPUT.json"})
            write_file(dir / name, std::string("earlier ") + name + "\r\n");
        RunOptions options;
        options.json = c.json;
        RunResult r;
        {
            const FileSizeLimit limit(c.limit);
            r = testing::run_captured(dir.path(), options);
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, c.error + "\n");
        for (const char* name : {"OUTPUT.qv", "STEPIT.OUT", "START.qv", "OUTPUT.json"})
            EXPECT_EQ(read_file(dir / name), std::string("earlier ") + name + "\r\n") << name;
        // No temporary file is left.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        EXPECT_EQ(names.size(), 5u);
    }
}

TEST(FullDisk, ConsoleThatCannotBeWritten) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char* maxeval : {"2000", "3"}) {
        SCOPED_TRACE(maxeval);
        TempDir dir;
        write_file(dir / "INPUT.qv", three_point(maxeval));
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        std::FILE* err = std::tmpfile();
        RunOptions options;
        options.console = full;
        options.errors = err;
        const int status = run(dir.path(), options);
        std::fclose(full);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(testing::drain(err), "quorvant: cannot write the console: the write failed\n");
    }
}

}  // namespace
}  // namespace quorvant
