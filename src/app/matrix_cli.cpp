// The subcommands `quorvant matrix DATA [options]` and `quorvant merge
// DIR...`: the polychoric matrix of a questionnaire's items from raw
// responses, whole or in shards, and the merge of shards.

#include "app/matrix_cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/process.h"
#include "app/terminal.h"
#include "quorvant/matrix.h"
#include "formats/html_report.h"

namespace quorvant {
namespace {

constexpr int kStatusNormal = 0;
constexpr int kStatusUsage = 1;
constexpr int kStatusInput = 4;

std::vector<std::string> split_list(const std::string& s) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, ',')) out.push_back(item);
    if (!s.empty() && s.back() == ',') out.push_back("");
    if (s.empty()) out.push_back("");
    return out;
}

/// The progress bar on the error stream of a terminal: pairs done, total and
/// the time left, drawn over itself.
class ProgressBar {
public:
    explicit ProgressBar(std::FILE* f) : line_(f), start_(std::chrono::steady_clock::now()) {}
    void draw(std::size_t done, std::size_t total) {
        if (total == 0) return;
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(done * kWidth / total);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        char left[32] = "";
        if (done > 0 && done < total)
            std::snprintf(left, sizeof left, ", %.0f s left", elapsed / static_cast<double>(done) * static_cast<double>(total - done));
        char text[160];
        std::snprintf(text, sizeof text, "quorvant: [%s%s] %zu/%zu pairs%s",
                      std::string(static_cast<std::size_t>(filled), '#').c_str(),
                      std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), done, total, left);
        line_.draw(text);
    }
    void clear() { line_.clear(); }

private:
    TerminalLine line_;
    std::chrono::steady_clock::time_point start_;
};

/// The warnings of a finished matrix on the error stream.
void warn(const MatrixResult& m, bool smooth, bool have_out, std::FILE* errors) {
    std::size_t missing = 0;
    for (const PairResult& p : m.pairs)
        if (!p.rho) ++missing;
    if (missing > 0)
        std::fprintf(errors, "quorvant: warning: %zu of %zu pairs have no estimate (see the notes in pairs.csv)\n",
                     missing, m.pairs.size());
    if (m.smallest_eigenvalue && !(*m.smallest_eigenvalue > 0)) {
        char value[64];
        std::snprintf(value, sizeof value, "%.6g", *m.smallest_eigenvalue);
        std::fprintf(errors, "quorvant: warning: the matrix is not positive definite (smallest eigenvalue %s)%s\n",
                     value,
                     smooth ? (have_out ? "; the nearest positive-definite matrix is in rho_smoothed.csv" : "")
                            : "; --smooth gives the nearest positive-definite matrix");
    }
}

std::string read_all_stdin() {
    std::ostringstream s;
    s << std::cin.rdbuf();
    return s.str();
}

}  // namespace

