#pragma once
// One shard file of the matrix mode read back and checked, for merge_shards
// (and the fuzz harness of its reader): every number in its domain, every
// name one the program writes, every index inside the shard's items.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvant/matrix_files.h"

namespace quorvant::detail {

struct Shard {
    int shard = 0;
    int shards = 0;
    /// data_fingerprint() of the run that wrote it.
    std::string fingerprint;
    /// The settings as written, and the same without the data file's name
    /// (`./data.csv` and `data.csv` are one file), as text for comparison.
    MatrixSettings settings;
    std::string settings_key;
    std::string items_key;
    std::vector<ItemSummary> items;
    std::vector<std::string> left_out;
    /// The cases behind the pairs (MatrixResult::cases); 0 in a shard that
    /// does not say.
    std::size_t cases = 0;
    std::vector<PairResult> pairs;
};

/// The shard in `text`, or nullopt and one line in `error` naming `file`,
/// the field (e.g. "pairs[2].n") and what was expected there.
std::optional<Shard> read_shard(std::string_view text, const std::string& file, std::string& error);

}  // namespace quorvant::detail
