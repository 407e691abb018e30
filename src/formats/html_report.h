#pragma once
// Pages for a browser: one self-contained HTML file each (inline CSS and
// SVG, no script, nothing fetched), readable offline. The renderers take
// plain data, so any caller can fill them: the file program for one table,
// the matrix mode for a polychoric matrix.
//
// Colours: a diverging blue-white-red scale (ColorBrewer RdBu, safe for the
// common kinds of colour blindness) for residuals and correlations. Its
// lightness gives the size of a value, so it reads in grey; the sign is
// printed in every cell, and negative cells are also outlined dashed.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvant/names.h"

namespace quorvant::html {

/// The interval of rho as the page shows it.
struct IntervalFigures {
    double level = 0;
    double lower = 0;
    double upper = 0;
    bool lower_at_bound = false;
    bool upper_at_bound = false;
};

struct TestFigures {
    std::string name;
    double statistic = 0;
    int df = 0;
    double p_value = 0;
};

struct ThresholdFigures {
    int rater = 0;     ///< 1 or 2
    int category = 0;  ///< the upper category of the boundary
    double estimate = 0;
    std::optional<double> se;
};

/// Everything the page of one table shows.
struct TablePage {
    std::string title;
    Method method = Method::joint;
    Model model = Model::grid;
    /// What the standard error of rho stands for (said under the title).
    SeMethod se_method = SeMethod::model_based;
    bool converged = true;
    double rho = 0;
    std::optional<double> se;  ///< of rho
    /// The likelihood does not exclude |rho| = 1: a note beside rho says so
    /// and that no standard error is given.
    bool at_boundary = false;
    std::optional<IntervalFigures> interval;
    std::vector<ThresholdFigures> thresholds;
    std::vector<TestFigures> tests;
    int rows = 0;
    int cols = 0;
    std::vector<double> observed;   ///< row-major, rows x cols
    std::vector<double> expected;
    std::vector<double> residuals;  ///< adjusted residuals
    /// The profile G2 of rho, in increasing rho (may be empty).
    std::vector<std::pair<double, double>> profile;
    double g2_minimum = 0;  ///< the minimum the profile's cut-off is measured from
    double cutoff = 0;      ///< g2_minimum + the chi-squared quantile
};

/// The page of one table: estimates with their intervals, fit tests, the
/// heat map of the adjusted residuals with observed and expected counts,
/// and the profile G2 curve of rho with the interval marked.
std::string render_table_page(const TablePage& page);

/// The words beside a correlation whose likelihood does not exclude
/// |rho| = 1, on both pages.
inline constexpr const char* kBoundaryNote =
    "at the boundary: the likelihood does not exclude |rho| = 1; no standard error is given";

/// The page of a polychoric matrix: a heat map of `rho` (n x n, row-major,
/// NaN where there is no value) with the item names in the order given,
/// each value also in a hover title, and the problem lines (pairs that
/// failed or were dropped) listed below. The pairs in `at_boundary` (item
/// indices) are marked in their cells and listed with the boundary note.
std::string render_matrix_page(const std::string& title, const std::vector<std::string>& names,
                               const std::vector<double>& rho, const std::vector<std::string>& problems,
                               const std::vector<std::pair<int, int>>& at_boundary = {});

/// How the pairs of a matrix were estimated, as its page says under the
/// title.
struct MatrixEstimation {
    Method method = Method::two_step;
    Model model = Model::grid;
    /// What the standard errors stand for; none without standard errors.
    std::optional<SeMethod> se_method;
    /// The figures of the run stated under the title beside the method and
    /// model (all are shown when `cases` is known).
    std::optional<std::size_t> cases;  ///< rows of the data
    std::size_t fewest_pair_cases = 0;  ///< cases answering both items, the least of any pair
    std::size_t most_pair_cases = 0;    ///< and the most
    /// The cases of each pair: those that answered both of its items, or
    /// (listwise) those that answered every item.
    MissingData missing = MissingData::pairwise;
    std::size_t pairs = 0;              ///< pairs fitted
    std::size_t converged = 0;          ///< of which the search converged
    std::optional<double> interval_level;       ///< of each rho's profile interval, when computed
    std::optional<double> smallest_eigenvalue;  ///< when every pair has a value
    /// Pairs that have a value and a remark (no standard error, categories
    /// left out), each one line, listed apart from the pairs without a value.
    std::vector<std::string> remarks;
};

/// The same page, saying under the title how the pairs were estimated.
std::string render_matrix_page(const std::string& title, const std::vector<std::string>& names,
                               const std::vector<double>& rho, const std::vector<std::string>& problems,
                               const std::vector<std::pair<int, int>>& at_boundary,
                               const MatrixEstimation& estimation);

/// The colour of value v on the scale from -limit (blue) through 0 (white)
/// to +limit (red), as "#rrggbb"; values beyond are held at the ends.
std::string diverging_colour(double v, double limit);

/// `text` cut to at most `limit` bytes at the start of a UTF-8 character,
/// with an ellipsis where it was cut.
std::string shortened(const std::string& text, std::size_t limit);

/// Text made safe inside HTML and SVG.
std::string escape(const std::string& text);

}  // namespace quorvant::html
