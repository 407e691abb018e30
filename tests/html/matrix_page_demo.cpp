// Writes the page of a 10-item polychoric matrix to the file named by its
// argument, for the browser test of the matrix page: correlations from a
// one-factor structure, one pair whose fit failed and one item pair dropped.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/html_report.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: matrix_page_demo FILE\n");
        return 1;
    }
    const std::vector<std::string> names = {"anxiety",  "sleep",  "appetite", "mood",     "energy",
                                            "focus",    "guilt",  "agitation", "interest", "reversed item"};
    const std::vector<double> loading = {0.82, 0.64, 0.55, 0.9, 0.71, 0.68, 0.6, 0.49, 0.77, -0.58};
    const int n = static_cast<int>(names.size());
    std::vector<double> rho(static_cast<std::size_t>(n * n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) rho[static_cast<std::size_t>(i * n + j)] = i == j ? 1.0 : loading[i] * loading[j];
    rho[2 * n + 7] = rho[7 * n + 2] = NAN;
    rho[5 * n + 9] = rho[9 * n + 5] = NAN;
    const std::vector<std::string> problems = {
        "appetite x agitation: evaluation limit reached in the search",
        "focus x reversed item: category 4 of rater 2 is used by no case; fewer than 2 categories of a rater are left"};
    quorvant::html::MatrixEstimation estimation;
    estimation.se_method = quorvant::SeMethod::robust;
    estimation.cases = 500;
    estimation.fewest_pair_cases = 431;
    estimation.most_pair_cases = 498;
    estimation.pairs = 45;
    estimation.converged = 7;
    estimation.interval_level = 0.9;
    estimation.smallest_eigenvalue = -0.0123;
    estimation.remarks = {"mood x energy: estimated, no standard error (singular)"};
    const std::string page =
        quorvant::html::render_matrix_page("Ten items of a symptom scale", names, rho, problems, {}, estimation);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) return 1;
    const bool ok = std::fwrite(page.data(), 1, page.size(), f) == page.size();
    return (std::fclose(f) == 0 && ok) ? 0 : 1;
}
