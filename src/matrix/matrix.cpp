// The polychoric matrix: every pair of usable items fitted by fit() of its
// table, in worker threads that each take the next pair not yet started and
// store its result in the pair's own slot; then the matrix, its smallest
// eigenvalue and, on request, the nearest positive-definite matrix.

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "matrix/matrix_acov.h"
#include "quorvant/matrix.h"

namespace quorvant {

// Every pair (i, j) with i < j, ordered by i then j: 4 items give the 6 pairs (0,1), (0,2), (0,3),
// (1,2), (1,3), (2,3), and fewer than 2 items give none.
std::vector<ItemPair> all_pairs(int items) {
    std::vector<ItemPair> pairs;
    if (items < 2) return pairs;
    pairs.reserve(static_cast<std::size_t>(items) * static_cast<std::size_t>(items - 1) / 2);
    for (int i = 0; i < items; ++i)
        for (int j = i + 1; j < items; ++j) pairs.push_back({i, j});
    return pairs;
}

// Deals the pairs of all_pairs round-robin to `shards` shards numbered from 1, so shard k takes
// pairs k-1, k-1+shards and so on. With 4 items and 2 shards, shard 1 gets (0,1), (0,3), (1,3) and
// shard 2 gets (0,2), (1,2), (2,3). A shard number outside 1..shards gets nothing.
std::vector<ItemPair> shard_pairs(int items, int shard, int shards) {
    std::vector<ItemPair> all = all_pairs(items);
    std::vector<ItemPair> mine;
    if (shards < 1 || shard < 1 || shard > shards) return mine;
    for (std::size_t p = static_cast<std::size_t>(shard - 1); p < all.size(); p += static_cast<std::size_t>(shards))
        mine.push_back(all[p]);
    return mine;
}


// Counts the items the matrix would hold. Under listwise deletion the items are judged in the
// subset of complete cases, where an item may keep fewer categories than in the full data.
int matrix_item_count(const Dataset& data, const MatrixOptions& options) {
    if (chosen_missing(options) != MissingData::listwise) return static_cast<int>(usable_items(data, options.model).size());
    return static_cast<int>(usable_items(detail::listwise_subset(data, options.model), options.model).size());
}

// Positions in data.items, increasing, of the items the model can use whose code count matches the
// case count.
std::vector<int> usable_items(const Dataset& data, Model model) {
    std::vector<int> usable;
    for (std::size_t k = 0; k < data.items.size(); ++k)
        if (data.items[k].usable(model) && data.items[k].codes.size() == data.cases)
            usable.push_back(static_cast<int>(k));
    return usable;
}

// Returns an empty string when the item is kept. Otherwise it returns the first reason found,
// checked in this order: no categories, one category, more than kMaxCategories, more than the
// model allows, then a code count unlike the case count.
std::string left_out_reason(const Dataset& data, int item, Model model, std::string_view exact_option) {
    const DataItem& it = data.items[static_cast<std::size_t>(item)];
    const int c = static_cast<int>(it.categories.size());
    if (c == 0) return "has no response";
    if (c == 1) return "has only 1 category";
    const std::string many = "has " + std::to_string(c) + " categories (at most ";
    // Above kMaxCategories no model can take the item; for the grid model the message names both
    // limits.
    if (c > kMaxCategories) {
        return many + (model == Model::grid ? std::to_string(kMaxGridCategories) + " with the grid model, " +
                                                  std::to_string(kMaxCategories) + " with the exact"
                                            : std::to_string(kMaxCategories)) +
               ")";
    }
    // Between the model's limit and kMaxCategories, the message points to `exact_option` as taking
    // up to kMaxCategories.
    if (c > max_categories(model)) {
        return many + std::to_string(kMaxGridCategories) + " with the grid model; " + std::string(exact_option) +
               " takes up to " + std::to_string(kMaxCategories) + ")";
    }
    if (it.codes.size() != data.cases)
        return "has " + std::to_string(it.codes.size()) + " codes for " + std::to_string(data.cases) + " cases";
    return {};
}

// Returns the first problem found, or an empty string: weight count and values, strictly
// increasing categories, code counts, and every code below the category count or equal to
// kMissingCode.
std::string dataset_problem(const Dataset& data) {
    if (!data.weights.empty() && data.weights.size() != data.cases)
        return "the Dataset has " + std::to_string(data.weights.size()) + " weights for " +
               std::to_string(data.cases) + " cases";
    for (std::size_t i = 0; i < data.weights.size(); ++i)
        if (!std::isfinite(data.weights[i]) || data.weights[i] < 0)
            return "the weight of case " + std::to_string(i + 1) + " is not a finite non-negative number";
    for (const DataItem& item : data.items) {
        const std::string who = "item '" + item.name + "'";
        for (std::size_t k = 1; k < item.categories.size(); ++k)
            if (!(item.categories[k] > item.categories[k - 1]))
                return who + ": its categories do not increase";
        if (item.codes.empty()) continue;
        if (item.codes.size() != data.cases)
            return who + " has " + std::to_string(item.codes.size()) + " codes for " + std::to_string(data.cases) +
                   " cases";
        // summarise, item_thresholds and listwise_subset use codes directly as indices into
        // per-category vectors, and this check is what keeps those indices in range.
        for (std::size_t i = 0; i < item.codes.size(); ++i) {
            const std::uint8_t c = item.codes[i];
            if (c != kMissingCode && c >= item.categories.size())
                return who + ": the code of case " + std::to_string(i + 1) + " is " + std::to_string(c) +
                       "; expected an index below its " + std::to_string(item.categories.size()) +
                       " categories or kMissingCode (255)";
        }
    }
    return {};
}

namespace {

/// 64-bit FNV-1a over the bytes fed to it.
class Fnv1a {
public:
    // XOR first, then multiply, for each byte, as FNV-1a does; the product wraps modulo 2^64 as
    // unsigned arithmetic.
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t k = 0; k < n; ++k) {
            hash_ ^= p[k];
            hash_ *= 0x100000001b3ULL;
        }
    }
    // Feeds the 8 bytes least significant first, so the fingerprint does not depend on the host's
    // byte order.
    void number(std::uint64_t v) {
        unsigned char b[8];
        for (int k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(v >> (8 * k));
        bytes(b, sizeof b);
    }
    // Hashes the bit pattern of the double, so values compare bit for bit: 0.0 and -0.0 give
    // different fingerprints.
    void real(double v) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        number(bits);
    }
    /// A text with its length first, so that two fields never run together.
    void text(std::string_view s) {
        number(s.size());
        bytes(s.data(), s.size());
    }
    std::string hex() const {
        // 16 hex digits plus the terminating null, zero-padded so every fingerprint has the same
        // length.
        char out[17];
        std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash_));
        return out;
    }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace

