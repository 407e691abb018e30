#include "app/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fit/estimate.h"
#include "fit/state_estimate.h"
#include "model/exact_model.h"
#include "model/grid_model.h"
#include "model/model_state.h"
#include "model/profile.h"
#include "model/setup.h"
#include "model/table_statistics.h"
#include "formats/datain.h"
#include "formats/input_settings.h"
#include "formats/startv.h"
#include "formats/table_page.h"
#include "formats/json_report.h"
#include "formats/report.h"
#include "formats/run_trace.h"
#include "records/output_file.h"
#include "records/record_reader.h"
#include "records/record_writer.h"
#include "app/exit_status.h"
#include "formats/run_files.h"
#include "quorvant/quorvant.h"

namespace quorvant {
namespace {

inline constexpr RecordLayout kBegin = parse_layout(R"q((1X, "BEGIN"))q");
inline constexpr RecordLayout kEmpty = parse_layout(R"q((""))q");
inline constexpr RecordLayout kNormalEnd = parse_layout(R"q((1X, "Program terminated normally"))q");
inline constexpr RecordLayout kNotReached = parse_layout(R"q((/, " **Convergence not reached**"))q");
inline constexpr RecordLayout kUnused1 =
    parse_layout(R"q((" ERROR:  All rating levels were not used by both items/raters."))q");
inline constexpr RecordLayout kUnused2 =
    parse_layout(R"q(("         Polychoric correlation cannot be calculated.   "))q");
inline constexpr RecordLayout kUnused3 =
    parse_layout(R"q(("         See documentation for details.                 "))q");

/// The warning lines about what INPUT.qv holds but the run does not read:
/// those of the settings right after them, the one of the table after it.
void warn_about_input(const RunState& s, RunFiles& io, bool table) {
    if (io.warnings == nullptr) return;
    const std::vector<std::string> lines = input_warnings(s);
    if (table) {
        if (s.UNREAD_VALUES > 0) std::fprintf(io.warnings, "quorvant: warning: %s\n", lines.back().c_str());
        return;
    }
    for (const std::string& line : lines) std::fprintf(io.warnings, "quorvant: warning: %s\n", line.c_str());
}

/// Says that a fit lies at the boundary of the correlation (the estimation
/// marks it): its report still shows the error analysis, which is not a
/// reliable guide there.
void warn_at_boundary(const ModelState& s, RunFiles& io) {
    // A correlation the analysis had to move back inside has been warned of.
    if (!s.AT_BOUNDARY || s.grid.RHO_CLAMPED || io.warnings == nullptr) return;
    std::fprintf(io.warnings,
                 "quorvant: warning: the likelihood rises toward rho = %s: the estimate lies at the boundary and "
                 "its standard error is not reliable\n",
                 signed_correlation(s, s.X(1)) < 0 ? "-1" : "1");
}

/// START.qv, read at the set-up when INPUT.qv asks for start values.
void read_start_values(const InputSettings& settings, ModelState& s, RunFiles& io) {
    if (settings.ISTART != 1) return;
    STARTV(s, io, STARTV_READ);
    bound_start_rho(s);
}

/// The run's say in the estimation: its start values come from START.qv
/// when INPUT.qv's ISTART asks for them.
class RunStart final : public GridStart {
public:
    RunStart(const InputSettings& settings, RunFiles& io) : settings_(settings), io_(io) {}
    bool given() const override { return settings_.ISTART == 1; }
    void start_values(ModelState& s) override { read_start_values(settings_, s, io_); }

private:
    const InputSettings& settings_;
    RunFiles& io_;
};

/// Whether the estimation from START.qv's values stopped where no estimate
/// can be: a joint search that converged above the G2 of independence
/// (which every minimum reaches, rho = 0 being inside the model), or one
/// that ended long before its evaluation limit without converging (the
/// exact model's objective undefined at the start).
bool stuck_at_start_values(const RunState& s, const Estimate& e) {
    if (s.ISTART != 1 || s.TWOSTEP == 1) return false;
    if (e.end == EstimateEnd::converged) return s.G2 > s.G2IND + std::max(1e-6, 1e-6 * s.G2IND);
    return s.MODEL == Model::exact && e.end == EstimateEnd::limit_in_search && e.evaluations_search < s.MAXEVAL;
}

/// The end of a run at a rating level that is not used: the warning line,
/// the console message and the stop.
[[noreturn]] void stop_at_unused_level(UnusedLevel unused, RunFiles& io) {
    if (io.warnings != nullptr) {
        std::fprintf(io.warnings,
                     "quorvant: INPUT.qv: rater %d never uses category %d; every category must be used by both "
                     "raters\n",
                     unused.rater, unused.category);
    }
    write_record(io.console, kEmpty);
    write_record(io.console, kUnused1);
    write_record(io.console, kUnused2);
    write_record(io.console, kUnused3);
    throw RunStop{EXIT_UNUSED_LEVEL};
}

/// A table whose rarest category is too rare against the total for the
/// model to fit it right is an input error (the fit would be quietly wrong).
/// A table with an unused category is left to the estimation, which stops
/// with its own status.
void refuse_beyond_count_range(const RunState& s, const RecordReader& input) {
    const int rows = s.NCATR(1), cols = s.NCATR(2);
    double row_sums[MAXCAT], col_sums[MAXCAT];
    table_margins(std::span<const double>(s.OBS.data(), static_cast<std::size_t>(s.NPAT)), rows, cols, row_sums,
                  col_sums);
    const std::string problem =
        count_range_problem(std::span<const double>(row_sums, static_cast<std::size_t>(rows)),
                            std::span<const double>(col_sums, static_cast<std::size_t>(cols)), s.NTOT,
                            s.MODEL == Model::exact);
    if (!problem.empty()) throw InputError(input.name(), 0, 0, problem);
}

/// The fixed sequence of a run, from the opened input to START.qv. The
/// estimation itself is the library's (estimate.h); the run writes what it
/// is told on the way (RunTrace) and the end it returns. An exact run leaves
/// its fitted model in `exact`, for the profile of rho.
void run_sequence(RunState& s, RecordReader& input, RunFiles& io, std::unique_ptr<ExactModel>& exact) {
    write_record(io.console, kBegin);
    read_settings(s, input);
    warn_about_input(s, io, false);
    DATAIN(s, input);
    refuse_beyond_count_range(s, input);
    warn_about_input(s, io, true);
    RunStart start(s, io);
    RunTrace trace(io);
    auto run_estimation = [&](GridStart& from) {
        return s.MODEL == Model::exact ? estimate_exact(s, from, trace, trace, &exact) : estimate(s, from, trace, trace);
    };
    Estimate outcome = run_estimation(start);
    if (stuck_at_start_values(s, outcome)) {
        // Start values far outside the data (thresholds beyond every case)
        // leave the objective flat, or undefined, where the search starts,
        // and it stops there. Every minimum lies at or below the G2 of
        // independence (rho = 0 is inside the model): the run searches
        // again from the default start, as a run without START.qv does,
        // and says so; its trace and console follow the first search's.
        if (io.warnings != nullptr) {
            std::fprintf(io.warnings,
                         "quorvant: note: the search from the start values of START.qv ended at G2 %.6g, above the "
                         "G2 of independence (%.6g), so not at a minimum; searching again from the default start "
                         "values\n",
                         s.G2, s.G2IND);
        }
        struct DefaultStart final : GridStart {} defaults;
        s.grid.RHO_CLAMPED = false;
        outcome = run_estimation(defaults);
    }
    switch (outcome.end) {
        case EstimateEnd::unused_level: stop_at_unused_level(outcome.unused, io);
        case EstimateEnd::limit_in_search:
        case EstimateEnd::limit_in_error_analysis:
            end_at_limit(s, io);
            throw RunStop{EXIT_LIMIT};
        case EstimateEnd::converged: break;
    }
    warn_at_boundary(s, io);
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

void set_up(RunState& s, RunFiles& io) {
    if (const UnusedLevel unused = INIT(s, s.ISTART == 1)) stop_at_unused_level(unused, io);
    read_start_values(s, s, io);
}

void end_at_limit(RunState& s, RunFiles& io) {
    write_record(io.console, kNotReached);
    STARTV(s, io, STARTV_WRITE);
    REPORT(s, io.output, 0);
    if (io.after_report) io.after_report(s, 0);
}

namespace {

/// Whether the paths `a` and `b` name one file: the same device and inode
/// when both exist, else the same place once the folders are resolved.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {}, sb {};
    const bool ea = ::stat(a.c_str(), &sa) == 0, eb = ::stat(b.c_str(), &sb) == 0;
    if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (ea != eb) return false;
    std::error_code ec1, ec2;
    const std::filesystem::path ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ec1);
    const std::filesystem::path cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), ec2);
    return !ec1 && !ec2 && ca == cb;
}

/// Flushes the sink and closes the temporary file; false when anything
/// written to it was lost.
bool close_file(TextSink& sink, OutputFile& file) {
    const bool ok = sink.flush() && !sink.failed();
    return file.close() && ok;
}

}  // namespace

namespace {

/// The line of a failure nobody planned for (a bug, or memory exhausted).
std::string unexpected(const char* what) {
    return std::string("quorvant: unexpected failure") + (what != nullptr ? std::string(": ") + what : "") +
           "; the earlier files are kept";
}

int run_unguarded(const std::filesystem::path& dir, const RunOptions& options) {
    auto report_error = [&](const std::string& line) {
        if (options.errors != nullptr) std::fprintf(options.errors, "%s\n", line.c_str());
    };

    if (options.interrupt != nullptr) {
        if (const int signal = options.interrupt->load(); signal != 0) return 128 + signal;
    }

    // One run at a time in a directory: the lock is held until the run's
    // files are in place. Temporary files of a run that was killed are
    // removed under it.
    DirectoryLock lock;
    if (lock.acquire(dir) == DirectoryLock::Result::Busy) {
        std::error_code ec;
        std::filesystem::path shown = std::filesystem::absolute(dir, ec).lexically_normal();
        if (ec) shown = dir;
        if (!shown.has_filename() && shown.has_relative_path()) shown = shown.parent_path();  // "a/." is "a/"
        report_error(IoError("another run is using " + shown.string()).what());
        return EXIT_FAILURE_IO;
    }
    if (lock.held()) OutputFile::remove_leftovers(dir, {"OUTPUT.qv", "STEPIT.OUT", "START.qv", "OUTPUT.json"});

    // INPUT.qv is opened first and is never created by the opening, so a run
    // without it leaves no file behind. The run files are written under
    // temporary names and take their names only at the end (below).
    std::unique_ptr<RecordReader> input;
    OutputFile output_file, trace_file, json_file, html_file, start_file;
    try {
        input = std::make_unique<RecordReader>(RecordReader::open(dir / "INPUT.qv", "INPUT.qv"));
        input->watch(options.interrupt);
        output_file = OutputFile::create(dir, "OUTPUT.qv", "create");
        trace_file = OutputFile::create(dir, "STEPIT.OUT", "create");
        if (options.json) json_file = OutputFile::create(dir, "OUTPUT.json", "create");
        if (!options.html.empty()) {
            // The page never replaces a file of the run, whatever its name:
            // the same device and inode as one that exists, or the same
            // place as one the run writes.
            for (const char* name : {"INPUT.qv", "OUTPUT.qv", "STEPIT.OUT", "START.qv", "OUTPUT.json"}) {
                if (std::string_view(name) == "OUTPUT.json" && !options.json) continue;
                if (same_file(options.html, dir / name))
                    throw IoError("--html " + options.html.string() + " is the run's " + name + "; the page would " +
                                  (std::string_view(name) == "INPUT.qv" ? "replace it" : "take its place"));
            }
            const std::filesystem::path page_dir = options.html.parent_path();
            html_file = OutputFile::create(page_dir.empty() ? "." : page_dir, options.html.filename().string(),
                                           "create");
        }
    } catch (const InputError& e) {
        report_error(e.what());
        return EXIT_INPUT;
    } catch (const IoError& e) {
        report_error(e.what());
        return EXIT_FAILURE_IO;
    }

    TextSink console(options.console, TextSink::Kind::Console);
    console.watch(options.interrupt);  // a console blocked on a full pipe still ends at a signal
    TextSink output(output_file.file(), TextSink::Kind::File);
    TextSink trace(trace_file.file(), TextSink::Kind::File);
    RunFiles io{console, output, trace, dir, options.errors};
    io.progress = !options.quiet;
    io.start_file = &start_file;
    io.interrupt = options.interrupt;
    io.before_evaluation = options.before_evaluation;
    bool json_written = false, html_written = false;
    std::unique_ptr<ExactModel> exact_model;  ///< an exact run's fitted model, for its profile
    if (options.json || options.after_report || !options.html.empty() || options.on_interval) {
        io.after_report = [&](const RunState& s, int IFLAG) {
            // The interval and the page come from a copy of the final state;
            // the state and the classic files are left as they are.
            std::unique_ptr<profile::Profile> prof;
            std::optional<profile::RhoInterval> ci;
            ProfileG2 curve;
            if (IFLAG == 1 && options.interval_level &&
                (options.json || !options.html.empty() || options.on_interval)) {
                if (exact_model) {
                    // The exact model's profile, as fit() computes it.
                    auto g2_at = [&exact_model](double rho) { return exact_model->profile_g2(rho); };
                    ci = profile::interval_around(g2_at, exact_model->rho(), *options.interval_level);
                    curve = g2_at;
                } else {
                    prof = std::make_unique<profile::Profile>(s);
                    ci = prof->interval(*options.interval_level);
                    curve = [&prof](double rho) { return prof->g2(rho); };
                }
                // The profile is not one of the run's evaluations: a signal
                // that came meanwhile ends the run here.
                if (options.interrupt != nullptr) {
                    if (const int signal = options.interrupt->load(); signal != 0) throw RunInterrupted{signal};
                }
            }
            if (options.json) {
                write_json_report(json_file, s, IFLAG, ci ? &*ci : nullptr);
                json_written = true;
            }
            if (!options.html.empty()) {
                write_table_page(html_file, s, IFLAG, curve, ci ? &*ci : nullptr);
                html_written = true;
            }
            if (ci && options.on_interval) options.on_interval(*ci);
            if (options.after_report) options.after_report(s, IFLAG);
        };
    }

    // The model state is one zeroed block owned by the run.
    auto state = std::make_unique<RunState>();
    state->grid.objective_cache.straightforward = !options.incremental_objective;
    state->MODEL = options.model;
    int status = EXIT_NORMAL;
    int signal = 0;
    try {
        run_sequence(*state, *input, io, exact_model);
    } catch (const RunStop& stop) {
        status = stop.status;
    } catch (const RunInterrupted& stop) {
        signal = stop.signal;
    } catch (const InputError& e) {
        report_error(e.what());
        status = EXIT_INPUT;
    } catch (const IoError& e) {
        report_error(e.what());
        status = EXIT_FAILURE_IO;
    } catch (const std::bad_alloc&) {
        report_error("quorvant: out of memory");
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
    // A signal that came after the last evaluation still ends the run
    // before any file is replaced.
    if (signal == 0 && options.interrupt != nullptr) signal = options.interrupt->load();
    if (signal != 0) return 128 + signal;  // the temporary files go with their objects
    // A failed write, here or before (one line: the first failure), ends
    // the run with nothing replaced: the earlier files stay.
    if (status == EXIT_FAILURE_IO) return status;
    if (!output_ok || !trace_ok) {
        report_error(IoError(std::string("cannot write ") + (!output_ok ? "OUTPUT.qv" : "STEPIT.OUT") +
                             ": the write failed")
                         .what());
        return EXIT_FAILURE_IO;
    }

    // Every end the run defines (normal, evaluation limit, unused level,
    // input error) puts its files in place, in this order: the trace,
    // OUTPUT.json, the page, START.qv, and OUTPUT.qv last, so that a new
    // OUTPUT.qv always has the other files of its run beside it. An
    // OUTPUT.json or a page of an earlier run does not outlive a run asked
    // for them that wrote no report.
    std::string failed = "STEPIT.OUT";
    int err = trace_file.commit();
    auto put_in_place = [&](bool asked, bool written, OutputFile& file, const std::filesystem::path& path) {
        if (err != 0 || !asked) return;
        failed = path.filename().string();
        if (written) {
            err = file.commit();
        } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            err = errno;
        }
    };
    put_in_place(options.json, json_written, json_file, dir / "OUTPUT.json");
    put_in_place(!options.html.empty(), html_written, html_file, options.html);
    put_in_place(start_file.pending(), true, start_file, dir / "START.qv");
    put_in_place(true, true, output_file, dir / "OUTPUT.qv");
    if (err != 0) {
        report_error(IoError("cannot write " + failed + ": " + std::generic_category().message(err)).what());
        return EXIT_FAILURE_IO;
    }
    if (!console_ok) {
        // The files are complete; the console lines were lost (a closed pipe).
        report_error(IoError("cannot write the console: the write failed").what());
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
