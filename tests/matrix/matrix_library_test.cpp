// The matrix mode's library interface where the program does not reach it:
// the CSV dialect, stopping a run from the progress callback, an explicit
// list of pairs, and the nearest positive-definite correlation matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvant/matrix_files.h"

namespace {

using namespace quorvant;

// Quoted fields with separators, quotes and line ends, CR LF line ends, a
// byte-order mark, integers written as reals, a tab as separator, and the
// categories put in increasing order of their codes.
TEST(MatrixLibrary, CsvDialect) {
    const std::string text =
        "\xEF\xBB\xBF\"x, \"\"quoted\"\"\",\"y\r\nz\"\r\n"
        "7,-2\r\n"
        "\"3.0\",NA\r\n"
        "3.00,5\r\n"
        "-1,\r\n";
    const ReadResult r = read_csv(text, "t.csv", {});
    ASSERT_TRUE(r.data) << r.error;
    const Dataset& d = *r.data;
    ASSERT_EQ(d.items.size(), 2u);
    EXPECT_EQ(d.items[0].name, "x, \"quoted\"");
    EXPECT_EQ(d.items[1].name, "y\r\nz");
    EXPECT_EQ(d.cases, 4u);
    EXPECT_EQ(d.items[0].categories, (std::vector<long long>{-1, 3, 7}));
    EXPECT_EQ(d.items[0].codes, (std::vector<std::uint8_t>{2, 1, 1, 0}));
    EXPECT_EQ(d.items[1].categories, (std::vector<long long>{-2, 5}));
    EXPECT_EQ(d.items[1].codes, (std::vector<std::uint8_t>{0, kMissingCode, 1, kMissingCode}));

    CsvOptions tab;
    tab.separator = '\t';
    tab.na_tokens = {"-9"};
    const ReadResult t = read_csv("a\tb\n1\t-9\n2\t1\n", "t.tsv", tab);
    ASSERT_TRUE(t.data) << t.error;
    EXPECT_EQ(t.data->items[1].codes, (std::vector<std::uint8_t>{kMissingCode, 0}));

    // A column of row names without a name is an error unless --items
    // leaves it unread; a sign must be followed by digits.
    EXPECT_EQ(read_csv("\"\",a,b\n1,1,2\n", "r.csv", {}).error,
              "r.csv, line 1, column 1: expected an item name in the header row, found an empty field (a column of "
              "row names? name it, or choose the items with --items)");
    CsvOptions chosen;
    chosen.items = {"b", "a"};
    const ReadResult named = read_csv("\"\",a,b\n1,+1,-2\n", "r.csv", chosen);
    ASSERT_TRUE(named.data) << named.error;
    EXPECT_EQ(named.data->items[0].categories, (std::vector<long long>{-2}));
    EXPECT_EQ(named.data->items[1].categories, (std::vector<long long>{1}));
    EXPECT_NE(read_csv("a\n+-1\n", "s.csv", {}).error, "");

    // A quoted field spanning lines: errors after it name the right line.
    const ReadResult bad = read_csv("a,b\n\"1\n\",2\n1,x\n", "t.csv", {});
    EXPECT_EQ(bad.error, "t.csv, line 2, column 1: expected an integer category code or a missing value for item 'a', "
                         "found '1\\n'");  // the line end shown escaped
    const ReadResult later = read_csv("a,b\n\"1\",2\n1,x\n", "t.csv", {});
    EXPECT_EQ(later.error, "t.csv, line 3, column 2: expected an integer category code or a missing value for item "
                           "'b', found 'x'");
}

Dataset small(int items, int cases) {
    Dataset d;
    d.cases = static_cast<std::size_t>(cases);
    for (int i = 0; i < items; ++i) {
        std::vector<std::optional<long long>> v;
        for (int c = 0; c < cases; ++c) v.push_back((c * 7 + i * (c % 5) + c / 3) % 4);
        d.items.push_back(code_item("i" + std::to_string(i), v));
    }
    return d;
}

// A stop from the progress callback ends the run before every pair is
// fitted; the result says so and has no eigenvalue.
TEST(MatrixLibrary, ProgressCanStopTheRun) {
    // Enough pairs that the workers cannot finish them all before the first
    // call of the callback, which stops the run.
    const Dataset d = small(24, 200);
    MatrixOptions options;
    options.threads = 1;
    options.method = Method::joint;
    std::size_t calls = 0;
    options.progress = [&](std::size_t, std::size_t total) {
        EXPECT_EQ(total, 276u);
        ++calls;
        return false;
    };
    const MatrixResult m = polychoric_matrix(d, options);
    EXPECT_TRUE(m.cancelled);
    EXPECT_FALSE(m.complete);
    EXPECT_LT(m.pairs.size(), 276u);
    EXPECT_FALSE(m.smallest_eigenvalue);
    EXPECT_EQ(calls, 1u);
}

// An explicit list of pairs fits those pairs only; together, the shards
// of a matrix give the whole run's pairs.
TEST(MatrixLibrary, ExplicitPairsAndShards) {
    const Dataset d = small(6, 150);
    MatrixOptions options;
    options.pairs = std::vector<ItemPair>{{2, 4}, {0, 1}};
    const MatrixResult some = polychoric_matrix(d, options);
    ASSERT_EQ(some.pairs.size(), 2u);
    EXPECT_EQ(some.pairs[0].item1, 0);
    EXPECT_EQ(some.pairs[1].item2, 4);
    EXPECT_FALSE(some.complete);
    EXPECT_TRUE(some.rho[2 * 6 + 4]);
    EXPECT_FALSE(some.rho[2 * 6 + 3]);

    const MatrixResult whole = polychoric_matrix(d, {});
    ASSERT_TRUE(whole.complete);
    std::size_t covered = 0;
    for (int k = 1; k <= 4; ++k) {
        MatrixOptions share;
        share.pairs = shard_pairs(6, k, 4);
        const MatrixResult part = polychoric_matrix(d, share);
        for (const PairResult& p : part.pairs) {
            const std::size_t at = static_cast<std::size_t>(p.item1 * 6 + p.item2);
            ASSERT_TRUE(whole.rho[at]);
            EXPECT_EQ(*p.rho, *whole.rho[at]);
        }
        covered += part.pairs.size();
    }
    EXPECT_EQ(covered, 15u);
}

// The nearest correlation matrix of one that is not positive definite:
// symmetric, unit diagonal, smallest eigenvalue positive, and close.
TEST(MatrixLibrary, NearestCorrelation) {
    const std::vector<double> m = {1, 0.9, -0.9, 0.9, 1, 0.9, -0.9, 0.9, 1};
    EXPECT_LT(smallest_eigenvalue(m, 3), 0);
    const std::vector<double> s = nearest_correlation(m, 3);
    EXPECT_GT(smallest_eigenvalue(s, 3), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s[static_cast<std::size_t>(i * 4)], 1.0);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(s[static_cast<std::size_t>(i * 3 + j)], s[static_cast<std::size_t>(j * 3 + i)]);
            EXPECT_LT(std::fabs(s[static_cast<std::size_t>(i * 3 + j)] - m[static_cast<std::size_t>(i * 3 + j)]), 0.5);
        }
    }
    // A positive-definite correlation matrix stays where it is.
    const std::vector<double> pd = {1, 0.3, 0.2, 0.3, 1, 0.1, 0.2, 0.1, 1};
    const std::vector<double> same = nearest_correlation(pd, 3);
    for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(same[k], pd[k], 1e-12);
}

