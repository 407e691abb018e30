#pragma once
// A set of files replaced as one: the matrix mode's rho.csv, se.csv,
// pairs.csv, thresholds.csv, matrix.json (and rho_smoothed.csv, acov.csv), or a
// shard's file.
//
// Every file of the set is first written whole into a fresh hidden
// directory inside the destination (".quorvant-new-<pid>-<random>"); a
// failed write (a full disk, a quota) removes that directory and leaves the
// destination as it was. commit() then renames the files into place one
// after another with SIGINT, SIGTERM and SIGHUP held, removes the names the
// caller calls stale (files of an earlier run that do not belong beside the
// new set), and removes the hidden directory. Renames within one directory
// need no space, so once commit() starts only a SIGKILL or a power cut in
// its few microseconds can leave a mixed set. A replaced file keeps its
// permission bits. The hidden directories of a run killed before its commit
// are removed by remove_leftovers(), for a caller that holds the
// destination's lock.
//
//     StagedFiles set;
//     if (std::string e = set.open("out"); !e.empty()) ...
//     set.add("rho.csv", text);          // "" or an error line
//     set.commit(is_stale);              // "" or an error line

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvant/matrix_files.h"

namespace quorvant {

class StagedFiles {
public:
    StagedFiles() = default;
    /// Removes the hidden directory and what it holds, unless committed.
    ~StagedFiles() { discard(); }
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    /// Creates `dir` (and its parents) when missing, and the hidden
    /// directory inside it. Returns "" or an error line naming `dir`.
    std::string open(const std::filesystem::path& dir);
    /// Writes `text` as the set's file `name`. Returns "" or an error line.
    std::string add(const std::string& name, std::string_view text);
    /// Puts every file of the set in place, then removes each entry of the
    /// destination for which `stale(name)` is true and that the set does not
    /// hold. Returns "" or an error line.
    std::string commit(const std::function<bool(const std::string&)>& stale = {});
    /// Removes the hidden directory and what it holds.
    void discard() noexcept;

    /// Removes the hidden directories left in `dir` by runs that were killed,
    /// and the temporary files ".NAME.tmp.PID" of the matrix files written
    /// by earlier versions. Only for a caller holding `dir`'s lock.
    static void remove_leftovers(const std::filesystem::path& dir);

private:
    std::filesystem::path dir_;
    std::filesystem::path staging_;
    std::vector<std::string> names_;
};

/// The files of a whole matrix, name and text: rho.csv, se.csv, pairs.csv,
/// thresholds.csv, matrix.json and, when smoothed, rho_smoothed.csv, with
/// the asymptotic covariance matrix acov.csv.
std::vector<std::pair<std::string, std::string>> matrix_files(const MatrixResult& m, const MatrixSettings& settings);
/// Whether `name` is a file a whole matrix writes only with some options
/// (rho_smoothed.csv, acov.csv): one left by an earlier run goes when a
/// new set is put in place.
bool is_optional_matrix_file(const std::string& name);
/// "shard-K-of-N.json".
std::string shard_file_name(int shard, int shards);
/// The N of a name "shard-K-of-N.json", or 0 for any other name.
int shards_of_file_name(const std::string& name);

}  // namespace quorvant
