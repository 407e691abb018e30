#include "app/cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/matrix_cli.h"
#include "formats/input_settings.h"
#include "app/process.h"
#include "app/run.h"
#include "app/terminal.h"
#include "model/statistics.h"
#include "records/record_writer.h"
#include "app/exit_status.h"

#ifndef QUORVANT_VERSION
#define QUORVANT_VERSION "unknown"
#endif

namespace quorvant {
namespace {

namespace fs = std::filesystem;

/// What a batch keeps of one table's run.
struct TableResult {
    int status = EXIT_NORMAL;
    bool reported = false;  ///< the report was written; the figures below are its own
    double rho = 0;
    bool has_se = false;    ///< the error analysis gave rho a standard error
    double se_rho = 0;
    FitStatus end = FitStatus::converged;  ///< how the reported run ended
    ErrorAnalysisStatus analysis = ErrorAnalysisStatus::not_run;  ///< how its error analysis ended
    double g2 = 0;
    int df = 0;
    std::optional<profile::RhoInterval> interval;  ///< when the run converged and one was asked for
    std::string errors;     ///< the run's error and warning lines
};

/// A stream the run writes its error lines to, collected in memory.
class ErrorBuffer {
public:
    ErrorBuffer() : file_(open_memstream(&data_, &size_)) {}
    ~ErrorBuffer() {
        close();
        std::free(data_);
    }
    ErrorBuffer(const ErrorBuffer&) = delete;
    ErrorBuffer& operator=(const ErrorBuffer&) = delete;

