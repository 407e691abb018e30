// The subcommands `quorvant matrix DATA [options]` and `quorvant merge
// DIR...`: the polychoric matrix of a questionnaire's items from raw
// responses, whole or in shards, and the merge of shards.

#include "app/matrix_cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "app/process.h"
#include "app/terminal.h"
#include "io/file_set.h"
#include "records/output_file.h"
#include "quorvant/matrix_files.h"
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
    if (!m.acov && !m.acov_note.empty())
        std::fprintf(errors, "quorvant: warning: no asymptotic covariance matrix (acov.csv): %s\n",
                     m.acov_note.c_str());
}

// ---- Reading the data, the files of a run, and what must not be overwritten

/// The most bytes of DATA the matrix mode reads: a larger file (or an
/// endless device such as /dev/zero) is refused, never taken in part.
constexpr std::size_t kMaxDataBytes = std::size_t{1} << 30;

/// The signal that ends the run (SIGINT, SIGTERM, SIGHUP), or 0.
int interrupted() { return interrupt_flag().load(); }


/// What reading DATA gave: its bytes, or the status and the line of the failure.
struct DataText {
    std::string text;
    int status = kStatusNormal;
    std::string error;
};

/// Reads DATA ("-": standard input) whole, up to kMaxDataBytes. Every
/// failure is reported (a read error or out of memory: status 1; a
/// directory or a file too large: 4; a signal: 128 + its number), so that
/// part of a file is never taken for the whole.
DataText read_data(const std::string& path) {
    DataText d;
    const bool standard_input = path == "-";
    const std::string name = standard_input ? "standard input" : printable_name(path);
    auto fail = [&](int status, const std::string& what) {
        d.text = std::string();
        d.status = status;
        d.error = name + ": " + what;
        return std::move(d);
    };
    int fd = 0;
    if (!standard_input) {
        do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR && interrupted() == 0);
        if (fd < 0) return fail(kStatusUsage, "cannot open the file: " + std::generic_category().message(errno));
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd > 0) ::close(fd);
        }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return fail(kStatusInput, "is a directory; expected a CSV file");
        if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > kMaxDataBytes)
            return fail(kStatusInput, "larger than 1 GiB (" + std::to_string(st.st_size) +
                                          " bytes), the most the matrix mode reads");
    }
    try {
        // A regular file is read into room for all of it and one more read,
        // which gives its end.
        constexpr std::size_t kChunk = 1 << 20;
        if (S_ISREG(st.st_mode) && st.st_size > 0) d.text.reserve(static_cast<std::size_t>(st.st_size) + kChunk);
        for (;;) {
            if (d.text.size() > kMaxDataBytes)
                return fail(kStatusInput, "larger than 1 GiB, the most the matrix mode reads");
            const std::size_t at = d.text.size();
            if (d.text.capacity() - at < kChunk) d.text.reserve(std::max(2 * d.text.capacity(), at + kChunk));
            d.text.resize(at + kChunk);
            const ssize_t n = ::read(fd, d.text.data() + at, kChunk);
            d.text.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) {
                    if (const int signal = interrupted(); signal != 0) {
                        d.status = 128 + signal;
                        return d;
                    }
                    continue;
                }
                return fail(kStatusUsage, "cannot read the file: " + std::generic_category().message(errno));
            }
        }
    } catch (const std::bad_alloc&) {
        return fail(kStatusUsage, "out of memory after " + std::to_string(d.text.size()) + " bytes of the file");
    } catch (const std::length_error&) {
        return fail(kStatusUsage, "out of memory after " + std::to_string(d.text.size()) + " bytes of the file");
    }
    return d;
}

/// The identity of a file (device and inode), to tell whether two names
/// are one file.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

