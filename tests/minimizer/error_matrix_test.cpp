// The error analysis after convergence: the order of its trial points, the
// error matrix on functions with a known Hessian, the in-place inversion and
// every diagnostic with its exact text in STEPIT.OUT.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <span>
#include <vector>

#include "formats/run_trace.h"
#include "minimizer/search_state.h"
#include "support/test_support.h"
#include "records/text_sink.h"

namespace quorvant {
namespace {

using quorvant::testing::crlf;
using stepit_detail::ErrorStatus;

// A quadratic 1/2 x' H x with H given per test (up to 5 x 5); trial points
// are recorded.
struct Quadratic {
    int n = 0;
    double h[5][5]{};
};
Quadratic quad;
std::vector<std::array<double, 5>> trials;

double quadratic(std::span<const double> x) {
    double f = 0;
    for (int i = 0; i < quad.n; ++i) {
        for (int k = 0; k < quad.n; ++k) f += 0.5 * x[i] * quad.h[i][k] * x[k];
    }
    std::array<double, 5> p{};
    for (int i = 0; i < quad.n; ++i) p[static_cast<std::size_t>(i)] = x[i];
    trials.push_back(p);
    return f;
}

struct Analysis {
    TextSink console{TextSink::Kind::Console};
    TextSink output{TextSink::Kind::File};
    TextSink trace{TextSink::Kind::File};
    RunFiles files{console, output, trace, ".", nullptr};
    RunTrace io{files};  ///< the trace records and console lines, written to the sinks
    Search s;
    Vec<double, MAXPAR> step;
    int ncomp = 0;
    ErrorStatus status = ErrorStatus::Completed;

