#pragma once
// The files of the matrix mode (the target quorvant::io, src/io/): the texts
// of rho.csv, se.csv, pairs.csv, thresholds.csv, rho_smoothed.csv, acov.csv
// and matrix.json, the run's files written as one set, the shard files of a
// matrix computed in shares and their merge.
//
//     quorvant::MatrixResult m = quorvant::polychoric_matrix(data, options);
//     std::string error = quorvant::write_outputs("out", m, {"items.csv", {}, options});
//
// Nothing here throws across the interface; errors come back as one line of
// text.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvant/matrix.h"

namespace quorvant {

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
