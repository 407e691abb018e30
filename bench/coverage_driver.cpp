// Fits tables read from standard input for tools/coverage-exact.py, one per
// line, and prints one line of results for each, so that a simulation in
// Python can drive the library without the Python module.
//
//     in:  MODEL METHOD ROWS COLS COUNT... (MODEL grid|exact, METHOD joint|two_step)
//     out: STATUS ERROR_ANALYSIS RHO SE LOWER UPPER LOWER_AT_BOUND UPPER_AT_BOUND AT_BOUNDARY
//
// A missing standard error or interval is written as nan; statuses by their
// identifiers (quorvant/names.h). Numbers in the shortest form that reads
// back as the same double. Joint fits give the model-based standard error,
// two-step fits the conditional one; the interval is the 95% profile one.

#include <charconv>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quorvant/names.h"
#include "quorvant/quorvant.h"

namespace {

std::string number(double v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

std::string number(const std::optional<double>& v) { return v ? number(*v) : "nan"; }

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string model, method;
        int rows = 0, cols = 0;
        if (!(in >> model >> method >> rows >> cols)) continue;
        std::vector<double> counts(static_cast<std::size_t>(rows) * cols);
        for (double& v : counts) in >> v;
        quorvant::FitOptions options;
        options.model = model == "exact" ? quorvant::Model::exact : quorvant::Model::grid;
        options.method = method == "two_step" ? quorvant::Method::two_step : quorvant::Method::joint;
        options.two_step_se = quorvant::SeMethod::conditional;
        const quorvant::FitResult r = quorvant::fit(quorvant::Table(rows, cols, counts), options);
        const auto& i = r.rho_interval;
        std::cout << quorvant::status_name(r.status) << ' ' << quorvant::status_name(r.error_analysis) << ' '
                  << number(r.rho) << ' ' << number(r.se) << ' '
                  << number(i ? std::optional(i->lower) : std::nullopt) << ' '
                  << number(i ? std::optional(i->upper) : std::nullopt) << ' ' << (i && i->lower_at_bound) << ' '
                  << (i && i->upper_at_bound) << ' ' << r.at_boundary << '\n'
                  << std::flush;
    }
    return 0;
}
