#include "records/record_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cfloat>
#include <climits>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "records/io_errors.h"
#include "formats/run_files.h"

namespace quorvant {
namespace {

using quorvant::testing::TempDir;
using quorvant::testing::write_file;

inline constexpr RecordLayout kI4 = parse_layout("(I4)");
inline constexpr RecordLayout kI12 = parse_layout("(I12)");
inline constexpr RecordLayout kTitle = parse_layout("(20A4)");

/// What an item holds before the statement: a null value leaves it so.
constexpr double kUnset = -7.0;

RecordReader reader(std::string bytes) { return RecordReader("INPUT.qv", std::move(bytes)); }

/// One free-form statement of `n` doubles, each starting at kUnset.
std::vector<double> read_doubles(const std::string& text, int n) {
    RecordReader in = reader(text);
    std::vector<double> v(static_cast<std::size_t>(n), kUnset);
    in.begin_free();
    for (double& x : v) in.item(x);
    in.end();
    return v;
}

/// One free-form statement of `n` integers, each starting at -7.
std::vector<int> read_ints(const std::string& text, int n) {
    RecordReader in = reader(text);
    std::vector<int> v(static_cast<std::size_t>(n), -7);
    in.begin_free();
    for (int& x : v) in.item(x);
    in.end();
    return v;
}

int read_field(const RecordLayout& layout, const std::string& text) {
    RecordReader in = reader(text);
    int v = -7;
    in.begin(layout);
    in.item(v);
    in.end();
    return v;
}

// ---------------------------------------------------------------------------
// Layout-driven I fields

TEST(RecordReaderIField, ReadsBlanksSignsAndShortFields) {
    struct Row {
        const char* record;
        int expected;
    };
    const Row rows[] = {
        {"  -3", -3},   {"    ", 0},  {" 1 0", 10}, {"   1", 1},  {"1", 1},     {"\r\n", 0},
        {"+  7", 7},    {"-   ", 0},  {"- 12", -12}, {"12,5", 12}, {"12345", 1234}, {"0007", 7},
    };
    for (const Row& r : rows) EXPECT_EQ(read_field(kI4, r.record), r.expected) << "record '" << r.record << "'";
    EXPECT_EQ(read_field(kI12, "  2147483647"), 2147483647);
    EXPECT_EQ(read_field(kI12, " -2147483648"), std::numeric_limits<int>::min());
}

TEST(RecordReaderIField, RejectsOtherCharactersNamingTheColumn) {
    struct Row {
        const char* record;
        const char* message;
    };
    const Row rows[] = {
        {"1.0 ", "quorvant: INPUT.qv, record 1, column 2: expected an integer in columns 1-4, found '.'"},
        {" 1-2", "quorvant: INPUT.qv, record 1, column 3: expected an integer in columns 1-4, found '-'"},
        {"--1", "quorvant: INPUT.qv, record 1, column 2: expected an integer in columns 1-4, found '-'"},
        {"  a1", "quorvant: INPUT.qv, record 1, column 3: expected an integer in columns 1-4, found 'a'"},
        {"\t  1", "quorvant: INPUT.qv, record 1, column 1: expected an integer in columns 1-4, found a tab"},
        {"  2147483648", "quorvant: INPUT.qv, record 1, column 1: expected an integer from -2147483648 to "
                         "2147483647 in columns 1-12, found '2147483648'"},
        {"-99999999999", "quorvant: INPUT.qv, record 1, column 1: expected an integer from -2147483648 to "
                         "2147483647 in columns 1-12, found '-99999999999'"},
    };
    for (const Row& r : rows) {
        const std::string record = r.record;
        const RecordLayout& layout = record.size() > 4 ? kI12 : kI4;
        EXPECT_THROW_MSG(read_field(layout, record), InputError, r.message);
    }
}

TEST(RecordReaderIField, CommaEndsTheFieldAndTheNextStartsAfterIt) {
    static constexpr RecordLayout layout = parse_layout("(3I4)");
    RecordReader in = reader("1,2,   3");
    int a = 0, b = 0, c = 0;
    in.begin(layout);
    in.item(a);
    in.item(b);
    in.item(c);
    in.end();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);  // columns 5-8
    EXPECT_EQ(in.value_column(), 5);
}

TEST(RecordReaderLayout, WalksGroupsSkipsAndSlashes) {
    // (I2, 2(I2, 1X)) with three items: the group is performed twice.
    static constexpr RecordLayout grouped = parse_layout("(I2, 2(I2, 1X))");
    RecordReader in = reader(" 1 2x 3 9\nnext\n");
    int v[3] = {};
    in.begin(grouped);
    for (int& x : v) in.item(x);
    in.end();
    EXPECT_EQ((std::vector<int>(v, v + 3)), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(in.value_record(), 1);
    EXPECT_EQ(in.value_column(), 6);

    static constexpr RecordLayout skipping = parse_layout("(2X, I2, /, 1X, I3)");
    RecordReader in2 = reader("xx12\n -34\n");
    int a = 0, b = 0;
    in2.begin(skipping);
    in2.item(a);
    in2.item(b);
    in2.end();
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, -34);

    // A real item under an I field takes the integer.
    double d = 0;
    RecordReader in3 = reader("  42");
    in3.begin(kI4);
    in3.item(d);
    in3.end();
    EXPECT_EQ(d, 42.0);
}

TEST(RecordReaderLayout, ItemsBeyondTheLayoutOrUnderAnUnreadFieldAreProgrammingErrors) {
    // A layout is not performed again for items left over at its end.
    static constexpr RecordLayout empty = parse_layout("(\"\")");
    static constexpr RecordLayout two = parse_layout("(2I2)");
    static constexpr RecordLayout fixed = parse_layout("(F6.2)");
    RecordReader in = reader("1\n2\n");
    int v = 0;
    in.begin(empty);
    EXPECT_THROW(in.item(v), std::logic_error);
    RecordReader in2 = reader(" 1 2\n 3 4\n");
    in2.begin(two);
    in2.item(v);
    in2.item(v);
    EXPECT_THROW(in2.item(v), std::logic_error);
    // Numbers are read free-form or from I fields only.
    RecordReader in3 = reader("  1.50\n");
    double d = 0;
    in3.begin(fixed);
    EXPECT_THROW(in3.item(d), std::logic_error);
}

// ---------------------------------------------------------------------------
// Layout-driven A fields

TEST(RecordReaderAField, StoresThenPadsOrKeepsTheLastCharacters) {
    static constexpr RecordLayout a4 = parse_layout("(A4)");
    static constexpr RecordLayout a8 = parse_layout("(A8)");
    static constexpr RecordLayout a = parse_layout("(A)");
    static constexpr RecordLayout a6 = parse_layout("(A6)");
    static constexpr RecordLayout skip_a3 = parse_layout("(2X, A3)");
    struct Row {
        const RecordLayout* layout;
        const char* record;
        int length;
        const char* expected;
    };
    const Row rows[] = {
        {&a4, "abcdefgh", 8, "abcd    "},  // w < L: w characters, then blanks
        {&a8, "abcdefgh", 4, "efgh"},      // w > L: the last L characters
        {&a4, "abcdefgh", 4, "abcd"},
        {&a, "abcdefgh", 5, "abcde"},      // A alone: w = L
        {&a6, "abcdef", 4, "cdef"},
        {&a6, "ab", 4, "    "},            // a short record reads as blanks
        {&a4, "ab", 8, "ab      "},
        {&skip_a3, "abcdef", 3, "cde"},
    };
    for (const Row& r : rows) {
        RecordReader in = reader(r.record);
        std::string text(static_cast<std::size_t>(r.length), '#');
        in.begin(*r.layout);
        in.item(text.data(), r.length);
        in.end();
        EXPECT_EQ(text, r.expected) << "record '" << r.record << "'";
    }
}

std::string read_title(const std::string& record) {
    RecordReader in = reader(record + "\r\n  7\r\n");
    char pieces[18][8];
    in.begin(kTitle);
    for (auto& p : pieces) in.item(p, 8);
    in.end();
    // The next statement starts on the next record whatever the title's length.
    int next = 0;
    in.begin(kI4);
    in.item(next);
    in.end();
    EXPECT_EQ(next, 7);
    std::string s;
    for (auto& p : pieces) s.append(p, 8);
    return s;
}

/// The 18 pieces the title record should give: 4 characters (blank-padded) then 4 blanks each.
std::string title_pieces(const std::string& record) {
    std::string padded = record;
    padded.resize(72, ' ');
    std::string s;
    for (int k = 0; k < 18; ++k) s += padded.substr(static_cast<std::size_t>(4 * k), 4) + "    ";
    return s;
}

TEST(RecordReaderAField, TitleIsCutAtColumn72AndPadded) {
    const std::string short_title = "Two raters";
    std::string long_title;
    for (int i = 0; i < 100; ++i) long_title += static_cast<char>('A' + i % 26);
    EXPECT_EQ(read_title(short_title), title_pieces(short_title));
    EXPECT_EQ(read_title(long_title), title_pieces(long_title.substr(0, 72)));
    EXPECT_EQ(read_title(long_title).substr(0, 16), "ABCD    EFGH    ");
    EXPECT_EQ(read_title(long_title).substr(17 * 8), "QRST    ");  // columns 69-72
    EXPECT_EQ(read_title(""), std::string(144, ' '));
}

// ---------------------------------------------------------------------------
// Free-form values

TEST(RecordReaderFree, SeparatorsNullValuesSlashesAndRepeats) {
    const double u = kUnset;
    struct Row {
        std::string text;
        std::vector<double> expected;
    };
    const Row rows[] = {
        {"10*1.0", std::vector<double>(10, 1.0)},
        {"3* 4", {u, u, u, 4}},
        {"3*", {u, u, u}},
        {"2*\n5", {u, u, 5}},
        {"2*,5", {u, u, 5}},
        {"2*1.5 3", {1.5, 1.5, 3}},
        {"1,,3", {1, u, 3}},
        {"1, ,3", {1, u, 3}},
        {",5", {5}},
        {"  , 5", {5}},
        {"1 2 /", {1, 2, u, u}},
        {"1 2/ 5", {1, 2, u, u}},
        {"/", {u, u}},
        {"2*9/", {9, 9, u}},
        {"1\t2,3 , 4", {1, 2, 3, 4}},
        {"1,\r\n2", {1, 2}},
        {"1 2\n3\n\n   \n 4", {1, 2, 3, 4}},
        {"1 2 3 4 5", {1, 2}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(read_doubles(r.text, static_cast<int>(r.expected.size())), r.expected) << "text '" << r.text << "'";
}

TEST(RecordReaderFree, NumberForms) {
    struct Row {
        const char* text;
        double expected;
    };
    const Row rows[] = {
        {"1.5D2", 150.0},
        {"1.5d2", 150.0},
        {"1.5E+2", 150.0},
        {"1.5e2", 150.0},
        {"1.5-3", 1.5e-3},
        {"1.5+3", 1500.0},
        {"-1.5E-3", -1.5e-3},
        {".5", 0.5},
        {"5.", 5.0},
        {"-.5", -0.5},
        {"+2", 2.0},
        {"0.1", 0.1},  // correctly rounded
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"0.000000000000000000000000001E27", 1.0},
        {"1.7976931348623157E308", DBL_MAX},
        {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()},
        {"2.4703282292062327e-324", 0.0},
        {"1e-400", 0.0},
        {"0e999999999999", 0.0},
    };
    for (const Row& r : rows) EXPECT_EQ(read_doubles(r.text, 1)[0], r.expected) << "text '" << r.text << "'";
}

TEST(RecordReaderFree, IntegerItemsTruncateTowardZero) {
    struct Row {
        const char* text;
        int expected;
    };
    const Row rows[] = {
        {"2.7", 2},
        {"2.9", 2},
        {"-2.9", -2},
        {"1E3", 1000},
        {"12345e-2", 123},
        {"1e-5", 0},
        {"-0.5", 0},
        {"2147483647", 2147483647},
        {"-2147483648.9", std::numeric_limits<int>::min()},
        {"0000000000000000000000000042", 42},
        {"3*-4", -4},
    };
    for (const Row& r : rows) EXPECT_EQ(read_ints(r.text, 1)[0], r.expected) << "text '" << r.text << "'";
}

TEST(RecordReaderFree, MantissaOfThirtyCharactersIsTheLimit) {
    const std::string ones30(30, '1');
    const std::string ones29(29, '1');
    EXPECT_EQ(read_doubles(ones30, 1)[0], 111111111111111111111111111111.0);
    EXPECT_EQ(read_doubles("-" + ones29, 1)[0], -11111111111111111111111111111.0);
    EXPECT_EQ(read_doubles("1." + ones29, 1)[0], 1.11111111111111111111111111111);  // the point does not count
    EXPECT_THROW_MSG(read_doubles(ones30 + "1", 1), InputError,
                     "quorvant: INPUT.qv, record 1, column 1: expected a number of at most 30 sign and mantissa "
                     "digits, found '" + ones30 + "1'");
    EXPECT_THROW_MSG(read_doubles("-" + ones30, 1), InputError,
                     "quorvant: INPUT.qv, record 1, column 1: expected a number of at most 30 sign and mantissa "
                     "digits, found '-" + ones30 + "'");
}

TEST(RecordReaderFree, MalformedValuesNameTheirPosition) {
    struct Row {
        std::string text;
        int items;
        bool integer;
        std::string message;
    };
    const std::string at = "quorvant: INPUT.qv, record ";
    const Row rows[] = {
        {"abc", 1, false, at + "1, column 1: expected a number, found 'abc'"},
        {"1 1x", 2, false, at + "1, column 3: expected a number, found '1x'"},
        {"1\n  12x 5", 2, false, at + "2, column 3: expected a number, found '12x'"},
        {"1.5e 2", 1, false, at + "1, column 1: expected a number, found '1.5e'"},
        {"1.2.3", 1, false, at + "1, column 1: expected a number, found '1.2.3'"},
        {".", 1, false, at + "1, column 1: expected a number, found '.'"},
        {"- 5", 1, false, at + "1, column 1: expected a number, found '-'"},
        {"1.5\x01", 1, false, at + "1, column 1: expected a number, found '1.5\\x01'"},
        {"3*1.5x", 3, false, at + "1, column 1: expected a number, found '3*1.5x'"},
        {std::string(40, 'x'), 1, false,
         at + "1, column 1: expected a number, found '" + std::string(32, 'x') + "...'"},
        {"1 0*5", 2, false, at + "1, column 3: expected a repeat count of at least 1, found '0*5'"},
        {"0*", 1, false, at + "1, column 1: expected a repeat count of at least 1, found '0*'"},
        {"1e400", 1, false, at + "1, column 1: expected a number within the range of a double, found '1e400'"},
        {"-1.8D308", 1, false,
         at + "1, column 1: expected a number within the range of a double, found '-1.8D308'"},
        {"2147483648", 1, true,
         at + "1, column 1: expected an integer from -2147483648 to 2147483647, found '2147483648'"},
        {"-3e9", 1, true, at + "1, column 1: expected an integer from -2147483648 to 2147483647, found '-3e9'"},
        {"1e400", 1, true, at + "1, column 1: expected an integer from -2147483648 to 2147483647, found '1e400'"},
    };
    for (const Row& r : rows) {
        if (r.integer)
            EXPECT_THROW_MSG(read_ints(r.text, r.items), InputError, r.message);
        else
            EXPECT_THROW_MSG(read_doubles(r.text, r.items), InputError, r.message);
    }
}

TEST(RecordReaderFree, PrematureEndOfFileNamesTheLastRecord) {
    const std::string ends = "the file ends before value ";
    EXPECT_THROW_MSG(read_doubles("1 2", 3), InputError, "quorvant: INPUT.qv, record 1: " + ends + "3 of the statement is read");
    EXPECT_THROW_MSG(read_doubles("1\r\n2\r\n", 3), InputError,
                     "quorvant: INPUT.qv, record 2: " + ends + "3 of the statement is read");
    EXPECT_THROW_MSG(read_doubles("1,2,", 3), InputError,
                     "quorvant: INPUT.qv, record 1: " + ends + "3 of the statement is read");
    EXPECT_THROW_MSG(read_doubles("", 1), InputError, "quorvant: INPUT.qv: " + ends + "1 of the statement is read");
    EXPECT_EQ(read_doubles("1 2 /", 3), (std::vector<double>{1, 2, kUnset}));  // the slash ends the list first

    // A statement that begins past the last record, layout-driven or free-form.
    RecordReader in = reader("   1\r\n");
    int v = 0;
    in.begin(kI4);
    in.item(v);
    in.end();
    in.begin(kI4);
    EXPECT_THROW_MSG(in.item(v), InputError, "quorvant: INPUT.qv, record 1: " + ends + "1 of the statement is read");
    in.begin_free();
    EXPECT_THROW_MSG(in.item(v), InputError, "quorvant: INPUT.qv, record 1: " + ends + "1 of the statement is read");
}

TEST(RecordReaderFree, ValuePositionIsWhereTheValueStarted) {
    RecordReader in = reader("  5\n 7  -3 2*-4\n");
    double v = 0;
    struct Pos {
        int record, column;
        double value;
    };
    const Pos expected[] = {{1, 3, 5}, {2, 2, 7}, {2, 5, -3}, {2, 8, -4}, {2, 8, -4}};
    in.begin_free();
    for (const Pos& p : expected) {
        in.item(v);
        EXPECT_EQ(v, p.value);
        EXPECT_EQ(in.value_record(), p.record);
        EXPECT_EQ(in.value_column(), p.column);
    }
    in.end();
}

// ---------------------------------------------------------------------------
// Records and statements

TEST(RecordReaderRecords, EveryStatementStartsOnTheNextRecord) {
    RecordReader in = reader("1 2 3\r\n4 5\r\n   6 junk\r\n7\r\n");
    double a = 0, b = 0;
    int c = 0, d = 0;
    in.begin_free();
    in.item(a);
    in.end();  // 2 and 3 are not read
    in.begin_free();
    in.item(b);
    in.end();
    in.begin(kI4);
    in.item(c);
    in.end();
    in.begin_free();
    in.item(d);
    in.end();
    EXPECT_EQ(a, 1.0);
    EXPECT_EQ(b, 4.0);
    EXPECT_EQ(c, 6);
    EXPECT_EQ(d, 7);
    EXPECT_EQ(in.record(), 4);
}

TEST(RecordReaderRecords, CarriageReturnSkipsOnlyAFollowingLineFeed) {
    // One value per statement: record numbers show where each record begins.
    struct Row {
        std::string text;
        std::vector<int> records;  // record of each of the values 1, 2, 3
    };
    const Row rows[] = {
        {"1\r2\n3", {1, 2, 3}},
        {"1\r\r\n2\r\n3", {1, 3, 4}},  // CR, then CR LF: an empty record between
        {"1\n\r2\n\n3\r\n", {1, 3, 5}},
        {"1\r\n\n2\r\r3\r", {1, 3, 5}},
    };
    for (const Row& r : rows) {
        RecordReader in = reader(r.text);
        for (int k = 0; k < 3; ++k) {
            double v = 0;
            in.begin_free();
            in.item(v);
            in.end();
            EXPECT_EQ(v, k + 1) << "text '" << r.text << "'";
            EXPECT_EQ(in.value_record(), r.records[static_cast<std::size_t>(k)]) << "text '" << r.text << "'";
        }
    }
}

struct InputFile {
    std::string title;
    int maxeval = 0, istart = -1, ncat = 0, twostep = -1;
    std::array<double, 9> obs{};
    int last_record = 0, last_column = 0;
};

InputFile read_input(RecordReader in) {
    InputFile f;
    char pieces[18][8];
    in.begin(kTitle);
    for (auto& p : pieces) in.item(p, 8);
    in.end();
    for (auto& p : pieces) f.title.append(p, 8);
    in.begin_free();
    in.item(f.maxeval);
    in.end();
    for (int* s : {&f.istart, &f.ncat, &f.twostep}) {
        in.begin(kI4);
        in.item(*s);
        in.end();
    }
    in.begin_free();
    for (double& x : f.obs) in.item(x);
    in.end();
    f.last_record = in.value_record();
    f.last_column = in.value_column();
    return f;
}

TEST(RecordReaderRecords, LineEndsOfEveryKindReadTheSame) {
    const std::vector<std::string> lines = {"Two observers, three-point scale", "2000", "   0", "   3", "   1",
                                            "20 5 1", "4 30 6", "0 8 26"};
    auto join = [&](const std::string& eol, bool last) {
        std::string s;
        for (std::size_t i = 0; i < lines.size(); ++i) s += lines[i] + (i + 1 < lines.size() || last ? eol : "");
        return s;
    };
    const InputFile expected = read_input(reader(join("\r\n", true)));
    EXPECT_EQ(expected.title, title_pieces(lines[0]));
    EXPECT_EQ(expected.maxeval, 2000);
    EXPECT_EQ(expected.istart, 0);
    EXPECT_EQ(expected.ncat, 3);
    EXPECT_EQ(expected.twostep, 1);
    EXPECT_EQ(expected.obs, (std::array<double, 9>{20, 5, 1, 4, 30, 6, 0, 8, 26}));
    EXPECT_EQ(expected.last_record, 8);
    EXPECT_EQ(expected.last_column, 5);

    for (const char* eol : {"\r\n", "\n", "\r"}) {
        for (bool last : {true, false}) {
            const InputFile f = read_input(reader(join(eol, last)));
            const std::string what = std::string(eol == std::string("\r\n") ? "CR LF" : eol[0] == '\n' ? "LF" : "CR") +
                                     (last ? " with" : " without") + " a last line end";
            EXPECT_EQ(f.title, expected.title) << what;
            EXPECT_EQ(f.obs, expected.obs) << what;
            EXPECT_EQ(f.ncat, expected.ncat) << what;
            EXPECT_EQ(f.last_record, expected.last_record) << what;
            EXPECT_EQ(f.last_column, expected.last_column) << what;
        }
    }
    // The table on one record, or one value per record, reads the same.
    const InputFile one_record = read_input(reader(quorvant::testing::crlf(
        {lines[0], lines[1], lines[2], lines[3], lines[4], "20 5 1 4 30 6 0 8 26"})));
    EXPECT_EQ(one_record.obs, expected.obs);
    const InputFile one_per_record = read_input(reader(quorvant::testing::crlf(
        {lines[0], lines[1], lines[2], lines[3], lines[4], "20", "5", "1", "4", "30", "6", "0", "8", "26"})));
    EXPECT_EQ(one_per_record.obs, expected.obs);
}

// ---------------------------------------------------------------------------
// Files

TEST(RecordReaderFile, OpenReadsTheWholeFile) {
    TempDir dir;
    write_file(dir / "INPUT.qv", "1 2\r\n3\r\n");
    RecordReader in = RecordReader::open(dir / "INPUT.qv", "INPUT.qv");
    EXPECT_EQ(in.name(), "INPUT.qv");
    std::vector<double> v(3);
    in.begin_free();
    for (double& x : v) in.item(x);
    in.end();
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3}));
}

