#pragma once
// A set of files replaced as one: the matrix mode's rho.csv, se.csv,
// pairs.csv, thresholds.csv, matrix.json (and rho_smoothed.csv, acov.csv), or a
// shard's file.
//
// Every file of the set is an OutputFile (records/output_file.h), the one
// way the program writes a file that replaces another: written whole under
// a temporary name beside its final one (".rho.csv.tmp-<random>"). A failed
// write (a full disk, a quota) removes the set's temporary files and leaves
// the destination as it was. commit() then renames the files into place one
// after another with SIGINT, SIGTERM and SIGHUP held, and removes the names
// the caller calls stale (files of an earlier run that do not belong beside
// the new set). Renames within one directory need no space, so once
// commit() starts only a SIGKILL or a power cut in its few microseconds can
// leave a mixed set. A replaced file keeps its permission bits; a directory
// or a file the user may not write at a name is refused before anything is
// replaced. The temporary files of a run killed before its commit are
// removed by remove_leftovers(), for a caller that holds the destination's
// lock.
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
#include "records/output_file.h"

namespace quorvant {

class StagedFiles {
public:
    StagedFiles() = default;
    /// Removes the temporary files, unless committed.
    ~StagedFiles() { discard(); }
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    /// Creates `dir` (and its parents) when missing. Returns "" or an error
    /// line naming `dir`.
    std::string open(const std::filesystem::path& dir);
    /// Writes `text` as the set's file `name`. Returns "" or an error line.
    /// `stop`, when set, is asked between blocks of a large text: true
    /// leaves the file out of the set (its temporary file goes) and returns
    /// "", for the caller to end the run.
    std::string add(const std::string& name, std::string_view text, const std::function<bool()>& stop = {});
    /// Puts every file of the set in place, then removes each entry of the
    /// destination for which `stale(name)` is true and that the set does not
    /// hold. Returns "" or an error line.
    std::string commit(const std::function<bool(const std::string&)>& stale = {});
    /// Removes the set's temporary files.
    void discard() noexcept;

    /// Removes the temporary files of the matrix files and shard files left
    /// in `dir` by runs that were killed, and those of earlier versions of
    /// the program (hidden directories ".quorvant-new-*", files
    /// ".NAME.tmp.PID"). Only for a caller holding `dir`'s lock.
    static void remove_leftovers(const std::filesystem::path& dir);

private:
    std::filesystem::path dir_;
    bool open_ = false;
    std::vector<OutputFile> files_;
};

/// Thrown out of matrix_files() when its `stop` answers true: the formatting
/// of a large matrix ends at a signal instead of running to its end.
struct FormattingStopped {};

/// The files of a whole matrix, name and text: rho.csv, se.csv, pairs.csv,
/// thresholds.csv, matrix.json and, when smoothed, rho_smoothed.csv, with
/// the asymptotic covariance matrix acov.csv. `stop`, when set, is asked
/// every few rows of the large matrices; true ends the formatting with
/// FormattingStopped.
std::vector<std::pair<std::string, std::string>> matrix_files(const MatrixResult& m, const MatrixSettings& settings,
                                                              const std::function<bool()>& stop = {});
/// Whether `name` is a file a whole matrix writes only with some options
/// (rho_smoothed.csv, acov.csv): one left by an earlier run goes when a
/// new set is put in place.
bool is_optional_matrix_file(const std::string& name);
/// "shard-K-of-N.json".
std::string shard_file_name(int shard, int shards);
/// The N of a name "shard-K-of-N.json" (K and N of 1 to 9 digits), or 0
/// for any other name.
int shards_of_file_name(const std::string& name);
/// Whether `name` is "shard-K-of-N.json" with K and N of any number of
/// digits (at least one each).
bool is_shard_file_name(std::string_view name);

}  // namespace quorvant