namespace {

/// The page of the matrix: its heat map, then every item left out and every
/// pair without an estimate, with the reason. Written under a temporary name
/// beside FILE and renamed, so an earlier page is never left half-written.
std::string write_matrix_page(const std::string& file, const MatrixResult& m, const MatrixSettings& settings,
                              std::size_t cases) {
    const std::size_t n = m.size();
    std::vector<std::string> names;
    for (const ItemSummary& item : m.items) names.push_back(item.name);
    std::vector<double> rho(n * n, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t k = 0; k < n * n; ++k)
        if (m.rho[k]) rho[k] = *m.rho[k];
    // Pairs without an estimate under "Pairs without a value"; pairs with
    // one but no standard error (where they were asked for) or with a note
    // apart. Names are cut short here: the page bounds them anyway.
    html::MatrixEstimation estimation;
    estimation.method = chosen_method(settings.options);
    estimation.model = settings.options.model;
    std::vector<std::string> problems = m.left_out;
    std::vector<std::pair<int, int>> at_boundary;
    auto short_name = [&](int item) { return html::shortened(m.items[static_cast<std::size_t>(item)].name, 60); };
    for (const PairResult& p : m.pairs) {
        if (p.rho && p.fit && p.fit->at_boundary) at_boundary.emplace_back(p.item1, p.item2);
        const bool no_se = p.rho && settings.options.standard_errors && !p.se;
        if (p.rho && p.notes.empty() && !no_se) continue;
        std::string line = short_name(p.item1) + " ~ " + short_name(p.item2) + ": " +
                           (!p.rho ? "no estimate (" + p.status + ")"
                            : no_se ? "estimated, no standard error (" +
                                          (p.fit ? std::string(status_name(p.fit->error_analysis)) : p.status) + ")"
                                    : "estimated");
        for (const std::string& note : p.notes) line += "; " + note;
        (p.rho ? estimation.remarks : problems).push_back(line);
    }
    // What the standard errors stand for, as the fits say (every fit of a
    // run gives the same kind).
    for (const PairResult& p : m.pairs)
        if (p.se && p.fit && p.fit->se_method) {
            estimation.se_method = *p.fit->se_method;
            break;
        }
    estimation.cases = cases;
    estimation.pairs = m.pairs.size();
    for (std::size_t k = 0; k < m.pairs.size(); ++k) {
        const PairResult& p = m.pairs[k];
        if (p.fit && p.fit->status == FitStatus::converged) ++estimation.converged;
        estimation.fewest_pair_cases = k == 0 ? p.cases : std::min(estimation.fewest_pair_cases, p.cases);
        estimation.most_pair_cases = std::max(estimation.most_pair_cases, p.cases);
    }
    estimation.interval_level = settings.options.interval_level;
    estimation.smallest_eigenvalue = m.smallest_eigenvalue;
    const std::string page = html::render_matrix_page("Polychoric correlations of " + settings.data, names, rho,
                                                       problems, at_boundary, estimation);
    const std::filesystem::path target(file);
    std::filesystem::path temp = target;
    temp += ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(page.data(), static_cast<std::streamsize>(page.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            return "cannot write " + file;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return "cannot write " + file + ": " + ec.message();
    }
    return {};
}

}  // namespace

int matrix_main(int argc, const char* const* argv, std::FILE* out, std::FILE* errors) {
    CLI::App app{
        "Computes the polychoric correlation matrix of the items in DATA, a CSV file with a header row of item names\n"
        "and one row per case (integer category codes; missing values empty, NA or .).",
        "quorvant matrix"};
    std::string data_arg, out_dir, sep = ",", na = ",NA,.", items, weight, shard, ci, html_file, model_name = "grid";
    bool joint = false, no_se = false, smooth = false, quiet = false, no_ci = false;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    int max_evaluations = 5000;
    std::size_t min_cases = 10;
    app.add_option("DATA", data_arg, "The data file (CSV; - for standard input)")->required();
    app.add_option("--out", out_dir, "Write rho.csv, se.csv, pairs.csv, thresholds.csv and matrix.json into DIR "
                                     "(created if needed); otherwise the matrix is printed as CSV")
        ->type_name("DIR");
    app.add_option("--sep", sep, "Field separator: one character, or \\t for a tab (default ,)")->type_name("CHAR");
    app.add_option("--na", na, "Comma-separated fields meaning a missing value (default: empty, NA and .)")
        ->type_name("LIST");
    app.add_option("--items", items, "Comma-separated items to use, in this order (default: every column)")
        ->type_name("LIST");
    app.add_option("--weight", weight, "The column of case weights")->type_name("COLUMN");
    app.add_flag("--joint", joint, "Joint maximum likelihood of rho and the thresholds (default: two-step)");
    app.add_option("--model", model_name,
                   "Likelihood model of every pair: grid, the 51-point latent grid (the default; items of 2 to 10 "
                   "categories), or exact, the bivariate normal distribution itself (2 to 20 categories)")
        ->type_name("grid|exact");
    app.add_flag("--no-se", no_se, "No standard errors");
    app.add_option("--ci", ci, "Profile-likelihood interval of each rho at this level, e.g. 0.95 (default: none)")
        ->type_name("LEVEL");
    app.add_flag("--no-ci", no_ci, "No interval (the default)");
    app.add_option("--max-evaluations", max_evaluations, "Most evaluations per pair for the search (default 5000)")
        ->type_name("N")
        ->check(CLI::Range(1, 1000000000));
    app.add_option("--min-cases", min_cases, "Fewest cases answering both items for an estimate (default 10)")
        ->type_name("N");
    app.add_flag("--smooth", smooth, "Also write the nearest positive-definite correlation matrix (rho_smoothed.csv)");
    app.add_option("-j,--jobs", jobs, "Pairs fitted at once (default: the number of cores)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    app.add_flag("-q,--quiet", quiet, "No progress bar");
    app.add_option("--html", html_file, "Also write a page with a heat map of the matrix to FILE (HTML, self-contained)")
        ->type_name("FILE");
    app.add_option("--shard", shard, "Compute share K of N of the pairs into --out (merge with `quorvant merge`)")
        ->type_name("K/N");
    // Where each pair's two-step thresholds come from.
    std::string thresholds = "pair";
    app.add_option("--thresholds", thresholds,
                   "Two-step thresholds from each pair's table (pair, the default) or from every case that answered "
                   "the item (item)")
        ->type_name("pair|item");

    const auto formatter = std::make_shared<CLI::Formatter>();
    app.formatter(formatter);
    app.footer("Exit status: 0 normal end, 1 bad options or a file error, 4 bad data.");

    auto usage_error = [&](const std::string& message) {
        print_usage_error(errors, app, *formatter, message);
        return kStatusUsage;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), out);
        return kStatusNormal;
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }

