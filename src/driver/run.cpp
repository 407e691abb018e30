#include "driver/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "driver/model_state.h"
#include "driver/setup.h"
#include "input/datain.h"
#include "input/startv.h"
#include "model/objfun.h"
#include "driver/table_page.h"
#include "report/json_report.h"
#include "report/report.h"
#include "stepit/stepit.h"
#include "textio/record_reader.h"
#include "textio/record_writer.h"
#include "textio/run_errors.h"
#include "textio/run_files.h"

namespace quorvant {
namespace {

inline constexpr RecordLayout kBegin = parse_layout(R"q((1X, "BEGIN"))q");
inline constexpr RecordLayout kEmpty = parse_layout(R"q((""))q");
inline constexpr RecordLayout kNormalEnd = parse_layout(R"q((1X, "Program terminated normally"))q");
inline constexpr RecordLayout kNotReached = parse_layout(R"q((/, " **Convergence not reached**"))q");

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File create(const std::filesystem::path& path, const char* name) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) throw IoError(std::string("cannot create ") + name + ": " + std::strerror(errno));
    return f;
}

/// The warning lines about what INPUT.qv holds but the run does not read:
/// those of the settings right after them, the one of the table after it.
void warn_about_input(const ModelState& s, RunFiles& io, bool table) {
    if (io.warnings == nullptr) return;
    const std::vector<std::string> lines = input_warnings(s);
    if (table) {
        if (s.UNREAD_VALUES > 0) std::fprintf(io.warnings, "quorvant: warning: %s\n", lines.back().c_str());
        return;
    }
    for (const std::string& line : lines) std::fprintf(io.warnings, "quorvant: warning: %s\n", line.c_str());
}

/// The fixed sequence of a run, from the opened input to START.qv.
void run_sequence(ModelState& s, RecordReader& input, RunFiles& io) {
    write_record(io.console, kBegin);
    read_settings(s, input);
    warn_about_input(s, io, false);
    DATAIN(s, input);
    warn_about_input(s, io, true);
    INIT(s, io);
    INIT2(s);
    try {
        STEPIT(s, io, OBJFUN);
    } catch (const EvaluationLimit&) {
        end_at_limit(s, io);
        throw RunStop{EXIT_LIMIT};
    }
    check_start_sign(s, io);
    write_record(io.console, kEmpty);
    write_record(io.console, kNormalEnd);
    REPORT(s, io.output, 1);
    // START.qv is saved even when what follows the report fails.
    std::exception_ptr failed;
    if (io.after_report) {
        try {
            io.after_report(s, 1);
        } catch (...) {
            failed = std::current_exception();
        }
    }
    STARTV(s, io, STARTV_WRITE);
    if (failed) std::rethrow_exception(failed);
}

}  // namespace

void end_at_limit(ModelState& s, RunFiles& io) {
    write_record(io.console, kNotReached);
    std::exception_ptr start_failed;
    try {
        STARTV(s, io, STARTV_WRITE);
    } catch (const IoError&) {
        start_failed = std::current_exception();
    }
    REPORT(s, io.output, 0);
    if (io.after_report) io.after_report(s, 0);
    if (start_failed) std::rethrow_exception(start_failed);
}

namespace {

/// Flushes and closes a run file; false when anything written to it was lost.
bool close_file(TextSink& sink, File& file) {
    bool ok = sink.flush() && !sink.failed();
    if (std::fclose(file.release()) != 0) ok = false;
    return ok;
}

}  // namespace

