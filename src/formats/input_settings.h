#pragma once
// What INPUT.qv sets for a run besides the table and the estimation's own
// settings, and the file program's state: those settings beside the model
// state the estimation works on. The model reads none of them; read_settings
// and DATAIN fill them, the reports and the run's warnings read them.

#include <array>

#include "model/model_state.h"
#include "numerics/one_based.h"
#include "quorvant/names.h"

namespace quorvant {

inline constexpr int TITLE_PIECES = 18;  ///< the title is 18 pieces of 4 characters

/// Eight bytes of text, the storage of one title piece (shown as A4).
using TextPiece = std::array<char, 8>;

struct InputSettings {
    Vec<TextPiece, TITLE_PIECES> TITLE;  ///< each piece: 4 title characters and 4 blanks
    int ISTART = 0;    ///< 1: start values from START.qv
    int NCAT = 0;      ///< rating categories of both raters, 2..10 (the file's square table)
    /// The likelihood model the run fits (the program's --model); the
    /// reports say which.
    Model MODEL = Model::grid;

    // What INPUT.qv holds that is not read, for the run's warnings.
    Vec<int, 5> BEYOND_SWITCH;  ///< records 3 and 5: column of a digit after blank columns 1-4 (0: none)
    int UNREAD_VALUES = 0;      ///< values after the NCAT x NCAT counts of the table
    int UNREAD_RECORD = 0;      ///< the record of the first of them
};

/// The file program's state: the model state the estimation reads and
/// writes (MAXEVAL and TWOSTEP, read from INPUT.qv, among it), and the input
/// file's own settings beside it.
struct RunState : ModelState, InputSettings {};

}  // namespace quorvant