/// Test hook QUORVANT_TEST_MATRIX_PAUSE (docs/DEVELOPING.md): "fits"
/// pauses at the first report of the fits until a signal is recorded,
/// "acov" at the ACOV product's first question whether to go on (with
/// -j 1: after its first tile), "formatting" before the files are
/// formatted, "switch" pauses while the files are put in place, with the signals held,
/// until one is pending (each at most a minute), after writing
/// "quorvant: test hook: paused in the WHERE" to descriptor 2.
void test_pause(const char* where) {
    const char* hook = std::getenv("QUORVANT_TEST_MATRIX_PAUSE");
    if (hook == nullptr || std::string_view(hook) != where) return;
    const std::string line = std::string("quorvant: test hook: paused in the ") + where + "\n";
    (void)!::write(2, line.data(), line.size());
    const timespec tick{0, 10'000'000};
    for (int waited = 0; waited < 6000 && interrupted() == 0; ++waited) {
        sigset_t pending;
        if (sigpending(&pending) == 0 &&
            (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
             sigismember(&pending, SIGHUP) == 1))
            break;
        nanosleep(&tick, nullptr);
    }
}

/// Whether `name`, an entry of --out, is one a whole run replaces or removes.
bool written_by_whole_run(const std::string& name) {
    static const char* const kSet[] = {"rho.csv", "se.csv", "pairs.csv", "thresholds.csv", "matrix.json"};
    return std::find(std::begin(kSet), std::end(kSet), name) != std::end(kSet) || is_optional_matrix_file(name) ||
           shards_of_file_name(name) != 0;
}

/// The name under which `out_dir` holds the input file `input` as one of
/// the files a run writes there (and so would replace or remove), or "".
std::string input_among_outputs(const std::string& out_dir, const FileId& input) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(out_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (written_by_whole_run(name) && file_id(it->path()) == input) return name;
    }
    return {};
}

}  // namespace

namespace {

/// The page of the matrix: its heat map, then every item left out and every
/// pair without an estimate, with the reason; `cases`: the cases of the data.
std::string matrix_page(const MatrixResult& m, const MatrixSettings& settings, std::size_t cases) {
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
    estimation.method = settings.options.method;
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
    estimation.missing = m.missing;
    estimation.pairs = m.pairs.size();
    for (std::size_t k = 0; k < m.pairs.size(); ++k) {
        const PairResult& p = m.pairs[k];
        if (p.fit && p.fit->status == FitStatus::converged) ++estimation.converged;
        estimation.fewest_pair_cases = k == 0 ? p.cases : std::min(estimation.fewest_pair_cases, p.cases);
        estimation.most_pair_cases = std::max(estimation.most_pair_cases, p.cases);
    }
    estimation.interval_level = settings.options.interval_level;
    estimation.smallest_eigenvalue = m.smallest_eigenvalue;
    return html::render_matrix_page("Polychoric correlations of " + settings.data, names, rho, problems, at_boundary,
                                    estimation);
}

}  // namespace