// A questionnaire whose items hardly correlate: many pairs lie near zero,
// some on the side opposite to the Pearson correlation of their codes. Every
// pair gets a standard error, and its two-step rho is the minimum of its
// profile (golden-section search to 1e-10).
TEST(MatrixLibrary, NearZeroPairsCrossZeroWithStandardErrors) {
    constexpr int kItems = 8;
    constexpr int kCases = 1500;
    std::uint64_t seed = 20261214;
    auto uniform = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(seed >> 11) + 0.5) / 9007199254740992.0;
    };
    auto normal = [&] { return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); };
    std::vector<std::vector<std::optional<long long>>> codes(kItems);
    for (int c = 0; c < kCases; ++c) {
        const double f = normal();
        for (int j = 0; j < kItems; ++j) {
            const double load = (j % 2 == 0 ? 0.1 : -0.1);
            const double z = load * f + std::sqrt(1 - load * load) * normal();
            long long k = 1;
            for (double cut : {-1.2, -0.3, 0.5, 1.3}) k += z > cut ? 1 : 0;
            codes[static_cast<std::size_t>(j)].push_back(k);
        }
    }
    Dataset d;
    for (int j = 0; j < kItems; ++j) d.items.push_back(code_item("q" + std::to_string(j + 1), codes[static_cast<std::size_t>(j)]));
    d.cases = kCases;
    const MatrixResult m = polychoric_matrix(d, {});
    ASSERT_EQ(m.pairs.size(), static_cast<std::size_t>(kItems * (kItems - 1) / 2));
    int opposite = 0;
    for (const PairResult& p : m.pairs) {
        ASSERT_TRUE(p.fit.has_value());
        EXPECT_TRUE(p.se.has_value()) << p.item1 << "," << p.item2 << ": rho " << *p.rho;
        const Table table = pair_table(d, p.item1, p.item2).table;
        FitOptions o;
        o.method = Method::two_step;
        auto g2 = [&](double rho) { return profile_curve(table, o, {rho}).at(0).g2; };
        const double g = (std::sqrt(5.0) - 1) / 2;
        double a = *p.rho - 0.05, b = *p.rho + 0.05;
        double c = b - g * (b - a), e = a + g * (b - a), fc = g2(c), fe = g2(e);
        while (b - a > 1e-10) {
            if (fc < fe) {
                b = e, e = c, fe = fc, c = b - g * (b - a), fc = g2(c);
            } else {
                a = c, c = e, fc = fe, e = a + g * (b - a), fe = g2(e);
            }
        }
        EXPECT_NEAR(*p.rho, (a + b) / 2, 2e-5) << p.item1 << "," << p.item2;
        if ((*p.rho < 0) != (p.fit->pearson_r < 0)) ++opposite;
    }
    EXPECT_GT(opposite, 0) << "no pair tries the crossing of zero";
}

}  // namespace

