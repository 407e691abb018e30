#pragma once
// The table of pairs of a polychoric matrix (quorvant/matrix.h includes
// this header): one row per pair fitted, one column per entry of
// kPairColumns. pairs.csv of `quorvant matrix`, the `pairs` of the Python
// module's MatrixResult and the `$pairs` of the R package are this table,
// with these names in this order; each surface only turns the cells into
// its own values (an empty cell is "" in the CSV, None in Python, NA in R).
//
//     for (const quorvant::PairResult& p : m.pairs)
//         for (std::size_t c = 0; c < quorvant::kPairColumns.size(); ++c)
//             use(quorvant::kPairColumns[c].name, quorvant::pair_cell(m, p, c));

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvant {

struct MatrixResult;
struct PairResult;

/// What a column holds.
enum class PairColumnKind {
    item,     ///< an item's name (std::string)
    count,    ///< a number of cases (long long)
    integer,  ///< a small whole number (long long)
    real,     ///< a double
    codes,    ///< the codes of an item's categories (std::vector<long long>)
    text,     ///< an identifier or free text (std::string)
    flag,     ///< true or false
};

struct PairColumn {
    std::string_view name;
    PairColumnKind kind;
};

/// The columns, in order. When each is filled:
///   item1 .. categories2, status, notes: always;
///   g2, df, p_value, pearson_x2, pearson_x2_p_value: for a pair with an
///     estimate (fit and rho);
///   interval_*, rho_zero_*: for a pair with an estimate, when computed;
///   evaluations_*, at_boundary: for a pair that was fitted (even without an
///     estimate, e.g. stopped at the evaluation limit);
///   se_method: where se is given.
inline constexpr std::array<PairColumn, 22> kPairColumns{{
    {"item1", PairColumnKind::item},
    {"item2", PairColumnKind::item},
    {"n", PairColumnKind::count},
    {"rho", PairColumnKind::real},
    {"se", PairColumnKind::real},
    {"categories1", PairColumnKind::codes},
    {"categories2", PairColumnKind::codes},
    {"g2", PairColumnKind::real},
    {"df", PairColumnKind::integer},
    {"p_value", PairColumnKind::real},
    {"pearson_x2", PairColumnKind::real},
    {"status", PairColumnKind::text},
    {"evaluations_search", PairColumnKind::integer},
    {"evaluations_error_analysis", PairColumnKind::integer},
    {"notes", PairColumnKind::text},
    {"interval_lower", PairColumnKind::real},
    {"interval_upper", PairColumnKind::real},
    {"rho_zero_statistic", PairColumnKind::real},
    {"rho_zero_p_value", PairColumnKind::real},
    {"pearson_x2_p_value", PairColumnKind::real},
    {"at_boundary", PairColumnKind::flag},
    {"se_method", PairColumnKind::text},
}};

/// One cell: empty (std::monostate) or the value of its column's kind.
using PairCell = std::variant<std::monostate, std::string, long long, double, bool, std::vector<long long>>;

/// The cell of pair `p` of `m` in column `column` (an index into
/// kPairColumns). Notes are joined with "; ".
PairCell pair_cell(const MatrixResult& m, const PairResult& p, std::size_t column);

}  // namespace quorvant