namespace {

/// A directory the run creates is removed again when the run ends without
/// writing into it (bad data, a signal): rmdir takes only an empty one.
struct CreatedDirectory {
    std::string path;
    /// The folders above `path` that the run created with it, nearest
    /// first (--out nd/sub creates nd too).
    std::vector<std::string> parents;
    ~CreatedDirectory() {
        if (path.empty()) return;
        if (::rmdir(path.c_str()) != 0) return;
        for (const std::string& p : parents)
            if (::rmdir(p.c_str()) != 0) return;
    }
    /// Notes `dir` and the folders above it that do not exist yet, before
    /// they are created.
    void note_missing(const std::string& dir) {
        std::error_code ec;
        if (std::filesystem::exists(dir, ec)) return;
        path = dir;
        for (std::filesystem::path p = std::filesystem::path(dir).lexically_normal().parent_path();
             !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path())
            parents.push_back(p.string());
    }
};

/// The matrix run once its options are read: the data, the lock on --out,
/// the fits, and the files put in place as one set (or the matrix printed).
int compute_and_write(MatrixSettings& settings, MatrixOptions& options, const std::string& data_arg,
                      const std::string& out_dir, const std::string& html_file, int shard_k, int shard_n, bool quiet,
                      std::FILE* out, std::FILE* errors) {
    auto fail = [&](int status, const std::string& line) {
        std::fprintf(errors, "quorvant: %s\n", line.c_str());
        return status;
    };

    // The page never takes the place of a file the run writes in --out
    // (the page or the file was lost): the same folder, once resolved, and
    // one of the run's names.
    if (!html_file.empty() && !out_dir.empty()) {
        const std::filesystem::path page(html_file);
        std::error_code ec1, ec2;
        const auto folder = std::filesystem::weakly_canonical(std::filesystem::absolute(page).parent_path(), ec1);
        const auto out = std::filesystem::weakly_canonical(std::filesystem::absolute(out_dir), ec2);
        if (!ec1 && !ec2 && folder == out && written_by_whole_run(page.filename().string()))
            return fail(kStatusUsage, "--html " + printable_name(html_file) + " is the run's " +
                                          printable_name(page.filename().string()) + " in --out " +
                                          printable_name(out_dir) + "; the page would take its place");
    }

    // Declared first, so that it goes last.
    CreatedDirectory created;
    // One run at a time in --out, from before the data is read to after its
    // files are in place; the remains of a run that was killed go first.
    DirectoryLock lock;
    if (!out_dir.empty()) {
        std::error_code ec;
        created.note_missing(out_dir);
        std::filesystem::create_directories(out_dir, ec);
        if (ec || !std::filesystem::is_directory(out_dir, ec))
            return fail(kStatusUsage, "cannot create the output directory " + printable_name(out_dir) +
                                          (ec ? ": " + ec.message() : std::string()));
        if (lock.acquire(out_dir) == DirectoryLock::Result::Busy) {
            created.path.clear();  // the other run's, even if it was not there a moment ago
            std::filesystem::path dir = std::filesystem::absolute(out_dir, ec).lexically_normal();
            if (ec) dir = out_dir;
            if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
            return fail(kStatusUsage, "another run is using " + printable_name(dir.string()));
        }
        if (lock.held()) StagedFiles::remove_leftovers(out_dir);
    }

    // No output may name an input of the run (the same file, whatever the
    // name: device and inode).
    const std::optional<FileId> input = data_arg == "-" ? [] {
        struct stat st {};
        return ::fstat(0, &st) == 0 && S_ISREG(st.st_mode) ? std::optional<FileId>(FileId{st.st_dev, st.st_ino})
                                                           : std::nullopt;
    }()
                                                        : file_id(data_arg);
    if (input) {
        const std::string data_name = data_arg == "-" ? "standard input" : printable_name(data_arg);
        if (!html_file.empty() && file_id(html_file) == input)
            return fail(kStatusUsage, "--html " + printable_name(html_file) + " is the data file " + data_name +
                                          "; the page would replace it");
        if (!out_dir.empty()) {
            if (const std::string name = input_among_outputs(out_dir, *input); !name.empty())
                return fail(kStatusUsage, "--out " + printable_name(out_dir) + " holds the data file " + data_name +
                                              " as " + printable_name(name) + ", which the run would replace");
        }
    }

    DataText text = read_data(data_arg);
    if (text.status > 128) return text.status;
    if (text.status != kStatusNormal) return fail(text.status, text.error);
    ReadResult read = read_csv(text.text, data_arg == "-" ? "standard input" : data_arg, settings.csv);
    text.text = std::string();
    if (!read.data) return fail(read.out_of_memory ? kStatusUsage : kStatusInput, printable_name(read.error));
    const Dataset& data = *read.data;
    const std::vector<int> usable = usable_items(data, options.model);
    for (std::size_t k = 0; k < data.items.size(); ++k) {
        const std::string why = left_out_reason(data, static_cast<int>(k), options.model, "--model exact");
        if (why.empty()) continue;
        std::fprintf(errors, "quorvant: %s: item '%s' %s; left out of the matrix\n", printable_name(settings.data).c_str(),
                     printable_name(data.items[k].name).c_str(), why.c_str());
    }
    if (usable.size() < 2) {
        std::fprintf(errors, "quorvant: %s: %zu usable item%s; expected at least 2 items with 2 to %d categories\n",
                     printable_name(settings.data).c_str(), usable.size(), usable.size() == 1 ? "" : "s",
                     max_categories(options.model));
        return kStatusInput;
    }
    // The shares are numbered over the items the matrix fits: with listwise
    // deletion an item constant among the complete cases is not one of them.
    if (shard_n > 0) options.pairs = shard_pairs(matrix_item_count(data, options), shard_k, shard_n);

    // The fits stop at a signal (the progress is asked at least every
    // 100 ms); a cancelled run is never written.
    const bool show_progress = !quiet && isatty(fileno(errors)) != 0;
    ProgressBar bar(errors);
    MatrixOptions run_options = options;
    bool paused = false;
    int finished_reports = 0;
    run_options.progress = [&](std::size_t done, std::size_t total) {
        if (!paused) test_pause("fits");
        paused = true;
        // The fits end with one report of every pair done (one thread
        // reports nothing else with done == total); the ACOV product then
        // asks the same between its blocks and tiles.
        if (done == total && ++finished_reports == 2) test_pause("acov");
        if (interrupted() != 0) return false;
        if (show_progress) bar.draw(done, total);
        return true;
    };
    const MatrixResult m = polychoric_matrix(data, run_options);
    bar.clear();
    if (const int signal = interrupted(); signal != 0) return 128 + signal;
    if (!m.error.empty()) return fail(kStatusInput, printable_name(settings.data) + ": " + m.error);
    if (m.cancelled)
        return fail(kStatusUsage, printable_name(settings.data) + ": the matrix could not be computed (out of memory); no file "
                                                         "was written");

    if (shard_n > 0) {
        StagedFiles set;
        std::string e = set.open(out_dir);
        if (e.empty()) e = set.add(shard_file_name(shard_k, shard_n), shard_json(m, settings, shard_k, shard_n));
        if (!e.empty()) return fail(kStatusUsage, printable_name(e));
        if (const int signal = interrupted(); signal != 0) return 128 + signal;
        // The shards of another split of the pairs can never be merged with
        // this one: they go.
        e = set.commit([shard_n](const std::string& name) {
            const int n = shards_of_file_name(name);
            return n != 0 && n != shard_n;
        });
        return e.empty() ? kStatusNormal : fail(kStatusUsage, printable_name(e));
    }
    warn(m, options.smooth, !out_dir.empty(), errors);

    // The page and the files are written whole under temporary names, then
    // put in place together with the signals held.
    OutputFile page;
    if (!html_file.empty()) {
        try {
            const std::filesystem::path path(html_file);
            page = OutputFile::create(path.parent_path().empty() ? "." : path.parent_path(),
                                      path.filename().string(), "write");
        } catch (const std::exception& e) {
            // "cannot write NAME: REASON", with the whole path given.
            const std::string what = e.what();
            const std::size_t colon = what.rfind(": ");
            return fail(kStatusUsage, "cannot write " + printable_name(html_file) +
                                          (colon == std::string::npos ? std::string() : what.substr(colon)));
        }
        const std::string html = matrix_page(m, settings, data.cases);
        if (std::fwrite(html.data(), 1, html.size(), page.file()) != html.size() || !page.close())
            return fail(kStatusUsage, "cannot write " + printable_name(html_file) + ": " +
                                          std::generic_category().message(errno ? errno : EIO));
    }
    if (out_dir.empty()) {
        if (const int signal = interrupted(); signal != 0) return 128 + signal;
        if (page.pending()) {
            if (const int err = page.commit(); err != 0)
                return fail(kStatusUsage, "cannot write " + printable_name(html_file) + ": " +
                                              std::generic_category().message(err));
        }
        // The console shows each name with its control bytes escaped, and
        // every byte of the text is written: a failed write (a full disk, a
        // closed pipe) is an error, never a normal end.
        MatrixResult view;
        for (const ItemSummary& item : m.items) view.items.push_back(ItemSummary{printable_name(item.name), {}, {}, 0, {}});
        view.rho = m.rho;
        view.smoothed = m.smoothed;
        const std::string csv = options.smooth && m.smoothed ? smoothed_csv(view) : rho_csv(view);
        const bool written = std::fwrite(csv.data(), 1, csv.size(), out) == csv.size();
        if (!written || std::fflush(out) != 0 || std::ferror(out) != 0) {
            if (const int signal = interrupted(); signal != 0) return 128 + signal;
            return fail(kStatusUsage, "cannot write the matrix to standard output: " +
                                          std::generic_category().message(errno ? errno : EIO));
        }
        return kStatusNormal;
    }
    StagedFiles set;
    std::string e = set.open(out_dir);
    // Formatting a large asymptotic covariance matrix takes seconds: a
    // signal ends it too.
    std::vector<std::pair<std::string, std::string>> files;
    test_pause("formatting");
    try {
        files = matrix_files(m, settings, [] { return interrupted() != 0; });
    } catch (const FormattingStopped&) {
        return 128 + interrupted();
    }
    for (const auto& [name, file_text] : files) {
        if (e.empty()) e = set.add(name, file_text, [] { return interrupted() != 0; });
        if (const int signal = interrupted(); signal != 0) return 128 + signal;
    }
    if (!e.empty()) return fail(kStatusUsage, printable_name(e));
    if (const int signal = interrupted(); signal != 0) return 128 + signal;
    {
        sigset_t held, old;
        sigemptyset(&held);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &old);
        test_pause("switch");
        int err = page.pending() ? page.commit() : 0;
        if (err == 0) {
            // A smoothed matrix, an asymptotic covariance matrix or shards
            // of an earlier run never stay beside a new matrix.
            e = set.commit([](const std::string& name) {
                return is_optional_matrix_file(name) || shards_of_file_name(name) != 0;
            });
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (err != 0)
            return fail(kStatusUsage, "cannot write " + printable_name(html_file) + ": " + std::generic_category().message(err));
    }
    return e.empty() ? kStatusNormal : fail(kStatusUsage, printable_name(e));
}

}  // namespace