namespace {

/// Items driven by one factor (4 and 5 categories), deterministic; every
/// `gap`-th case leaves one item unanswered (none when gap is 0).
Dataset factor_items(int items, int cases, int gap) {
    std::uint64_t state = 11;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::vector<std::vector<std::optional<long long>>> columns(static_cast<std::size_t>(items));
    for (int c = 0; c < cases; ++c) {
        const double f = uniform() + uniform() + uniform() - 1.5;
        for (int i = 0; i < items; ++i) {
            const int cats = 4 + i % 2;
            const double x = f + (uniform() + uniform() + uniform() - 1.5) * 0.8;
            const long long v = std::clamp(static_cast<int>((x + 2) / 4 * cats), 0, cats - 1);
            const bool missing = gap > 0 && c % gap == 0 && i == (c / gap) % items;
            columns[static_cast<std::size_t>(i)].push_back(missing ? std::nullopt : std::optional<long long>(v));
        }
    }
    Dataset d;
    d.cases = static_cast<std::size_t>(cases);
    for (int i = 0; i < items; ++i)
        d.items.push_back(code_item("i" + std::to_string(i), columns[static_cast<std::size_t>(i)]));
    return d;
}

}  // namespace

// With complete data each item's thresholds are its pairs' margins': the
// two sources give every number of the matrix to the bit.
TEST(MatrixThresholds, ItemAndPairAgreeOnCompleteData) {
    const Dataset d = factor_items(4, 400, 0);
    MatrixOptions pair, item;
    item.thresholds = ThresholdSource::item;
    const MatrixResult a = polychoric_matrix(d, pair), b = polychoric_matrix(d, item);
    ASSERT_EQ(a.pairs.size(), 6u);
    ASSERT_EQ(b.pairs.size(), 6u);
    for (std::size_t k = 0; k < a.pairs.size(); ++k) {
        ASSERT_TRUE(a.pairs[k].fit && b.pairs[k].fit && a.pairs[k].se);
        EXPECT_EQ(a.pairs[k].fit->thresholds1, b.pairs[k].fit->thresholds1);
        EXPECT_EQ(a.pairs[k].fit->thresholds2, b.pairs[k].fit->thresholds2);
        EXPECT_EQ(a.pairs[k].rho, b.pairs[k].rho);
        EXPECT_EQ(a.pairs[k].se, b.pairs[k].se);
        EXPECT_EQ(a.pairs[k].fit->se_method, SeMethod::robust);
    }
}

