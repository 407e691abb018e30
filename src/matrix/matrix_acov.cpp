// The asymptotic covariance matrix of a two-step polychoric matrix: every
// item's thresholds and every pair's correlation, from the case-wise
// influences of the estimates.
//
// Each case's influence on a threshold depends only on its category of that
// item (threshold_influence), and its influence on a correlation only on
// its cell of the pair's table (PairResult::influence). The matrix is the
// sum over the cases of the outer products of their influence vectors: the
// cases are taken in blocks, each block's influences written into a
// block x statistics matrix F, and F'F added tile by tile. The tiles have a
// fixed size and each is one product of the same shape whatever the number
// of threads, so the result does not depend on that number. Memory: the
// statistics squared for the result and one block of F.

#include "matrix/matrix_acov.h"

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace quorvant {

MissingData chosen_missing(const MatrixOptions& options) {
    if (options.missing) return *options.missing;
    return options.acov ? MissingData::listwise : MissingData::pairwise;
}

std::vector<std::string> acov_labels(const std::vector<ItemSummary>& items) {
    std::vector<std::string> labels;
    for (const ItemSummary& item : items)
        for (std::size_t k = 1; k < item.categories.size(); ++k)
            labels.push_back(item.name + "|t" + std::to_string(k));
    for (std::size_t i = 0; i < items.size(); ++i)
        for (std::size_t j = i + 1; j < items.size(); ++j) labels.push_back(items[i].name + "~~" + items[j].name);
    return labels;
}

namespace detail {

Dataset listwise_subset(const Dataset& data, Model model) {
    const std::vector<int> usable = usable_items(data, model);
    std::vector<std::size_t> cases;
    for (std::size_t i = 0; i < data.cases; ++i) {
        bool all = true;
        for (int k : usable)
            if (data.items[static_cast<std::size_t>(k)].codes[i] == kMissingCode) {
                all = false;
                break;
            }
        if (all) cases.push_back(i);
    }
    Dataset out;
    out.cases = cases.size();
    if (!data.weights.empty()) {
        out.weights.reserve(cases.size());
        for (std::size_t i : cases) out.weights.push_back(data.weights[i]);
    }
    std::size_t next = 0;
    for (std::size_t k = 0; k < data.items.size(); ++k) {
        const DataItem& item = data.items[k];
        DataItem copy;
        copy.name = item.name;
        if (next >= usable.size() || usable[next] != static_cast<int>(k)) {
            copy.categories = item.categories;  // left out as before
            out.items.push_back(std::move(copy));
            continue;
        }
        ++next;
        // The categories these cases use, renumbered in order.
        std::vector<bool> used(item.categories.size(), false);
        for (std::size_t i : cases) used[item.codes[i]] = true;
        std::vector<std::uint8_t> recode(item.categories.size(), kMissingCode);
        for (std::size_t c = 0; c < item.categories.size(); ++c)
            if (used[c]) {
                recode[c] = static_cast<std::uint8_t>(copy.categories.size());
                copy.categories.push_back(item.categories[c]);
            }
        copy.codes.reserve(cases.size());
        for (std::size_t i : cases) copy.codes.push_back(recode[item.codes[i]]);
        out.items.push_back(std::move(copy));
    }
    return out;
}

namespace {

using ColumnMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr Eigen::Index kBlockCases = 512;  // cases per block of F
constexpr Eigen::Index kTile = 256;        // statistics per side of a tile

std::string pair_label(const MatrixResult& m, const PairResult& p) {
    return printable_name(m.items[static_cast<std::size_t>(p.item1)].name) + "~~" +
           printable_name(m.items[static_cast<std::size_t>(p.item2)].name);
}

/// Why the matrix cannot be formed from `result`, or "".
std::string missing_part(const MatrixResult& result, const std::vector<std::vector<double>>& thresholds) {
    for (std::size_t j = 0; j < result.items.size(); ++j)
        if (thresholds[j].empty())
            return "the thresholds of item '" + printable_name(result.items[j].name) + "' have no influence (a category without cases)";
    for (const PairResult& p : result.pairs) {
        if (!p.rho) return "the pair " + pair_label(result, p) + " has no estimate (" + p.status + ")";
        const std::size_t cells = result.items[static_cast<std::size_t>(p.item1)].categories.size() *
                                  result.items[static_cast<std::size_t>(p.item2)].categories.size();
        if (p.influence.size() != cells)
            return "the pair " + pair_label(result, p) + " has no robust standard error, whose influences it needs";
    }
    return {};
}

}  // namespace

void compute_acov(MatrixResult& result, const Dataset& data, const MatrixOptions& options) {
    result.acov.reset();
    result.acov_note.clear();
    if (!result.complete) {
        result.acov_note = result.cancelled ? "the run was stopped before every pair was fitted"
                                            : "a run of some pairs only: merge the shards to complete it";
        return;
    }
    const std::size_t items = result.items.size();
    if (items < 2) {
        result.acov_note = "fewer than 2 items answered by every case";
        return;
    }
    const std::vector<int> index = usable_items(data, options.model);
    if (index.size() != items) {
        result.acov_note = "the items of the data are not those of the matrix";
        return;
    }
    double total = 0;
    for (std::size_t i = 0; i < data.cases; ++i) total += data.weights.empty() ? 1.0 : data.weights[i];
    if (!(total > 1)) {
        result.acov_note = "the cases' total weight is 1 or less";
        return;
    }

    // Each item's threshold influences by category, and where its
    // statistics start.
    std::vector<std::vector<double>> thresholds(items);
    std::vector<Eigen::Index> offset(items);
    Eigen::Index statistics = 0;
    for (std::size_t j = 0; j < items; ++j) {
        thresholds[j] = threshold_influence(result.items[j].counts);
        offset[j] = statistics;
        statistics += static_cast<Eigen::Index>(result.items[j].categories.size()) - 1;
    }
    const Eigen::Index first_pair = statistics;
    statistics += static_cast<Eigen::Index>(result.pairs.size());
    if (std::string why = missing_part(result, thresholds); !why.empty()) {
        result.acov_note = why;
        return;
    }

    AsymptoticCovariance acov;
    try {
        acov.labels = acov_labels(result.items);
        acov.values.assign(static_cast<std::size_t>(statistics) * static_cast<std::size_t>(statistics), 0.0);
    } catch (const std::bad_alloc&) {
        result.acov_note = "no asymptotic covariance matrix: " + std::to_string(statistics) + " x " +
                           std::to_string(statistics) + " values do not fit in memory";
        return;
    }
    Eigen::Map<RowMatrix> sum(acov.values.data(), statistics, statistics);

    std::vector<std::pair<Eigen::Index, Eigen::Index>> tiles;  // (row tile, column tile), lower triangle
    const Eigen::Index tile_count = (statistics + kTile - 1) / kTile;
    for (Eigen::Index a = 0; a < tile_count; ++a)
        for (Eigen::Index b = 0; b <= a; ++b) tiles.emplace_back(a, b);

    // The caller's progress callback, asked between blocks (every pair is
    // done by then) whether to go on: a long product stops as promptly as
    // the fits do.
    const std::size_t pairs = result.pairs.size();
    auto go_on = [&] {
        if (!options.progress) return true;
        try {
            return options.progress(pairs, pairs);
        } catch (const std::exception& e) {
            result.error = std::string("the progress callback threw an exception: ") + e.what();
        } catch (...) {
            result.error = "the progress callback threw an exception";
        }
        return false;
    };

    ColumnMatrix f(std::min<Eigen::Index>(kBlockCases, static_cast<Eigen::Index>(data.cases)), statistics);
    for (std::size_t start = 0; start < data.cases; start += static_cast<std::size_t>(kBlockCases)) {
        if (start > 0 && !go_on()) {
            result.cancelled = true;
            result.acov_note = "the run was stopped before the asymptotic covariance matrix was complete";
            return;
        }
        const Eigen::Index rows = static_cast<Eigen::Index>(std::min<std::size_t>(kBlockCases, data.cases - start));
        if (rows != f.rows()) f.resize(rows, statistics);
        for (std::size_t j = 0; j < items; ++j) {
            const std::vector<std::uint8_t>& codes = data.items[static_cast<std::size_t>(index[j])].codes;
            const Eigen::Index n = static_cast<Eigen::Index>(result.items[j].categories.size()) - 1;
            for (Eigen::Index r = 0; r < rows; ++r) {
                const std::size_t c = codes[start + static_cast<std::size_t>(r)];
                for (Eigen::Index t = 0; t < n; ++t) f(r, offset[j] + t) = thresholds[j][c * static_cast<std::size_t>(n) + static_cast<std::size_t>(t)];
            }
        }
        for (std::size_t p = 0; p < result.pairs.size(); ++p) {
            const PairResult& pr = result.pairs[p];
            const std::vector<std::uint8_t>& c1 = data.items[static_cast<std::size_t>(index[static_cast<std::size_t>(pr.item1)])].codes;
            const std::vector<std::uint8_t>& c2 = data.items[static_cast<std::size_t>(index[static_cast<std::size_t>(pr.item2)])].codes;
            const std::size_t cols = result.items[static_cast<std::size_t>(pr.item2)].categories.size();
            const Eigen::Index column = first_pair + static_cast<Eigen::Index>(p);
            for (Eigen::Index r = 0; r < rows; ++r) {
                const std::size_t i = start + static_cast<std::size_t>(r);
                f(r, column) = pr.influence[c1[i] * cols + c2[i]];
            }
        }
        if (!data.weights.empty())
            for (Eigen::Index r = 0; r < rows; ++r) f.row(r) *= std::sqrt(data.weights[start + static_cast<std::size_t>(r)]);

        // A block's product takes up to a second or more: the calling thread
        // asks the callback between its tiles, and the others stop at the
        // tile after it said no.
        std::atomic<bool> stop{false};
        auto work = [&](std::size_t first, std::size_t step) {
            for (std::size_t k = first; k < tiles.size() && !stop.load(std::memory_order_relaxed); k += step) {
                if (first == 0 && k > 0 && !go_on()) {
                    stop.store(true, std::memory_order_relaxed);
                    break;
                }
                const Eigen::Index a0 = tiles[k].first * kTile, b0 = tiles[k].second * kTile;
                const Eigen::Index na = std::min(kTile, statistics - a0), nb = std::min(kTile, statistics - b0);
                sum.block(a0, b0, na, nb).noalias() += f.middleCols(a0, na).transpose() * f.middleCols(b0, nb);
            }
        };
        const std::size_t threads = std::clamp<std::size_t>(options.threads, 1, tiles.size());
        std::vector<std::jthread> workers;
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                workers.emplace_back(work, t, threads);
            } catch (const std::system_error&) {
                break;
            }
        }
        // The calling thread takes its own share, and any share a thread
        // that could not start would have taken.
        const std::size_t started = workers.size() + 1;
        for (std::size_t t = started; t < threads; ++t) work(t, threads);
        work(0, threads);
        for (std::jthread& w : workers) w.join();
        if (stop.load()) {
            result.cancelled = true;
            result.acov_note = "the run was stopped before the asymptotic covariance matrix was complete";
            return;
        }
    }

    // Scale, and copy the lower triangle onto the upper.
    for (Eigen::Index i = 0; i < statistics; ++i) {
        for (Eigen::Index j = 0; j <= i; ++j) {
            const double v = sum(i, j) * total;
            sum(i, j) = v;
            sum(j, i) = v;
        }
    }
    acov.cases = data.cases;
    acov.total = total;
    result.acov = std::move(acov);
}

}  // namespace detail

std::string attach_acov(MatrixResult& result, const Dataset& data, const MatrixOptions& options) {
    try {
        if (std::string problem = options_problem(options); !problem.empty()) return problem;
        if (!options.acov) return "the matrix was not fitted for the asymptotic covariance matrix (acov)";
        if (std::string problem = dataset_problem(data); !problem.empty()) return problem;
        if (data_fingerprint(data, options) != result.fingerprint)
            return "the data are not those the matrix was fitted from (another fingerprint)";
        const Dataset subset = detail::listwise_subset(data, options.model);
        detail::compute_acov(result, subset, options);
        return {};
    } catch (const std::bad_alloc&) {
        result.acov.reset();
        result.acov_note = "no asymptotic covariance matrix: out of memory";
        return {};
    }
}

}  // namespace quorvant