namespace {

/// The first shard file in `dirs`, to name in a message.
std::string first_shard_file(const std::vector<std::string>& dirs) {
    std::vector<std::filesystem::path> files;
    for (const std::string& d : dirs) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec))
            if (shards_of_file_name(it->path().filename().string()) != 0) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files.empty() ? std::string("the shards") : files.front().string();
}

/// Completes the asymptotic covariance matrix of merged shards made with
/// --acov from their data: the file they name (from the current directory,
/// as they were run) or `data_file`. `asked`: --acov, which shards made
/// without it refuse. Returns the exit status, having said why on `errors`.
int complete_acov(MatrixResult& m, const MatrixSettings& settings, const std::vector<std::string>& dirs, bool asked,
                  const std::string& data_file, std::FILE* errors) {
    auto fail = [&](int status, const std::string& line) {
        std::fprintf(errors, "quorvant: %s\n", line.c_str());
        return status;
    };
    if (!settings.options.acov) {
        if (!asked && data_file.empty()) return kStatusNormal;
        return fail(kStatusUsage, printable_name(first_shard_file(dirs)) + ": made without --acov; run the shards "
                                  "with --acov for the asymptotic covariance matrix");
    }
    const std::string path = data_file.empty() ? settings.data : data_file;
    if (path == "-")
        return fail(kStatusUsage, "the shards were made from standard input: give their data file with --data FILE "
                                  "for the asymptotic covariance matrix");
    const DataText text = read_data(path);
    if (text.status > 128) return text.status;
    if (text.status != kStatusNormal)
        return fail(text.status, text.error + " (the shards' data, read for the asymptotic covariance matrix; "
                                              "give it with --data FILE)");
    const ReadResult read = read_csv(text.text, path, settings.csv);
    if (!read.data) return fail(read.out_of_memory ? kStatusUsage : kStatusInput, printable_name(read.error));
    MatrixOptions options = settings.options;
    options.threads = std::max(1u, std::thread::hardware_concurrency());
    // A signal stops the products between blocks of cases.
    options.progress = [](std::size_t, std::size_t) { return interrupted() == 0; };
    const std::string e = attach_acov(m, *read.data, options);
    if (const int signal = interrupted(); signal != 0) return 128 + signal;
    if (!e.empty()) return fail(kStatusInput, printable_name(path) + ": " + e);
    return kStatusNormal;
}

}  // namespace