// With missing responses item thresholds are each item's own in every pair,
// and the cases outside a pair's table, which gave them too, enter its
// robust error.
TEST(MatrixThresholds, ItemThresholdsHoldAcrossPairs) {
    const Dataset d = factor_items(4, 600, 3);
    MatrixOptions pair, item;
    item.thresholds = ThresholdSource::item;
    const MatrixResult a = polychoric_matrix(d, pair), b = polychoric_matrix(d, item);
    for (std::size_t k = 0; k < b.pairs.size(); ++k) {
        const PairResult& p = b.pairs[k];
        ASSERT_TRUE(p.fit && p.se) << k;
        EXPECT_EQ(p.fit->thresholds1, b.items[static_cast<std::size_t>(p.item1)].thresholds);
        EXPECT_EQ(p.fit->thresholds2, b.items[static_cast<std::size_t>(p.item2)].thresholds);
        EXPECT_NE(a.pairs[k].fit->thresholds1, p.fit->thresholds1);
        EXPECT_NE(a.pairs[k].rho, p.rho);
        FitOptions without;
        without.method = Method::two_step;
        without.two_step_thresholds = TwoStepThresholds{p.fit->thresholds1, p.fit->thresholds2, {}, {}};
        const FitResult table_alone = fit(Table(p.fit->rows, p.fit->cols, p.fit->observed), without);
        EXPECT_EQ(table_alone.rho, *p.rho);
        EXPECT_NE(table_alone.se, p.se);
    }
    // Joint estimation fits the thresholds: every pair says so.
    MatrixOptions joint = item;
    joint.method = Method::joint;
    const MatrixResult c = polychoric_matrix(d, joint);
    for (const PairResult& p : c.pairs) {
        EXPECT_EQ(p.status, "invalid_input");
        EXPECT_FALSE(p.rho);
    }
}

