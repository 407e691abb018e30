// Many fits at once: every thread fits every table of a set, each in its own
// order, and every result equals the single-threaded one bit for bit. Run
// under ThreadSanitizer by tools/check-tsan.sh, where a data race between two
// fits fails the run.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvant/quorvant.h"
#include "support/tables.h"

namespace quorvant {
namespace {

struct Case {
    Table table;
    FitOptions options;
};

/// Tables of shapes from 2 x 2 to 10 x 10 with an association, joint and
/// two-step, each model, one stopped at its evaluation limit, one with an unused
/// category.
std::vector<Case> cases() {
    unsigned seed = 2026;
    std::vector<Case> out;
    const int shapes[][2] = {{2, 2}, {3, 3}, {3, 5}, {5, 3}, {4, 4}, {2, 7}, {6, 6}, {4, 8}, {10, 10}, {7, 3}};
    for (const auto& shape : shapes) {
        const Table table = testing::banded(shape[0], shape[1], 0.1, seed++);
        for (bool two_step : {false, true})
            for (Model model : {Model::grid, Model::exact}) {
                Case c{table, {}};
                c.options.method = (two_step) ? Method::two_step : Method::joint;
                c.options.model = model;
                out.push_back(c);
            }
    }
    Case limited{Table({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}}), {}};
    limited.options.max_evaluations = 37;
    out.push_back(limited);
    out.push_back({Table({{20, 0, 5}, {4, 0, 30}, {1, 0, 26}}), {}});
    return out;
}

void put(std::ostringstream& out, double v) { out << std::bit_cast<std::uint64_t>(v) << ' '; }
void put(std::ostringstream& out, const std::optional<double>& v) {
    if (v) put(out, *v);
    else out << "- ";
}

/// Every figure of a result, each double as its bits.
std::string fingerprint(const FitResult& r) {
    std::ostringstream out;
    out << static_cast<int>(r.status) << ' ' << static_cast<int>(r.error_analysis) << ' ' << r.rows << ' ' << r.cols
        << ' ' << r.evaluations_search << ' ' << r.evaluations_error_analysis << ' ' << r.message << '|';
    put(out, r.rho);
    put(out, r.se);
    for (double v : r.thresholds1) put(out, v);
    for (double v : r.thresholds2) put(out, v);
    for (const auto& v : r.thresholds1_se) put(out, v);
    for (const auto& v : r.thresholds2_se) put(out, v);
    if (r.covariance)
        for (double v : *r.covariance) put(out, v);
    for (const ChiSquaredTest& t : {r.g2, r.pearson_x2, r.independence}) {
        put(out, t.statistic);
        put(out, t.p_value);
        out << t.df << ' ';
    }
    put(out, r.log_likelihood);
    put(out, r.pearson_r);
    for (double v : r.expected) put(out, v);
    return out.str();
}

TEST(FitThreads, EveryResultEqualsTheSingleThreadedOne) {
    const std::vector<Case> set = cases();
    std::vector<std::string> reference;
    for (const Case& c : set) reference.push_back(fingerprint(fit(c.table, c.options)));

    constexpr int kThreads = 4;
    std::vector<std::vector<std::string>> got(kThreads, std::vector<std::string>(set.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread starts at another table and goes round.
            for (std::size_t n = 0; n < set.size(); ++n) {
                const std::size_t k = (n + static_cast<std::size_t>(t) * 5) % set.size();
                got[t][k] = fingerprint(fit(set[k].table, set[k].options));
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (std::size_t k = 0; k < set.size(); ++k) EXPECT_EQ(got[t][k], reference[k]) << "thread " << t << ", table " << k;
}

}  // namespace
}  // namespace quorvant
