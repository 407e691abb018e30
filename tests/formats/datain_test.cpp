/*
 * Checks DATAIN, the reader of the input file, on whole files built from records joined with CR
 * LF. read_all runs read_settings and then DATAIN on one reader and one state, so the counts are
 * read from where the settings stop. The tests check the title, the run switches, the count table
 * and its total, and how the reader treats layout and non-integer counts. They also check the
 * exact messages for refused input, which name the file, the record and, for a count, the column.
 */
#include "formats/datain.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "records/io_errors.h"

namespace quorvant {
namespace {

using testing::crlf;

// The reader is named INPUT.qv, and that name is what error messages cite.
RunState read_all(const std::string& bytes) {
    RecordReader in("INPUT.qv", bytes);
    RunState s{};
    read_settings(s, in);
    DATAIN(s, in);
    return s;
}

// Joins the title pieces of four characters each; the tests expect 72 characters in all.
std::string title_of(const RunState& s) {
    std::string t;
    for (int i = 1; i <= TITLE_PIECES; ++i) t += std::string(s.TITLE(i).data(), 4);
    return t;
}

TEST(Datain, ThreePointExample) {
    const RunState s =
        read_all(crlf({"Two observers, three-point scale", "2000", "   0", "   3", "   0", "20 5 1", "4 30 6", "0 8 26"}));
    EXPECT_EQ(title_of(s), "Two observers, three-point scale" + std::string(40, ' '));
    EXPECT_EQ(std::string(s.TITLE(1).data(), 8), "Two     ");
    EXPECT_EQ(s.MAXEVAL, 2000);
    EXPECT_EQ(s.ISTART, 0);
    EXPECT_EQ(s.NCAT, 3);
    EXPECT_EQ(s.TWOSTEP, 0);
    // Three categories give 3 x 3 = 9 cells, and the counts sum to 20+5+1+4+30+6+0+8+26 = 100.
    EXPECT_EQ(s.NPAT, 9);
    const double obs[] = {20, 5, 1, 4, 30, 6, 0, 8, 26};
    for (int j = 1; j <= 9; ++j) EXPECT_EQ(s.OBS(j), obs[j - 1]);
    EXPECT_EQ(s.NTOT, 100);
}

// Any layout of the counts over records reads the same; the switches may
// stand anywhere in columns 1 to 4; the title is cut at 72 columns.
TEST(Datain, LayoutsOfTheSameTable) {
    const std::string long_title(100, 'x');
    // Sample a puts all nine counts on one record. Sample b puts one count per record and has an
    // empty title, and its trailing 99 is a tenth value that is never read.
    const RunState a = read_all(crlf({long_title, " 50", "1", "3   ", " 2", "20 5 1 4 30 6 0 8 26"}));
    const RunState b = read_all(crlf({"", "50", "   1", " 3", "2", "20", "5", "1", "4", "30", "6", "0", "8", "26", "99"}));
    EXPECT_EQ(title_of(a), std::string(72, 'x'));
    EXPECT_EQ(title_of(b), std::string(72, ' '));
    for (const RunState* s : {&a, &b}) {
        EXPECT_EQ(s->ISTART, 1);
        EXPECT_EQ(s->NCAT, 3);
        EXPECT_EQ(s->TWOSTEP, 2);
        EXPECT_EQ(s->NTOT, 100);
        EXPECT_EQ(s->OBS(9), 26);
    }
}

TEST(Datain, NonIntegerCounts) {
    // The counts sum to 2.5 + 0.5 + 10 + 3.25 = 16.25; forms such as .5 and 1e1 are accepted.
    const RunState s = read_all(crlf({"t", "10", "0", "2", "0", "2.5 .5", "1e1 3.25"}));
    EXPECT_EQ(s.OBS(1), 2.5);
    EXPECT_EQ(s.OBS(2), 0.5);
    EXPECT_EQ(s.OBS(3), 10);
    EXPECT_EQ(s.NTOT, 16.25);
}

TEST(Datain, RefusedInput) {
    struct Row {
        std::string bytes;
        std::string message;
    };
    // Records count from 1, so the category count sits on record 4. In "3 -4" on record 7, the -4
    // begins at column 3.
    const Row rows[] = {
        {crlf({"t", "10", "0", "12", "0"}),
         "quorvant: INPUT.qv, record 4: the number of categories must be from 2 to 10, found 12"},
        {crlf({"t", "10", "0", "1", "0"}),
         "quorvant: INPUT.qv, record 4: the number of categories must be from 2 to 10, found 1"},
        {crlf({"t", "10", "0", "  -3", "0"}),
         "quorvant: INPUT.qv, record 4: the number of categories must be from 2 to 10, found -3"},
        {crlf({"t", "10", "0", "2", "0", "1 2", "3 -4"}),
         "quorvant: INPUT.qv, record 7, column 3: a count must be a finite number of 0 or more, found -4"},
    };
    for (const Row& r : rows) {
        EXPECT_THROW_MSG(read_all(r.bytes), InputError, r.message);
    }
}

}  // namespace
}  // namespace quorvant
