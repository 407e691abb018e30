#pragma once
// The bodies of the two harnesses that reach the whole program: a whole run
// (run(): set-up, search, error analysis, report, START.qv, OUTPUT.json) on
// arbitrary INPUT.qv and START.qv in a scratch directory, and the command
// line (cli_main()) on arbitrary arguments over a few prepared tables. Shared
// by the libFuzzer entry points and the replay test, like fuzz_targets.h.
//
// Each returns "" when every invariant held, or the first that did not:
// - the status is one the program documents;
// - stderr holds, after any warning lines ("quorvant: warning: ..."),
//   exactly one line for status 4, naming INPUT.qv or START.qv, the line
//   naming the unused category for status 3, and nothing else otherwise;
// - every file ends as the run's end defines it, and after an interrupted
//   run every earlier file is untouched; no temporary file is left;
// - no word of a file or the console reads as a non-finite number;
// - START.qv, when written, holds one F22.17 field per parameter, each
//   within half a unit of the 17th decimal of the value it stands for, and
//   reads back through the program's reader to the value of its text;
// - OUTPUT.json, when written, is valid UTF-8 and valid against
//   docs/output.schema.json, and holds the state's rho and G2 bit for bit.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/cli.h"
#include "model/model_state.h"
#include "app/run.h"
#include "fuzz/fuzz_targets.h"
#include "model/statistics.h"
#include "support/json_schema.h"
#include "records/record_reader.h"

