#include "io/file_set.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <iterator>
#include <string_view>
#include <system_error>

namespace quorvant {
namespace {

namespace fs = std::filesystem;

std::string reason(int err) { return std::generic_category().message(err); }

/// Holds SIGINT, SIGTERM and SIGHUP in the calling thread while it lives;
/// a signal that comes meanwhile is delivered at the end.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

/// A file the matrix mode writes: one of a whole matrix, or a shard's.
bool is_matrix_file(const std::string& name) {
    static constexpr std::string_view kNames[] = {"rho.csv",        "se.csv",           "pairs.csv", "thresholds.csv",
                                                  "rho_smoothed.csv", "acov.csv",         "matrix.json"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames) || shards_of_file_name(name) != 0;
}

/// The digits at the end of `s`, taken off it.
std::string_view take_final_digits(std::string_view& s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] >= '0' && s[n - 1] <= '9') --n;
    const std::string_view digits = s.substr(n);
    s.remove_suffix(s.size() - n);
    return digits;
}

/// A file an earlier version of the program left behind: a hidden
/// directory ".quorvant-new-..." holding a whole new set, or a temporary
/// file ".NAME.tmp.PID" of one of the matrix files (".rho.csv.tmp.123",
/// ".shard-1-of-4.json.tmp.123").
bool is_earlier_leftover(std::string_view name) {
    if (name.rfind(".quorvant-new-", 0) == 0) return true;
    if (name.empty() || name[0] != '.') return false;
    name.remove_prefix(1);
    if (take_final_digits(name).empty()) return false;
    constexpr std::string_view kTmp = ".tmp.";
    if (name.size() < kTmp.size() || name.substr(name.size() - kTmp.size()) != kTmp) return false;
    name.remove_suffix(kTmp.size());
    static constexpr std::string_view kCsv[] = {"rho.csv", "se.csv", "pairs.csv", "thresholds.csv", "rho_smoothed.csv"};
    return std::find(std::begin(kCsv), std::end(kCsv), name) != std::end(kCsv) || name == "matrix.json" ||
           is_shard_file_name(name);
}

}  // namespace

std::string StagedFiles::open(const fs::path& dir) {
    discard();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec))
        return "cannot create the output directory " + dir.string() + (ec ? ": " + ec.message() : "");
    dir_ = dir;
    open_ = true;
    return {};
}

std::string StagedFiles::add(const std::string& name, std::string_view text, const std::function<bool()>& stop) {
    const std::string shown = (dir_ / name).string();
    int err = 0;
    OutputFile out = OutputFile::open(dir_, name, err);
    if (err != 0) return "cannot write " + shown + ": " + reason(err);
    errno = 0;
    // In blocks, so that a stop asked for ends the writing of a large file.
    constexpr std::size_t kBlock = std::size_t{4} << 20;
    bool written = true;
    for (std::size_t at = 0; written && at < text.size(); at += kBlock) {
        if (stop && stop()) return {};  // `out` removes its temporary file
        const std::size_t n = std::min(kBlock, text.size() - at);
        written = std::fwrite(text.data() + at, 1, n, out.file()) == n;
    }
    err = errno;
    if (!out.close() || !written) {
        if (err == 0) err = errno != 0 ? errno : EIO;
        return "cannot write " + shown + ": " + reason(err);  // `out` removes its temporary file
    }
    files_.push_back(std::move(out));
    return {};
}

std::string StagedFiles::commit(const std::function<bool(const std::string&)>& stale) {
    if (!open_) return "cannot write into " + dir_.string() + ": nothing to put in place";
    std::string error;
    {
        const SignalsHeld held;
        for (OutputFile& file : files_) {
            if (const int err = file.commit(); err != 0) {
                error = "cannot write " + (dir_ / file.name()).string() + ": " + reason(err);
                break;
            }
        }
        if (error.empty() && stale) {
            std::error_code ec;
            for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string entry = it->path().filename().string();
                if (!stale(entry) || std::any_of(files_.begin(), files_.end(),
                                                 [&](const OutputFile& f) { return f.name() == entry; }))
                    continue;
                struct stat st {};
                if (::lstat(it->path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(it->path().c_str()) != 0 &&
                    errno != ENOENT) {
                    error = "cannot remove " + it->path().string() + " of an earlier run: " + reason(errno);
                    break;
                }
            }
        }
    }
    discard();
    return error;
}

void StagedFiles::discard() noexcept {
    files_.clear();  // each OutputFile not committed removes its temporary file
    open_ = false;
}

void StagedFiles::remove_leftovers(const fs::path& dir) {
    OutputFile::remove_leftovers(dir, is_matrix_file);
    // What earlier versions of the program left: a hidden directory holding
    // a whole new set, or temporary files named ".NAME.tmp.PID".
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !is_earlier_leftover(entry)) continue;
        if (entry.rfind(".quorvant-new-", 0) == 0 ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) doomed.push_back(it->path());
    }
    for (const fs::path& p : doomed) fs::remove_all(p, ec);
}

}  // namespace quorvant