TEST(RecordReaderFile, AMissingFileIsAnErrorAndIsNotCreated) {
    TempDir dir;
    EXPECT_THROW_MSG(RecordReader::open(dir / "START.qv", "START.qv"), InputError,
                     "quorvant: START.qv: cannot open the file: it does not exist");
    EXPECT_FALSE(std::filesystem::exists(dir / "START.qv"));
    EXPECT_THROW_MSG(RecordReader::open(dir.path(), "START.qv"), InputError,
                     "quorvant: START.qv: cannot open the file: it is a directory");
}

TEST(RecordReaderFile, ATenMegabyteSingleRecordReadsInFull) {
    TempDir dir;
    constexpr int count = 2621440;  // 4 bytes each: 10 MiB on one record
    std::string text;
    text.reserve(4 * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) text += (i % 2 == 0) ? "1.5 " : "2,  ";
    write_file(dir / "INPUT.qv", text);
    RecordReader in = RecordReader::open(dir / "INPUT.qv", "INPUT.qv");
    double sum = 0;
    in.begin_free();
    for (int i = 0; i < count; ++i) {
        double v = 0;
        in.item(v);
        sum += v;
    }
    EXPECT_EQ(in.value_record(), 1);
    EXPECT_EQ(in.value_column(), 4 * count - 3);
    double extra = 0;
    EXPECT_THROW_MSG(in.item(extra), InputError,
                     "quorvant: INPUT.qv, record 1: the file ends before value 2621441 of the statement is read");
    EXPECT_EQ(sum, 3.5 * count / 2);
}

