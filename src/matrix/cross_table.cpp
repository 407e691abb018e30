// The table of two columns of codes (quorvant/matrix.h: cross_table), the
// one cross-tabulation behind polychoric() of two variables in Python and
// R: each column's codes ranked, then counted by pair_table as the matrix
// mode counts its pairs.

#include <algorithm>
#include <cmath>
#include <optional>

#include "quorvant/matrix.h"

namespace quorvant {
namespace {

/// The distinct values of `v`, increasing.
std::vector<double> distinct(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

/// An item whose codes are the ranks of `values` among `codes`.
DataItem ranked(const std::vector<double>& values, const std::vector<double>& codes) {
    std::vector<std::optional<long long>> ranks;
    ranks.reserve(values.size());
    for (double v : values)
        ranks.emplace_back(static_cast<long long>(std::lower_bound(codes.begin(), codes.end(), v) - codes.begin()));
    return code_item({}, ranks);
}

}  // namespace

CodeTable cross_table(const std::vector<double>& x, const std::vector<double>& y) {
    CodeTable out;
    if (x.size() != y.size()) return out;
    std::vector<double> xs, ys;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::isnan(x[i]) || std::isnan(y[i])) continue;
        xs.push_back(x[i]);
        ys.push_back(y[i]);
    }
    out.cases = xs.size();
    out.codes1 = distinct(xs);
    out.codes2 = distinct(ys);
    const auto fits = [](const std::vector<double>& codes) {
        return !codes.empty() && static_cast<int>(codes.size()) <= kMaxCategories;
    };
    if (!fits(out.codes1) || !fits(out.codes2)) return out;
    Dataset data;
    data.cases = xs.size();
    data.items.push_back(ranked(xs, out.codes1));
    data.items.push_back(ranked(ys, out.codes2));
    out.table = pair_table(data, 0, 1).table;
    return out;
}

}  // namespace quorvant