// Hashes the data and the options that shape the fitted values into 16 hex digits; attach_acov
// compares this to the stored one to check that it is given the same data and options. Threads,
// progress, the pair list and smoothing are not hashed, so runs that differ only in those share a
// fingerprint.
std::string data_fingerprint(const Dataset& data, const MatrixOptions& options) {
    Fnv1a h;
    h.text("quorvant-matrix-data 1");
    h.number(data.cases);
    h.number(data.items.size());
    for (const DataItem& item : data.items) {
        h.text(item.name);
        // Each list's length goes in before its elements, so items whose lists split differently
        // cannot feed the same bytes.
        h.number(item.categories.size());
        for (long long c : item.categories) h.number(static_cast<std::uint64_t>(c));
        h.number(item.codes.size());
        h.bytes(item.codes.data(), item.codes.size());
    }
    h.number(data.weights.size());
    for (double w : data.weights) h.real(w);
    h.text(status_name(options.method));
    h.text(status_name(options.model));
    h.number(options.standard_errors ? 1 : 0);
    // A presence flag comes before the value, so an unset level and a level of 0 hash differently.
    h.number(options.interval_level ? 1 : 0);
    h.real(options.interval_level.value_or(0.0));
    h.number(static_cast<std::uint64_t>(options.max_evaluations));
    h.number(options.min_cases);
    h.text(status_name(options.thresholds));
    // Added only when not the default, so that the fingerprints of runs
    // without them stay what they were.
    if (chosen_missing(options) == MissingData::listwise) h.text("listwise");
    if (options.acov) h.text("acov");
    if (options.two_step_se != SeMethod::robust) h.text(status_name(options.two_step_se));
    if (!options.correct.none()) {
        h.text("correct");
        h.real(options.correct.add);
        h.text(status_name(options.correct.tables));
    }
    return h.hex();
}