// The file is read in blocks of 64 KiB: record ends, and a CR LF split
// between two blocks, read as in memory; read records are dropped without
// moving the record numbers or columns.
TEST(RecordReaderFile, RecordsAcrossBlockBoundariesReadAsInMemory) {
    constexpr std::size_t kBlock = 65536;
    const std::string cases[] = {
        std::string(kBlock - 1, 'x') + "\r\n5\r\n",   // CR last in the first block, LF first in the second
        std::string(kBlock - 1, 'x') + "\r5\r\n",      // CR alone at the end of a block
        std::string(kBlock, 'x') + "\n5\n",             // LF first in the second block
        std::string(3 * kBlock + 17, 'x') + "\r\n5",    // a record over four blocks, the last one unended
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.size());
        TempDir dir;
        write_file(dir / "INPUT.qv", text);
        for (int from_file = 0; from_file < 2; ++from_file) {
            RecordReader in = from_file ? RecordReader::open(dir / "INPUT.qv", "INPUT.qv") : reader(text);
            std::array<char, 4> title{};
            in.begin(kTitle);
            in.item(title.data(), 4);
            in.end();
            int value = 0;
            in.begin(kI4);
            in.item(value);
            in.end();
            EXPECT_EQ(value, 5);
            EXPECT_EQ(in.value_record(), 2);
            EXPECT_EQ(std::string(title.data(), 4), "xxxx");
        }
    }
}