namespace {

using namespace quorvant;

// A Dataset built by hand is checked before anything reads it: a code at or
// above its item's category count (16..254 too, which the table of cells
// would take for another cell), weights shorter than the cases, a negative
// weight, codes of the wrong length: one line in MatrixResult::error, no pair.
TEST(MatrixLibrary, HandBuiltDatasetIsChecked) {
    struct Case {
        const char* what;
        void (*spoil)(Dataset&);
        const char* error;
    };
    const Case cases[] = {
        {"code = categories", [](Dataset& d) { d.items[1].codes[3] = 4; },
         "item 'i1': the code of case 4 is 4; expected an index below its 4 categories or kMissingCode (255)"},
        {"code 200", [](Dataset& d) { d.items[0].codes[0] = 200; },
         "item 'i0': the code of case 1 is 200; expected an index below its 4 categories or kMissingCode (255)"},
        {"short weights", [](Dataset& d) { d.weights.assign(d.cases - 1, 1.0); },
         "the Dataset has 149 weights for 150 cases"},
        {"negative weight", [](Dataset& d) { d.weights.assign(d.cases, 1.0), d.weights[7] = -1; },
         "the weight of case 8 is not a finite non-negative number"},
        {"short codes", [](Dataset& d) { d.items[2].codes.pop_back(); }, "item 'i2' has 149 codes for 150 cases"},
    };
    for (const Case& c : cases) {
        Dataset d = small(4, 150);
        c.spoil(d);
        for (unsigned threads : {1u, 2u}) {
            MatrixOptions options;
            options.threads = threads;
            const MatrixResult m = polychoric_matrix(d, options);
            EXPECT_EQ(m.error, c.error) << c.what;
            EXPECT_TRUE(m.pairs.empty()) << c.what;
            EXPECT_EQ(dataset_problem(d), c.error) << c.what;
        }
    }
    EXPECT_EQ(dataset_problem(small(4, 150)), "");
}

// A progress callback that throws stops the run as `false` does; the
// exception does not leave polychoric_matrix, and the error names it.
TEST(MatrixLibrary, ThrowingProgressCallbackStopsTheRun) {
    MatrixOptions options;
    options.threads = 2;
    options.progress = [](std::size_t, std::size_t) -> bool { throw std::runtime_error("disk full"); };
    const MatrixResult m = polychoric_matrix(small(8, 120), options);
    EXPECT_TRUE(m.cancelled);
    EXPECT_EQ(m.error, "the progress callback threw an exception: disk full");
    options.progress = [](std::size_t, std::size_t) -> bool { throw 42; };
    EXPECT_EQ(polychoric_matrix(small(8, 120), options).error, "the progress callback threw an exception");
}

// A stop asked for at the last report, when every pair is fitted already,
// is a stop all the same (with two threads the pairs may all end before any
// earlier report).
TEST(MatrixLibrary, AStopAtTheLastReportCancelsTheRun) {
    MatrixOptions options;
    options.threads = 2;
    options.progress = [](std::size_t done, std::size_t total) { return done < total; };
    const MatrixResult m = polychoric_matrix(small(4, 120), options);
    EXPECT_EQ(m.pairs.size(), 6u);
    EXPECT_TRUE(m.cancelled);
    EXPECT_FALSE(m.complete);
}

// The fingerprint follows the data and the options that change a fit, not
// the threads or the pairs chosen.
TEST(MatrixLibrary, FingerprintOfDataAndOptions) {
    const Dataset d = small(4, 100);
    const std::string base = data_fingerprint(d, {});
    EXPECT_EQ(base.size(), 16u);
    MatrixOptions other;
    other.threads = 3;
    other.pairs = shard_pairs(4, 1, 2);
    EXPECT_EQ(data_fingerprint(d, other), base);
    EXPECT_EQ(polychoric_matrix(d, other).fingerprint, base);
    Dataset swapped = d;
    std::swap(swapped.items[1].codes[0], swapped.items[1].codes[1]);  // same margins
    if (swapped.items[1].codes[0] != d.items[1].codes[0]) {
        EXPECT_NE(data_fingerprint(swapped, {}), base);
    }
    MatrixOptions joint;
    joint.method = Method::joint;
    EXPECT_NE(data_fingerprint(d, joint), base);
    Dataset weighted = d;
    weighted.weights.assign(d.cases, 1.0);
    EXPECT_NE(data_fingerprint(weighted, {}), base);
}

}  // namespace

namespace {

// The worked example of Higham (2002), "Computing the nearest correlation
// matrix: a problem from finance", IMA J. Numer. Anal. 22, 329-343: the
// nearest correlation matrix to tridiag(-1, 2, -1) of order 4, printed there
// to four decimals. The floor of 1e-8 on the eigenvalues moves it far less.
TEST(MatrixLibrary, NearestCorrelationOfHighamsExample) {
    const std::vector<double> a = {2, -1, 0, 0, -1, 2, -1, 0, 0, -1, 2, -1, 0, 0, -1, 2};
    const double printed[16] = {1.0000,  -0.8084, 0.1916,  0.1068,  -0.8084, 1.0000, -0.6562, 0.1916,
                                0.1916,  -0.6562, 1.0000,  -0.8084, 0.1068,  0.1916, -0.8084, 1.0000};
    const std::vector<double> x = quorvant::nearest_correlation(a, 4);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(x[static_cast<std::size_t>(k)], printed[k], 0.5e-4) << "element " << k;
}

}  // namespace

