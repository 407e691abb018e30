// The objective through its cache. Every value is formed by the same
// operations, on the same operands, in the same order as in the
// straightforward evaluation (objfun.cpp); what changes is only which values
// are formed again and which are taken from the previous call. Inputs are
// compared bit for bit, never assumed unchanged.

#include "model/objective_cache.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "model/model_state.h"
#include "numerics/normal.h"
#include "model/objfun.h"

namespace quorvant {
namespace {

using Cache = ObjectiveCache;

static_assert(Cache::kRaters == NRATERS && Cache::kPoints == NCLASS && Cache::kCats == MAXCAT &&
              Cache::kCells == MAXPAT);

inline constexpr double kFloor = 1.0E-10;  // smallest expected count, as in objfun.cpp

inline bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

template <typename T>
bool same_n(const T* a, const T* b, int n) {
    return std::memcmp(a, b, static_cast<std::size_t>(n) * sizeof(T)) == 0;
}

/// PHI at every latent point for one threshold t of one rater.
void fill_column(double* out, double t, double root, double scale, const double* y, bool reflected) {
    const double a = t / root;
    if (!reflected) {
        for (int c = 0; c < Cache::kPoints; ++c) out[c] = PHI((a - y[c]) / scale);
    } else {
        for (int c = 0; c < Cache::kPoints; ++c) out[c] = PHI((-a - y[c]) / scale);
    }
}

/// The column of rater i's threshold k for the value t at the correlation r:
/// an existing one when it was computed for exactly t and r, else the least
/// recently used one, refilled. Sets `filled` when it had to be computed.
int column_for(Cache& q, int i, int k, double t, double r, double root, double scale, bool reflected,
               bool& filled) {
    ++q.clock;
    int victim = 0;
    for (int sl = 0; sl < Cache::kSlots; ++sl) {
        if (q.slot_stamp[i][k][sl] != 0 && same(q.slot_thr[i][k][sl], t) && same(q.slot_r[i][k][sl], r)) {
            q.slot_stamp[i][k][sl] = q.clock;
            filled = false;
            return sl;
        }
        if (q.slot_stamp[i][k][sl] < q.slot_stamp[i][k][victim]) victim = sl;
    }
    fill_column(q.phi[i][k][victim], t, root, scale, q.yclass, reflected);
    q.slot_thr[i][k][victim] = t;
    q.slot_r[i][k][victim] = r;
    q.slot_stamp[i][k][victim] = q.clock;
    filled = true;
    return victim;
}

/// Rebuilds the category rows of rater i whose columns changed, and marks
/// them in `dirty`.
void update_rows(Cache& q, int i, int ncat, const bool* changed, bool reflected, bool* dirty) {
    constexpr int P = Cache::kPoints;
    auto col = [&](int k) -> const double* { return q.phi[i][k][q.current[i][k]]; };
    bool any = false;
    for (int k = 1; k <= ncat - 1; ++k) {
        // Row 1 depends on threshold 2 alone; row k on thresholds k and k + 1.
        dirty[k] = (k == 1) ? changed[2] : (changed[k] || changed[k + 1]);
        if (!dirty[k]) continue;
        any = true;
        double* row = q.pcond[i][k];
        if (k == 1) {
            const double* z2 = col(2);
            if (!reflected) {
                for (int c = 0; c < P; ++c) row[c] = z2[c];
            } else {
                for (int c = 0; c < P; ++c) row[c] = 1 - z2[c];
            }
        } else {
            const double* lo = col(k);
            const double* hi = col(k + 1);
            if (!reflected) {
                for (int c = 0; c < P; ++c) row[c] = hi[c] - lo[c];
            } else {
                for (int c = 0; c < P; ++c) row[c] = lo[c] - hi[c];
            }
        }
    }
    // The last category is the complement of the sum from category 1 up.
    dirty[ncat] = any;
    if (any) {
        double sum[P];
        for (int c = 0; c < P; ++c) sum[c] = 0;
        for (int k = 1; k <= ncat - 1; ++k) {
            const double* row = q.pcond[i][k];
            for (int c = 0; c < P; ++c) sum[c] = sum[c] + row[c];
        }
        double* last = q.pcond[i][ncat];
        for (int c = 0; c < P; ++c) last[c] = 1 - sum[c];
    }
}

/// Expected count of one cell, floored, and its G2 term.
inline void finish_cell(Cache& q, int j, double p) {
    double e = p * q.ntot;
    if (e < kFloor) e = kFloor;
    q.expf[j] = e;
    if (q.obs[j] != 0) q.term[j] = 2 * q.obs[j] * std::log(e / q.obs[j]);
}

/// Cell probabilities of the listed cells. Each is its own sum over the
/// latent points in increasing order; eight independent sums run side by
/// side, which changes nothing in any of them.
void compute_cells(Cache& q, const int* list, int n) {
    constexpr int P = Cache::kPoints;
    constexpr int W = 8;
    int m = 0;
    for (; m + W <= n; m += W) {
        const double* a[W];
        const double* b[W];
        double p[W];
        for (int u = 0; u < W; ++u) {
            a[u] = q.weighted[q.pat[0][list[m + u]]];
            b[u] = q.pcond[1][q.pat[1][list[m + u]]];
            p[u] = 0;
        }
        for (int c = 0; c < P; ++c)
            for (int u = 0; u < W; ++u) p[u] = p[u] + a[u][c] * b[u][c];
        for (int u = 0; u < W; ++u) finish_cell(q, list[m + u], p[u]);
    }
    for (; m < n; ++m) {
        const int j = list[m];
        const double* a = q.weighted[q.pat[0][j]];
        const double* b = q.pcond[1][q.pat[1][j]];
        double p = 0;
        for (int c = 0; c < P; ++c) p = p + a[c] * b[c];
        finish_cell(q, j, p);
    }
}

}  // namespace

bool evaluate_incremental(ModelState& s, double r, bool reflect) {
    Cache& q = s.grid.objective_cache;
    constexpr int P = Cache::kPoints;
    const int ncat[NRATERS] = {s.NCATR(1), s.NCATR(2)};
    const int npat = s.NPAT;
    for (int n : ncat)
        if (n < 2 || n > Cache::kCats) return false;
    if (npat < 1 || npat > Cache::kCells) return false;

    // Compare the inputs with those of the previous call.
    const int* pat1 = s.PAT.column(1);
    const int* pat2 = s.PAT.column(2);
    const bool same_shape = q.valid && q.ncat[0] == ncat[0] && q.ncat[1] == ncat[1] && q.npat == npat &&
                            same_n(q.pat[0], pat1, npat) && same_n(q.pat[1], pat2, npat);
    if (!same_shape) {
        for (int j = 0; j < npat; ++j)
            if (pat1[j] < 1 || pat1[j] > ncat[0] || pat2[j] < 1 || pat2[j] > ncat[1]) return false;
    }
    const bool same_grid = q.valid && q.negcor == int(reflect) && same_n(q.yclass, s.grid.YCLASS.data(), P);
    const bool same_weights = q.valid && same_n(q.pclass, s.grid.PCLASS.data(), P);
    const bool same_counts = q.valid && same(q.ntot, s.NTOT) && same_n(q.obs, s.OBS.data(), npat);
    const bool force_rows = !same_grid || !same_shape;
    const bool force_cells = force_rows || !same_weights || !same_counts;

    if (!same_grid) {
        // Every stored column belongs to another orientation or grid.
        std::memset(q.slot_stamp, 0, sizeof q.slot_stamp);
        q.clock = 0;
        q.negcor = int(reflect);
        std::memcpy(q.yclass, s.grid.YCLASS.data(), sizeof q.yclass);
    }
    if (!same_shape) {
        q.ncat[0] = ncat[0];
        q.ncat[1] = ncat[1];
        q.npat = npat;
        // Rows beyond a rater's last category are never written again: no
        // row of an earlier table stays behind in them.
        std::memset(q.pcond_out, 0, sizeof q.pcond_out);
        // Categories are kept 1-based, like the rows they index.
        std::memcpy(q.pat[0], pat1, static_cast<std::size_t>(npat) * sizeof(int));
        std::memcpy(q.pat[1], pat2, static_cast<std::size_t>(npat) * sizeof(int));
    }
    if (!same_weights) std::memcpy(q.pclass, s.grid.PCLASS.data(), sizeof q.pclass);
    if (!same_counts) {
        q.ntot = s.NTOT;
        std::memcpy(q.obs, s.OBS.data(), static_cast<std::size_t>(npat) * sizeof(double));
    }
    q.valid = true;

    take_parameters(s);
    const double root = std::sqrt(r);
    const double scale = std::sqrt((1 - r) / r);

    // Normal probabilities per threshold, then the category rows they enter.
    bool row_dirty[NRATERS][Cache::kCats + 1];
    for (int i = 0; i < NRATERS; ++i) {
        const bool reflected = (i == 1 && reflect);
        bool changed[Cache::kCats + 1] = {};
        for (int k = 2; k <= ncat[i]; ++k) {
            bool filled = false;
            const int sl = column_for(q, i, k, s.THR(i + 1, k), r, root, scale, reflected, filled);
            changed[k] = force_rows || filled || sl != q.current[i][k];
            q.current[i][k] = sl;
        }
        update_rows(q, i, ncat[i], changed, reflected, row_dirty[i]);
    }
    for (int k = 1; k <= ncat[0]; ++k) {
        if (!row_dirty[0][k] && same_weights) continue;
        for (int c = 0; c < P; ++c) q.weighted[k][c] = q.pclass[c] * q.pcond[0][k][c];
    }

    // The cells whose rows changed, in cell order.
    int list[Cache::kCells];
    int n = 0;
    for (int j = 0; j < npat; ++j)
        if (force_cells || row_dirty[0][q.pat[0][j]] || row_dirty[1][q.pat[1][j]]) list[n++] = j;
    compute_cells(q, list, n);

    // G2 is a running sum over the cells in order, formed again every time
    // from the terms of the cells.
    double g2 = 0;
    for (int j = 0; j < npat; ++j) {
        s.EXPF(j + 1) = q.expf[j];
        if (q.obs[j] != 0) g2 = g2 - q.term[j];
    }
    s.G2 = g2;
    s.OBJVAL = g2;

    // The conditional probabilities as the model state holds them: the
    // changed rows into the copy in the state's layout, the copy into the
    // state.
    for (int i = 0; i < NRATERS; ++i)
        for (int k = 1; k <= ncat[i]; ++k) {
            if (!row_dirty[i][k]) continue;
            double* out = q.pcond_out + i + (k - 1) * NRATERS * P;
            for (int c = 0; c < P; ++c) out[c * NRATERS] = q.pcond[i][k][c];
        }
    static_assert(sizeof s.grid.PCOND == sizeof q.pcond_out);
    const int rows = ncat[0] > ncat[1] ? ncat[0] : ncat[1];
    std::memcpy(&s.grid.PCOND(1, 1, 1), q.pcond_out, static_cast<std::size_t>(rows) * NRATERS * P * sizeof(double));
    return true;
}

}  // namespace quorvant
