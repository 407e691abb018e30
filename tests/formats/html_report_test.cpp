// The page renderers on their own: the colour scale, escaping of what the
// user wrote, and the matrix page's cells, names and problem lines.

#include "formats/html_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace quorvant::html {
namespace {

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(HtmlReport, DivergingScaleRunsBlueWhiteRedAndHoldsItsEnds) {
    EXPECT_EQ(diverging_colour(-1, 1), "#053061");
    EXPECT_EQ(diverging_colour(0, 1), "#f7f7f7");
    EXPECT_EQ(diverging_colour(1, 1), "#67001f");
    EXPECT_EQ(diverging_colour(-7, 3), "#053061");
    EXPECT_EQ(diverging_colour(NAN, 3), "#f7f7f7");
    // Lightness falls with the size of the value on both sides, so the scale
    // reads in grey.
    auto grey = [](const std::string& c) {
        const int r = std::stoi(c.substr(1, 2), nullptr, 16), g = std::stoi(c.substr(3, 2), nullptr, 16),
                  b = std::stoi(c.substr(5, 2), nullptr, 16);
        return 0.299 * r + 0.587 * g + 0.114 * b;
    };
    for (double v = 0.1; v <= 1.0; v += 0.1) {
        EXPECT_LT(grey(diverging_colour(v, 1)), grey(diverging_colour(v - 0.1, 1)) + 1e-9) << v;
        EXPECT_LT(grey(diverging_colour(-v, 1)), grey(diverging_colour(-v + 0.1, 1)) + 1e-9) << v;
    }
}

TEST(HtmlReport, WhatTheUserWroteIsEscaped) {
    EXPECT_EQ(escape("a<b>&\"c'\x01"), "a&lt;b&gt;&amp;&quot;c&#39; ");
    TablePage p;
    p.title = "<script>alert(1)</script>";
    p.method = Method::joint;
    p.rows = p.cols = 2;
    p.observed = {1, 2, 3, 4};
    p.expected = {1.5, 1.5, 3.5, 3.5};
    p.residuals = {-0.5, 0.5, -0.3, 0.3};
    const std::string page = render_table_page(p);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(count(page, "<g class=\"cell\">"), 4u);
    EXPECT_EQ(page.find("id=\"profile\""), std::string::npos) << "no curve without a profile";
    // A residual that rounds to zero shows no sign.
    p.residuals = {-1e-9, 1e-9, -0.3, 0.3};
    const std::string zero = render_table_page(p);
    EXPECT_EQ(zero.find("&#8722;0.00<"), std::string::npos);
    EXPECT_NE(zero.find(">0.00</text>"), std::string::npos);
}

TEST(HtmlReport, MatrixPageHasEveryCellWithItsTitleAndTheProblems) {
    const std::vector<std::string> names = {"q1", "q2 & q3", "q4"};
    const std::vector<double> rho = {1, 0.5, NAN, 0.5, 1, -0.25, NAN, -0.25, 1};
    const std::string page = render_matrix_page("Items", names, rho, {"q1 x q4: the search did not converge"});
    EXPECT_EQ(count(page, "<g class=\"cell\">"), 9u);
    EXPECT_EQ(count(page, "<title>"), 10u);  // the page's own and one per cell
    EXPECT_NE(page.find("<title>q1 &#215; q4: no value</title>"), std::string::npos);
    EXPECT_NE(page.find("<title>q2 &amp; q3 &#215; q4: &#8722;0.2500</title>"), std::string::npos);
    EXPECT_NE(page.find("<li>q1 x q4: the search did not converge</li>"), std::string::npos);
    // Names in the order given, down the side.
    EXPECT_LT(page.find(">q1</text>"), page.find(">q2 &amp; q3</text>"));
    EXPECT_LT(page.find(">q2 &amp; q3</text>"), page.find(">q4</text>"));
    EXPECT_NE(render_matrix_page("t", names, rho, {}).find("Every pair has a value."), std::string::npos);
}

// A fit at the boundary: the note stands in rho's own cell and no standard
// error is shown; a fit inside has neither the note nor its style.
TEST(HtmlReport, TablePageNotesAFitAtTheBoundaryBesideRho) {
    TablePage p;
    p.rows = p.cols = 2;
    p.observed = {0, 30, 20, 50};
    p.expected = p.observed;
    p.residuals = {0, 0, 0, 0};
    p.rho = -0.98;
    p.at_boundary = true;
    const std::string page = render_table_page(p);
    const std::regex rho_row(R"(<tr><td class="name">rho</td><td>&#8722;0\.9800 <span class="bound" id="at-boundary">)"
                             R"(\(at the boundary: the likelihood does not exclude \|rho\| = 1; no standard error is )"
                             R"(given\)</span></td><td>&#8211;</td>)");
    EXPECT_TRUE(std::regex_search(page, rho_row)) << page.substr(page.find("id=\"estimates\""), 600);
    p.at_boundary = false;
    p.se = 0.01;
    EXPECT_EQ(render_table_page(p).find("at the boundary"), std::string::npos);
}

TEST(HtmlReport, MatrixPageMarksAndListsThePairsAtTheBoundary) {
    const std::vector<std::string> names = {"q1", "q2", "q3"};
    const std::vector<double> rho = {1, -0.98, 0.5, -0.98, 1, 0.2, 0.5, 0.2, 1};
    const std::string page = render_matrix_page("Items", names, rho, {}, {{0, 1}});
    // Both cells of the pair, and no other, carry the mark and the note.
    EXPECT_EQ(count(page, "(at the boundary: the likelihood does not exclude |rho| = 1; no standard error is given)</title>"),
              2u);
    EXPECT_EQ(count(page, "0.98*</text>"), 2u);
    EXPECT_EQ(count(page, "*</text>"), 2u);
    EXPECT_NE(page.find("<li>q1 ~ q2: &#8722;0.9800 <span class=\"bound\">"), std::string::npos);
    EXPECT_EQ(render_matrix_page("Items", names, rho, {}).find("at the boundary"), std::string::npos);
}

// The header says how the estimate was made: method, model and what the
// standard error stands for, as a table of cases.
TEST(HtmlReport, PagesNameTheModelAndTheKindOfStandardError) {
    TablePage p;
    p.rows = p.cols = 2;
    p.observed = {10, 5, 5, 10};
    p.expected = p.observed;
    p.residuals = {0, 0, 0, 0};
    const struct {
        Method method;
        Model model;
        SeMethod se;
        const char* sub;
        const char* se_words;
    } cases[] = {
        {Method::joint, Model::grid, SeMethod::model_based, "joint estimation, 51-point latent grid model.",
         "Standard error of rho: inverse of the information matrix (model_based)."},
        {Method::two_step, Model::exact, SeMethod::conditional, "two-step estimation, exact bivariate normal model.",
         "Standard error of rho: conditional on the thresholds, taken as known (conditional)."},
        {Method::two_step, Model::grid, SeMethod::robust, "two-step estimation, 51-point latent grid model.",
         "(robust)."},
    };
    for (const auto& c : cases) {
        p.method = c.method;
        p.model = c.model;
        p.se_method = c.se;
        const std::string page = render_table_page(p);
        EXPECT_NE(page.find(c.sub), std::string::npos) << c.sub;
        EXPECT_NE(page.find(c.se_words), std::string::npos) << c.se_words;
    }

    const std::vector<std::string> names = {"q1", "q2"};
    const std::vector<double> rho = {1, 0.5, 0.5, 1};
    const std::string matrix =
        render_matrix_page("Items", names, rho, {}, {}, {Method::joint, Model::exact, SeMethod::model_based});
    EXPECT_NE(matrix.find("<p class=\"sub\" id=\"estimation\">Each pair by joint estimation, exact bivariate normal "
                          "model; standard errors: inverse of the information matrix (model_based).</p>"),
              std::string::npos);
    EXPECT_NE(render_matrix_page("Items", names, rho, {}, {}, {Method::two_step, Model::grid, std::nullopt})
                  .find("51-point latent grid model; no standard errors."),
              std::string::npos);
    EXPECT_EQ(render_matrix_page("Items", names, rho, {}).find("id=\"estimation\""), std::string::npos);
}

}  // namespace
}  // namespace quorvant::html