namespace {

/// The line of a failure nobody planned for (a bug, or memory exhausted).
std::string unexpected(const char* what) {
    return std::string("quorvant: unexpected failure") + (what != nullptr ? std::string(": ") + what : "") +
           "; the files written so far are kept";
}

int run_unguarded(const std::filesystem::path& dir, const RunOptions& options) {
    auto report_error = [&](const std::string& line) {
        if (options.errors != nullptr) std::fprintf(options.errors, "%s\n", line.c_str());
    };

    // INPUT.qv is opened first and is never created by the opening, so a run
    // without it leaves no file behind.
    std::unique_ptr<RecordReader> input;
    File output_file, trace_file;
    try {
        input = std::make_unique<RecordReader>(RecordReader::open(dir / "INPUT.qv", "INPUT.qv"));
        output_file = create(dir / "OUTPUT.qv", "OUTPUT.qv");
        trace_file = create(dir / "STEPIT.OUT", "STEPIT.OUT");
        // An OUTPUT.json of an earlier run must not outlive this run's report.
        std::error_code ignored;
        if (options.json) std::filesystem::remove(dir / "OUTPUT.json", ignored);
        if (!options.html.empty()) std::filesystem::remove(options.html, ignored);
    } catch (const InputError& e) {
        report_error(e.what());
        return EXIT_INPUT;
    } catch (const IoError& e) {
        report_error(e.what());
        return EXIT_FAILURE_IO;
    }

    TextSink console(options.console, TextSink::Kind::Console);
    TextSink output(output_file.get(), TextSink::Kind::File);
    TextSink trace(trace_file.get(), TextSink::Kind::File);
    RunFiles io{console, output, trace, dir, options.errors};
    io.progress = !options.quiet;
    if (options.json || options.after_report || !options.html.empty() || options.on_interval) {
        io.after_report = [&](const ModelState& s, int IFLAG) {
            // The interval and the page come from a copy of the final state;
            // the state and the classic files are left as they are.
            std::unique_ptr<profile::Profile> prof;
            std::optional<profile::RhoInterval> ci;
            if (IFLAG == 1 && options.interval_level &&
                (options.json || !options.html.empty() || options.on_interval)) {
                prof = std::make_unique<profile::Profile>(s);
                ci = prof->interval(*options.interval_level);
            }
            if (options.json) write_json_report(dir / "OUTPUT.json", s, IFLAG, ci ? &*ci : nullptr);
            if (!options.html.empty()) write_table_page(options.html, s, IFLAG, prof.get(), ci ? &*ci : nullptr);
            if (ci && options.on_interval) options.on_interval(*ci);
            if (options.after_report) options.after_report(s, IFLAG);
        };
    }

    // The model state is one zeroed block owned by the run.
    auto state = std::make_unique<ModelState>();
    state->objective_cache.straightforward = !options.incremental_objective;
    int status = EXIT_NORMAL;
    try {
        run_sequence(*state, *input, io);
    } catch (const RunStop& stop) {
        status = stop.status;
    } catch (const InputError& e) {
        report_error(e.what());
        status = EXIT_INPUT;
    } catch (const IoError& e) {
        report_error(e.what());
        status = EXIT_FAILURE_IO;
    } catch (const std::exception& e) {
        report_error(unexpected(e.what()));
        status = EXIT_FAILURE_IO;
    } catch (...) {
        report_error(unexpected(nullptr));
        status = EXIT_FAILURE_IO;
    }

    const bool console_ok = options.console == nullptr || (console.flush() && !console.failed());
    const bool output_ok = close_file(output, output_file);
    const bool trace_ok = close_file(trace, trace_file);
    if (!output_ok || !trace_ok || !console_ok) {
        report_error(IoError(std::string("cannot write ") +
                             (!output_ok ? "OUTPUT.qv" : !trace_ok ? "STEPIT.OUT" : "the console") + ": the write failed")
                         .what());
        // A run whose results were lost has failed, however it ended.
        if (status == EXIT_NORMAL || status == EXIT_LIMIT) status = EXIT_FAILURE_IO;
    }
    return status;
}

}  // namespace

int run(const std::filesystem::path& dir, const RunOptions& options) {
    // No exception of any kind leaves a run: what escapes the run sequence's
    // own handling (opening the files, the state's allocation) ends it with
    // status 1 and one line.
    try {
        return run_unguarded(dir, options);
    } catch (const std::exception& e) {
        if (options.errors != nullptr) std::fprintf(options.errors, "%s\n", unexpected(e.what()).c_str());
    } catch (...) {
        if (options.errors != nullptr) std::fprintf(options.errors, "%s\n", unexpected(nullptr).c_str());
    }
    return EXIT_FAILURE_IO;
}

}  // namespace quorvant
