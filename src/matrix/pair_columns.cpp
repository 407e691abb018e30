// The cells of the table of pairs (quorvant/pair_columns.h).

#include "quorvant/pair_columns.h"

#include "quorvant/matrix.h"

namespace quorvant {
namespace {

/// The columns by position, as kPairColumns lists them.
enum Column : std::size_t {
    // Each enumerator's value is its column's index in kPairColumns, so this order must match that
    // list. column_count is the number of columns.
    item1, item2, n, rho, se, categories1, categories2, g2, df, p_value, pearson_x2, status,
    evaluations_search, evaluations_error_analysis, notes, interval_lower, interval_upper,
    rho_zero_statistic, rho_zero_p_value, pearson_x2_p_value, at_boundary, se_method, column_count
};
static_assert(column_count == kPairColumns.size());
// Reordering the names without changing their number would pass the size check, so two names are
// checked by position.
static_assert(kPairColumns[se_method].name == "se_method" && kPairColumns[g2].name == "g2");

// An unset value gives a default PairCell, the empty cell.
PairCell optional_real(const std::optional<double>& v) {
    if (v) return *v;
    return {};
}

}  // namespace

// The cell of one pair's row at position column. Unknown columns and column_count give an empty
// cell.
PairCell pair_cell(const MatrixResult& m, const PairResult& p, std::size_t column) {
    const FitResult* f = p.fit ? &*p.fit : nullptr;
    // The fit statistics are shown only for an estimate.
    const FitResult* stats = p.rho ? f : nullptr;
    switch (static_cast<Column>(column)) {
    case item1: return m.items[static_cast<std::size_t>(p.item1)].name;
    case item2: return m.items[static_cast<std::size_t>(p.item2)].name;
    case n: return static_cast<long long>(p.cases);
    case rho: return optional_real(p.rho);
    case se: return optional_real(p.se);
    case categories1: return p.categories1;
    case categories2: return p.categories2;
    case g2: return stats ? PairCell(stats->g2.statistic) : PairCell();
    case df: return stats ? PairCell(static_cast<long long>(stats->g2.df)) : PairCell();
    case p_value: return stats ? PairCell(stats->g2.p_value) : PairCell();
    case pearson_x2: return stats ? PairCell(stats->pearson_x2.statistic) : PairCell();
    case status: return p.status;
    case evaluations_search: return f ? PairCell(static_cast<long long>(f->evaluations_search)) : PairCell();
    case evaluations_error_analysis:
        return f ? PairCell(static_cast<long long>(f->evaluations_error_analysis)) : PairCell();
    case notes: {
        std::string s;
        // Notes are joined with "; " and no leading separator; a pair without notes gives an empty
        // string.
        for (const std::string& note : p.notes) s += (s.empty() ? "" : "; ") + note;
        return s;
    }
    case interval_lower: return stats && stats->rho_interval ? PairCell(stats->rho_interval->lower) : PairCell();
    case interval_upper: return stats && stats->rho_interval ? PairCell(stats->rho_interval->upper) : PairCell();
    case rho_zero_statistic:
        return stats && stats->rho_zero_test ? PairCell(stats->rho_zero_test->statistic) : PairCell();
    case rho_zero_p_value:
        return stats && stats->rho_zero_test ? PairCell(stats->rho_zero_test->p_value) : PairCell();
    case pearson_x2_p_value: return stats ? PairCell(stats->pearson_x2.p_value) : PairCell();
    case at_boundary: return f ? PairCell(f->at_boundary) : PairCell();
    case se_method:
        // Shown only when the pair has a standard error and the fit records how it was obtained;
        // otherwise the cell is empty.
        if (p.se && f && f->se_method) return std::string(status_name(*f->se_method));
        return {};
    case column_count: break;
    }
    return {};
}

}  // namespace quorvant
