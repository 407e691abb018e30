#pragma once
// What the objective keeps from one evaluation to the next, so that a trial
// point that differs from the previous one in one or two thresholds costs a
// fraction of a complete evaluation.
//
// Between two calls the search usually moves one element of X. A threshold
// enters only its own rater's normal probabilities at that threshold, which
// enter only two or three of that rater's category rows (the two categories
// it separates and the last one, the complement), which enter only the cells
// of those rows. The cache keeps every one of these intermediate values with
// the inputs they were computed from, compares the inputs of each call with
// them, and recomputes only what depends on an input that differs, with the
// same operations in the same order as the straightforward evaluation, so
// that every result is bit-identical to it.
//
// The block has fixed extents and is zero-initialised with the model state
// that owns it; nothing is allocated. It is part of the grid model's own
// data in the model state (GridModelData), kept apart from the model's named
// quantities.

#include <cstdint>

namespace quorvant {

struct ModelState;

struct ObjectiveCache {
    static constexpr int kRaters = 2;
    static constexpr int kPoints = 51;  ///< latent points, NCLASS
    static constexpr int kCats = 10;    ///< most categories, MAXCAT
    static constexpr int kCells = 100;  ///< most cells, MAXPAT
    /// Normal-probability columns kept per threshold: a trial value, its
    /// mirror on the other side, the interpolated point and the value the
    /// search comes back to all stay at hand.
    static constexpr int kSlots = 4;

    /// True: every evaluation takes the straightforward path and the cache is
    /// left alone. Off by default (zero-initialised).
    bool straightforward = false;

    // The inputs of the last evaluation through the cache. `valid` is false
    // until one has been made, and then the fields below describe it.
    bool valid = false;
    int ncat[kRaters]{};  ///< categories of each rater
    int npat = 0;
    int negcor = 0;  ///< 1: rater 2's trait was reflected
    double ntot = 0;
    double yclass[kPoints]{};
    double pclass[kPoints]{};
    double obs[kCells]{};
    int pat[kRaters][kCells]{};  ///< categories of each cell, rater by rater

    // PHI at each latent point for each rater and threshold k = 2..ncat,
    // in kSlots columns per threshold, each labelled with the threshold and
    // the correlation it was computed for. Valid for the orientation and
    // grid above. Keeping the correlation with each column lets the search
    // come back to the correlation it left without recomputing them.
    double slot_thr[kRaters][kCats + 1][kSlots]{};
    double slot_r[kRaters][kCats + 1][kSlots]{};
    std::uint64_t slot_stamp[kRaters][kCats + 1][kSlots]{};  ///< 0: empty; else last use
    double phi[kRaters][kCats + 1][kSlots][kPoints]{};
    int current[kRaters][kCats + 1]{};  ///< the column the category rows were built from
    std::uint64_t clock = 0;

    // Category probabilities, row by row (PCOND with the latent point
    // running fastest), and rater 1's rows times the point weights, the
    // first factor of every cell term.
    double pcond[kRaters][kCats + 1][kPoints]{};
    double weighted[kCats + 1][kPoints]{};

    // Per cell: the expected count after the floor, and its G2 term.
    double expf[kCells]{};
    double term[kCells]{};

    /// PCOND as the model state lays it out (rater fastest, then point, then
    /// category), kept up to date row by row and copied whole into the state
    /// at every call, so that the state never depends on what it held.
    double pcond_out[kRaters * kPoints * kCats]{};
};

/// Evaluates the model at s.X with the correlation r (0 < r < 1), rater 2's
/// trait reflected when `reflect` is set, through the cache:
/// RHO, THR (joint), PCOND, EXPF, G2 and OBJVAL as the straightforward
/// evaluation leaves them, bit for bit. Returns false, having changed
/// nothing, when the state is outside the extents the cache handles; the
/// caller then evaluates the straightforward way.
bool evaluate_incremental(ModelState& s, double r, bool reflect);

}  // namespace quorvant