    /// Runs the analysis at X = 0 (objective 0) on the Hessian rows given,
    /// with increments equal to the steps (MATRIX = 100).
    void run(std::initializer_list<std::initializer_list<double>> rows, std::initializer_list<double> steps) {
        quad = Quadratic{};
        trials.clear();
        int i = 0;
        for (auto row : rows) {
            int k = 0;
            for (double v : row) quad.h[i][k++] = v;
            ++i;
        }
        quad.n = i;
        s.NVAR = i;
        s.MATRIX = 100;
        int k = 1;
        for (double v : steps) step(k++) = v;
        status = stepit_detail::error_analysis(s, io, quadratic, step, 0.0, ncomp);
    }
    const std::string& text() const { return trace.text(); }
};

const std::string kE5 =
    "\r\n\r\n\r\n\r\n THE ABOVE MATRIX CONTAINS ONE OR MORE ZEROES.  A LARGER VALUE OF 'MATRIX' SHOULD BE TRIED, "
    "TO SEE IF THEY ARE LEGITIMATE. \r\n";
const std::string kE6 = "\r\n\r\n\r\nDETERMINANT COMPUTATION WILL CAUSE OVERFLOW.\r\n";
const std::string kE7 =
    "\r\n\r\n\r\n\r\n ERROR MATRIX IS SINGULAR.  'MATRIX' SHOULD PROBABLY BE INCREASED. \r\n\r\n\r\n\r\n\r\n\r\n";
const std::string kE8 =
    "\r\n\r\n\r\n\r\n ERROR MATRIX IS NEGATIVE DEFINITE.  MATRIX SHOULD   PROBABLY BE DECREASED.\r\n";

std::string e10(const std::string& field) {
    return "\r\n\r\n\r\n NEGATIVE OR ZERO MEAN SQUARE ERROR ENCOUNTERED...   " + field +
           "\r\n 'MATRIX' SHOULD PROBABLY BE DECREASED.\r\n\r\n\r\n\r\n";
}

// x^2 + xy + y^2: every difference is exact, and the whole trace is known.
TEST(ErrorAnalysis, CompleteTraceOfAPositiveDefiniteMatrix) {
    Analysis a;
    a.run({{2, 1}, {1, 2}}, {0.5, 0.25});
    EXPECT_EQ(a.status, ErrorStatus::Completed);
    EXPECT_EQ(a.ncomp, 8);
    EXPECT_EQ(a.text(), crlf({"SIZES OF INCREMENTS TO BE USED BELOW....",
                              "",
                              "    0.50000    0.25000",
                              "",
                              " MATRIX OF THE SECOND PARTIAL DERIVATIVES....",
                              "",
                              "",
                              "    2.00000",
                              "",
                              "    1.00000    2.00000",
                              "",
                              "    3.00000             0.47704",
                              "", "", "", "", "",
                              " STANDARD ERRORS....",
                              "",
                              "    1.15470    1.15470",
                              "", "", "", "", "",
                              " LOWER TRIANGLE OF THE CORRELATION MATRIX....",
                              "",
                              "",
                              "   -0.50000",
                              "",
                              "     8 FUNCTION COMPUTATIONS "}));
    // Twice the inverse, symmetric.
    EXPECT_NEAR(a.s.ERRMAT(1, 1), 4.0 / 3, 1e-15);
    EXPECT_NEAR(a.s.ERRMAT(2, 2), 4.0 / 3, 1e-15);
    EXPECT_NEAR(a.s.ERRMAT(2, 1), -2.0 / 3, 1e-15);
    EXPECT_EQ(a.s.ERRMAT(1, 2), a.s.ERRMAT(2, 1));
}

TEST(ErrorAnalysis, TrialPointsDiagonalFirstThenCornersInOrder) {
    Analysis a;
    a.s.X(1) = 1;
    a.s.X(2) = 2;
    // Tight bounds are not consulted by the analysis.
    a.s.XLOW(1) = 0.999;
    a.s.XHIGH(1) = 1.001;
    a.s.MATRIX = 105;
    quad = Quadratic{};
    quad.n = 2;
    quad.h[0][0] = quad.h[1][1] = 2;
    trials.clear();
    a.s.NVAR = 2;
    a.step(1) = -0.25e-5;  // a signed step gives a positive increment
    a.step(2) = 0.5e-5;
    stepit_detail::error_analysis(a.s, a.io, quadratic, a.step, 5.0, a.ncomp);
    const double hx = std::fabs(1e5 * -0.25e-5);
    const double hy = std::fabs(1e5 * 0.5e-5);
    const std::vector<std::array<double, 2>> want = {
        {1 + hx, 2}, {1 - hx, 2}, {1, 2 + hy}, {1, 2 - hy},
        // The first sign is that of parameter 2, the second that of parameter 1.
        {1 + hx, 2 + hy}, {1 - hx, 2 + hy}, {1 + hx, 2 - hy}, {1 - hx, 2 - hy}};
    ASSERT_EQ(trials.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(trials[k][0], want[k][0]) << "trial " << k;
        EXPECT_EQ(trials[k][1], want[k][1]) << "trial " << k;
    }
    EXPECT_EQ(a.s.X(1), 1.0);
    EXPECT_EQ(a.s.X(2), 2.0);
    EXPECT_EQ(a.step(1), hx);  // the increments replace the steps
}

TEST(ErrorAnalysis, MixedElementsInRowOrder) {
    Analysis a;
    a.run({{4, 1, 0.5}, {1, 3, 0.25}, {0.5, 0.25, 2}}, {0.5, 0.5, 0.5});
    ASSERT_EQ(trials.size(), 18u);
    EXPECT_EQ(a.ncomp, 18);
    // Corners of the pairs (2,1), (3,1), (3,2): the perturbed coordinates.
    const int pairs[3][2] = {{2, 1}, {3, 1}, {3, 2}};
    for (int p = 0; p < 3; ++p) {
        for (int c = 0; c < 4; ++c) {
            const auto& t = trials[static_cast<std::size_t>(6 + 4 * p + c)];
            for (int k = 1; k <= 3; ++k) {
                const bool moved = k == pairs[p][0] || k == pairs[p][1];
                EXPECT_EQ(t[static_cast<std::size_t>(k - 1)] != 0, moved) << "pair " << p << " corner " << c;
            }
        }
    }
}

TEST(ErrorAnalysis, KnownInverseOfAFiveByFiveMatrix) {
    Analysis a;
    a.run({{4, 1, 0, 0.5, 0}, {1, 3, 0.5, 0, 0.25}, {0, 0.5, 2, 0.5, 0}, {0.5, 0, 0.5, 5, 1}, {0, 0.25, 0, 1, 2}},
          {0.125, 0.25, 0.125, 0.5, 0.25});
    EXPECT_EQ(a.status, ErrorStatus::Completed);
    // Twice the inverse times the matrix is twice the identity.
    for (int i = 1; i <= 5; ++i) {
        for (int k = 1; k <= 5; ++k) {
            double p = 0;
            for (int j = 1; j <= 5; ++j) p += a.s.ERRMAT(i, j) * quad.h[j - 1][k - 1];
            EXPECT_NEAR(p, i == k ? 2.0 : 0.0, 1e-12) << i << "," << k;
            EXPECT_EQ(a.s.ERRMAT(i, k), a.s.ERRMAT(k, i));
        }
    }
    EXPECT_EQ(a.ncomp, 50);
}

TEST(ErrorAnalysis, SingleParameter) {
    Analysis a;
    a.run({{3}}, {0.5});
    EXPECT_EQ(a.s.ERRMAT(1, 1), 2.0 / 3);
    const std::string tail = crlf({" LOWER TRIANGLE OF THE CORRELATION MATRIX....", "", "", "     2 FUNCTION COMPUTATIONS "});
    ASSERT_GE(a.text().size(), tail.size());
    EXPECT_EQ(a.text().substr(a.text().size() - tail.size()), tail);
}

// Each diagnostic provoked by a constructed function.
TEST(ErrorAnalysis, ZeroMixedElementAloneGivesOnlyTheZeroMessage) {
    Analysis a;
    a.run({{2, 0}, {0, 4}}, {0.5, 0.5});
    EXPECT_EQ(a.status, ErrorStatus::Completed);
    const std::string matrix = crlf({"", "    2.00000", "", "    0.00000    4.00000"});
    EXPECT_NE(a.text().find(matrix + kE5 + crlf({"", "    8.00000             0.90293"})), std::string::npos);
    EXPECT_EQ(a.s.ERRMAT(2, 2), 0.5);
}

TEST(ErrorAnalysis, ParameterWithoutInfluenceIsSingular) {
    Analysis a;
    a.run({{2, 0}, {0, 0}}, {0.5, 0.5});
    EXPECT_EQ(a.status, ErrorStatus::Singular);
    const std::string end = kE5 + kE7 + crlf({"", "     8 FUNCTION COMPUTATIONS "});
    ASSERT_GE(a.text().size(), end.size());
    EXPECT_EQ(a.text().substr(a.text().size() - end.size()), end);
    // No inverse: no variance can be read from the matrix.
    for (int i = 1; i <= 2; ++i)
        for (int k = 1; k <= 2; ++k) EXPECT_TRUE(std::isnan(a.s.ERRMAT(i, k)));
}

TEST(ErrorAnalysis, NegativePivotTakenLastIsNegativeDefinite) {
    Analysis a;
    a.run({{20, 1}, {1, -2.5}}, {0.5, 0.5});
    EXPECT_EQ(a.status, ErrorStatus::NegativeDefinite);
    const std::string body = kE8 + crlf({"", "  -51.00000             1.70726"}) + e10("-.78431373") +
                             crlf({"", "", "", "", "", " STANDARD ERRORS....", "", "    0.31311   -0.88561", "", "", "",
                                   "", "", " LOWER TRIANGLE OF THE CORRELATION MATRIX....", "", "", "    0.14142", "",
                                   "     8 FUNCTION COMPUTATIONS "});
    ASSERT_GE(a.text().size(), body.size());
    EXPECT_EQ(a.text().substr(a.text().size() - body.size()), body);
    EXPECT_EQ(a.text().find("ZEROES"), std::string::npos);
}

TEST(ErrorAnalysis, NegativePivotTakenFirstStopsTheDeterminant) {
    Analysis a;
    a.run({{2, 1}, {1, -20}}, {0.5, 0.5});
    EXPECT_EQ(a.status, ErrorStatus::OutOfRange);
    ASSERT_GE(a.text().size(), kE6.size());
    EXPECT_EQ(a.text().substr(a.text().size() - kE6.size()), kE6);
    EXPECT_EQ(a.text().find("FUNCTION COMPUTATIONS"), std::string::npos);
    EXPECT_TRUE(std::isnan(a.s.ERRMAT(1, 1)));
    EXPECT_TRUE(std::isnan(a.s.ERRMAT(2, 1)));
}

// The running determinant may grow to 1e300 before a pivot is applied: a
// determinant of 1e260 (five pivots of 1e52), far beyond the 1e48 of single
// precision, still inverts; one pivot more than 1e300 stops it, and so does a
// running determinant below 1e-300.
TEST(ErrorAnalysis, DeterminantRange) {
    struct Case {
        double pivot;
        ErrorStatus status;
    };
    for (const Case& c : {Case{1e52, ErrorStatus::Completed}, Case{1e76, ErrorStatus::OutOfRange},
                          Case{1e-52, ErrorStatus::Completed}, Case{1e-76, ErrorStatus::OutOfRange}}) {
        SCOPED_TRACE(c.pivot);
        Analysis a;
        const double p = c.pivot;
        a.run({{p, 0, 0, 0, 0}, {0, p, 0, 0, 0}, {0, 0, p, 0, 0}, {0, 0, 0, p, 0}, {0, 0, 0, 0, p}},
              {0.5, 0.5, 0.5, 0.5, 0.5});
        EXPECT_EQ(a.status, c.status);
        if (c.status == ErrorStatus::Completed) {
            EXPECT_NEAR(a.s.ERRMAT(3, 3) * p, 2.0, 1e-12);
            EXPECT_EQ(a.text().find("OVERFLOW"), std::string::npos);
        } else {
            EXPECT_EQ(a.text().substr(a.text().size() - kE6.size()), kE6);
            EXPECT_TRUE(std::isnan(a.s.ERRMAT(3, 3)));
        }
    }
}

// The one warning line of each reason the analysis can end without an inverse.
TEST(ErrorAnalysis, WarningLineNamesTheReason) {
    struct Case {
        std::vector<std::vector<double>> h;
        std::string line;
    };
    const std::string prefix = "quorvant: warning: the standard errors could not be computed (";
    const Case cases[] = {
        {{{2, 0}, {0, 0}}, "the matrix of second derivatives is singular"},
        {{{2, 1}, {1, -20}}, "the matrix of second derivatives is not positive definite"},
        {{{1e76, 0, 0, 0, 0}, {0, 1e76, 0, 0, 0}, {0, 0, 1e76, 0, 0}, {0, 0, 0, 1e76, 0}, {0, 0, 0, 0, 1e76}},
         "the determinant of the matrix of second derivatives exceeds 1e300"},
        {{{1e-76, 0, 0, 0, 0}, {0, 1e-76, 0, 0, 0}, {0, 0, 1e-76, 0, 0}, {0, 0, 0, 1e-76, 0}, {0, 0, 0, 0, 1e-76}},
         "the determinant of the matrix of second derivatives is below 1e-300"},
        {{{2, 1}, {1, 2}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Analysis a;
        a.files.warnings = std::tmpfile();
        quad = Quadratic{};
        trials.clear();
        quad.n = static_cast<int>(c.h.size());
        for (int i = 0; i < quad.n; ++i)
            for (int k = 0; k < quad.n; ++k) quad.h[i][k] = c.h[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
        a.s.NVAR = quad.n;
        a.s.MATRIX = 100;
        for (int i = 1; i <= quad.n; ++i) a.step(i) = 0.5;
        stepit_detail::error_analysis(a.s, a.io, quadratic, a.step, 0.0, a.ncomp);
        EXPECT_EQ(testing::drain(a.files.warnings), c.line.empty() ? "" : prefix + c.line + ")\n");
    }
}

// 1/2 x^2 + xy: the inverse has a zero diagonal element, so a standard error
// is 0 and its correlation divides by zero: the field shows asterisks.
TEST(ErrorAnalysis, ZeroStandardErrorPrintsAsterisksInItsCorrelations) {
    Analysis a;
    a.run({{1, 1}, {1, 0}}, {0.5, 0.5});
    EXPECT_EQ(a.status, ErrorStatus::NegativeDefinite);
    const std::string body = kE5 + kE8 + crlf({"", "   -1.00000             0.00000"}) + e10("0.00000000") +
                             e10("**********") +
                             crlf({"", "", "", "", "", " STANDARD ERRORS....", "", "    0.00000   -1.41421", "", "", "",
                                   "", "", " LOWER TRIANGLE OF THE CORRELATION MATRIX....", "", "", " **********", "",
                                   "     8 FUNCTION COMPUTATIONS "});
    ASSERT_GE(a.text().size(), body.size());
    EXPECT_EQ(a.text().substr(a.text().size() - body.size()), body);
    EXPECT_EQ(a.s.ERRMAT(1, 1), 0.0);
    EXPECT_EQ(a.s.ERRMAT(2, 2), -2.0);
}

}  // namespace
}  // namespace quorvant