    std::FILE* file() const { return file_; }
    /// Closes the stream; its bytes.
    std::string take() {
        close();
        return data_ != nullptr ? std::string(data_, size_) : std::string();
    }

private:
    void close() {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

TableResult run_table(const fs::path& dir, const BatchOptions& batch) {
    TableResult result;
    ErrorBuffer errors;
    RunOptions options;
    options.console = nullptr;  // the console lines of a batch run stay in the run's own memory
    options.errors = errors.file();
    options.quiet = true;
    options.json = batch.json;
    options.model = batch.model;
    options.interrupt = batch.interrupt;
    options.before_evaluation = batch.before_evaluation;
    options.interval_level = batch.interval_level;
    options.on_interval = [&](const profile::RhoInterval& ci) { result.interval = ci; };
    options.after_report = [&](const RunState& s, int flag) {
        const ReportStatistics r = report_statistics(s);
        result.reported = true;
        result.rho = r.RHO;
        result.has_se = has_standard_error(s, flag, 1);
        result.se_rho = r.SERHO;
        result.end = fit_status(s, flag);
        result.analysis = error_analysis_status(s, flag);
        result.g2 = s.G2;
        result.df = r.NDF;
    };
    try {
        result.status = run(dir, options);
    } catch (const std::exception& e) {
        // Nothing below run() lets an error out; this keeps a thread from
        // ending the process if that ever changes.
        if (errors.file() != nullptr) std::fprintf(errors.file(), "quorvant: %s\n", e.what());
        result.status = std::max<int>(result.status, EXIT_FAILURE_IO);
    }
    result.errors = errors.take();
    return result;
}

/// How a table's run ended: the identifier of its FitStatus (quorvant/names.h)
/// where the run reached its report or stopped at the table, else what
/// stopped it.
std::string end_of_run(const TableResult& r) {
    if (r.reported) return std::string(status_name(r.end));
    switch (r.status) {
        case EXIT_UNUSED_LEVEL: return std::string(status_name(FitStatus::unused_category));
        case EXIT_INPUT: return std::string(status_name(FitStatus::invalid_input));
        case EXIT_LIMIT: return std::string(status_name(FitStatus::limit_in_search));
        default: return r.status > 128 ? "interrupted by a signal" : "file error";
    }
}

inline constexpr RecordLayout kRhoField = parse_layout("(F8.4)");
inline constexpr RecordLayout kSeField = parse_layout("(F7.4)");
inline constexpr RecordLayout kG2Field = parse_layout("(F10.2)");
inline constexpr RecordLayout kDfField = parse_layout("(I3)");

/// One number in its field, by the record writer of the report (rounding
/// half away from zero, asterisks where it does not fit).
template <typename T>
std::string field(const RecordLayout& layout, T value) {
    TextSink sink(TextSink::Kind::File);
    write_record(sink, layout, value);
    std::string text = sink.text();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

std::string summary_figures(bool reported, double rho, bool has_se, double se, double g2, int df,
                            const std::string& interval) {
    if (!reported) return "rho        -  se       -" + interval + "  G2          -  df   -";
    const std::string se_text = has_se ? field(kSeField, se) : "      -";
    return "rho " + field(kRhoField, rho) + "  se " + se_text + interval + "  G2 " + field(kG2Field, g2) + "  df " +
           field(kDfField, df);
}

namespace {

/// The summary line of one table: directory, rho, its standard error, its
/// profile-likelihood interval, G2, its degrees of freedom and the end of
/// the run ("-" where no report was written, or no interval computed); a
/// run that converged without a standard error of rho says how the error
/// analysis ended, and one of the exact model says so first (a grid run's
/// line is as it always was).
std::string summary_line(const std::string& dir, int width, const TableResult& r,
                         const std::optional<double>& level, Model model) {
    std::string ci;
    if (level) {
        char name[32];
        std::snprintf(name, sizeof name, "%g%% CI", 100 * *level);
        ci = std::string("  ") + name + " " +
             (r.interval ? field(kRhoField, r.interval->lower) + " " + field(kRhoField, r.interval->upper)
                         : "       -        -");
    }
    const std::string figures = summary_figures(r.reported, r.rho, r.has_se, r.se_rho, r.g2, r.df, ci);
    std::string end = end_of_run(r);
    if (model == Model::exact) end = std::string(status_name(model)) + " model, " + end;
    if (r.reported && r.status == EXIT_NORMAL && !r.has_se) {
        end += ", no standard error (" + std::string(status_name(r.analysis)) + ")";
    }
    // The run's warning lines stand on stderr just before this line.
    if (r.errors.find("quorvant: warning: ") != std::string::npos) end += ", warned";
    char line[400];
    std::snprintf(line, sizeof line, "  %s  %s (status %d)\n", figures.c_str(), end.c_str(), r.status);
    std::string padded = dir;
    if (static_cast<int>(padded.size()) < width) padded.resize(static_cast<std::size_t>(width), ' ');
    return padded + line;
}

/// The run's error lines, each naming the directory after the program's name.
std::string name_directory(const std::string& dir, const std::string& lines) {
    static constexpr std::string_view kPrefix = "quorvant: ";
    std::string named;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        std::string_view line(lines.data() + start, end - start);
        if (line.starts_with(kPrefix)) line.remove_prefix(kPrefix.size());
        named.append(kPrefix).append(dir).append(": ").append(line).append("\n");
        start = end + 1;
    }
    return named;
}

/// The line of the progress indicator, drawn over itself on a terminal.
class Progress {
public:
    Progress(std::FILE* f, bool shown, std::size_t total) : line_(f), shown_(shown), total_(total) {}
    void draw(std::size_t done, std::size_t running) {
        if (!shown_) return;
        char text[128];
        std::snprintf(text, sizeof text, "quorvant: %zu of %zu tables done, %zu running", done, total_, running);
        line_.draw(text);
    }
    void clear() { line_.clear(); }

private:
    TerminalLine line_;
    bool shown_;
    std::size_t total_;
};

}  // namespace

int run_batch(const std::vector<fs::path>& dirs, const BatchOptions& options, std::FILE* out, std::FILE* errors) {
    const std::size_t n = dirs.size();
    std::vector<std::optional<TableResult>> results(n);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;
    std::atomic<std::size_t> next{0};

    // Each worker takes the next table not yet started; the tables share
    // nothing but this counter and the results, which only the worker of a
    // table writes and only under the lock.
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) {
            {
                std::lock_guard lock(mutex);
                ++running;
            }
            changed.notify_one();
            TableResult r = run_table(dirs[i], options);
            {
                std::lock_guard lock(mutex);
                --running;
                results[i] = std::move(r);
            }
            changed.notify_one();
        }
    };
    Progress progress(errors, options.progress && !options.quiet, n);
    progress.draw(0, 0);
    const std::size_t jobs = std::clamp<std::size_t>(options.jobs, 1, n);
    std::vector<std::jthread> workers;
    workers.reserve(jobs);
    try {
        for (std::size_t k = 0; k < jobs; ++k) {
            if (options.threads_fail_after >= 0 && k >= static_cast<std::size_t>(options.threads_fail_after))
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            workers.emplace_back(worker);
        }
    } catch (const std::system_error&) {
        // No more threads to be had: the ones started take every table;
        // with none, the tables run here, one after another.
        if (workers.empty()) worker();
    }

