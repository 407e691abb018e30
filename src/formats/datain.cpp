#include "formats/datain.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_layout.h"
#include "records/io_errors.h"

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

/// The column of the first digit after columns 1-4 when those are blank
/// (0 otherwise): a value written one column too far, which the field does
/// not read.
int digit_beyond_field(std::string_view record) {
    if (record.substr(0, 4).find_first_not_of(' ') != std::string_view::npos) return 0;
    const auto digit = record.find_first_of("0123456789", 4);
    return digit == std::string_view::npos ? 0 : static_cast<int>(digit) + 1;
}

/// One switch, an integer in columns 1-4; the rest of the record is not
/// read (notes may stand there). `beyond` receives digit_beyond_field.
int read_switch(RecordReader& in, const char* subject, int& beyond) {
    int value = 0;
    in.begin(kSwitch);
    in.describe(subject, std::string("the file ends before record ") + std::to_string(in.record()) + ", " + subject);
    in.item(value);
    beyond = digit_beyond_field(in.record_text());
    in.end();
    return value;
}

/// The shortest text that reads back as `v`.
std::string shown(double v) {
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

void read_settings(RunState& s, RecordReader& in) {
    in.begin(kTitle);
    in.describe("the title", "the file is empty: record 1 must hold the title");
    for (int i = 1; i <= TITLE_PIECES; ++i) in.item(s.TITLE(i).data(), static_cast<int>(s.TITLE(i).size()));
    in.end();

    in.begin_free();
    in.describe("the evaluation limit", "the file ends before record 2, the evaluation limit");
    in.item(s.MAXEVAL);
    in.end();

    s.ISTART = read_switch(in, "the start-values switch", s.BEYOND_SWITCH(3));
    int beyond = 0;
    s.NCAT = read_switch(in, "the number of categories", beyond);
    // Every table array is sized for 2 to 10 categories: refuse anything else
    // before any of them is touched.
    if (s.NCAT < 2 || s.NCAT > MAXCAT) {
        if (s.NCAT == 0 && beyond > 0) {
            throw InputError(in.name(), in.record(), beyond,
                             "the number of categories must stand in columns 1-4, found columns 1-4 blank and a "
                             "digit in column " + std::to_string(beyond));
        }
        throw InputError(in.name(), in.record(), 0,
                         "the number of categories must be from 2 to 10, found " + std::to_string(s.NCAT));
    }
    s.TWOSTEP = read_switch(in, "the estimation switch", s.BEYOND_SWITCH(5));
}

void DATAIN(RunState& s, RecordReader& in) {
    s.NTOT = 0;
    // The file holds a square table: both raters use the same categories.
    s.NCATR(1) = s.NCAT;
    s.NCATR(2) = s.NCAT;
    s.NPAT = s.NCAT * s.NCAT;
    in.begin_free();
    const std::string size = std::to_string(s.NCAT) + " x " + std::to_string(s.NCAT);
    in.describe("the table", "the table needs " + std::to_string(s.NPAT) + " counts (" + size +
                                 "), and the file ends after {read}");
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
    // Nothing after the last count is read: notes may stand there, but a
    // table with more values than NCAT x NCAT is more often a table of
    // another size.
    s.UNREAD_VALUES = in.values_after(s.UNREAD_RECORD);
    in.end();
    for (int j = 1; j <= s.NPAT; ++j) s.NTOT = s.NTOT + s.OBS(j);
}

std::vector<std::string> input_warnings(const RunState& s) {
    std::vector<std::string> lines;
    const struct {
        int record;
        const char* what;
        const char* meaning;
    } switches[] = {{3, "the start-values switch", "default start values"}, {5, "the estimation switch", "joint estimation"}};
    for (const auto& w : switches) {
        if (s.BEYOND_SWITCH(w.record) == 0) continue;
        lines.push_back("INPUT.qv, record " + std::to_string(w.record) + ": columns 1-4 are blank, so " + w.what +
                        " is 0 (" + w.meaning + "); the digit in column " +
                        std::to_string(s.BEYOND_SWITCH(w.record)) + " is not read (a switch stands in columns 1-4)");
    }
    if (s.UNREAD_VALUES > 0) {
        const std::string size = std::to_string(s.NCAT) + " x " + std::to_string(s.NCAT);
        lines.push_back("INPUT.qv, record " + std::to_string(s.UNREAD_RECORD) + ": " +
                        std::to_string(s.UNREAD_VALUES) + (s.UNREAD_VALUES == 1 ? " value" : " values") +
                        " after the " + std::to_string(s.NPAT) + " counts of the " + size +
                        " table " + (s.UNREAD_VALUES == 1 ? "is" : "are") +
                        " not read (is the number of categories right?)");
    }
    return lines;
}

}  // namespace quorvant
