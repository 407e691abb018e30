/*
 * Checks STARTV's writing and reading of START.qv, the start-value file, through a harness that
 * supplies a directory and its files. Records are written one per value, each ending in CR LF. The
 * first record carries rho, with NEGCOR shown as its sign; the thresholds follow, taken from X in
 * joint runs and from THR in two-step runs. The tests check the exact records written and
 * read-back precision. They check that a file of either scheme can start a run of the other, that
 * loosely written files are accepted, and that missing, short and malformed files are refused.
 */
#include "formats/startv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "support/run_harness.h"
#include "records/io_errors.h"

namespace quorvant {
namespace {

using testing::crlf;
using testing::read_file;
using testing::write_file;

using Harness = testing::RunHarness;

// A zero-initialized state whose two raters each have ncat categories. NPARAM = 2*ncat - 1 counts
// rho and ncat - 1 thresholds per rater, for example 5 when ncat = 3.
ModelState design(int ncat, int twostep) {
    ModelState s{};
    s.NCATR(1) = s.NCATR(2) = ncat;
    s.TWOSTEP = twostep;
    s.NPARAM = 2 * ncat - 1;
    return s;
}

TEST(Startv, WritesJointValues) {
    Harness h;
    ModelState s = design(3, 0);
    s.NEGCOR = 1;
    const double x[] = {0.4321, -0.62468450446170740, 0.4086762392287273, -0.695674232961452, 1.0 / 3};
    for (int i = 1; i <= 5; ++i) s.X(i) = x[i - 1];
    // NEGCOR 1 writes rho negated, so 0.4321 becomes -0.4321; 1/3 prints as 0.33333333333333330,
    // sixteen significant digits with a 0 after them.
    STARTV(s, h.files, STARTV_WRITE);
    EXPECT_EQ(read_file(h.dir / "START.qv"), crlf({"  -0.43210000000000000", "  -0.62468450446170740",
                                                   "   0.40867623922872730", "  -0.69567423296145200",
                                                   "   0.33333333333333330"}));
}

TEST(Startv, TwoStepWritesTheFixedThresholds) {
    Harness h;
    ModelState s = design(2, 1);
    s.X(1) = 0.5;
    s.X(2) = 7;  // not a threshold in two-step estimation
    s.THR(1, 2) = -0.25;
    s.THR(2, 2) = 0.125;
    // The records are X(1) followed by THR(1,2) and THR(2,2), rater 1 first; X(2) is not written.
    STARTV(s, h.files, STARTV_WRITE);
    EXPECT_EQ(read_file(h.dir / "START.qv"),
              crlf({"   0.50000000000000000", "  -0.25000000000000000", "   0.12500000000000000"}));
}

// Written values read back as the doubles nearest their 16 printed digits.
TEST(Startv, RoundTrip) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-3, 3);
    for (int trial = 0; trial < 200; ++trial) {
        Harness h;
        // Ten categories give 19 values. rho is drawn in [0, 1), and each rater's nine thresholds,
        // X(2..10) and X(11..19), are sorted.
        ModelState w = design(10, 0);
        w.NEGCOR = trial % 2;
        w.X(1) = std::fabs(u(rng)) / 3;
        for (int i = 2; i <= w.NPARAM; ++i) w.X(i) = u(rng);
        std::sort(&w.X(2), &w.X(2) + 9);  // each rater's thresholds increase
        std::sort(&w.X(11), &w.X(11) + 9);
        STARTV(w, h.files, STARTV_WRITE);
        ModelState r = design(10, 0);
        STARTV(r, h.files, STARTV_READ);
        EXPECT_EQ(r.NEGCOR, w.NEGCOR);
        // Each record reads back as the double nearest its printed digits.
        const std::string text = read_file(h.dir / "START.qv");
        const char* p = text.c_str();
        for (int i = 1; i <= w.NPARAM; ++i) {
            char* end = nullptr;
            double printed = std::strtod(p, &end);
            // The first record carries NEGCOR as its sign, so only its size is compared with X(1).
            if (i == 1) printed = std::fabs(printed);
            EXPECT_EQ(r.X(i), printed) << "record " << i;
            EXPECT_NEAR(r.X(i), w.X(i), 1e-15 * std::max(1.0, std::fabs(w.X(i))));
            // Skips the CR LF to reach the next record.
            p = end + 2;  // CR LF
        }
    }
}

