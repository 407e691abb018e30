#pragma once
// The files of the matrix mode (the target quorvant::io, src/io/): the CSV
// data file read into a Dataset; the texts of rho.csv, se.csv, pairs.csv,
// thresholds.csv, rho_smoothed.csv, acov.csv and matrix.json, the run's
// files written as one set, the shard files of a matrix computed in shares
// and their merge.
//
//     quorvant::ReadResult data = quorvant::read_csv_file("items.csv", {});
//     if (!data.data) { report(data.error); return 4; }
//     quorvant::MatrixResult m = quorvant::polychoric_matrix(*data.data, options);
//     std::string error = quorvant::write_outputs("out", m, {"items.csv", {}, options});
//
// Nothing here throws across the interface; errors come back as one line of
// text.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvant/matrix.h"

namespace quorvant {

struct CsvOptions {
    char separator = ',';
    /// Fields that mean a missing response (compared after unquoting).
    std::vector<std::string> na_tokens = {"", "NA", "."};
    /// Items to read, in this order; empty reads every column but the weight.
    std::vector<std::string> items;
    /// The column of case weights, if any.
    std::optional<std::string> weight_column;
};

/// A data set, or one line saying what is wrong with the file: its name,
/// line, column and what was expected there.
struct ReadResult {
    std::optional<Dataset> data;
    std::string error;
    /// The read failed for want of memory, not for what the file holds.
    bool out_of_memory = false;
};

/// Reads CSV (RFC 4180 quoting; any separator) with a header row of item
/// names and one row per case. Lines may end with LF or CR LF. `file_name`
/// only names the input in messages.
ReadResult read_csv(std::string_view text, std::string_view file_name, const CsvOptions& options);
/// Reads the file at `path` (the caller handles "-" for standard input).
ReadResult read_csv_file(const std::string& path, const CsvOptions& options);

/// The settings of a run, echoed in matrix.json and checked by merge.
struct MatrixSettings {
    std::string data;  ///< the data file as named on the command line
    CsvOptions csv;
    MatrixOptions options;  ///< (threads, pairs and progress are not echoed)
};

/// The texts of the output files. Numbers are the shortest text that reads
/// back as the same double.
std::string rho_csv(const MatrixResult& m);
std::string se_csv(const MatrixResult& m);
std::string pairs_csv(const MatrixResult& m);
std::string thresholds_csv(const MatrixResult& m);
std::string smoothed_csv(const MatrixResult& m);  ///< empty without a smoothed matrix
/// The asymptotic covariance matrix with a header row and a first column of
/// labels; empty without one.
std::string acov_csv(const MatrixResult& m);
std::string matrix_json(const MatrixResult& m, const MatrixSettings& settings);

/// Writes rho.csv, se.csv, pairs.csv, thresholds.csv, matrix.json and, when
/// smoothed, rho_smoothed.csv into `dir` (created if needed), each under a
/// temporary name first and then renamed. Returns an error line or "".
std::string write_outputs(const std::string& dir, const MatrixResult& m, const MatrixSettings& settings);
/// The same, asking `stop` every few rows while the large matrices are
/// formatted: true ends it before anything is written, with `stopped` set
/// (and "" returned).
std::string write_outputs(const std::string& dir, const MatrixResult& m, const MatrixSettings& settings,
                          const std::function<bool()>& stop, bool& stopped);

/// A shard's partial result: the pairs it fitted, the items and settings.
std::string shard_json(const MatrixResult& m, const MatrixSettings& settings, int shard, int shards);
/// Writes shard_json as shard-K-of-N.json into `dir` (atomically).
std::string write_shard(const std::string& dir, const MatrixResult& m, const MatrixSettings& settings, int shard,
                        int shards);

/// The shards found in `dirs` (files shard-*-of-*.json) combined into the
/// whole run's result, or an error line when one is missing, repeated, from
/// other data or settings than the others (the odd shard is named), or holds
/// a value outside its domain (the file and the field are named).
struct MergeResult {
    std::optional<MatrixResult> result;
    MatrixSettings settings;
    std::string error;
    /// The merge was stopped by `stop` (see below) before it ended.
    bool stopped = false;
};
MergeResult merge_shards(const std::vector<std::string>& dirs);
/// The same, asking `stop` before each shard file is read: true ends the
/// merge with MergeResult::stopped and no result.
MergeResult merge_shards(const std::vector<std::string>& dirs, const std::function<bool()>& stop);

}  // namespace quorvant