    MatrixSettings settings;
    settings.data = data_arg;
    if (sep == "\\t" || sep == "tab") sep = "\t";
    if (sep.size() != 1 || sep == "\"" || sep == "\n" || sep == "\r")
        return usage_error("--sep must be one character other than a quote or a line end");
    settings.csv.separator = sep[0];
    settings.csv.na_tokens = split_list(na);
    if (!items.empty()) settings.csv.items = split_list(items);
    if (!weight.empty()) settings.csv.weight_column = weight;
    MatrixOptions& options = settings.options;
    options.method = joint ? Method::joint : Method::two_step;
    const std::optional<Model> model = parse<Model>(model_name);
    if (!model) return usage_error("--model must be grid or exact, found '" + model_name + "'");
    options.model = *model;
    options.standard_errors = !no_se;
    options.max_evaluations = max_evaluations;
    options.min_cases = min_cases;
    options.smooth = smooth;
    options.threads = jobs;
    if (!ci.empty() && !no_ci) {
        double level = 0;
        std::istringstream in(ci);
        if (!(in >> level) || !in.eof() || !(level > 0 && level < 1))
            return usage_error("--ci must be a level strictly between 0 and 1, found '" + ci + "'");
        options.interval_level = level;
    }
    if (const std::optional<ThresholdSource> source = parse<ThresholdSource>(thresholds)) {
        options.thresholds = *source;
    } else {
        return usage_error("--thresholds must be pair or item, found '" + thresholds + "'");
    }
    if (options.thresholds == ThresholdSource::item && options.method == Method::joint)
        return usage_error("--thresholds item is for two-step estimation; joint estimation fits the thresholds");

    int shard_k = 0, shard_n = 0;
    if (!shard.empty()) {
        char slash = 0;
        std::istringstream in(shard);
        if (!(in >> shard_k >> slash >> shard_n) || slash != '/' || !in.eof() || shard_n < 1 || shard_k < 1 ||
            shard_k > shard_n)
            return usage_error("--shard must be K/N with 1 <= K <= N, found '" + shard + "'");
        if (out_dir.empty()) return usage_error("--shard needs --out DIR for the partial result");
    }

    ReadResult read = data_arg == "-" ? read_csv(read_all_stdin(), "standard input", settings.csv)
                                      : read_csv_file(data_arg, settings.csv);
    if (!read.data) {
        std::fprintf(errors, "quorvant: %s\n", read.error.c_str());
        return kStatusInput;
    }
    const Dataset& data = *read.data;
    const std::vector<int> usable = usable_items(data, options.model);
    for (std::size_t k = 0; k < data.items.size(); ++k) {
        const std::string why = left_out_reason(data, static_cast<int>(k), options.model, "--model exact");
        if (why.empty()) continue;
        std::fprintf(errors, "quorvant: %s: item '%s' %s; left out of the matrix\n",
                     printable_name(settings.data).c_str(), printable_name(data.items[k].name).c_str(), why.c_str());
    }
    if (usable.size() < 2) {
        std::fprintf(errors, "quorvant: %s: %zu usable item%s; expected at least 2 items with 2 to %d categories\n",
                     settings.data.c_str(), usable.size(), usable.size() == 1 ? "" : "s",
                     max_categories(options.model));
        return kStatusInput;
    }
    if (shard_n > 0) options.pairs = shard_pairs(static_cast<int>(usable.size()), shard_k, shard_n);

