// The asymptotic covariance matrix of the thresholds and correlations:
// against lavaan's (run here when R is installed), and its own promises:
// its diagonal gives the pairs' robust standard errors, it does not depend
// on the threads, listwise deletion is deleting the incomplete cases, and a
// matrix completed from parts gives the same bits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>

#include "quorvant/matrix_files.h"
#include "support/test_support.h"

namespace quorvant {
namespace {

using testing::TempDir;

/// A data set of `items` items with `categories` categories from a
/// one-factor normal model, `cases` cases, each response missing with
/// probability `missing`.
Dataset simulated(int items, int categories, int cases, double missing, unsigned seed) {
    // Each case draws one factor f. An item's response is 1 plus the number of cut points its z
    // exceeds. Item j's cut points are -1.2 + 2.4k/categories, raised by 0.1 per item. For 3
    // categories and j = 0 they are -0.4 and 0.4.
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform;
    std::vector<std::vector<std::optional<long long>>> values(static_cast<std::size_t>(items));
    for (int i = 0; i < cases; ++i) {
        const double f = normal(rng);
        for (int j = 0; j < items; ++j) {
            // Loadings rise linearly from 0.4 on the first item to 0.8 on the last. With 5 items,
            // j = 2 gives 0.4 + 0.4 * 2 / 4 = 0.6. max(1, ...) keeps a single item from dividing
            // by zero.
            const double loading = 0.4 + 0.4 * j / std::max(1, items - 1);
            // The unique part is weighted by sqrt(1 - loading^2), so z keeps unit variance.
            const double z = loading * f + std::sqrt(1 - loading * loading) * normal(rng);
            long long c = 1;
            for (int k = 1; k < categories; ++k)
                if (z > -1.2 + 2.4 * k / categories + 0.1 * j) ++c;
            // The missing draw is taken for every response, so a seed gives the same factor and
            // responses whatever the missing probability.
            values[static_cast<std::size_t>(j)].push_back(uniform(rng) < missing ? std::nullopt : std::optional(c));
        }
    }
    Dataset d;
    d.cases = static_cast<std::size_t>(cases);
    for (int j = 0; j < items; ++j) d.items.push_back(code_item("i" + std::to_string(j + 1), values[static_cast<std::size_t>(j)]));
    return d;
}

MatrixOptions acov_options(Model model = Model::exact) {
    MatrixOptions o;
    o.model = model;
    o.acov = true;
    return o;
}

// The largest absolute element, 0 for an empty vector; it scales the tolerances below.
double largest(const std::vector<double>& v) {
    double m = 0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

/// A CSV of labels and numbers as tools/acov-reference.R writes it.
struct LabelledMatrix {
    std::vector<std::string> labels;
    std::vector<double> values;
};

// The header's first field is the empty corner and is skipped. Each later line drops its row label
// and appends its numbers, giving a row-major matrix. The row labels are not checked against the
// header, and a field strtod cannot read becomes 0.
LabelledMatrix read_labelled(const std::string& text) {
    LabelledMatrix m;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    std::istringstream header(line);
    std::string field;
    std::getline(header, field, ',');  // the empty corner
    while (std::getline(header, field, ',')) m.labels.push_back(field);
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::getline(row, field, ',');
        while (std::getline(row, field, ',')) m.values.push_back(std::strtod(field.c_str(), nullptr));
    }
    return m;
}

class LavaanAcov : public ::testing::TestWithParam<const char*> {};

// The test skips when R or any of the three packages is missing. The script writes the named data
// set to data.csv and the reference matrix to gamma.csv. The data are then read back and fitted
// with item thresholds on two threads.
TEST_P(LavaanAcov, EveryElementMatchesLavaansGamma) {
    if (std::system("Rscript -e 'library(lavaan); library(psych); library(mvtnorm)' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "R with lavaan, psych and mvtnorm is not installed";
    TempDir dir;
    const std::string command = "Rscript " + (testing::source_dir() / "tools/acov-reference.R").string() + " " +
                                GetParam() + " " + (dir / "data.csv").string() + " " + (dir / "gamma.csv").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const ReadResult data = read_csv_file((dir / "data.csv").string(), {});
    ASSERT_TRUE(data.data) << data.error;
    MatrixOptions options = acov_options();
    options.thresholds = ThresholdSource::item;
    options.threads = 2;
    const MatrixResult m = polychoric_matrix(*data.data, options);
    ASSERT_TRUE(m.acov) << m.acov_note << m.error;
    const LabelledMatrix lavaan = read_labelled(testing::read_file(dir / "gamma.csv"));
    ASSERT_EQ(m.acov->labels, lavaan.labels);
    ASSERT_EQ(m.acov->values.size(), lavaan.values.size());
    // The tolerance is relative to the largest reference element: the worst absolute difference
    // may be at most 1e-5 of it.
    const double scale = largest(lavaan.values);
    double worst = 0;
    std::size_t at = 0;
    for (std::size_t k = 0; k < lavaan.values.size(); ++k) {
        const double d = std::fabs(m.acov->values[k] - lavaan.values[k]);
        if (d > worst) worst = d, at = k;
    }
    // The values are row-major, so at / n and at % n give the row and column labels of the worst
    // element.
    const std::size_t n = m.acov->size();
    // Records the relative difference in the test's XML report as well as in the printed line
    // below.
    RecordProperty("largest_difference_relative", std::to_string(worst / scale));
    EXPECT_LE(worst, 1e-5 * scale) << "at " << lavaan.labels[at / n] << ", " << lavaan.labels[at % n]
                                    << ": ours " << m.acov->values[at] << ", lavaan " << lavaan.values[at];
    std::printf("largest difference from lavaan: %.3g of the largest element %.6g (%s, %s)\n", worst / scale, scale,
                lavaan.labels[at / n].c_str(), lavaan.labels[at % n].c_str());
}

// Each name is passed to the R script, which chooses the data set from it.
INSTANTIATE_TEST_SUITE_P(Data, LavaanAcov, ::testing::Values("simulated", "bfi"));

// The pairs' robust variances carry the factor N / (N - 1) that the
// asymptotic covariance matrix, N times the sum of the influences' squares,
// leaves out: se^2 = diagonal / (N - 1).
TEST(MatrixAcov, DiagonalOfEachCorrelationIsItsRobustStandardErrorSquared) {
    // Both models must satisfy the same identity between the diagonal and the pairs' standard
    // errors.
    for (Model model : {Model::exact, Model::grid}) {
        const Dataset d = simulated(5, 4, 400, 0.0, 7);
        const MatrixResult m = polychoric_matrix(d, acov_options(model));
        ASSERT_TRUE(m.acov) << m.acov_note;
        const AsymptoticCovariance& a = *m.acov;
        const std::size_t n = a.size();
        // Five items of 4 categories give 3 thresholds each, or 15 rows, then the 10 pairs. Pair p
        // therefore sits at row 15 + p, with the pairs in label order.
        ASSERT_EQ(n, 5u * 3u + 10u);
        EXPECT_EQ(a.labels.front(), "i1|t1");
        EXPECT_EQ(a.labels[15], "i1~~i2");
        EXPECT_EQ(a.labels.back(), "i4~~i5");
        EXPECT_EQ(a.cases, 400u);
        EXPECT_EQ(a.total, 400.0);
        for (std::size_t p = 0; p < m.pairs.size(); ++p) {
            const std::size_t k = 15 + p;
            ASSERT_TRUE(m.pairs[p].se);
            // For example, a diagonal of 0.8 with total 400 must equal se^2 = 0.8 / 399, about
            // 0.002005, to a relative 1e-12.
            EXPECT_NEAR(a.values[k * n + k] / (a.total - 1), *m.pairs[p].se * *m.pairs[p].se,
                        1e-12 * *m.pairs[p].se * *m.pairs[p].se)
                << a.labels[k];
        }
        // Symmetry is required exactly, not within a tolerance.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(a.values[i * n + j], a.values[j * n + i]);
    }
}

TEST(MatrixAcov, ThresholdBlockIsTheDeltaMethodVariance) {
    // The variance of the threshold qnorm(P(category <= k)) of one item is
    // p (1 - p) / (N phi(t)^2): N times it is the diagonal.
    const Dataset d = simulated(3, 3, 500, 0.0, 11);
    const MatrixResult m = polychoric_matrix(d, acov_options());
    ASSERT_TRUE(m.acov);
    const std::size_t n = m.acov->size();
    const ItemSummary& item = m.items[0];
    double below = 0;
    // The last category has no threshold, and the first item's thresholds fill the first rows, so
    // row k is threshold k of item 0. below accumulates counts into the proportion at or below
    // category k.
    for (std::size_t k = 0; k + 1 < item.categories.size(); ++k) {
        below += item.counts[k];
        const double p = below / 500, t = item.thresholds[k];
        // The standard normal density at t. At t = 0 with p = 0.5 the expected diagonal is 0.25 /
        // 0.15915, about 1.571.
        const double phi = std::exp(-t * t / 2) / std::sqrt(2 * M_PI);
        // To the precision of the inverse normal the thresholds come from.
        EXPECT_NEAR(m.acov->values[k * n + k], p * (1 - p) / (phi * phi), 1e-8);
    }
}

TEST(MatrixAcov, ValuesDoNotDependOnTheThreads) {
    // Enough statistics for several tiles.
    const Dataset d = simulated(26, 3, 600, 0.0, 3);
    MatrixOptions one = acov_options();
    MatrixOptions three = one;
    three.threads = 3;
    const MatrixResult a = polychoric_matrix(d, one), b = polychoric_matrix(d, three);
    ASSERT_TRUE(a.acov && b.acov);
    ASSERT_GT(a.acov->size(), 256u);
    // Exact vector equality: the bits must match whatever the thread count.
    EXPECT_TRUE(a.acov->values == b.acov->values);
}

TEST(MatrixAcov, ListwiseDeletionIsTheMatrixOfTheCompleteCases) {
    const Dataset d = simulated(4, 5, 700, 0.05, 5);
    const MatrixResult m = polychoric_matrix(d, acov_options());
    ASSERT_TRUE(m.acov) << m.acov_note;
    // acov_options leaves missing unset, and with acov on the result reports listwise deletion.
    EXPECT_EQ(m.missing, MissingData::listwise);
    // The same data with the incomplete cases removed by hand.
    Dataset complete;
    complete.items.resize(d.items.size());
    std::vector<std::vector<std::optional<long long>>> values(d.items.size());
    for (std::size_t i = 0; i < d.cases; ++i) {
        bool all = true;
        // A case is kept only when no item has kMissingCode.
        for (const DataItem& item : d.items) all = all && item.codes[i] != kMissingCode;
        if (!all) continue;
        ++complete.cases;
        for (std::size_t j = 0; j < d.items.size(); ++j)
            values[j].push_back(d.items[j].categories[d.items[j].codes[i]]);
    }
    for (std::size_t j = 0; j < d.items.size(); ++j) complete.items[j] = code_item(d.items[j].name, values[j]);
    ASSERT_LT(complete.cases, d.cases);
    const MatrixResult c = polychoric_matrix(complete, acov_options());
    ASSERT_TRUE(c.acov);
    EXPECT_EQ(m.cases, complete.cases);
    EXPECT_EQ(m.acov->cases, complete.cases);
    // Both the matrix and the correlations must match exactly, not within a tolerance.
    EXPECT_TRUE(m.acov->values == c.acov->values);
    EXPECT_TRUE(m.rho == c.rho);
}

TEST(MatrixAcov, ListwiseDeletionDropsACategoryOnlyIncompleteCasesUsed) {
    // Category 9 of item a is used by one case only, which has b missing.
    std::vector<std::optional<long long>> a, b;
    std::mt19937 rng(1);
    for (int i = 0; i < 200; ++i) {
        a.push_back(1 + static_cast<long long>(rng() % 3));
        // rng() is drawn only when a is 1, because && short-circuits. Either way b takes only the
        // categories 1 and 2, so it has one threshold.
        b.push_back(a.back().value() == 1 && rng() % 2 ? 1 : 1 + static_cast<long long>(rng() % 2));
    }
    a.push_back(9);
    b.push_back(std::nullopt);
    Dataset d;
    d.cases = a.size();
    d.items = {code_item("a", a), code_item("b", b)};
    const MatrixResult m = polychoric_matrix(d, acov_options());
    ASSERT_TRUE(m.acov) << m.acov_note;
    EXPECT_EQ(m.items[0].categories, (std::vector<long long>{1, 2, 3}));
    // Listwise deletion removes the only case using category 9, so a keeps 3 categories and 2
    // thresholds.
    EXPECT_EQ(m.acov->labels, (std::vector<std::string>{"a|t1", "a|t2", "b|t1", "a~~b"}));
}

TEST(MatrixAcov, WholeNumberWeightsAreRepeatedCases) {
    const Dataset d = simulated(3, 4, 300, 0.0, 9);
    Dataset weighted = d, repeated;
    weighted.weights.resize(d.cases);
    std::vector<std::vector<std::optional<long long>>> values(d.items.size());
    for (std::size_t i = 0; i < d.cases; ++i) {
        // Weights cycle through 1, 2 and 3, and the case is copied that many times. For 300 cases,
        // 100 each give a total of 600.
        weighted.weights[i] = static_cast<double>(1 + i % 3);
        for (std::size_t r = 0; r < 1 + i % 3; ++r)
            for (std::size_t j = 0; j < d.items.size(); ++j)
                values[j].push_back(d.items[j].categories[d.items[j].codes[i]]);
    }
    repeated.cases = values[0].size();
    for (std::size_t j = 0; j < d.items.size(); ++j) repeated.items.push_back(code_item(d.items[j].name, values[j]));
    const MatrixResult w = polychoric_matrix(weighted, acov_options()), r = polychoric_matrix(repeated, acov_options());
    ASSERT_TRUE(w.acov && r.acov);
    EXPECT_EQ(w.acov->total, static_cast<double>(repeated.cases));
    EXPECT_EQ(w.acov->cases, d.cases);
    // Compared with a tolerance of 1e-9 of the largest element, not exactly; total counts the
    // weights, while cases still counts the 300 rows.
    for (std::size_t k = 0; k < w.acov->values.size(); ++k)
        EXPECT_NEAR(w.acov->values[k], r.acov->values[k], 1e-9 * largest(r.acov->values));
}

TEST(MatrixAcov, PartsCompletedFromTheDataGiveTheSameBits) {
    const Dataset d = simulated(5, 3, 300, 0.02, 13);
    MatrixOptions options = acov_options(Model::grid);
    const MatrixResult whole = polychoric_matrix(d, options);
    ASSERT_TRUE(whole.acov);
    // Two parts, combined as merge_shards combines shards.
    MatrixResult merged;
    for (int part = 1; part <= 2; ++part) {
        MatrixOptions o = options;
        // Each of the two parts fits its share of the 10 pairs. A part alone has no matrix, only a
        // note, but keeps every pair's influence.
        o.pairs = shard_pairs(5, part, 2);
        MatrixResult r = polychoric_matrix(d, o);
        EXPECT_FALSE(r.acov);
        EXPECT_NE(r.acov_note, "");
        for (PairResult& p : r.pairs) {
            EXPECT_FALSE(p.influence.empty());
            merged.pairs.push_back(std::move(p));
        }
        merged.items = r.items;
        merged.fingerprint = r.fingerprint;
    }
    // Sorting by item indices restores the whole run's pair order before completing the matrix
    // from the data.
    std::sort(merged.pairs.begin(), merged.pairs.end(), [](const PairResult& a, const PairResult& b) {
        return std::pair(a.item1, a.item2) < std::pair(b.item1, b.item2);
    });
    merged.complete = true;
    ASSERT_EQ(attach_acov(merged, d, options), "");
    ASSERT_TRUE(merged.acov) << merged.acov_note;
    EXPECT_TRUE(merged.acov->values == whole.acov->values);

    // Other data are refused.
    const Dataset other = simulated(5, 3, 300, 0.02, 14);
    // Data from another seed carry another fingerprint and are refused with this message.
    EXPECT_EQ(attach_acov(merged, other, options), "the data are not those the matrix was fitted from (another fingerprint)");
}

TEST(MatrixAcov, RefusedWhereItHasNoMeaning) {
    const Dataset d = simulated(3, 3, 100, 0.0, 1);
    struct Case {
        Method method;
        std::optional<MissingData> missing;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {Method::joint, std::nullopt,
              "the asymptotic covariance matrix is that of the two-step estimates: it needs two-step estimation, not "
              "joint"},
             {Method::two_step, MissingData::pairwise,
              "the asymptotic covariance matrix needs one sample for every pair: listwise deletion, not pairwise"},
         }) {
        // The joint method and pairwise deletion are each refused with their message, before any
        // pair is fitted.
        MatrixOptions o = acov_options();
        o.method = c.method;
        o.missing = c.missing;
        const MatrixResult m = polychoric_matrix(d, o);
        EXPECT_EQ(m.error, c.error);
        EXPECT_TRUE(m.pairs.empty());
    }
}

TEST(MatrixAcov, ProgressCanStopTheProducts) {
    // Three blocks of cases: the callback is asked between them with every
    // pair done, and a false answer leaves no matrix. (The first report of
    // every pair done ends the fits; the second is between two blocks.)
    const Dataset d = simulated(4, 3, 1500, 0.0, 2);
    MatrixOptions o = acov_options();
    int reports_of_all = 0;
    // While pairs remain, every report continues. The first report with every pair done continues;
    // the second returns false and stops the products.
    o.progress = [&](std::size_t done, std::size_t total) { return done < total || ++reports_of_all < 2; };
    const MatrixResult m = polychoric_matrix(d, o);
    EXPECT_EQ(m.pairs.size(), 6u);
    EXPECT_TRUE(m.cancelled);
    EXPECT_FALSE(m.acov);
    EXPECT_EQ(m.acov_note, "the run was stopped before the asymptotic covariance matrix was complete");
}

TEST(MatrixAcov, APairWithoutAnEstimateLeavesANote) {
    Dataset d = simulated(3, 3, 100, 0.0, 1);
    MatrixOptions o = acov_options();
    // The data have only 100 cases, far below 1000.
    o.min_cases = 1000;  // no pair has enough cases
    const MatrixResult m = polychoric_matrix(d, o);
    EXPECT_FALSE(m.acov);
    // The note is the reason alone: the surfaces say what is missing
    // ("no asymptotic covariance matrix (acov.csv): ...") themselves.
    EXPECT_EQ(m.acov_note, "the pair i1~~i2 has no estimate (too_few_cases)");
}

}  // namespace
}  // namespace quorvant