namespace quorvant::fuzz {

/// What file_or_absent() gives for a file that does not exist.
inline const std::string kAbsent = "\x01" "absent";

/// The whole file, or kAbsent when there is none.
inline std::string file_or_absent(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return kAbsent;
    std::string text;
    char buf[8192];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

/// A stream collected in memory.
class MemoryStream {
public:
    MemoryStream() : file_(open_memstream(&data_, &size_)) {}
    ~MemoryStream() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(data_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    std::FILE* file() const { return file_; }
    std::string take() {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
        return data_ != nullptr ? std::string(data_, size_) : std::string();
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

/// The schema of OUTPUT.json, read once from the source tree.
inline const testing::json* output_schema() {
    static const std::unique_ptr<testing::json> schema = [] {
        const char* root = std::getenv("QUORVANT_SOURCE_DIR");
        std::filesystem::path dir = root != nullptr ? root : QUORVANT_FUZZ_SOURCE_ROOT;
        const std::string text = file_or_absent(dir / "docs" / "output.schema.json");
        try {
            return std::make_unique<testing::json>(testing::json::parse(text));
        } catch (const std::exception&) {
            return std::unique_ptr<testing::json>();
        }
    }();
    return schema.get();
}

/// Names in `dir` other than the run's own files and `also`.
inline std::string stray_entries(const std::filesystem::path& dir, std::vector<std::string> also = {}) {
    for (const char* name : {"INPUT.qv", "OUTPUT.qv", "STEPIT.OUT", "START.qv", "OUTPUT.json"}) also.push_back(name);
    std::string stray;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (std::find(also.begin(), also.end(), name) == also.end()) stray += " " + name;
    }
    return stray;
}

inline constexpr std::string_view kStartMark = "\n%%START.qv\n";
inline constexpr std::string_view kWarning = "quorvant: warning: ";

/// `err` without its leading warning lines; "" when it holds nothing else.
inline std::string after_warnings(const std::string& err) {
    std::size_t at = 0;
    while (at < err.size() && std::string_view(err).substr(at).starts_with(kWarning)) {
        const std::size_t end = err.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return err.substr(at);
}
inline constexpr long kEvaluationCap = 5000;

/// START.qv as written at the end of a run from state `s`.
inline std::string check_written_start(const std::string& text, const RunState& s) {
    std::array<std::string, MAXPAR> fields;
    if (!parse_written_start(text, s.NPARAM, fields)) return "START.qv written with a wrong record layout";
    RecordReader back("START.qv", text);
    for (int i = 1; i <= s.NPARAM; ++i) {
        double value;
        if (i == 1) {
            value = (s.NEGCOR == 1) ? -s.X(1) : s.X(1);
        } else if (s.TWOSTEP != 1) {
            value = s.X(i);
        } else {
            value = i <= s.NCAT ? s.THR(1, i) : s.THR(2, i - s.NCAT + 1);
        }
        const std::string& field = fields[static_cast<std::size_t>(i - 1)];
        if (std::string e = check_fixed_field(field, value, 22, 17); !e.empty())
            return "START.qv record " + std::to_string(i) + ": " + e;
        if (field.find('*') != std::string::npos) continue;  // a value too wide for the field
        double read = 0;
        try {
            back.begin_free();
            back.item(read);
            back.end();
        } catch (const std::exception& e) {
            return std::string("START.qv does not read back: ") + e.what();
        }
        const std::size_t first = field.find_first_not_of(' ');
        double text_value = 0;
        std::from_chars(field.data() + first, field.data() + field.size(), text_value);
        if (std::bit_cast<std::uint64_t>(read) != std::bit_cast<std::uint64_t>(text_value))
            return "START.qv record " + std::to_string(i) + " reads back as another value than its text";
    }
    return "";
}

inline std::string check_json_document(const std::string& text, const RunState& s, int flag) {
    if (!testing::is_utf8(text)) return "OUTPUT.json is not valid UTF-8";
    testing::json doc;
    try {
        doc = testing::json::parse(text);
    } catch (const std::exception& e) {
        return std::string("OUTPUT.json does not parse: ") + e.what();
    }
    if (const testing::json* schema = output_schema()) {
        const auto faults = testing::schema_faults(*schema, doc);
        if (!faults.empty()) return "OUTPUT.json against its schema: " + faults.front();
    }
    if (doc["convergence"]["reached"] != (flag == 1)) return "OUTPUT.json: convergence flag";
    const ReportStatistics r = report_statistics(s);
    auto same = [](const testing::json& j, double v) {
        if (!std::isfinite(v)) return j.is_null();
        return j.is_number() && std::bit_cast<std::uint64_t>(j.get<double>()) == std::bit_cast<std::uint64_t>(v);
    };
    if (!same(doc["estimates"]["rho"]["estimate"], r.RHO)) return "OUTPUT.json: rho is not the state's";
    if (!same(doc["fit"]["g2"]["statistic"], s.G2)) return "OUTPUT.json: G2 is not the state's";
    return "";
}

/// The first byte holds the options: bit 0 --json, bit 1 quiet, bit 2 a
/// START.qv (the bytes after "\n%%START.qv\n", or none), bits 3-5 the
/// evaluation at which a signal is simulated (none, 1, 2, 3, 10, 60, 400,
/// 2000). The rest is INPUT.qv. Runs past 5000 evaluations are stopped by a
/// simulated signal too, to keep each input short.
inline std::string check_whole_run(std::string_view bytes, const std::filesystem::path& dir) {
    if (bytes.empty()) return "";
    const auto flags = static_cast<unsigned char>(bytes[0]);
    bytes.remove_prefix(1);
    const bool json = (flags & 1) != 0;
    const bool quiet = (flags & 2) != 0;
    static constexpr long kStops[] = {0, 1, 2, 3, 10, 60, 400, 2000};
    const long stop_at = kStops[(flags >> 3) & 7];
    std::string_view input = bytes;
    std::string_view start;
    const bool has_start = (flags & 4) != 0;
    if (const auto mark = bytes.find(kStartMark); mark != std::string_view::npos) {
        input = bytes.substr(0, mark);
        start = bytes.substr(mark + kStartMark.size());
    }

    // The directory: this input, and an earlier run's files.
    std::error_code ec;
    for (const char* name : {"OUTPUT.qv", "STEPIT.OUT", "START.qv", "OUTPUT.json"})
        std::filesystem::remove(dir / name, ec);
    if (!write_bytes(dir / "INPUT.qv", input)) return "";  // no scratch space: nothing to check
    const std::string earlier_output = "earlier report\r\n", earlier_trace = "earlier trace\r\n",
                      earlier_json = "{\"earlier\": true}\n";
    write_bytes(dir / "OUTPUT.qv", earlier_output);
    write_bytes(dir / "STEPIT.OUT", earlier_trace);
    write_bytes(dir / "OUTPUT.json", earlier_json);
    if (has_start) write_bytes(dir / "START.qv", start);
    const std::string earlier_start = file_or_absent(dir / "START.qv");

    std::atomic<int> interrupt{0};
    bool simulated = false;
    auto state = std::make_unique<RunState>();
    int flag = -1;
    MemoryStream console, errors;
    RunOptions options;
    options.console = console.file();
    options.errors = errors.file();
    options.quiet = quiet;
    options.json = json;
    options.interrupt = &interrupt;
    options.before_evaluation = [&](long evaluation) {
        if (evaluation == stop_at || evaluation == kEvaluationCap) {
            simulated = true;
            interrupt.store(2);
        }
    };
    options.after_report = [&](const RunState& s, int IFLAG) {
        *state = s;
        flag = IFLAG;
    };
    int status;
    try {
        status = run(dir, options);
    } catch (const std::exception& e) {
        return std::string("an exception left run(): ") + e.what();
    }
    const std::string out = console.take();
    const std::string err = errors.take();

    if (std::string stray = stray_entries(dir); !stray.empty()) return "files left behind:" + stray;
    if (std::string e = check_console_text(out); !e.empty()) return e;
    const std::string output = file_or_absent(dir / "OUTPUT.qv");
    const std::string trace = file_or_absent(dir / "STEPIT.OUT");
    const std::string start_now = file_or_absent(dir / "START.qv");
    const std::string json_now = file_or_absent(dir / "OUTPUT.json");
    const std::string rest = after_warnings(err);
    auto only_warnings = [&] { return rest.empty(); };

    switch (status) {
        case 130: {
            if (!simulated) return "status 130 without a signal";
            if (!only_warnings()) return "interrupted run with stderr: " + err;
            if (output != earlier_output || trace != earlier_trace || json_now != earlier_json ||
                start_now != earlier_start)
                return "interrupted run replaced a file";
            return "";
        }
        case EXIT_NORMAL:
        case EXIT_LIMIT: {
            if (!only_warnings()) return "status " + std::to_string(status) + " with stderr: " + err;
            if (flag != (status == EXIT_NORMAL ? 1 : 0)) return "report flag does not match the status";
            if (std::string e = check_file_text(output, "OUTPUT.qv", 4); !e.empty()) return e;
            if (std::string e = check_file_text(trace, "STEPIT.OUT"); !e.empty()) return e;
            if (output.empty() || output == earlier_output) return "no report at status " + std::to_string(status);
            if (std::string e = check_written_start(start_now, *state); !e.empty()) return e;
            if (json) return check_json_document(json_now, *state, flag);
            return json_now == earlier_json ? "" : "OUTPUT.json touched without --json";
        }
        case EXIT_UNUSED_LEVEL:
        case EXIT_INPUT: {
            if (std::count(rest.begin(), rest.end(), '\n') != 1 || !rest.ends_with("\n"))
                return "status " + std::to_string(status) + " without exactly one stderr line: " + err;
            const std::string line = rest.substr(0, rest.size() - 1);
            if (status == EXIT_UNUSED_LEVEL) {
                if (!line.starts_with("quorvant: INPUT.qv: rater ") ||
                    !line.ends_with("; every category must be used by both raters"))
                    return "unused level line: " + line;
            } else if (check_error_message(line, "INPUT.qv") != "" && check_error_message(line, "START.qv") != "") {
                return "input error line: " + line;
            }
            if (!output.empty() || !trace.empty()) return "report or trace not empty at status " + std::to_string(status);
            if (start_now != earlier_start) return "START.qv touched at status " + std::to_string(status);
            if (json_now != (json ? kAbsent : earlier_json))
                return "OUTPUT.json wrong at status " + std::to_string(status);
            return "";
        }
        default:
            return "status " + std::to_string(status) + ": " + err;
    }
}

// ---------------------------------------------------------------------------
// The command line

/// Prepares the tables of the command-line harness in `dir`: a converging
/// table in "a" and in `dir` itself, an unused level in "b", an input error
/// in "c", the evaluation limit in "d"; "f" is a plain file.
inline bool prepare_command_line_tables(const std::filesystem::path& dir) {
    const std::string converging = "a\r\n2000\r\n   0\r\n   2\r\n   0\r\n20 5\r\n4 30\r\n";
    std::error_code ec;
    for (const char* sub : {"a", "b", "c", "d"}) std::filesystem::create_directories(dir / sub, ec);
    return write_bytes(dir / "INPUT.qv", converging) && write_bytes(dir / "a" / "INPUT.qv", converging) &&
           write_bytes(dir / "b" / "INPUT.qv", "b\r\n2000\r\n   0\r\n   3\r\n   0\r\n20 5 0\r\n4 30 0\r\n0 8 0\r\n") &&
           write_bytes(dir / "c" / "INPUT.qv", "c\r\n2000\r\n   0\r\n  12\r\n   0\r\n") &&
           write_bytes(dir / "d" / "INPUT.qv", "d\r\n3\r\n   1\r\n   2\r\n   0\r\n20 5\r\n4 30\r\n") &&
           write_bytes(dir / "d" / "START.qv", ".5\r\n0\r\n0\r\n") && write_bytes(dir / "f", "");
}

/// The arguments, separated by NUL bytes (at most 24), given to cli_main in
/// the current directory, which holds the tables above. An argument that
/// could name a directory outside it (a slash, "..") becomes "a". (The
/// matrix subcommand is reached too, and checked for crashes only.)
inline std::string check_command_line(std::string_view bytes) {
    std::vector<std::string> args = {"quorvant"};
    for (std::size_t start = 0; start <= bytes.size() && args.size() <= 24;) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string arg(bytes.substr(start, end - start));
        if (arg.find('/') != std::string::npos || arg.find("..") != std::string::npos) arg = "a";
        args.push_back(std::move(arg));
        start = end + 1;
    }
    if (bytes.empty()) args.pop_back();
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    MemoryStream out_stream, err_stream;
    int status;
    try {
        status = cli_main(static_cast<int>(argv.size()), argv.data(), out_stream.file(), err_stream.file());
    } catch (const std::exception& e) {
        return std::string("an exception left cli_main(): ") + e.what();
    }
    const std::string out = out_stream.take();
    const std::string err = err_stream.take();
    // No temporary file left anywhere (the arguments may also name an HTML
    // page, which may be written into the current directory).
    for (const char* sub : {".", "a", "b", "c", "d"}) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(sub, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with(".") && name.find(".tmp-") != std::string::npos)
                return std::string("temporary file left in ") + sub + ": " + name;
        }
    }
    // The matrix subcommands have outputs of their own: they are fuzzed here
    // for crashes, hangs and sanitizer reports only.
    if (args.size() > 1 && args[1] == "matrix") return "";
    if (status < 0 || status > 4) return "status " + std::to_string(status);
    if (err.find("Usage:") != std::string::npos) {
        // A bad command line: one line, the usage, status 1, nothing run.
        if (status != 1 || !err.starts_with("quorvant: ") || !out.empty()) return "bad command line handled wrongly";
        return "";
    }
    if (out.starts_with("quorvant ") && out.find("Usage:") == std::string::npos) {
        if (out != "quorvant " QUORVANT_VERSION "\n" || status != 0) return "version: " + out;
        return "";
    }
    if (out.find("Usage:") != std::string::npos) return status == 0 && err.empty() ? "" : "help: " + err;
    if (out.starts_with("\nBEGIN") || out.empty()) {
        // One table: the console of its run.
        return check_console_text(out);
    }
    // A batch: one summary line per table, each with its status; the exit
    // status is the highest.
    static const std::regex line(R"(\S.* {2}rho +(-|-?\d+\.\d{4}) {2}se +(-|-?\d+\.\d{4}|\*+) {2})"
                                 R"((?:\d+(?:\.\d+)?(?:e[-+]\d+)?% CI +(?:-|-?\d+\.\d{4}) +(?:-|-?\d+\.\d{4}) {2})?)"
                                 R"(G2 +(-|-?\d+\.\d\d|\*+) {2})"
                                 R"(df +(-|\d+) {2}(converged|limit_in_search|limit_in_error_analysis|unused_category|)"
                                 R"(invalid_input|file error) \(status ([0-4])\))");
    int highest = 0;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        if (end == std::string::npos) return "summary line without its end";
        std::smatch m;
        const std::string l = out.substr(at, end - at);
        if (!std::regex_match(l, m, line)) return "malformed summary line: " + l;
        highest = std::max(highest, std::stoi(m[6].str()));
        at = end + 1;
    }
    if (highest != status) return "exit status " + std::to_string(status) + " is not the highest of the tables";
    return "";
}

}  // namespace quorvant::fuzz