int matrix_main(int argc, const char* const* argv, std::FILE* out, std::FILE* errors) {
    CLI::App app{
        "Computes the polychoric correlation matrix of the items in DATA, a CSV file with a header row of item names\n"
        "and one row per case (integer category codes; missing values empty, NA or .).",
        "quorvant matrix"};
    std::string data_arg, out_dir, sep = ",", na = ",NA,.", items, weight, shard, ci, html_file, model_name = "exact";
    bool joint = false, no_se = false, smooth = false, quiet = false, no_ci = false;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    int max_evaluations = 5000;
    long long min_cases = 10;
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
                   "Likelihood model of every pair: exact, the bivariate normal distribution itself (the default; "
                   "items of 2 to 20 categories), or grid, the 51-point latent grid of the table program (2 to 10)")
        ->type_name("grid|exact");
    app.add_flag("--no-se", no_se, "No standard errors");
    app.add_option("--ci", ci, "Profile-likelihood interval of each rho at this level, e.g. 0.95 (default: none)")
        ->type_name("LEVEL");
    app.add_flag("--no-ci", no_ci, "No interval (the default)");
    app.add_option("--max-evaluations", max_evaluations, "Most evaluations per pair for the search (default 5000)")
        ->type_name("N")
        ->check(CLI::Range(1, 1000000000));
    app.add_option("--min-cases", min_cases, "Fewest cases answering both items for an estimate (default 10)")
        ->type_name("N")
        ->check(CLI::Range(0LL, 1'000'000'000'000LL));
    app.add_flag("--smooth", smooth, "Also write the nearest positive-definite correlation matrix (rho_smoothed.csv)");
    app.add_option("-j,--jobs", jobs, "Pairs fitted at once (default: the number of cores)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    app.add_flag("-q,--quiet", quiet, "No progress bar");
    app.add_option("--html", html_file, "Also write a page with a heat map of the matrix to FILE (HTML, self-contained)")
        ->type_name("FILE");
    app.add_option("--shard", shard, "Compute share K of N of the pairs into --out (merge with `quorvant merge`)")
        ->type_name("K/N");
    // The asymptotic covariance matrix, and the cases each pair comes from.
    bool acov = false;
    std::string missing;
    app.add_flag("--acov", acov,
                 "Also write the asymptotic covariance matrix of every threshold and correlation (acov.csv), as SEM "
                 "programs take it; needs two-step estimation and listwise deletion (its default)");
    app.add_option("--missing", missing,
                   "The cases of each pair: those that answered both items (pairwise, the default) or those that "
                   "answered every item (listwise, the default with --acov)")
        ->type_name("pairwise|listwise");
    // Where each pair's two-step thresholds come from.
    std::string thresholds = "pair";
    app.add_option("--thresholds", thresholds,
                   "Two-step thresholds from each pair's table (pair, the default) or from every case that answered "
                   "the item (item)")
        ->type_name("pair|item");

    // Another program's conventions, and the choices they differ in.
    std::string like, correct, two_step_se;
    app.add_option("--like", like,
                   "Compute the matrix as lavaan's lavCor(), psych's polychoric() or polycor's hetcor() do by "
                   "default (their thresholds, zero-cell correction, deletion, standard error and smoothing, with "
                   "the exact model); options given beside it override it")
        ->type_name("lavaan|psych|polycor");
    std::string correct_tables = "all";
    app.add_option("--correct", correct,
                   "Zero-cell correction: add C to the empty cells of each pair's table before the fit (default: "
                   "none; psych adds 0.5)")
        ->type_name("C");
    app.add_option("--correct-tables", correct_tables,
                   "The tables --correct touches: all (each empty cell of every table, the default) or 2x2 (the one "
                   "empty cell of a 2 x 2 table, the margins kept, as lavaan does)")
        ->type_name("all|2x2");
    app.add_option("--two-step-se", two_step_se,
                   "The standard error of a two-step rho: robust (the default; it counts the thresholds' "
                   "uncertainty) or conditional (the thresholds taken as known); after --like lavaan or psych, "
                   "which give none, it asks for them")
        ->type_name("robust|conditional");

    const auto formatter = std::make_shared<CLI::Formatter>();
    app.formatter(formatter);
    app.footer("Exit status: 0 normal end, 1 bad options or a file error, 4 bad data, 128 + N ended by signal N.");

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
    // A preset first; the options given beside it then take its place.
    const bool preset = !like.empty();
    if (preset) {
        const std::optional<Peer> peer = parse<Peer>(like);
        if (!peer) return usage_error("--like must be lavaan, psych or polycor, found '" + like + "'");
        options = matrix_options_like(*peer);
    }
    auto given = [&](const char* name) { return !preset || app.count(name) > 0; };
    if (given("--joint")) options.method = joint ? Method::joint : Method::two_step;
    const std::optional<Model> model = parse<Model>(model_name);
    if (!model) return usage_error("--model must be grid or exact, found '" + model_name + "'");
    if (given("--model")) options.model = *model;
    if (given("--no-se")) options.standard_errors = !no_se;
    options.max_evaluations = max_evaluations;
    options.min_cases = static_cast<std::size_t>(min_cases);
    if (given("--smooth")) options.smooth = smooth;
    options.threads = jobs;
    if (!correct.empty()) {
        double add = 0;
        std::istringstream in(correct);
        if (!(in >> add) || !in.eof() || !std::isfinite(add) || add < 0)
            return usage_error("--correct must be a number of at least 0 (e.g. 0.5), found '" + correct + "'");
        options.correct.add = add;
    }
    if (const std::optional<CorrectedTables> tables = parse<CorrectedTables>(correct_tables)) {
        if (!correct.empty() || app.count("--correct-tables") > 0) options.correct.tables = *tables;
    } else {
        return usage_error("--correct-tables must be all or 2x2, found '" + correct_tables + "'");
    }
    if (!two_step_se.empty()) {
        const std::optional<SeMethod> kind = parse<SeMethod>(two_step_se);
        if (!kind || *kind == SeMethod::model_based)
            return usage_error("--two-step-se must be robust or conditional, found '" + two_step_se + "'");
        options.two_step_se = *kind;
        // Asking for a kind of standard error asks for standard errors, even
        // after a preset that gives none.
        if (!no_se) options.standard_errors = true;
    }
    if (!ci.empty() && !no_ci) {
        double level = 0;
        std::istringstream in(ci);
        if (!(in >> level) || !in.eof() || !(level > 0 && level < 1))
            return usage_error("--ci must be a level strictly between 0 and 1, found '" + ci + "'");
        options.interval_level = level;
    }
    if (const std::optional<ThresholdSource> source = parse<ThresholdSource>(thresholds)) {
        if (given("--thresholds")) options.thresholds = *source;
    } else {
        return usage_error("--thresholds must be pair or item, found '" + thresholds + "'");
    }
    if (!missing.empty()) {
        const std::optional<MissingData> chosen = parse<MissingData>(missing);
        if (!chosen) return usage_error("--missing must be pairwise or listwise, found '" + missing + "'");
        options.missing = *chosen;
    }
    options.acov = acov;
    if (preset) {
        // What the preset chose yields to an option given beside it that
        // cannot go with it: joint estimation fits the thresholds, and the
        // asymptotic covariance matrix needs listwise deletion and the
        // robust standard error.
        if (options.method == Method::joint && !given("--thresholds")) options.thresholds = ThresholdSource::pair;
        if (acov && missing.empty()) options.missing = MissingData::listwise;
        if (acov && two_step_se.empty()) options.two_step_se = SeMethod::robust;
    }
    // The options' own rules, in the words of the command line (the ranges
    // of --max-evaluations, --ci and --jobs are checked as they are read).
    switch (options.check()) {
    case MatrixOptionsProblem::none: break;
    case MatrixOptionsProblem::item_thresholds_with_joint:
        return usage_error("--thresholds item is for two-step estimation; joint estimation fits the thresholds");
    case MatrixOptionsProblem::acov_with_joint:
        return usage_error("--acov is the asymptotic covariance matrix of two-step estimates: not with --joint");
    case MatrixOptionsProblem::acov_with_pairwise:
        return usage_error("--acov needs one sample for every pair (listwise deletion): not with --missing pairwise");
    case MatrixOptionsProblem::acov_with_conditional_se:
        return usage_error("--acov is made of the robust standard errors' influences: not with --two-step-se "
                           "conditional");
    default: return usage_error(options.validate());
    }
    if (acov && out_dir.empty()) return usage_error("--acov writes acov.csv: it needs --out DIR");

    int shard_k = 0, shard_n = 0;
    if (!shard.empty()) {
        char slash = 0;
        std::istringstream in(shard);
        if (!(in >> shard_k >> slash >> shard_n) || slash != '/' || !in.eof() || shard_n < 1 || shard_k < 1 ||
            shard_k > shard_n)
            return usage_error("--shard must be K/N with 1 <= K <= N, found '" + shard + "'");
        if (out_dir.empty()) return usage_error("--shard needs --out DIR for the partial result");
        // A shard holds part of the pairs: there is no matrix to show.
        if (!html_file.empty()) return usage_error("--html needs the whole matrix: not with --shard");
    }

    try {
        return compute_and_write(settings, options, data_arg, out_dir, html_file, shard_k, shard_n, quiet, out,
                                 errors);
    } catch (const std::bad_alloc&) {
        std::fputs("quorvant: out of memory; no file was written\n", errors);
        return kStatusUsage;
    }
}