    int width = 0;
    for (const fs::path& d : dirs) width = std::max(width, static_cast<int>(d.string().size()));
    width = std::min(width, 40);

    // The summary lines, and the error lines before each, in the order of
    // the directories, each as soon as its table and all before it are done.
    int status = EXIT_NORMAL;
    std::size_t printed = 0;
    std::unique_lock lock(mutex);
    while (printed < n) {
        std::vector<TableResult> ready;
        for (std::size_t i = printed; i < n && results[i]; ++i) ready.push_back(std::move(*results[i]));
        if (ready.empty()) {
            const auto done = std::count_if(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
            progress.draw(static_cast<std::size_t>(done), running);
            changed.wait(lock);
            continue;
        }
        lock.unlock();
        progress.clear();
        for (const TableResult& r : ready) {
            const std::string dir = dirs[printed].string();
            if (!r.errors.empty()) {
                // The error lines come right before the table's summary line
                // when both streams go to one place.
                std::fflush(out);
                std::fputs(name_directory(dir, r.errors).c_str(), errors);
                std::fflush(errors);
            }
            std::fputs(summary_line(dir, width, r, options.interval_level, options.model).c_str(), out);
            status = std::max(status, r.status);
            ++printed;
        }
        std::fflush(out);
        std::fflush(errors);
        lock.lock();
    }
    lock.unlock();
    progress.clear();
    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
        std::fputs("quorvant: cannot write the summary lines: the write failed\n", errors);
        status = std::max<int>(status, EXIT_FAILURE_IO);
    }
    return status;
}

namespace {

/// The usage lines of the help text: the table program, then each
/// subcommand with its own arguments (they come first on the command line).
class SubcommandUsage : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = CLI::Formatter::make_usage(app, std::move(name));
        if (const auto at = usage.find(" [SUBCOMMAND]"); at != std::string::npos) usage.erase(at, 13);
        if (!usage.empty() && usage.back() == '\n') usage.pop_back();
        return usage + "\n       quorvant matrix DATA [OPTIONS]\n       quorvant merge DIR... [--out DIR]\n";
    }
};

}  // namespace