// The values after a statement are counted to the end of the file, block by
// block, as in memory: the record of the first, and a count that stops at
// INT_MAX where a repeat count already holds nearly that many.
TEST(RecordReaderFile, ValuesAfterAStatementAreCountedToTheEndOfTheFile) {
    constexpr std::size_t kBlock = 65536;
    struct Case {
        std::string text;
        int count;
        int record;
    };
    std::string many;
    for (int i = 0; i < 60000; ++i) many += i % 3 == 0 ? "7,8\r\n" : "9 \n";  // 3 blocks and more
    const Case cases[] = {
        {"1 2\r\n", 0, 0},
        {"1 2 3\r\n4\r\n", 2, 1},
        {"1\r\n2 " + std::string(kBlock, ' ') + "\r\n\r\n5 6\r\n", 2, 4},
        {"1 2\r\n" + std::string(kBlock - 6, ' ') + "\r\n3\r\n", 1, 3},  // a CR LF across blocks is one end
        {"1 2\r\n" + many, 80000, 2},
        {"2147483647*5\r\n1 2 3\r\n", INT_MAX, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        TempDir dir;
        write_file(dir / "INPUT.qv", c.text);
        for (int from_file = 0; from_file < 2; ++from_file) {
            RecordReader in = from_file ? RecordReader::open(dir / "INPUT.qv", "INPUT.qv") : reader(c.text);
            in.begin_free();
            double a = 0, b = 0;
            in.item(a);
            in.item(b);
            int record = -1;
            EXPECT_EQ(in.values_after(record), c.count);
            EXPECT_EQ(record, c.record);
            in.end();
        }
    }
}

TEST(RecordReaderFile, ManyRecordsKeepTheirNumbersAndColumns) {
    TempDir dir;
    std::string text;
    constexpr int kRecords = 40000;  // 440 kB: read records are dropped several times
    for (int i = 0; i < kRecords; ++i) text += "      " + std::to_string(i + 1) + "\r\n";
    write_file(dir / "INPUT.qv", text + "      x\r\n");
    RecordReader in = RecordReader::open(dir / "INPUT.qv", "INPUT.qv");
    in.begin_free();
    long long sum = 0;
    for (int i = 0; i < kRecords; ++i) {
        int v = 0;
        in.item(v);
        sum += v;
    }
    EXPECT_EQ(sum, static_cast<long long>(kRecords) * (kRecords + 1) / 2);
    int v = 0;
    EXPECT_THROW_MSG(in.item(v), InputError, "quorvant: INPUT.qv, record 40001, column 7: expected a number, found 'x'");
}

// Memory stays bounded: a record beyond 16 MiB is refused, from a file as in
// memory, without reading the rest of the file.
TEST(RecordReaderFile, ARecordLongerThanTheLimitIsRefused) {
    TempDir dir;
    const std::string text = "title\r\n" + std::string(RecordReader::RECORD_MAX + 1, '1') + "\r\n";
    write_file(dir / "INPUT.qv", text);
    const std::string message =
        "quorvant: INPUT.qv, record 2: the record is longer than 16777216 characters, the most a record may hold";
    for (int from_file = 0; from_file < 2; ++from_file) {
        RecordReader in = from_file ? RecordReader::open(dir / "INPUT.qv", "INPUT.qv") : reader(text);
        std::array<char, 4> title{};
        in.begin(kTitle);
        in.item(title.data(), 4);
        in.end();
        double v = 0;
        EXPECT_THROW_MSG((in.begin_free(), in.item(v)), InputError, message);
    }
    // Exactly the limit is read.
    write_file(dir / "INPUT.qv", std::string(RecordReader::RECORD_MAX - 2, ' ') + "7\r\n");
    RecordReader in = RecordReader::open(dir / "INPUT.qv", "INPUT.qv");
    double v = 0;
    in.begin_free();
    in.item(v);
    EXPECT_EQ(v, 7.0);
}

// A signal's flag stops a long read at the next block.
TEST(RecordReaderFile, AWatchedFlagStopsTheReadAtTheNextBlock) {
    TempDir dir;
    write_file(dir / "INPUT.qv", std::string(200000, '\n') + "5\r\n");
    std::atomic<int> interrupt{0};
    RecordReader in = RecordReader::open(dir / "INPUT.qv", "INPUT.qv");
    in.watch(&interrupt);
    double v = 0;
    in.begin_free();
    interrupt.store(15);
    try {
        in.item(v);
        ADD_FAILURE() << "the read went on";
    } catch (const RunInterrupted& stop) {
        EXPECT_EQ(stop.signal, 15);
    }
}

TEST(RecordReaderFile, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "INPUT.qv").c_str(), 0600), 0);
    EXPECT_THROW_MSG(RecordReader::open(dir / "INPUT.qv", "INPUT.qv"), InputError,
                     "quorvant: INPUT.qv: cannot open the file: it is not a regular file");
    std::filesystem::create_symlink("/dev/zero", dir / "START.qv");
    EXPECT_THROW_MSG(RecordReader::open(dir / "START.qv", "START.qv"), InputError,
                     "quorvant: START.qv: cannot open the file: it is not a regular file");
}

}  // namespace
}  // namespace quorvant
