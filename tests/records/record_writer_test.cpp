/*
 * Tests RecordWriter by writing items through a parsed layout into a TextSink and comparing the
 * exact text the sink holds. The table test builds each Row from a layout written once, parsed at
 * compile time by LAYOUT, plus its items and expected bytes. Each row is written through a fresh
 * file sink, where every record ends in CR LF. Other tests cover console sinks, which start each
 * record with a newline and drop its first character. They also cover records longer than any
 * buffer, output to a real FILE, recording of a failed write, and a seeded check that printed E
 * and F numbers read back within half a unit of their last digit.
 */
#include "records/record_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace quorvant {
namespace {

using quorvant::testing::crlf;

// A layout constant made from its text where it is used in a row.
#define LAYOUT(text)                                                \
    ([]() -> const RecordLayout& {                                  \
        static constexpr RecordLayout parsed = parse_layout(text);  \
        return parsed;                                              \
    }())

// One item of a statement: an integer, a real or a text.
struct Item {
    // kind chooses which one of i, d or t the write helper passes on; the other two keep their
    // defaults.
    enum class Kind { Int, Real, Text } kind;
    int i = 0;
    double d = 0;
    std::string t;
    // These constructors are implicit, so brace lists pick Int for integer literals and Real for
    // double literals; rows wrap text in std::string so the Text constructor is chosen.
    Item(int v) : kind(Kind::Int), i(v) {}
    Item(double v) : kind(Kind::Real), d(v) {}
    Item(std::string v) : kind(Kind::Text), t(std::move(v)) {}
};

// layout refers to the static object inside the LAYOUT lambda, so it outlives the rows array that
// holds it.
struct Row {
    const char* text;              // the layout as written
    const RecordLayout& layout;
    std::vector<Item> items;
    std::string expected;          // the bytes of a file sink
};
// The layout text is used twice, kept as written for failure messages and parsed into a static
// constexpr object, so it must be a constant expression.
#define ROW(text, ...) Row{text, LAYOUT(text), __VA_ARGS__}

// One RecordWriter per call: items go to item() in order, then end() closes the record, so
// literals and slashes after the last item still reach the sink.
void write(TextSink& sink, const RecordLayout& layout, const std::vector<Item>& items) {
    RecordWriter w(sink, layout);
    for (const Item& it : items) {
        switch (it.kind) {
            case Item::Kind::Int: w.item(it.i); break;
            case Item::Kind::Real: w.item(it.d); break;
            case Item::Kind::Text: w.item(std::string_view(it.t)); break;
        }
    }
    w.end();
}

// Builds the items part of a failure message; reals use %.17g so the exact double that was written
// can be read off.
std::string describe(const std::vector<Item>& items) {
    std::string s;
    for (const Item& it : items) {
        if (!s.empty()) s += ", ";
        char buf[40];
        switch (it.kind) {
            case Item::Kind::Int: s += std::to_string(it.i); break;
            case Item::Kind::Real:
                std::snprintf(buf, sizeof buf, "%.17g", it.d);
                s += buf;
                break;
            case Item::Kind::Text: s += '"' + it.t + '"'; break;
        }
    }
    return s;
}

// An 8-byte title piece stored in a double, as the title is kept.
double piece(const char (&text)[9]) {
    double d;
    std::memcpy(&d, text, 8);
    return d;
}

// Makes reals 1.5, 2.5, ... up to n + 0.5, e.g. doubles(23) ends at 23.5.
std::vector<Item> doubles(int n) {
    std::vector<Item> v;
    for (int i = 1; i <= n; ++i) v.push_back(i + 0.5);
    return v;
}

// Expected text of count fields, each a blank and then F10.5, for values from + 0.5 upward;
// ten_fields(21, 3) gives the 21.5, 22.5 and 23.5 fields of the last line.
std::string ten_fields(int from, int count) {
    std::string s;
    for (int i = from; i < from + count; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " %10.5f", i + 0.5);
        s += buf;
    }
    return s;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(RecordWriter, FieldsLiteralsAndWalk) {
    // Rows trace the edge cases. A field too narrow gives asterisks, and a tight negative F field
    // drops the leading zero (-0.5 under F6.4 is "-.5000"). Halves round away from zero (2.5 under
    // F14.0 is "3."), and an exponent needing three digits loses its E ("0.100000000-119").
    // Writing stops at the first field with no item left. Once items outlast the layout, a new
    // record starts at the last top-level group, so (I1, (I2), (I3)) with five items ends in two
    // lines of one I3 each.
    const Row rows[] = {
        // I fields.
        ROW(R"q((I6))q", {42}, crlf({"    42"})),
        ROW(R"q((I2))q", {-5}, crlf({"-5"})),
        ROW(R"q((I2))q", {100}, crlf({"**"})),
        ROW(R"q((I1))q", {7}, crlf({"7"})),
        ROW(R"q((I3))q", {0}, crlf({"  0"})),
        ROW(R"q((I11))q", {INT_MIN}, crlf({"-2147483648"})),
        ROW(R"q((I10))q", {INT_MIN}, crlf({"**********"})),
        ROW(R"q((I10))q", {INT_MAX}, crlf({"2147483647"})),
        // F fields.
        ROW(R"q((F6.4))q", {0.5}, crlf({"0.5000"})),
        ROW(R"q((F6.4))q", {-0.5}, crlf({"-.5000"})),
        ROW(R"q((F10.4))q", {0.5}, crlf({"    0.5000"})),
        ROW(R"q((F6.4))q", {-0.00004}, crlf({"0.0000"})),
        ROW(R"q((F6.4))q", {0.00006}, crlf({"0.0001"})),
        ROW(R"q((F6.4))q", {-0.00006}, crlf({"-.0001"})),
        ROW(R"q((F6.4))q", {0.005}, crlf({"0.0050"})),
        ROW(R"q((F6.4))q", {0.99996}, crlf({"1.0000"})),
        ROW(R"q((F9.2))q", {1.0E+7}, crlf({"*********"})),
        ROW(R"q((F14.0))q", {25.0}, crlf({"           25."})),
        ROW(R"q((F14.0))q", {0.0}, crlf({"            0."})),
        ROW(R"q((F14.0))q", {-0.4}, crlf({"            0."})),
        ROW(R"q((F14.0))q", {0.7}, crlf({"            1."})),
        ROW(R"q((F14.0))q", {2.5}, crlf({"            3."})),
        ROW(R"q((F14.0))q", {-2.5}, crlf({"           -3."})),
        ROW(R"q((F14.0))q", {9.96}, crlf({"           10."})),
        ROW(R"q((F12.5))q", {2.5}, crlf({"     2.50000"})),
        ROW(R"q((F6.2))q", {0.125}, crlf({"  0.13"})),
        ROW(R"q((F6.2))q", {-0.125}, crlf({" -0.13"})),
        ROW(R"q((F22.17))q", {1.0 / 3.0}, crlf({"   0.33333333333333330"})),
        ROW(R"q((F22.2))q", {123456789012345678.0}, crlf({" 123456789012345700.00"})),
        ROW(R"q((F5.1))q", {-0.0}, crlf({"  0.0"})),
        ROW(R"q((F2.0))q", {-0.2}, crlf({"0."})),
        ROW(R"q((F2.0))q", {-1.0}, crlf({"**"})),
        ROW(R"q((F8.2))q", {kInf}, crlf({"********"})),
        ROW(R"q((F8.2))q", {-kInf}, crlf({"********"})),
        ROW(R"q((F8.2))q", {kNaN}, crlf({"********"})),
        // E and D fields.
        ROW(R"q((D16.9))q", {12.5}, crlf({" 0.125000000E+02"})),
        ROW(R"q((D16.9))q", {-0.004}, crlf({"-0.400000000E-02"})),
        ROW(R"q((D16.9))q", {0.0}, crlf({" 0.000000000E+00"})),
        ROW(R"q((D16.9))q", {-0.0}, crlf({" 0.000000000E+00"})),
        ROW(R"q((D16.9))q", {1.0E-120}, crlf({" 0.100000000-119"})),
        ROW(R"q((E16.9))q", {1.0E-120}, crlf({" 0.100000000-119"})),
        ROW(R"q((E12.4))q", {-1.0E-200}, crlf({" -0.1000-199"})),
        ROW(R"q((E12.4))q", {1.0E+99}, crlf({"  0.1000+100"})),
        ROW(R"q((E12.4))q", {9.999E+98}, crlf({"  0.9999E+99"})),
        ROW(R"q((E10.1))q", {2.5}, crlf({"   0.3E+01"})),
        ROW(R"q((E10.1))q", {-2.5}, crlf({"  -0.3E+01"})),
        ROW(R"q((E10.1))q", {9.5}, crlf({"   0.1E+02"})),
        ROW(R"q((E10.4))q", {-12.5}, crlf({"-.1250E+02"})),
        ROW(R"q((E9.4))q", {-12.5}, crlf({"*********"})),
        ROW(R"q((E12.4))q", {kNaN}, crlf({"************"})),
        ROW(R"q((E22.17))q", {1.0 / 3.0}, crlf({".33333333333333330E+00"})),
        // Mixed kinds.
        ROW(R"q((F10.8))q", {5}, crlf({"5.00000000"})),
        ROW(R"q((E11.4))q", {-5}, crlf({"-0.5000E+01"})),
        ROW(R"q((I3))q", {2.7}, crlf({"  2"})),
        ROW(R"q((I3))q", {-2.7}, crlf({" -2"})),
        ROW(R"q((I3))q", {-0.7}, crlf({"  0"})),
        ROW(R"q((I5))q", {kNaN}, crlf({"*****"})),
        ROW(R"q((I12))q", {1.0E10}, crlf({" 10000000000"})),
        // A fields.
        ROW(R"q((A4))q", {std::string("abcdefgh")}, crlf({"abcd"})),
        ROW(R"q((A6))q", {std::string("abc")}, crlf({"   abc"})),
        ROW(R"q((A))q", {std::string("hello")}, crlf({"hello"})),
        ROW(R"q((3A4))q", {piece("Poly    "), piece("chor    "), piece("ic      ")}, crlf({"Polychoric  "})),
        ROW(R"q((A))q", {piece("12345678")}, crlf({"12345678"})),
        // Literals, X and blanks.
        ROW(R"q((""))q", {}, crlf({""})),
        ROW(R"q(("ab", 3X))q", {}, crlf({"ab"})),
        ROW(R"q(("ab", "   "))q", {}, crlf({"ab   "})),
        ROW(R"q((3X, "ab"))q", {}, crlf({"   ab"})),
        ROW(R"q((I2, 3X, I2))q", {1, 2}, crlf({" 1    2"})),
        ROW(R"q((I2, 5X))q", {1}, crlf({" 1"})),
        ROW(R"q((30(" ")))q", {}, crlf({std::string(30, ' ')})),
        ROW(R"q((1X, 73("-")))q", {}, crlf({" " + std::string(73, '-')})),
        ROW(R"q(("              Observed       Expected", /, "   Cell      frequency      frequency", 7X, "              ", /, "   -----     ---------      ---------", 7X, 30(" ")))q",
            {}, crlf({"              Observed       Expected", "   Cell      frequency      frequency" + std::string(21, ' '),
                      "   -----     ---------      ---------" + std::string(37, ' ')})),
        // The end of the item list.
        ROW(R"q(("   Number of manifest categories:   ", I6))q", {3}, crlf({"   Number of manifest categories:        3"})),
        ROW(R"q(("   User-supplied start values       ", I6))q", {}, crlf({"   User-supplied start values       "})),
        ROW(R"q((I3, " units"))q", {5}, crlf({"  5 units"})),
        ROW(R"q((I3, " a", I3, " b"))q", {5}, crlf({"  5 a"})),
        ROW(R"q((I2, /))q", {1}, crlf({" 1", ""})),
        ROW(R"q(("x", /, "y", /, I2, "z"))q", {}, crlf({"x", "y", ""})),
        ROW(R"q((20A4))q", {std::string("ab"), std::string("cdef")}, crlf({"  abcdef"})),
        // Slashes, repeats, groups and reversion.
        ROW(R"q((/, "text"))q", {}, crlf({"", "text"})),
        ROW(R"q((/, 1X, /, (7(1X, D16.9))))q", {1.0}, crlf({"", "", "  0.100000000E+01"})),
        ROW(R"q((3I3))q", {1, 2}, crlf({"  1  2"})),
        ROW(R"q((3I3))q", {1, 2, 3, 4, 5, 6, 7}, crlf({"  1  2  3", "  4  5  6", "  7"})),
        ROW(R"q((I2, "x"))q", {1, 2, 3}, crlf({" 1x", " 2x", " 3x"})),
        ROW(R"q((I2, 2(I3, I4)))q", {1, 2, 3, 4, 5, 6, 7}, crlf({" 1  2   3  4   5", "  6   7"})),
        ROW(R"q((I1, (I2), (I3)))q", {1, 2, 3, 4, 5}, crlf({"1 2  3", "  4", "  5"})),
        ROW(R"q((I1, 2(I2, 2(I3)), I1))q", {1, 2, 3, 4, 5, 6, 7, 8, 9}, crlf({"1 2  3  4 5  6  78", " 9"})),
        ROW(R"q((/, (10(1X, F10.5))))q", doubles(23), crlf({"", ten_fields(1, 10), ten_fields(11, 10), ten_fields(21, 3)})),
        ROW(R"q((1X, "Item/rater ", I2, 6F10.1, /, 13X, 4F10.1))q", {1, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0},
            crlf({" Item/rater  1       1.0       2.0       3.0       4.0       5.0       6.0",
                  "                    7.0"})),
    };
    // A fresh sink per row keeps each row's text apart from the rows before it.
    for (const Row& r : rows) {
        TextSink sink(TextSink::Kind::File);
        write(sink, r.layout, r.items);
        EXPECT_EQ(sink.text(), r.expected) << "layout " << r.text << " with items {" << describe(r.items) << "}";
    }
}

// A console record is written as a newline and then the record without its first character, so "
// BEGIN" shows as "BEGIN".
TEST(RecordWriter, ConsoleHidesCarriageControlAndStartsEachRecordOnANewLine) {
    TextSink console(TextSink::Kind::Console);
    write_record(console, LAYOUT(R"q((" BEGIN"))q"));
    write_record(console, LAYOUT(R"q((1X, I5, 5X, F16.8))q"), 1, 9.2850528912);
    write_record(console, LAYOUT(R"q((1X, I5, 5X, F16.8))q"), 2, 8.73355676);
    // Free-form text also starts on a new line but keeps its first character.
    console.free_form("Convergence reached.  Estimating standard errors");
    // An empty record gives only its newline.
    write_record(console, LAYOUT(R"q((""))q"));
    // The slash adds an empty record, hence two newlines before the text, whose leading blank is
    // dropped.
    write_record(console, LAYOUT(R"q((/, " Program terminated normally"))q"));
    EXPECT_EQ(console.text(),
              "\nBEGIN"
              "\n    1           9.28505289"
              "\n    2           8.73355676"
              "\nConvergence reached.  Estimating standard errors"
              "\n"
              "\n\nProgram terminated normally");
}

// Checks the start of a stored console run against the same three records written here.
TEST(RecordWriter, ConsoleMatchesTheExampleRun) {
    const std::string expected =
        quorvant::testing::read_file(quorvant::testing::source_dir() / "examples/three-point-joint/console.txt");
    // The first lines of the example: the start message and two progress lines.
    TextSink console(TextSink::Kind::Console);
    write_record(console, LAYOUT(R"q((" BEGIN"))q"));
    write_record(console, LAYOUT(R"q((1X, I5, 5X, F16.8))q"), 1, 9.285052891);
    write_record(console, LAYOUT(R"q((1X, I5, 5X, F16.8))q"), 2, 8.733556761);
    // Only a prefix as long as the produced text is compared, so the rest of the example file does
    // not matter.
    EXPECT_EQ(expected.substr(0, console.text().size()), console.text());
}

TEST(RecordWriter, RecordsLongerThanTheBufferAreWrittenWhole) {
    // The records are 1200 bytes of text, then 600 blanks and a "z", 1801 bytes in all before CR
    // LF.
    const std::string long_text(1200, 'q');
    TextSink file(TextSink::Kind::File);
    write_record(file, LAYOUT(R"q((A, 600X, "z"))q"), std::string_view(long_text));
    EXPECT_EQ(file.text(), long_text + std::string(600, ' ') + "z\r\n");

    TextSink console(TextSink::Kind::Console);
    write_record(console, LAYOUT(R"q((A))q"), std::string_view(long_text));
    // The console drops the first 'q' just as it drops a leading blank.
    EXPECT_EQ(console.text(), "\n" + long_text.substr(1));
}

TEST(RecordWriter, WritesToAFile) {
    // tmpfile gives a real stream, so the bytes are checked after they pass through stdio.
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    TextSink sink(f, TextSink::Kind::File);
    write_record(sink, LAYOUT(R"q((I3, F8.3, /, ""))q"), 12, -1.5);
    // Flush must succeed before the file is rewound and read back.
    EXPECT_TRUE(sink.flush());
    EXPECT_FALSE(sink.failed());
    std::rewind(f);
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    // The slash ends the first record and the empty literal makes a second, empty one, each closed
    // by CR LF.
    EXPECT_EQ(std::string(buf, n), " 12  -1.500\r\n\r\n");
}

TEST(RecordWriter, AFailedWriteIsRecorded) {
    // On /dev/full every write fails for lack of space; where it cannot be opened, the test is
    // skipped.
    std::FILE* f = std::fopen("/dev/full", "w");
    if (f == nullptr) GTEST_SKIP() << "no /dev/full";
    TextSink sink(f, TextSink::Kind::File);
    write_record(sink, LAYOUT(R"q(("some text"))q"));
    // The failure shows when flushing, and failed() still reports it afterwards.
    EXPECT_FALSE(sink.flush());
    EXPECT_TRUE(sink.failed());
    // The sink does not close f, so the test closes it.
    std::fclose(f);
}

// A printed number reads back within half a unit of its last printed digit
// (plus the rounding of the read-back itself to a double).
TEST(RecordWriter, PrintedNumbersReadBackWithinHalfAUnit) {
    // A fixed seed makes every run test the same 4000 values.
    std::mt19937_64 gen(20000701);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> scale(-12, 12);
    for (int i = 0; i < 4000; ++i) {
        // Values have either sign and magnitudes roughly from 1e-12 to 1e13, scaled by a power of
        // ten from -12 to 12.
        const double x = mantissa(gen) * std::pow(10.0, scale(gen));
        {
            TextSink sink(TextSink::Kind::File);
            write_record(sink, LAYOUT(R"q((E22.15))q"), x);
            const std::string& t = sink.text();
            // The digits after 'E' give the exponent e of a 0.d...d form with 15 digits, so the
            // last digit is worth 10^(e-15). For 12.5, e is 2 and the allowed error is 0.5e-13.
            const int e = std::atoi(t.c_str() + t.find('E') + 1);
            const long double y = std::strtod(t.c_str(), nullptr);
            // The second term allows for strtod rounding its result to a double, about one part in
            // 1e16 of y.
            EXPECT_LE(std::fabs(y - x), 0.5L * powl(10.0L, e - 15) + std::fabs(y) * 1.2e-16L) << t << " for " << x;
        }
        if (std::fabs(x) < 1.0E10) {  // at most 16 significant digits before the sixth decimal
            TextSink sink(TextSink::Kind::File);
            // Six decimals put the last digit at 1e-6, so the bound is half of that plus the same
            // read-back rounding.
            write_record(sink, LAYOUT(R"q((F22.6))q"), x);
            const long double y = std::strtod(sink.text().c_str(), nullptr);
            EXPECT_LE(std::fabs(y - x), 0.5e-6L + std::fabs(y) * 1.2e-16L) << sink.text() << " for " << x;
        }
    }
}

}  // namespace
}  // namespace quorvant
