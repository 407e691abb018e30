/*
 * Creates output files under a random temporary name beside their final name and renames them into
 * place on commit, and takes a non-blocking flock on a directory. open() checks the final name
 * with lstat, then creates ".<name>.tmp-<8 hex>" with O_EXCL, retrying until a name is free. The
 * caller writes through the FILE*; close() records any lost write in failed_, and commit()
 * renames. The destructor, move assignment and every failure path call abandon(), so the temporary
 * file is unlinked unless commit() has cleared temporary_. remove_leftovers() matches the same
 * naming pattern to delete files left by killed runs.
 */
#include "records/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "records/io_errors.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTemporaryMark = ".tmp-";
// Must match the eight hex digits that random_suffix writes and is_temporary_of checks.
constexpr int kSuffixLength = 8;

/// Eight hexadecimal digits, different for every call in practice.
std::string random_suffix(const void* salt, int attempt) {
    std::uint32_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        // No entropy yet (early boot): the clock, the object and the attempt
        // are different enough, and O_EXCL catches the rest.
        const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        bits = static_cast<std::uint32_t>(ticks ^ (ticks >> 32) ^ reinterpret_cast<std::uintptr_t>(salt)) ^
               static_cast<std::uint32_t>(attempt) * 2654435761u ^ static_cast<std::uint32_t>(getpid());
    }
    std::string s(kSuffixLength, '0');
    // Fills the string from the right, four bits at a time, so 32 bits give exactly eight
    // lowercase hex digits; for example, bits 0x1f gives "0000001f".
    for (int i = kSuffixLength - 1; i >= 0; --i, bits >>= 4) s[static_cast<std::size_t>(i)] = "0123456789abcdef"[bits & 15];
    return s;
}

/// "." + name + ".tmp-": the start of the names of `name`'s temporary files.
std::string temporary_prefix(const std::string& name) { return "." + name + kTemporaryMark; }

bool is_temporary_of(const std::string& entry, const std::string& prefix) {
    // Only the exact length of prefix plus eight qualifies, so a longer name that merely starts
    // with the prefix is never treated as a temporary file.
    if (entry.size() != prefix.size() + kSuffixLength || entry.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        abandon();
        // Ownership passes to this object; clearing other's temporary_ stops its destructor's
        // abandon() from unlinking the file now owned here.
        file_ = std::exchange(other.file_, nullptr);
        failed_ = std::exchange(other.failed_, false);
        name_ = std::move(other.name_);
        final_ = std::move(other.final_);
        temporary_ = std::move(other.temporary_);
        other.temporary_.clear();
    }
    return *this;
}

OutputFile OutputFile::create(const fs::path& dir, const std::string& name, const char* verb) {
    int err = 0;
    OutputFile out = open(dir, name, err);
    if (err != 0) throw IoError(std::string("cannot ") + verb + " " + name + ": " + std::generic_category().message(err));
    return out;
}

OutputFile OutputFile::open(const fs::path& dir, const std::string& name, int& error) {
    error = 0;
    OutputFile out;
    out.name_ = name;
    out.final_ = dir / name;
    // Every failure goes through this lambda: it stores the errno, removes any temporary file made
    // so far, and returns an object that is not pending().
    const auto failure = [&](int err) {
        error = err;
        out.abandon();
        return std::move(out);
    };

    // What stands at the name now: a directory, or a file the user may not
    // write, is refused as opening it for writing would refuse it; anything
    // else (a symbolic link among them) is replaced at the commit.
    mode_t mode = 0666;
    bool keep_mode = false;
    struct stat st {};
    if (::lstat(out.final_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return failure(EISDIR);
        if (S_ISREG(st.st_mode)) {
            // Uses the effective ids, so a file the user cannot write is refused rather than
            // replaced by the rename; ENOENT means the file vanished after lstat and is let
            // through.
            if (::faccessat(AT_FDCWD, out.final_.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
                return failure(errno);
            mode = st.st_mode & 0777;
            keep_mode = true;
        }
    }

    int fd = -1;
    for (int attempt = 0;; ++attempt) {
        out.temporary_ = dir / (temporary_prefix(name) + random_suffix(&out, attempt));
        fd = ::open(out.temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) break;
        const int err = errno;
        // EEXIST means the random name collided, so another name is drawn; after 101 attempts (0
        // through 100), or on any other error, open fails.
        if (err != EEXIST || attempt == 100) {
            out.temporary_.clear();
            return failure(err);
        }
    }
    // The permission bits of the file replaced (the umask shaped a new one).
    if (keep_mode) (void)::fchmod(fd, mode);
    out.file_ = ::fdopen(fd, "wb");
    if (out.file_ == nullptr) {
        const int err = errno;
        ::close(fd);
        return failure(err);  // removes the temporary file
    }
    return out;
}

bool OutputFile::close() {
    if (file_ != nullptr) {
        // The stream's error flag is checked as well as fflush, so a write that failed earlier is
        // caught even if fclose succeeds; failed_ stays set for later calls.
        if (std::fflush(file_) != 0 || std::ferror(file_) != 0) failed_ = true;
        if (std::fclose(file_) != 0) failed_ = true;
        file_ = nullptr;
    }
    return !failed_;
}

int OutputFile::commit() {
    // EINVAL when nothing is pending: a default object, or one already committed or abandoned.
    if (temporary_.empty()) return EINVAL;
    if (!close()) {
        abandon();
        return EIO;
    }
    if (::rename(temporary_.c_str(), final_.c_str()) != 0) {
        const int err = errno;
        abandon();
        return err;
    }
    // Clearing the name keeps the destructor's abandon() from unlinking the committed file.
    temporary_.clear();
    return 0;
}

void OutputFile::abandon() noexcept {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void OutputFile::remove_leftovers(const fs::path& dir, std::initializer_list<const char*> names) {
    remove_leftovers(dir, [&](const std::string& name) {
        for (const char* n : names)
            if (name == n) return true;
        return false;
    });
}

void OutputFile::remove_leftovers(const fs::path& dir, const std::function<bool(const std::string&)>& of) {
    std::error_code ec;
    const std::size_t mark = std::char_traits<char>::length(kTemporaryMark);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // "." + name + ".tmp-" + the suffix.
        if (entry.size() <= 1 + mark + kSuffixLength || entry[0] != '.') continue;
        const std::string name = entry.substr(1, entry.size() - 1 - mark - kSuffixLength);
        // Rebuilding the prefix from the extracted name also checks the mark and the hex suffix.
        if (!is_temporary_of(entry, temporary_prefix(name)) || !of(name)) continue;
        struct stat st {};
        // A directory or symbolic link whose name fits the pattern is left in place.
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
    }
}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

DirectoryLock::Result DirectoryLock::acquire(const fs::path& dir) {
    release();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Result::Unlockable;
    int rc;
    // With LOCK_NB a lock held elsewhere fails with EWOULDBLOCK instead of waiting; only EINTR is
    // retried.
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? Result::Busy : Result::Unlockable;
    }
    fd_ = fd;
    return Result::Locked;
}

void DirectoryLock::release() noexcept {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
    fd_ = -1;
}

}  // namespace quorvant