int merge_main(int argc, const char* const* argv, std::FILE* out, std::FILE* errors) {
    CLI::App app{"Combines the shard files (shard-K-of-N.json) of `quorvant matrix --shard` found in DIR... into the\n"
                 "files one whole run writes.",
                 "quorvant merge"};
    std::vector<std::string> dirs;
    std::string out_dir, data_file;
    bool acov = false;
    app.add_option("DIR", dirs, "Directories holding the shard files")->required();
    app.add_option("--out", out_dir, "Where to write the files (default: the first DIR)")->type_name("DIR");
    app.add_flag("--acov", acov,
                 "Require shards made with --acov (their asymptotic covariance matrix is completed whenever they were)");
    app.add_option("--data", data_file,
                   "The data file of shards made with --acov, read for acov.csv with the shards' CSV options "
                   "(default: the file their settings name, from the current directory)")
        ->type_name("FILE");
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
    // One run at a time in the directory written, as the matrix mode's
    // --out: held from before the shards are read until the files are in
    // place.
    const std::string target = out_dir.empty() ? dirs.front() : out_dir;
    CreatedDirectory created;
    DirectoryLock lock;
    {
        std::error_code ec;
        created.note_missing(target);
        std::filesystem::create_directories(target, ec);
        if (ec || !std::filesystem::is_directory(target, ec)) {
            std::fprintf(errors, "quorvant: cannot create the output directory %s\n", printable_name(target).c_str());
            return kStatusUsage;
        }
        if (lock.acquire(target) == DirectoryLock::Result::Busy) {
            created.path.clear();  // the other run's
            std::filesystem::path dir = std::filesystem::absolute(target, ec).lexically_normal();
            if (ec) dir = target;
            if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
            std::fprintf(errors, "quorvant: another run is using %s\n", printable_name(dir.string()).c_str());
            return kStatusUsage;
        }
    }
    long pause_at = 0;
    if (const char* v = std::getenv("QUORVANT_TEST_PAUSE_AT_SHARD")) pause_at = std::strtol(v, nullptr, 10);
    long shard_number = 0;
    MergeResult merged = merge_shards(dirs, [&] {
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
    MatrixResult& m = *merged.result;
    // The data read for the asymptotic covariance matrix must not be one of
    // the files the merge replaces or removes as stale.
    if (merged.settings.options.acov || !data_file.empty()) {
        const std::string path = data_file.empty() ? merged.settings.data : data_file;
        if (const std::optional<FileId> input = path == "-" ? std::nullopt : file_id(path)) {
            if (const std::string name = input_among_outputs(target, *input); !name.empty()) {
                std::fprintf(errors, "quorvant: %s holds the data file %s as %s, which the merge would replace\n",
                             printable_name(target).c_str(), printable_name(path).c_str(), printable_name(name).c_str());
                return kStatusUsage;
            }
        }
    }
    if (const int status = complete_acov(m, merged.settings, dirs, acov, data_file, errors); status != kStatusNormal)
        return status;
    // A signal that came while the asymptotic covariance matrix was
    // completed, or comes while the files are formatted, ends the merge
    // with the files of --out as they were.
    if (signal.load() != 0) return 128 + signal.load();
    warn(m, merged.settings.options.smooth, true, errors);
    bool stopped = false;
    const std::string e = write_outputs(target, m, merged.settings, [&] { return signal.load() != 0; }, stopped);
    if (stopped) return 128 + signal.load();
    if (!e.empty()) {
        std::fprintf(errors, "quorvant: %s\n", e.c_str());
        return kStatusUsage;
    }
    return kStatusNormal;
}

}  // namespace quorvant
