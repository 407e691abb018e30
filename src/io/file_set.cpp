#include "io/file_set.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <system_error>

namespace quorvant {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".quorvant-new-";

std::string reason(int err) { return std::generic_category().message(err); }

/// "<pid>-<8 hexadecimal digits>".
std::string staging_suffix(int attempt) {
    std::uint32_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<std::uint32_t>(attempt) * 2654435761u;  // mkdir's EEXIST catches the rest
    char text[32];
    std::snprintf(text, sizeof text, "%ld-%08x", static_cast<long>(::getpid()), static_cast<unsigned>(bits));
    return text;
}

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

}  // namespace

std::string StagedFiles::open(const fs::path& dir) {
    discard();
    names_.clear();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec))
        return "cannot create the output directory " + dir.string() + (ec ? ": " + ec.message() : "");
    for (int attempt = 0;; ++attempt) {
        const fs::path staging = dir / (std::string(kStagingPrefix) + staging_suffix(attempt));
        if (::mkdir(staging.c_str(), 0700) == 0) {
            dir_ = dir;
            staging_ = staging;
            return {};
        }
        if (errno != EEXIST || attempt == 100) return "cannot write into " + dir.string() + ": " + reason(errno);
    }
}

std::string StagedFiles::add(const std::string& name, std::string_view text) {
    const fs::path path = staging_ / name;
    const std::string shown = (dir_ / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return "cannot write " + shown + ": " + reason(errno);
    names_.push_back(name);
    // The permission bits of the file it replaces (the umask shaped a new one).
    struct stat st {};
    if (::lstat((dir_ / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);
    const char* p = text.data();
    std::size_t left = text.size();
    int err = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) return "cannot write " + shown + ": " + reason(err);
    return {};
}

std::string StagedFiles::commit(const std::function<bool(const std::string&)>& stale) {
    if (staging_.empty()) return "cannot write into " + dir_.string() + ": nothing to put in place";
    std::string error;
    {
        const SignalsHeld held;
        for (const std::string& name : names_) {
            if (::rename((staging_ / name).c_str(), (dir_ / name).c_str()) != 0) {
                error = "cannot write " + (dir_ / name).string() + ": " + reason(errno);
                break;
            }
        }
        if (error.empty() && stale) {
            std::error_code ec;
            for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string entry = it->path().filename().string();
                if (!stale(entry) || std::find(names_.begin(), names_.end(), entry) != names_.end()) continue;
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
    if (staging_.empty()) return;
    std::error_code ec;
    fs::remove_all(staging_, ec);
    staging_.clear();
}

void StagedFiles::remove_leftovers(const fs::path& dir) {
    static const std::regex old_temporary(
        R"(\.(rho|se|pairs|thresholds|rho_smoothed)\.csv\.tmp\.[0-9]+|\.(matrix|shard-[0-9]+-of-[0-9]+)\.json\.tmp\.[0-9]+)");
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (entry.rfind(kStagingPrefix, 0) == 0 && S_ISDIR(st.st_mode)) doomed.push_back(it->path());
        else if (S_ISREG(st.st_mode) && std::regex_match(entry, old_temporary)) doomed.push_back(it->path());
    }
    for (const fs::path& p : doomed) fs::remove_all(p, ec);
}

}  // namespace quorvant
