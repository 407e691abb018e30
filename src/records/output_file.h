#pragma once
// Files that replace their name only when complete, and the lock that keeps
// two runs out of one directory.
//
// An OutputFile is written under a temporary name in the directory of its
// final name (".OUTPUT.qv.tmp-<random>") and renamed over the final name by
// commit(); until then the file of that name, if any, is untouched. A file
// that is abandoned, or destroyed without a commit, is removed. Whatever
// stands at the final name is replaced by the rename: a symbolic link is
// replaced by the new file, never written through. Only a directory, and a
// file the user may not write, are refused, as creating the file in place
// would refuse them. The new file keeps the permission bits of the regular
// file it replaces.
//
//     OutputFile out = OutputFile::create(dir, "OUTPUT.qv", "create");
//     std::fputs("...", out.file());
//     if (!out.close()) ... // a write failed: nothing is replaced (abandon)
//     if (int err = out.commit()) ... // the rename failed (errno)

#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>

namespace quorvant {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { abandon(); }
    OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Creates the temporary file for `dir / name`. Throws IoError
    /// "cannot <verb> <name>: <reason>" when the name cannot be written (a
    /// directory, a file without write permission) or the directory refuses
    /// a new file.
    static OutputFile create(const std::filesystem::path& dir, const std::string& name, const char* verb);
    /// The same without a throw: the file, or one not pending() and the
    /// errno of the failure in `error`.
    static OutputFile open(const std::filesystem::path& dir, const std::string& name, int& error);

    /// The temporary file, open for writing (null once closed).
    std::FILE* file() const { return file_; }
    const std::string& name() const { return name_; }
    /// True from create() until commit() or abandon().
    bool pending() const { return !temporary_.empty(); }

    /// Flushes and closes the temporary file; false when anything written
    /// to it was lost (the answer is kept: a second call gives it again).
    bool close();
    /// Closes the file if open and renames it over its name. Returns 0, or
    /// the errno of the failure (the temporary file is then removed).
    int commit();
    /// Closes and removes the temporary file; the name keeps what it held.
    void abandon() noexcept;

    /// Removes the temporary files of `names` left in `dir` by a run that
    /// was killed before it could remove them. Only for a caller that holds
    /// the directory's lock (no other run can be writing them).
    static void remove_leftovers(const std::filesystem::path& dir, std::initializer_list<const char*> names);
    /// The same for every name for which `of(name)` is true.
    static void remove_leftovers(const std::filesystem::path& dir, const std::function<bool(const std::string&)>& of);

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    std::string name_;
    std::filesystem::path final_;
    std::filesystem::path temporary_;
};

/// An advisory lock (flock) on a directory, held by the directory's own open
/// descriptor: it leaves no file behind, and is released when the object is
/// destroyed or the process ends, however it ends.
class DirectoryLock {
public:
    enum class Result {
        Locked,     ///< this object holds the lock
        Busy,       ///< another run holds it
        Unlockable, ///< the directory cannot be opened for reading, or does not support locks
    };

    DirectoryLock() = default;
    ~DirectoryLock() { release(); }
    DirectoryLock(DirectoryLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DirectoryLock& operator=(DirectoryLock&& other) noexcept;
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    /// Takes the lock on `dir` without waiting.
    Result acquire(const std::filesystem::path& dir);
    bool held() const { return fd_ >= 0; }
    void release() noexcept;

private:
    int fd_ = -1;
};

}  // namespace quorvant