namespace {

// Joins codes with commas: {2, 5} gives "2, 5".
std::string codes_text(const std::vector<long long>& codes) {
    std::string s;
    for (long long c : codes) s += (s.empty() ? "" : ", ") + std::to_string(c);
    return s;
}

// For each category, sums the weights (1 per case without weights) of the cases that answered;
// s.cases counts those cases unweighted. The thresholds come from these counts over every case
// that answered this item, not only the cases that also answered a given partner.
ItemSummary summarise(const Dataset& data, const DataItem& item) {
    ItemSummary s;
    s.name = item.name;
    s.categories = item.categories;
    s.counts.assign(item.categories.size(), 0.0);
    for (std::size_t i = 0; i < item.codes.size(); ++i) {
        const std::uint8_t c = item.codes[i];
        if (c == kMissingCode) continue;
        ++s.cases;
        s.counts[c] += data.weights.empty() ? 1.0 : data.weights[i];
    }
    s.thresholds = marginal_thresholds(s.counts);
    return s;
}

/// Each item's thresholds for the pair `p`, with the weighted counts of
/// each item's categories among the cases that answered it and not the
/// other item (they gave the thresholds but are not in the table).
TwoStepThresholds item_thresholds(const Dataset& data, const std::vector<int>& index,
                                  const std::vector<ItemSummary>& items, ItemPair p) {
    // Pair positions index the matrix items; index maps them to items of the data.
    const ItemSummary& one = items[static_cast<std::size_t>(p.first)];
    const ItemSummary& two = items[static_cast<std::size_t>(p.second)];
    TwoStepThresholds t{one.thresholds, two.thresholds, std::vector<double>(one.categories.size(), 0.0),
                        std::vector<double>(two.categories.size(), 0.0)};
    const std::vector<std::uint8_t>& c1 = data.items[static_cast<std::size_t>(index[static_cast<std::size_t>(p.first)])].codes;
    const std::vector<std::uint8_t>& c2 = data.items[static_cast<std::size_t>(index[static_cast<std::size_t>(p.second)])].codes;
    for (std::size_t i = 0; i < data.cases; ++i) {
        const bool has1 = c1[i] != kMissingCode, has2 = c2[i] != kMissingCode;
        // Only cases that answer exactly one item count here: cases that answer both are already
        // in the pair's table, and cases that answer neither add nothing. A case in category 2 of
        // the first item that misses the second adds its weight to outside1[2].
        if (has1 == has2) continue;
        const double w = data.weights.empty() ? 1.0 : data.weights[i];
        if (has1) t.outside1[c1[i]] += w;
        else t.outside2[c2[i]] += w;
    }
    return t;
}

// For example, 3 cells and 0.5 give "zero-cell correction: 3 empty cells given 0.5"; %g drops
// trailing zeros.
std::string correction_note(int cells, double add) {
    char value[32];
    std::snprintf(value, sizeof value, "%g", add);
    return "zero-cell correction: " + std::to_string(cells) + (cells == 1 ? " empty cell" : " empty cells") +
           " given " + value;
}

// Fits one pair from the table of cases that answered both items and returns its status string and
// notes. Too few cases or categories end it before fit() is called, with rho left unset.
PairResult fit_pair(const Dataset& data, const std::vector<int>& index, const std::vector<ItemSummary>& items,
                    ItemPair p, const MatrixOptions& options) {
    PairResult r;
    r.item1 = p.first;
    r.item2 = p.second;
    const PairTable t = pair_table(data, index[static_cast<std::size_t>(p.first)], index[static_cast<std::size_t>(p.second)]);
    r.cases = t.cases;
    r.categories1 = t.categories1;
    r.categories2 = t.categories2;
    const std::string& name1 = items[static_cast<std::size_t>(p.first)].name;
    const std::string& name2 = items[static_cast<std::size_t>(p.second)].name;
    // The case check comes first, so a pair short of cases reports that even if it also lacks
    // categories.
    if (t.cases < options.min_cases) {
        r.status = "too_few_cases";
        r.notes.push_back(std::to_string(t.cases) + " cases answered both items; at least " +
                          std::to_string(options.min_cases) + " are needed");
        return r;
    }
    auto note_dropped = [&](const std::vector<long long>& dropped, const std::string& name) {
        if (dropped.empty()) return;
        r.notes.push_back((dropped.size() == 1 ? "category " : "categories ") + codes_text(dropped) + " of " + printable_name(name) +
                          " not used by the cases that answered both items; left out");
    };
    note_dropped(t.dropped1, name1);
    note_dropped(t.dropped2, name2);
    // Categories that no shared case uses are already dropped from the table, so this counts only
    // the categories left.
    if (t.categories1.size() < 2 || t.categories2.size() < 2) {
        r.status = "too_few_categories";
        r.notes.push_back("fewer than 2 categories of an item are used by the cases that answered both items");
        return r;
    }
    FitOptions fo;
    fo.method = options.method;
    fo.model = options.model;
    fo.max_evaluations = options.max_evaluations;
    fo.standard_errors = options.standard_errors;
    fo.interval_level = options.interval_level;
    fo.keep_influence = options.acov;
    fo.two_step_se = options.two_step_se;
    fo.correct = options.correct;
    // Item thresholds are used only when the table keeps every category of both items. Otherwise
    // the fit estimates thresholds from the table, and a note says so.
    if (options.thresholds == ThresholdSource::item) {
        if (t.dropped1.empty() && t.dropped2.empty()) {
            fo.two_step_thresholds = item_thresholds(data, index, items, p);
        } else {
            r.notes.push_back("the pair's table leaves out a category of an item: thresholds from the pair's table");
        }
    }
    r.fit = fit(t.table, fo);
    const FitResult& f = *r.fit;
    r.status = status_name(f.status);
    if (f.corrected_cells > 0) r.notes.push_back(correction_note(f.corrected_cells, options.correct.add));
    // A fit that stopped in its error analysis still has a usable rho, so rho, se and influences
    // are kept for it too.
    if (f.status == FitStatus::converged || f.status == FitStatus::limit_in_error_analysis) {
        r.rho = f.rho;
        r.se = f.se;
        // Moved out of the fit, so the influences are not held twice; r.fit's copy is not to be
        // read afterwards.
        r.influence = std::move(r.fit->influence);
        if (options.standard_errors && f.error_analysis != ErrorAnalysisStatus::complete)
            r.notes.push_back("no standard error: " + std::string(to_string(f.error_analysis)));
    }
    // Every fit that did not converge gets a note: its own message if it has one, otherwise the
    // status name.
    if (f.status != FitStatus::converged && !f.message.empty()) r.notes.push_back(f.message);
    else if (f.status != FitStatus::converged) r.notes.push_back(std::string(to_string(f.status)));
    return r;
}

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Reads the row-major flat vector m of n*n values into an n x n matrix.
Matrix to_matrix(const std::vector<double>& m, int n) {
    Matrix a(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a(i, j) = m[static_cast<std::size_t>(i) * n + j];
    return a;
}

/// The symmetric matrix `a` with its eigenvalues raised to at least `floor`.
Matrix clamp_eigenvalues(const Matrix& a, double floor) {
    Eigen::SelfAdjointEigenSolver<Matrix> eig(a);
    Eigen::VectorXd values = eig.eigenvalues();
    for (Eigen::Index k = 0; k < values.size(); ++k) values(k) = std::max(values(k), floor);
    Matrix x = eig.eigenvectors() * values.asDiagonal() * eig.eigenvectors().transpose();
    // Averaging with the transpose removes the rounding asymmetry of the product V D V'.
    return (x + x.transpose()) / 2;
}

}  // namespace

// Eigen's self-adjoint solver returns its eigenvalues in increasing order, so the first is the
// smallest. The solver reads only the lower triangle.
double smallest_eigenvalue(const std::vector<double>& m, int n) {
    Eigen::SelfAdjointEigenSolver<Matrix> eig(to_matrix(m, n), Eigen::EigenvaluesOnly);
    return eig.eigenvalues()(0);
}

std::vector<double> nearest_correlation(const std::vector<double>& m, int n, double min_eigenvalue) {
    // Alternating projections (with Dykstra's correction on the projection
    // onto the positive semidefinite cone) between the matrices with
    // eigenvalues >= min_eigenvalue and those with a unit diagonal.
    const Matrix a = to_matrix(m, n);
    Matrix y = a;
    Matrix correction = Matrix::Zero(n, n);
    // At most 2000 rounds. If the change never falls below the tolerance, the last iterate still
    // goes through the final projection and rescaling below.
    for (int iteration = 0; iteration < 2000; ++iteration) {
        const Matrix r = y - correction;
        const Matrix x = clamp_eigenvalues(r, min_eigenvalue);
        // This is Dykstra's correction: what the projection changed is taken off the next round's
        // input, so the iterates approach the nearest matrix rather than any matrix in both sets.
        correction = x - r;
        Matrix next = x;
        // The unit-diagonal set is affine, so its projection needs no correction; setting the
        // diagonal to 1 is the whole step.
        for (int i = 0; i < n; ++i) next(i, i) = 1;
        const double change = (next - y).norm();
        y = next;
        // Stops when a round moves y by at most 1e-12 of its norm, or by 1e-12 outright when that
        // norm is below 1.
        if (change <= 1e-12 * std::max(1.0, y.norm())) break;
    }
    // The last unit-diagonal step may leave an eigenvalue a hair below the
    // floor: project once more and scale back to a unit diagonal, which
    // keeps the matrix positive definite.
    Matrix x = clamp_eigenvalues(y, min_eigenvalue);
    Eigen::VectorXd d(n);
    // Scaling by d on both sides divides entry (i, j) by sqrt(x(i,i) x(j,j)). If x(i,i) is 1.02
    // and the other diagonal entries are 1, the entries of row and column i are divided by
    // sqrt(1.02).
    for (int i = 0; i < n; ++i) d(i) = 1 / std::sqrt(x(i, i));
    x = d.asDiagonal() * x * d.asDiagonal();
    std::vector<double> out(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Symmetric to the bit, unit diagonal exactly.
            const double v = i == j ? 1.0 : (i < j ? x(i, j) : x(j, i));
            out[static_cast<std::size_t>(i) * n + j] = v;
        }
    return out;
}

// Rebuilds the full n x n rho and se, row-major, with both halves set from the pair results. The
// diagonal rho is 1 and its se stays unset, and pairs that were not fitted leave their cells
// unset.
void finish_matrix(MatrixResult& result, bool smooth) {
    const std::size_t n = result.items.size();
    result.rho.assign(n * n, std::nullopt);
    result.se.assign(n * n, std::nullopt);
    result.smallest_eigenvalue.reset();
    result.smoothed.reset();
    for (std::size_t k = 0; k < n; ++k) result.rho[k * n + k] = 1.0;
    for (const PairResult& p : result.pairs) {
        const std::size_t i = static_cast<std::size_t>(p.item1), j = static_cast<std::size_t>(p.item2);
        result.rho[i * n + j] = result.rho[j * n + i] = p.rho;
        result.se[i * n + j] = result.se[j * n + i] = p.se;
    }
    // The eigenvalue and smoothing need every pair of a complete run; a shard or a stopped run
    // gets only the partial matrix.
    if (n < 2 || !result.complete) return;
    std::vector<double> m(n * n);
    for (std::size_t k = 0; k < n * n; ++k) {
        // Any pair without a rho, such as a failed fit, also leaves the eigenvalue and the
        // smoothed matrix unset.
        if (!result.rho[k]) return;
        m[k] = *result.rho[k];
    }
    try {
        result.smallest_eigenvalue = smallest_eigenvalue(m, static_cast<int>(n));
        if (smooth) result.smoothed = nearest_correlation(m, static_cast<int>(n));
    } catch (const std::exception&) {
        result.smallest_eigenvalue.reset();
        result.smoothed.reset();
    }
}

// Validates the input, picks the cases (all of them, or the complete ones under listwise
// deletion), summarises the usable items, fits the chosen pairs in parallel, then assembles the
// matrix and, on request, the acov. Problems in the data or options come back in result.error with
// nothing fitted; an exception along the way marks the run cancelled.
MatrixResult polychoric_matrix(const Dataset& data, const MatrixOptions& options) {
    MatrixResult result;
    try {
        if (std::string problem = dataset_problem(data); !problem.empty()) {
            result.error = problem;
            return result;
        }
        if (std::string problem = options_problem(options); !problem.empty()) {
            result.error = problem;
            return result;
        }
        // The fingerprint is taken from the full data, because attach_acov is also given the full
        // data and takes the subset itself.
        result.fingerprint = data_fingerprint(data, options);
        // With listwise deletion every pair is fitted from the cases that
        // answered every usable item, each item recoded over them.
        result.missing = chosen_missing(options);
        std::optional<Dataset> subset;
        if (result.missing == MissingData::listwise) subset = detail::listwise_subset(data, options.model);
        // d is the data every later step reads; subset lives to the end of the try block, past the
        // workers that refer to it.
        const Dataset& d = subset ? *subset : data;
        result.cases = d.cases;
        // fit_pair takes index[k] as the data item of result.items[k].
        const std::vector<int> index = usable_items(d, options.model);
        for (std::size_t k = 0; k < d.items.size(); ++k) {
            const DataItem& item = d.items[k];
            std::string why = left_out_reason(d, static_cast<int>(k), options.model);
            if (why.empty()) {
                result.items.push_back(summarise(d, item));
                continue;
            }
            // An item that is usable in the full data but not in the subset is left out only
            // because of listwise deletion, and the note says so.
            if (subset && data.items[k].usable(options.model) && data.items[k].codes.size() == data.cases)
                why += " among the " + std::to_string(d.cases) + " cases that answered every item";
            result.left_out.push_back("item '" + printable_name(item.name) + "' " + why + "; left out of the matrix");
        }
        const int n = static_cast<int>(result.items.size());
        const std::vector<ItemPair> every = all_pairs(n);
        std::vector<ItemPair> pairs;
        // Requested pairs are kept only when 0 <= first < second < n, then sorted and made unique:
        // with n = 4, (2,1), (0,3), (0,3) leave just (0,3).
        if (options.pairs) {
            for (const ItemPair& p : *options.pairs)
                if (p.first >= 0 && p.first < p.second && p.second < n) pairs.push_back(p);
            std::sort(pairs.begin(), pairs.end(), [](const ItemPair& x, const ItemPair& y) {
                return x.first != y.first ? x.first < y.first : x.second < y.second;
            });
            pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
        } else {
            pairs = every;
        }

        const std::size_t total = pairs.size();
        // One slot per pair, written only by the thread that took its index, so results keep the
        // pair order whatever the thread timing; an empty slot marks a pair never fitted.
        std::vector<std::optional<PairResult>> slots(total);
        // next hands out each pair index to exactly one thread; stop tells every thread to take no
        // more pairs.
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::condition_variable changed;
        // done is guarded by mutex and waited on through changed.
        std::size_t done = 0;
        // The caller's callback, asked whether to go on; an exception from
        // it stops the run as a false answer does, and is reported.
        std::string callback_error;
        // Called only when options.progress is set. It records the callback's exception in
        // callback_error and answers false, which stops the run.
        auto go_on = [&](std::size_t now) {
            try {
                return options.progress(now, total);
            } catch (const std::exception& e) {
                callback_error = std::string("the progress callback threw an exception: ") + e.what();
            } catch (...) {
                callback_error = "the progress callback threw an exception";
            }
            return false;
        };
        auto worker = [&] {
            // A stopped run takes no new pair, but a pair already taken is finished; a fetch_add
            // past total just ends the loop.
            for (std::size_t i; !stop.load() && (i = next.fetch_add(1)) < total;) {
                // fit() never throws; what is built around it may run out of
                // memory, which leaves the pair's slot empty (a cancelled run).
                PairResult r;
                try {
                    r = fit_pair(d, index, result.items, pairs[i], options);
                } catch (const std::exception&) {
                    // Only std::exception is caught here. The slot stays empty, and every thread
                    // stops taking pairs.
                    stop = true;
                    continue;
                }
                {
                    std::lock_guard lock(mutex);
                    slots[i] = std::move(r);
                    ++done;
                }
                // Notified after unlocking, so the woken monitor can take the lock at once.
                changed.notify_one();
            }
        };
        // Clamped between 1 and the number of pairs: 8 threads asked with 3 pairs give 3 workers,
        // 0 asked gives 1, and no pairs still give 1.
        const std::size_t threads = std::clamp<std::size_t>(options.threads, 1, std::max<std::size_t>(total, 1));
        {
            std::vector<std::jthread> workers;
            workers.reserve(threads);
            // A system with fewer threads to give than asked for gets fewer
            // workers; with none at all the calling thread fits the pairs
            // itself, asking `progress` after each.
            for (std::size_t k = 0; k < threads; ++k) {
                try {
                    workers.emplace_back(worker);
                } catch (const std::system_error&) {
                    break;
                }
            }
            if (workers.empty()) {
                // On this path, exceptions from fit_pair or the callback are not caught for each
                // pair; they reach the outer catch, which marks the whole run cancelled.
                for (std::size_t i; !stop.load() && (i = next.fetch_add(1)) < total;) {
                    slots[i] = fit_pair(d, index, result.items, pairs[i], options);
                    ++done;
                    // The callback is asked after each pair but the last; the report of total
                    // comes after the loop.
                    if (options.progress && done < total && !options.progress(done, total)) stop = true;
                }
            } else if (options.progress) {
                // The calling thread reports progress while the workers fit. It reports once for
                // each new count of finished pairs and, when 100 ms pass with no change, the same
                // count again, so a long fit can still be stopped.
                std::unique_lock lock(mutex);
                // No real count equals this, so the first round reports at once, before any wait.
                std::size_t reported = static_cast<std::size_t>(-1);
                while (done < total) {
                    if (done != reported) {
                        reported = done;
                        const std::size_t now = done;
                        lock.unlock();
                        if (!go_on(now)) stop = true;
                        lock.lock();
                        // After a false answer the loop ends; the workers finish their current
                        // pairs and are joined at the end of this block.
                        if (stop) break;
                        continue;
                    }
                    changed.wait_for(lock, std::chrono::milliseconds(100));
                    // A stop set by a failing worker is seen here only after the next call of the
                    // callback.
                    if (done == reported) {
                        const std::size_t now = done;
                        lock.unlock();
                        if (!go_on(now)) stop = true;
                        lock.lock();
                        if (stop) break;
                    }
                }
            }
        }  // the workers end here
        // The last report: a false answer (or a throw) here stops the run
        // as anywhere else, even with every pair fitted.
        if (options.progress && !stop && !go_on(total)) stop = true;
        // Empty unless the callback threw.
        result.error = callback_error;

        // Filled slots go to result.pairs in pair order, and any empty slot makes the run
        // cancelled.
        for (std::size_t i = 0; i < total; ++i) {
            if (slots[i]) {
                result.pairs.push_back(std::move(*slots[i]));
            } else {
                result.cancelled = true;
            }
        }
        // A false last report stops the run even when every slot is filled.
        if (stop) result.cancelled = true;
        // Complete means every pair of the n items was fitted in this run; a shard counts as
        // complete only if its list named every pair.
        result.complete = !result.cancelled && result.pairs.size() == every.size();
        finish_matrix(result, options.smooth);
        // The acov uses d, the case subset the pairs were fitted from; compute_acov itself records
        // why it gives nothing when the run is incomplete.
        if (options.acov) detail::compute_acov(result, d, options);
    } catch (const std::exception&) {
        // Whatever was filled in before the exception stays in result.
        result.cancelled = true;
        result.complete = false;
    }
    return result;
}

}  // namespace quorvant