// The rules of MatrixOptions, one row each: check() names the first rule
// broken, validate() says it, and polychoric_matrix refuses only the
// asymptotic covariance matrix's (the others are the surfaces' to word).
TEST(MatrixOptionsRules, CheckNamesTheFirstRuleBroken) {
    struct Row {
        const char* what;
        void (*set)(MatrixOptions&);
        MatrixOptionsProblem problem;
        bool refused_by_run;
    };
    const Row rows[] = {
        {"defaults", [](MatrixOptions&) {}, MatrixOptionsProblem::none, false},
        {"no evaluations", [](MatrixOptions& o) { o.max_evaluations = 0; }, MatrixOptionsProblem::max_evaluations, false},
        {"level 1", [](MatrixOptions& o) { o.interval_level = 1.0; }, MatrixOptionsProblem::interval_level, false},
        {"level NaN", [](MatrixOptions& o) { o.interval_level = std::nan(""); }, MatrixOptionsProblem::interval_level,
         false},
        {"level 0.95", [](MatrixOptions& o) { o.interval_level = 0.95; }, MatrixOptionsProblem::none, false},
        {"no threads", [](MatrixOptions& o) { o.threads = 0; }, MatrixOptionsProblem::threads, false},
        {"item thresholds, joint",
         [](MatrixOptions& o) {
             o.thresholds = ThresholdSource::item;
             o.method = Method::joint;
         },
         MatrixOptionsProblem::item_thresholds_with_joint, false},
        {"acov, joint",
         [](MatrixOptions& o) {
             o.acov = true;
             o.method = Method::joint;
         },
         MatrixOptionsProblem::acov_with_joint, true},
        {"acov, pairwise",
         [](MatrixOptions& o) {
             o.acov = true;
             o.missing = MissingData::pairwise;
         },
         MatrixOptionsProblem::acov_with_pairwise, true},
        {"acov, listwise by default", [](MatrixOptions& o) { o.acov = true; }, MatrixOptionsProblem::none, false},
        // A rule of the run's own is still refused behind an earlier one.
        {"no evaluations, acov joint",
         [](MatrixOptions& o) {
             o.max_evaluations = 0;
             o.acov = true;
             o.method = Method::joint;
         },
         MatrixOptionsProblem::max_evaluations, true},
    };
    for (const Row& row : rows) {
        MatrixOptions o;
        row.set(o);
        EXPECT_EQ(o.check(), row.problem) << row.what;
        EXPECT_EQ(o.validate().empty(), row.problem == MatrixOptionsProblem::none) << row.what;
        EXPECT_EQ(!options_problem(o).empty(), row.refused_by_run) << row.what;
    }
}

// The cross-tabulation of two columns of codes: the cases with both, the
// codes in increasing order whatever order they come in, and the columns it
// leaves without a table.
TEST(CrossTable, CountsTheCasesWithBothCodes) {
    const double na = std::nan("");
    const CodeTable t = cross_table({7, -2, 7, na, 3, 7, -0.0, 3}, {1, 1, 2, 2, na, 2, 1, 1});
    EXPECT_EQ(t.cases, 6u);
    EXPECT_EQ(t.codes1, (std::vector<double>{-2, 0, 3, 7}));
    EXPECT_EQ(t.codes2, (std::vector<double>{1, 2}));
    ASSERT_EQ(t.table.rows(), 4);
    ASSERT_EQ(t.table.cols(), 2);
    EXPECT_EQ(t.table.counts(), (std::vector<double>{1, 0, 1, 0, 1, 0, 1, 2}));

    struct Row {
        const char* what;
        std::vector<double> x, y;
        std::size_t cases, codes1;
    };
    std::vector<double> wide(25), two(25);
    for (int k = 0; k < 25; ++k) {
        wide[static_cast<std::size_t>(k)] = k;
        two[static_cast<std::size_t>(k)] = k % 2;
    }
    const Row empty[] = {
        {"no case with both", {1, na}, {na, 2}, 0, 0},
        {"unequal lengths", {1, 2, 3}, {1, 2}, 0, 0},
        {"more codes than any model takes", wide, two, 25, 25},
    };
    for (const Row& row : empty) {
        const CodeTable e = cross_table(row.x, row.y);
        EXPECT_EQ(e.table.counts().size(), 0u) << row.what;
        EXPECT_EQ(e.cases, row.cases) << row.what;
        EXPECT_EQ(e.codes1.size(), row.codes1) << row.what;
    }
}