int cli_main(int argc, const char* const* argv, std::FILE* out, std::FILE* errors) {
    // The matrix mode's subcommands; anything else is the table program.
    if (argc > 1 && std::string_view(argv[1]) == "matrix") return matrix_main(argc - 1, argv + 1, out, errors);
    if (argc > 1 && std::string_view(argv[1]) == "merge") return merge_main(argc - 1, argv + 1, out, errors);
    CLI::App app{
        "Estimates the polychoric correlation of a two-way table of ratings: reads INPUT.qv (and START.qv on\n"
        "request) in each directory and writes OUTPUT.qv, STEPIT.OUT and START.qv there.",
        "quorvant"};
    std::vector<std::string> dir_args;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    bool quiet = false, json = false;
    double level = 0.95;
    std::string html, model_name = "grid";
    app.add_option("DIR", dir_args,
                   "Directories to run in, each as if the program were started there (default: the current one)");
    app.add_option("-j,--jobs", jobs, "With several directories, run up to N tables at once (default: the number of cores)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    app.add_flag("-q,--quiet", quiet, "No per-evaluation lines on the console (no progress indicator in a batch)");
    app.add_flag("--json", json, "Also write OUTPUT.json, the report's figures for other programs");
    app.add_option("--ci", level,
                   "Level of the profile-likelihood interval of rho in OUTPUT.json, the page and the batch summary "
                   "(default 0.95)")
        ->type_name("LEVEL")
        ->check(CLI::Validator(
            [](std::string& v) -> std::string {
                const double x = std::strtod(v.c_str(), nullptr);
                return (x > 0 && x < 1) ? std::string() : "the level must lie strictly between 0 and 1, found " + v;
            },
            "LEVEL in (0, 1)"));
    app.add_option("--model", model_name,
                   "Likelihood model: grid, the 51-point latent grid (the default; its files are those of every "
                   "earlier run), or exact, the bivariate normal distribution itself")
        ->type_name("grid|exact");
    app.add_option("--html", html,
                   "With one table, also write this HTML page: estimates with intervals, tests, residual heat map, "
                   "profile likelihood of rho")
        ->type_name("FILE");
    app.set_version_flag("--version", std::string("quorvant ") + QUORVANT_VERSION);
    const auto formatter = std::make_shared<CLI::Formatter>();
    app.formatter(formatter);
    app.footer(
        "With several directories the per-evaluation lines are not shown: one summary line per table is printed\n"
        "instead, in the order given. The exit status is the highest of all runs: 0 normal end, 1 bad options or\n"
        "a file error, 2 evaluation limit reached, 3 unused rating level, 4 input error, 129, 130, 143 ended by\n"
        "SIGHUP, SIGINT, SIGTERM (no file replaced).");

    // Status 0 once `what` has reached `out`, 1 and a line when it was lost.
    auto written = [&](std::FILE* f, const char* what) {
        if (std::fflush(f) == 0 && std::ferror(f) == 0) return static_cast<int>(EXIT_NORMAL);
        std::fprintf(errors, "quorvant: cannot write %s: the write failed\n", what);
        return static_cast<int>(EXIT_FAILURE_IO);
    };
    auto usage_error = [&](const std::string& message) {
        print_usage_error(errors, app, *formatter, message);
        return EXIT_FAILURE_IO;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The subcommands, for the help text alone: they are dispatched by
        // their name before this parse, and a parse that knew them would
        // take a directory or an option's value named "matrix" or "merge"
        // for one.
        app.add_subcommand("matrix",
                           "The polychoric correlation matrix of a questionnaire's items, from a CSV file of raw "
                           "responses (quorvant matrix --help)");
        app.add_subcommand("merge",
                           "Combines the shards of `quorvant matrix --shard` into the files of one whole run "
                           "(quorvant merge --help)");
        app.formatter(std::make_shared<SubcommandUsage>());
        std::fputs(app.help().c_str(), out);
        return written(out, "the help text");
    } catch (const CLI::CallForVersion& e) {
        std::fprintf(out, "%s\n", e.what());
        return written(out, "the version");
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }

    const std::optional<Model> model = parse<Model>(model_name);
    if (!model) return usage_error("--model must be grid or exact, found '" + model_name + "'");

    // Every directory must exist, and none may be given twice: two runs in one
    // directory would write the same files.
    std::vector<fs::path> dirs(dir_args.begin(), dir_args.end());
    std::vector<fs::path> seen;
    for (const fs::path& d : dirs) {
        std::error_code ec;
        if (!fs::is_directory(d, ec)) {
            return usage_error((fs::exists(d, ec) ? "not a directory: " : "no such directory: ") + d.string());
        }
        fs::path canonical = fs::canonical(d, ec);
        if (ec) return usage_error("cannot resolve directory " + d.string() + ": " + ec.message());
        if (std::find(seen.begin(), seen.end(), canonical) != seen.end())
            return usage_error("directory given more than once: " + d.string());
        seen.push_back(std::move(canonical));
    }

    if (!html.empty() && dirs.size() > 1) return usage_error("--html takes one table: give a single directory");

    if (dirs.size() <= 1) {
        RunOptions options;
        options.console = out;
        options.errors = errors;
        options.quiet = quiet;
        options.json = json;
        options.interrupt = &interrupt_flag();
        options.before_evaluation = pause_hook_from_environment();
        options.interval_level = level;
        options.html = html;
        options.model = *model;
        return run(dirs.empty() ? fs::path(".") : dirs.front(), options);
    }
    BatchOptions batch;
    batch.interval_level = level;
    batch.jobs = jobs;
    batch.quiet = quiet;
    batch.json = json;
    batch.model = *model;
    batch.progress = isatty(fileno(errors)) != 0;
    batch.interrupt = &interrupt_flag();
    batch.before_evaluation = pause_hook_from_environment();
    batch.threads_fail_after = thread_failure_from_environment();
    return run_batch(dirs, batch, out, errors);
}

}  // namespace quorvant