    const bool show_progress = !quiet && isatty(fileno(errors)) != 0;
    ProgressBar bar(errors);
    MatrixOptions run_options = options;
    if (show_progress) run_options.progress = [&](std::size_t done, std::size_t total) {
        bar.draw(done, total);
        return true;
    };
    const MatrixResult m = polychoric_matrix(data, run_options);
    bar.clear();
    if (!m.error.empty()) {
        std::fprintf(errors, "quorvant: %s: %s\n", settings.data.c_str(), m.error.c_str());
        return kStatusInput;
    }

    if (shard_n > 0) {
        if (std::string e = write_shard(out_dir, m, settings, shard_k, shard_n); !e.empty()) {
            std::fprintf(errors, "quorvant: %s\n", e.c_str());
            return kStatusUsage;
        }
        return kStatusNormal;
    }
    warn(m, smooth, !out_dir.empty(), errors);
    if (!html_file.empty()) {
        if (std::string e = write_matrix_page(html_file, m, settings, data.cases); !e.empty()) {
            std::fprintf(errors, "quorvant: %s\n", e.c_str());
            return kStatusUsage;
        }
    }
    if (out_dir.empty()) {
        const std::string text = smooth && m.smoothed ? smoothed_csv(m) : rho_csv(m);
        std::fputs(text.c_str(), out);
        return kStatusNormal;
    }
    if (std::string e = write_outputs(out_dir, m, settings); !e.empty()) {
        std::fprintf(errors, "quorvant: %s\n", e.c_str());
        return kStatusUsage;
    }
    return kStatusNormal;
}

int merge_main(int argc, const char* const* argv, std::FILE* out, std::FILE* errors) {
    CLI::App app{"Combines the shard files (shard-K-of-N.json) of `quorvant matrix --shard` found in DIR... into the\n"
                 "files one whole run writes.",
                 "quorvant merge"};
    std::vector<std::string> dirs;
    std::string out_dir;
    app.add_option("DIR", dirs, "Directories holding the shard files")->required();
    app.add_option("--out", out_dir, "Where to write the files (default: the first DIR)")->type_name("DIR");
    const auto formatter = std::make_shared<CLI::Formatter>();
    app.formatter(formatter);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), out);
        return kStatusNormal;
    } catch (const CLI::ParseError& e) {
        print_usage_error(errors, app, *formatter, e.what());
        return kStatusUsage;
    }
    // SIGINT, SIGTERM and SIGHUP (recorded by the handler of main) end the
    // merge before the next shard file is read, or before anything is
    // written: 128 + the signal's number, the files of --out as they were.
    // Once written the files are whole (the handler does not stop the
    // writes), so a signal then no longer changes the outcome.
    const std::atomic<int>& signal = interrupt_flag();
    long pause_at = 0;
    if (const char* v = std::getenv("QUORVANT_TEST_PAUSE_AT_SHARD")) pause_at = std::strtol(v, nullptr, 10);
    long shard_number = 0;
    const MergeResult merged = merge_shards(dirs, [&] {
        // Test hook: before the N-th shard file, wait for a signal (at most
        // a minute), so that a test can send one in the middle of a merge.
        if (++shard_number == pause_at) {
            std::fprintf(errors, "quorvant: test hook: paused at shard %ld\n", pause_at);
            std::fflush(errors);
            const timespec tick{0, 10'000'000};
            for (int waited = 0; waited < 6000 && signal.load() == 0; ++waited) nanosleep(&tick, nullptr);
        }
        return signal.load() != 0;
    });
    if (merged.stopped || signal.load() != 0) return 128 + signal.load();
    if (!merged.result) {
        std::fprintf(errors, "quorvant: %s\n", merged.error.c_str());
        return kStatusInput;
    }
    const MatrixResult& m = *merged.result;
    warn(m, merged.settings.options.smooth, true, errors);
    if (std::string e = write_outputs(out_dir.empty() ? dirs.front() : out_dir, m, merged.settings); !e.empty()) {
        std::fprintf(errors, "quorvant: %s\n", e.c_str());
        return kStatusUsage;
    }
    return kStatusNormal;
}

}  // namespace quorvant