// A two-step file starts a joint run at its rho and the marginal thresholds;
// a joint file starts a two-step run at its rho alone.
TEST(Startv, FilesOfEitherSchemeStartEither) {
    Harness h;
    ModelState two = design(3, 1);
    two.X(1) = 0.8719;
    two.NEGCOR = 1;
    two.THR(1, 2) = -0.6433;
    two.THR(1, 3) = 0.4125;
    two.THR(2, 2) = -0.7063;
    two.THR(2, 3) = 0.4399;
    // With three categories the two-step file holds rho and four thresholds, five records, as many
    // as a joint run reads into X(1..5).
    STARTV(two, h.files, STARTV_WRITE);

    ModelState joint = design(3, 0);
    STARTV(joint, h.files, STARTV_READ);
    EXPECT_EQ(joint.NEGCOR, 1);
    EXPECT_EQ(joint.X(1), 0.8719);
    EXPECT_EQ(joint.X(2), -0.6433);
    EXPECT_EQ(joint.X(5), 0.4399);

    STARTV(joint, h.files, STARTV_WRITE);
    ModelState again = design(3, 1);
    STARTV(again, h.files, STARTV_READ);
    EXPECT_EQ(again.X(1), 0.8719);
    // The two-step read fills X(1) alone, so X(2) keeps the zero from design.
    EXPECT_EQ(again.X(2), 0.0);
    EXPECT_EQ(again.NEGCOR, 1);
}

TEST(Startv, ReadingHandWrittenFiles) {
    Harness h;
    // The tests show these are accepted: text after a blank, a D exponent, a bare LF, a trailing
    // comma, and the forms .5 and 5. A first record of 0 gives NEGCOR 0.
    write_file(h.dir / "START.qv", "0 ignored\r\n-1.5D0\n2.5E-1,\r\n.5\r\n5.\r\n");
    ModelState s = design(3, 0);
    STARTV(s, h.files, STARTV_READ);
    EXPECT_EQ(s.NEGCOR, 0);
    EXPECT_EQ(s.X(1), 0.0);
    EXPECT_EQ(s.X(2), -1.5);
    EXPECT_EQ(s.X(3), 0.25);
    EXPECT_EQ(s.X(5), 5.0);

    write_file(h.dir / "START.qv", "-0.3\r\n");  // enough for two-step
    ModelState t = design(3, 1);
    STARTV(t, h.files, STARTV_READ);
    // A negative first value sets NEGCOR 1 and stores its size, 0.3.
    EXPECT_EQ(t.NEGCOR, 1);
    EXPECT_EQ(t.X(1), 0.3);
}

TEST(Startv, RefusedFiles) {
    Harness h;
    ModelState s = design(3, 0);
    try {
        STARTV(s, h.files, STARTV_READ);
        ADD_FAILURE() << "expected an input error";
    } catch (const InputError& e) {
        // The message starts with the program name and the file name.
        EXPECT_EQ(std::string(e.what()).rfind("quorvant: START.qv", 0), 0u) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(h.dir / "START.qv"));  // never created by reading

    write_file(h.dir / "START.qv", "0.5\r\n-0.6\r\n");  // too short for a joint run
    EXPECT_THROW(STARTV(s, h.files, STARTV_READ), InputError);
    // Text glued to a number, as in -0.6x, is refused.
    write_file(h.dir / "START.qv", "0.5\r\n-0.6x\r\n");
    EXPECT_THROW(STARTV(s, h.files, STARTV_READ), InputError);
}

}  // namespace
}  // namespace quorvant