// Parts grouped by the key they must share: the groups in the order of
// their first part, and the majority, if any.
TEST(KeyGroups, NameTheMajority) {
    struct Row {
        std::vector<std::string> keys;
        std::size_t groups;
        std::optional<std::string> majority;
    };
    const Row rows[] = {
        {{}, 0, std::nullopt},
        {{"a", "a", "a"}, 1, "a"},
        {{"b", "a", "a"}, 2, "a"},
        {{"a", "b", "b", "a", "c"}, 3, std::nullopt},
        {{"a", "b"}, 2, std::nullopt},
        {{"c", "b", "a", "b"}, 3, "b"},
    };
    for (const Row& row : rows) {
        const KeyGroups g = group_keys(row.keys);
        ASSERT_EQ(g.groups.size(), row.groups) << ::testing::PrintToString(row.keys);
        EXPECT_EQ(g.agree(), row.groups < 2) << ::testing::PrintToString(row.keys);
        EXPECT_EQ(g.has_majority() ? std::optional<std::string>(g.groups[g.most].first) : std::nullopt, row.majority)
            << ::testing::PrintToString(row.keys);
        std::size_t parts = 0;
        for (const auto& [key, at] : g.groups)
            for (std::size_t k : at) {
                EXPECT_EQ(row.keys[k], key);
                ++parts;
            }
        EXPECT_EQ(parts, row.keys.size());
    }
    EXPECT_EQ(group_keys({"c", "b", "a", "b"}).groups[1].second, (std::vector<std::size_t>{1, 3}));
}

namespace quorvant {
namespace {

// A stop asked for while the files of a matrix are formatted and written
// (an asymptotic covariance matrix takes seconds there) ends write_outputs
// with nothing written: a signal once waited for the whole matrix.
TEST(MatrixLibrary, WriteOutputsEndsAtAStopWithNothingWritten) {
    std::string text = "a,b,c\n";
    unsigned state = 7;
    auto noise = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 300; ++i) {
        const unsigned f = noise() % 3;
        text += std::to_string(1 + (f + noise() % 2) % 3) + "," + std::to_string(1 + (f + noise() % 2) % 3) + "," +
                std::to_string(1 + (f + noise() % 3) % 2) + "\n";
    }
    const ReadResult r = read_csv(text, "t.csv", {});
    ASSERT_TRUE(r.data);
    MatrixOptions options;
    options.acov = true;
    const MatrixResult m = polychoric_matrix(*r.data, options);
    ASSERT_TRUE(m.acov) << m.acov_note;
    const MatrixSettings settings{"t.csv", {}, options};
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorvant-stop-test";
    std::filesystem::remove_all(dir);
    for (const int after : {0, 1, 3}) {
        int asked = 0;
        bool stopped = false;
        const std::string e = write_outputs(dir.string(), m, settings, [&] { return ++asked > after; }, stopped);
        EXPECT_EQ(e, "");
        EXPECT_TRUE(stopped) << after;
        EXPECT_GT(asked, after);
        for (const char* name : {"rho.csv", "acov.csv", "matrix.json"})
            EXPECT_FALSE(std::filesystem::exists(dir / name)) << name << " after " << after;
    }
    bool stopped = true;
    EXPECT_EQ(write_outputs(dir.string(), m, settings, [] { return false; }, stopped), "");
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(std::filesystem::exists(dir / "acov.csv"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvant
