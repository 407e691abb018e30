#include "input/datain.h"

#include <charconv>
#include <cmath>
#include <string>

#include "textio/record_layout.h"
#include "textio/run_errors.h"

namespace quorvant {
namespace {

// The title: 72 columns read as 18 pieces of 4 characters; the 19th and 20th
// fields are never reached because the item list ends first.
inline constexpr RecordLayout kTitle = parse_layout(R"q((20A4))q");
// A switch: one integer anywhere in columns 1 to 4.
inline constexpr RecordLayout kSwitch = parse_layout(R"q((I4))q");

// The range of a nonzero count. Beyond it the products of marginal totals,
// the squares of the Pearson statistics and the spreads of the ratings
// leave the range of a double, and the set-up and the report would carry
// infinities or zeros where they divide.
inline constexpr double kCountLow = 1.0e-100;
inline constexpr double kCountHigh = 1.0e100;

int read_switch(RecordReader& in) {
    int value = 0;
    in.begin(kSwitch);
    in.item(value);
    in.end();
    return value;
}

/// The shortest text that reads back as `v`.
std::string shown(double v) {
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

void read_settings(ModelState& s, RecordReader& in) {
    in.begin(kTitle);
    for (int i = 1; i <= TITLE_PIECES; ++i) in.item(s.TITLE(i).data(), static_cast<int>(s.TITLE(i).size()));
    in.end();

    in.begin_free();
    in.item(s.MAXEVAL);
    in.end();

    s.ISTART = read_switch(in);
    s.NCAT = read_switch(in);
    // Every table array is sized for 2 to 10 categories: refuse anything else
    // before any of them is touched.
    if (s.NCAT < 2 || s.NCAT > MAXCAT) {
        throw InputError(in.name(), in.record(), 0,
                         "the number of categories must be from 2 to 10, found " + std::to_string(s.NCAT));
    }
    s.TWOSTEP = read_switch(in);
}

void DATAIN(ModelState& s, RecordReader& in) {
    s.NTOT = 0;
    // The file holds a square table: both raters use the same categories.
    s.NCATR(1) = s.NCAT;
    s.NCATR(2) = s.NCAT;
    s.NPAT = s.NCAT * s.NCAT;
    in.begin_free();
    for (int j = 1; j <= s.NPAT; ++j) {
        in.item(s.OBS(j));
        if (!(s.OBS(j) >= 0) || !std::isfinite(s.OBS(j))) {
            throw InputError(in.name(), in.value_record(), in.value_column(),
                             "a count must be a finite number of 0 or more, found " + shown(s.OBS(j)));
        }
        if (s.OBS(j) != 0 && (s.OBS(j) < kCountLow || s.OBS(j) > kCountHigh)) {
            throw InputError(in.name(), in.value_record(), in.value_column(),
                             "a count must be 0 or from 1e-100 to 1e+100, found " + shown(s.OBS(j)));
        }
    }
    in.end();
    for (int j = 1; j <= s.NPAT; ++j) s.NTOT = s.NTOT + s.OBS(j);
}

}  // namespace quorvant
