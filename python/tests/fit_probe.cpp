// Fits one table with the C++ library and prints every figure exactly, for
// the Python tests to compare the module with.
//
// Standard input: "joint" or "twostep", the evaluation limit, rows, columns,
// then the counts row by row. Standard output: one "name value..." line per
// figure, doubles as C99 hexadecimal floats (exact), "-" where absent.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "quorvant/quorvant.h"

namespace {

void print(const char* name, const std::vector<double>& values) {
    std::printf("%s", name);
    for (double v : values) std::printf(" %a", v);
    std::printf("\n");
}

void print(const char* name, const std::vector<std::optional<double>>& values) {
    std::printf("%s", name);
    for (const auto& v : values) v ? std::printf(" %a", *v) : std::printf(" -");
    std::printf("\n");
}

void print(const char* name, const std::optional<double>& v) { print(name, std::vector<std::optional<double>>{v}); }
void print(const char* name, double v) { print(name, std::vector<double>{v}); }

}  // namespace

int main() {
    std::string method;
    int max_evaluations = 0, rows = 0, cols = 0;
    if (!(std::cin >> method >> max_evaluations >> rows >> cols)) return 2;
    std::vector<double> counts(static_cast<std::size_t>(rows) * cols);
    for (double& v : counts)
        if (!(std::cin >> v)) return 2;

    quorvant::FitOptions options;
    options.method = quorvant::parse<quorvant::Method>(method).value_or(quorvant::Method::joint);
    options.max_evaluations = max_evaluations;
    const quorvant::FitResult r = quorvant::fit(quorvant::Table(rows, cols, counts), options);

    std::printf("status %d\n", static_cast<int>(r.status));
    std::printf("error_analysis %d\n", static_cast<int>(r.error_analysis));
    print("rho", r.rho);
    print("se", r.se);
    print("thresholds1", r.thresholds1);
    print("thresholds2", r.thresholds2);
    print("thresholds1_se", r.thresholds1_se);
    print("thresholds2_se", r.thresholds2_se);
    print("covariance", r.covariance.value_or(std::vector<double>{}));
    print("g2", std::vector<double>{r.g2.statistic, static_cast<double>(r.g2.df), r.g2.p_value});
    print("pearson_x2", std::vector<double>{r.pearson_x2.statistic, static_cast<double>(r.pearson_x2.df),
                                            r.pearson_x2.p_value});
    print("log_likelihood", r.log_likelihood);
    print("expected", r.expected);
    print("adjusted_residuals", r.adjusted_residuals);
    std::printf("evaluations %d %d\n", r.evaluations_search, r.evaluations_error_analysis);
    return 0;
}
