/*
 * Builds two self-contained HTML pages as strings: the page of one table (estimates, tests, a heat
 * map of adjusted residuals and, when profile points are given, the profile likelihood of rho) and
 * the page of a correlation matrix. Every figure is inline SVG put together by string
 * concatenation. head opens the document with the shared style sheet, and each page closes it with
 * the body and html tags. Outside text passes through escape before it enters the markup, while
 * values handed to about_table go in as they stand. Both maps colour their cells through
 * diverging_colour and explain the colours with the same legend.
 */
#include "formats/html_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace quorvant::html {
namespace {

// ColorBrewer RdBu, 11 classes, from the most negative (dark blue) to the
// most positive (dark red).
constexpr std::array<std::array<int, 3>, 11> kScale = {{{5, 48, 97},
                                                        {33, 102, 172},
                                                        {67, 147, 195},
                                                        {146, 197, 222},
                                                        {209, 229, 240},
                                                        {247, 247, 247},
                                                        {253, 219, 199},
                                                        {244, 165, 130},
                                                        {214, 96, 77},
                                                        {178, 24, 43},
                                                        {103, 0, 31}}};

// Also the half-width of the residual legend: a residual of 1.5 lies halfway along the red side of
// the scale.
constexpr double kResidualLimit = 3;  // residuals at or beyond +-3 take the darkest colours

// Formats one double with a printf-style format; snprintf cuts off any output past 63 characters.
std::string fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

/// A number for the page; a dash when it is not finite.
std::string num(double v, int decimals = 4) {
    // Non-finite values show as an en dash entity. These include the NaN of a missing cell and
    // infinities.
    if (!std::isfinite(v)) return "&#8211;";
    // The format is built at run time: decimals 2 gives "%.2f".
    char f[16];
    std::snprintf(f, sizeof f, "%%.%df", decimals);
    // Example: -0.00004 at 4 decimals prints "-0.0000", whose characters are all '-', '0' or '.',
    // so the sign is dropped. -1.5 becomes the minus-sign entity followed by "1.5000".
    std::string s = fmt(f, v);
    // A value that rounds to zero shows no sign; others a true minus sign.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s = s.substr(1);
    if (s[0] == '-') s = "&#8722;" + s.substr(1);
    return s;
}

/// A probability: small ones in exponent form.
std::string prob(double p) {
    // Non-finite probabilities show as a dash, as in num.
    if (!std::isfinite(p)) return "&#8211;";
    // Anything below 0.0001, which %.4f would print as 0.0000, is written as an escaped "<
    // 0.0001".
    if (p < 0.0001) return "&lt; 0.0001";
    return fmt("%.4f", p);
}

/// Dark colours carry white text.
bool dark(double v, double limit) { return std::fabs(v) / limit > 0.55; }

// The one style sheet of both pages. Its classes (figures, name, sub, note, problems, bound) are
// the ones the renderers below put on their tables, paragraphs and spans.
const char* kStyle = R"css(
body { font-family: "DejaVu Sans", Verdana, Arial, sans-serif; margin: 24px; color: #111; background: #fff; max-width: 980px; }
h1 { font-size: 22px; margin: 0 0 4px 0; }
h2 { font-size: 17px; margin: 28px 0 8px 0; border-bottom: 1px solid #999; padding-bottom: 3px; }
p.sub { margin: 0 0 12px 0; color: #333; }
table.figures { border-collapse: collapse; font-size: 14px; }
table.figures th, table.figures td { border: 1px solid #bbb; padding: 4px 10px; text-align: right; }
table.figures th { background: #eee; }
table.figures td.name, table.figures th.name { text-align: left; }
.note { font-size: 13px; color: #333; max-width: 760px; }
svg text { font-family: "DejaVu Sans", Verdana, Arial, sans-serif; }
ul.problems { font-size: 14px; }
.bound { font-size: 13px; color: #7a2900; font-weight: bold; }
)css";

// Opens the document up to <body>. The caller appends the content and closes body and html, as
// both page renderers do at their end.
std::string head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
           "content=\"width=device-width, initial-scale=1\">\n<title>" +
           escape(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
}

/// The legend of the diverging scale from -limit to +limit, as an SVG.
std::string legend(double limit, const std::string& what, int decimals) {
    // A fixed 420 x 58 strip: eleven 36-pixel swatches from x = 10 to 406, a row of labels at y =
    // 38 and the caption at y = 54.
    std::string s = "<svg class=\"legend\" width=\"420\" height=\"58\" viewBox=\"0 0 420 58\" role=\"img\" "
                    "aria-label=\"colour scale\">\n";
    const int n = 11;
    for (int i = 0; i < n; ++i) {
        // Swatch values step by limit/5. With limit 3 they run -3, -2.4, ..., 0, ..., 3, so swatch
        // i takes exactly entry i of the scale.
        const double v = -limit + 2 * limit * i / (n - 1);
        s += "<rect x=\"" + std::to_string(10 + i * 36) + "\" y=\"4\" width=\"36\" height=\"20\" fill=\"" +
             diverging_colour(v, limit) + "\" stroke=\"#555\" stroke-width=\"0.5\"/>\n";
    }
    // Only the two ends and the middle get labels, each centred under its swatch at x = 28 + 36 i.
    // The ends carry ≤ and ≥ because diverging_colour clamps every value beyond the limit to the
    // end colours.
    for (int i : {0, 5, 10}) {
        const double v = -limit + 2 * limit * i / (n - 1);
        s += "<text x=\"" + std::to_string(28 + i * 36) + "\" y=\"38\" font-size=\"12\" text-anchor=\"middle\">" +
             (i == 0 ? "&#8804; " : i == 10 ? "&#8805; " : "") + num(v, decimals) + "</text>\n";
    }
    // The caption is escaped as text. The numbers are not escaped, since num already writes its
    // signs as entities.
    s += "<text x=\"10\" y=\"54\" font-size=\"12\">" + escape(what) + "</text>\n</svg>\n";
    return s;
}

/// The table under a page's title that says how the figures were reached:
/// method, model, n, missing data, convergence, standard errors, interval
/// (the same rows, in the same order, on both pages).
std::string about_table(const std::vector<std::pair<std::string, std::string>>& rows) {
    // Both pages give this table the id "about"; each row is a name and a value.
    std::string s = "<table class=\"figures\" id=\"about\">\n";
    // Only the name is escaped. The value goes in as markup, which lets callers use <strong> and
    // entities, and the callers here escape their own words before passing them.
    for (const auto& [what, value] : rows)
        s += "<tr><th class=\"name\">" + escape(what) + "</th><td class=\"name\">" + value + "</td></tr>\n";
    return s + "</table>\n";
}

/// A level as a percentage: "95%", "90%", "99.9%".
std::string percent(double level) { return fmt("%g", 100 * level) + "%"; }

/// The kind of rho's interval: profile likelihood, with the thresholds held
/// at their two-step values for two-step estimation.
std::string interval_kind(Method method) {
    // Returns only the kind. Callers escape it and join it to the level.
    return method == Method::two_step ? "profile likelihood, conditional on the two-step thresholds"
                                      : "profile likelihood, thresholds re-estimated at each rho";
}

std::string interval_text(const IntervalFigures& ci) {
    // Both ends at 4 decimals, e.g. "[0.4123, 0.7781]".
    std::string s = "[" + num(ci.lower) + ", " + num(ci.upper) + "]";
    // One note covers either end reaching the bound; it does not say which end.
    if (ci.lower_at_bound || ci.upper_at_bound) s += " (reaches the bound)";
    return s;
}

/// The heat map of the adjusted residuals.
std::string residual_map(const TablePage& p) {
    // Each cell is 92 x 62 pixels. The left and top margins hold the category numbers and the
    // rater captions.
    const int cw = 92, ch = 62, left = 86, top = 46;
    // For a 3 x 3 table the width is 86 + 3 x 92 + 12 = 374 and the height 46 + 3 x 62 + 12 = 244.
    const int w = left + p.cols * cw + 12, h = top + p.rows * ch + 12;
    std::string s = "<svg id=\"residuals\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
                    "\" viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) +
                    "\" role=\"img\" aria-label=\"adjusted residuals of the cells\">\n";
    s += "<text x=\"" + std::to_string(left + p.cols * cw / 2) +
         "\" y=\"14\" font-size=\"13\" text-anchor=\"middle\">rater 2, category</text>\n";
    // The rater 1 caption is rotated -90 degrees about its own anchor point, so it reads upward
    // beside the rows.
    s += "<text x=\"14\" y=\"" + std::to_string(top + p.rows * ch / 2) +
         "\" font-size=\"13\" text-anchor=\"middle\" transform=\"rotate(-90 14 " + std::to_string(top + p.rows * ch / 2) +
         ")\">rater 1, category</text>\n";
    // Categories are numbered from 1, across the columns and down the rows.
    for (int c = 0; c < p.cols; ++c)
        s += "<text x=\"" + std::to_string(left + c * cw + cw / 2) + "\" y=\"38\" font-size=\"13\" text-anchor=\"middle\">" +
             std::to_string(c + 1) + "</text>\n";
    for (int r = 0; r < p.rows; ++r)
        s += "<text x=\"" + std::to_string(left - 10) + "\" y=\"" + std::to_string(top + r * ch + ch / 2 + 5) +
             "\" font-size=\"13\" text-anchor=\"end\">" + std::to_string(r + 1) + "</text>\n";
    for (int r = 0; r < p.rows; ++r) {
        for (int c = 0; c < p.cols; ++c) {
            // Cells are stored row by row, with rows x cols entries in each vector.
            const std::size_t k = static_cast<std::size_t>(r) * p.cols + c;
            // A vector shorter than the table yields NaN. num shows NaN as a dash, and the fill
            // below colours it as 0.
            const double res = k < p.residuals.size() ? p.residuals[k] : NAN;
            const double o = k < p.observed.size() ? p.observed[k] : NAN;
            const double e = k < p.expected.size() ? p.expected[k] : NAN;
            const int x = left + c * cw, y = top + r * ch;
            // The cut at -0.005 matches rounding to 2 decimals. A residual of -0.004 prints as
            // 0.00 and is not outlined dashed; one of -0.006 prints as -0.01 and is.
            const bool neg = res < -0.005;  // negative as printed
            // With limit 3, text turns white beyond |residual| 1.65, where the fill is dark.
            const char* ink = dark(res, kResidualLimit) ? "#fff" : "#111";
            // The <title> inside the group gives the whole cell a tooltip with all three figures.
            s += "<g class=\"cell\"><title>rater 1 category " + std::to_string(r + 1) + ", rater 2 category " +
                 std::to_string(c + 1) + ": observed " + num(o, 2) + ", expected " + num(e, 2) +
                 ", adjusted residual " + num(res, 2) + "</title>\n";
            s += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(cw) +
                 "\" height=\"" + std::to_string(ch) + "\" fill=\"" + diverging_colour(std::isfinite(res) ? res : 0, kResidualLimit) +
                 "\" stroke=\"#333\" stroke-width=\"" + (neg ? "1.5\" stroke-dasharray=\"4 3\"" : "0.8\"") + "/>\n";
            // An explicit plus sign appears only from 0.005 on, so a residual that prints as 0.00
            // carries no sign.
            s += "<text x=\"" + std::to_string(x + cw / 2) + "\" y=\"" + std::to_string(y + 22) +
                 "\" font-size=\"15\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"" + ink + "\">" +
                 (res >= 0.005 ? "+" : "") + num(res, 2) + "</text>\n";
            // A whole observed count prints without decimals (12, not 12.00); a fractional count
            // keeps 2.
            s += "<text x=\"" + std::to_string(x + cw / 2) + "\" y=\"" + std::to_string(y + 38) +
                 "\" font-size=\"11\" text-anchor=\"middle\" fill=\"" + ink + "\">O " + num(o, o == std::floor(o) ? 0 : 2) +
                 "</text>\n";
            s += "<text x=\"" + std::to_string(x + cw / 2) + "\" y=\"" + std::to_string(y + 53) +
                 "\" font-size=\"11\" text-anchor=\"middle\" fill=\"" + ink + "\">E " + num(e, 2) + "</text></g>\n";
        }
    }
    s += "</svg>\n";
    return s;
}

/// Round tick steps (1, 2 or 5 times a power of ten) for the range lo..hi.
double tick_step(double lo, double hi, int want) {
    // Example: lo -0.2, hi 0.9 and want 6 give raw 0.1833 and power 0.1. The first multiple that
    // reaches raw is 2, so the step is 0.2. Needs hi > lo, since log10 of a zero or negative raw
    // is not finite.
    const double raw = (hi - lo) / want;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    return 10 * p;
}

/// The profile G2 of rho, less its minimum, with the cut-off and the interval.
std::string profile_plot(const TablePage& p) {
    // The frame leaves margins of 70 left, 20 right, 20 top and 52 bottom inside 620 x 340, so the
    // curve gets a 530 x 268 area.
    const int w = 620, h = 340, l = 70, r = 20, t = 20, b = 52;
    const double pw = w - l - r, ph = h - t - b;
    // The axis spans from the rho of the first profile point to that of the last, so at least one
    // point is required. render_table_page calls this only when the profile is not empty.
    double x0 = p.profile.front().first, x1 = p.profile.back().first;
    // Equal ends would make X divide by zero; a width of 1e-6 keeps the scale finite.
    if (!(x1 > x0)) x1 = x0 + 1e-6;
    // q is the cut-off's height above the minimum, with the curve drawn from zero.
    const double q = p.cutoff - p.g2_minimum;
    // The y range starts at 1.6 q and grows with the finite points, up to at most 3 q. For a
    // positive q the cut-off line therefore lies inside the frame. With q = 3.84 the top lies
    // between 6.14 and 11.52.
    double ymax = 1.6 * q;
    for (const auto& pt : p.profile)
        if (std::isfinite(pt.second)) ymax = std::max(ymax, std::min(pt.second - p.g2_minimum, 3 * q));
    auto X = [&](double v) { return l + (v - x0) / (x1 - x0) * pw; };
    // Y puts 0 at the frame's bottom and ymax at its top. Values are clamped to -ymax..2 ymax, so
    // a far-out point still gets finite coordinates, and the clip path below cuts what lies
    // outside the frame.
    auto Y = [&](double v) { return t + ph - std::clamp(v, -ymax, 2 * ymax) / ymax * ph; };
    auto f1 = [](double v) { return fmt("%.1f", v); };

    std::string s = "<svg id=\"profile\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
                    "\" viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) +
                    "\" role=\"img\" aria-label=\"profile likelihood of rho\">\n";
    // The shaded band is the interval clipped to the plotted range. An interval wholly outside
    // that range gives a band of width 0.
    if (p.interval) {
        const IntervalFigures& ci = *p.interval;
        const double a = X(std::max(ci.lower, x0)), c = X(std::min(ci.upper, x1));
        s += "<rect x=\"" + f1(a) + "\" y=\"" + std::to_string(t) + "\" width=\"" + f1(std::max(c - a, 0.0)) +
             "\" height=\"" + f1(ph) + "\" fill=\"#e8e8e8\"/>\n";
    }
    // Axes and ticks.
    s += "<line x1=\"" + std::to_string(l) + "\" y1=\"" + f1(t + ph) + "\" x2=\"" + f1(l + pw) + "\" y2=\"" + f1(t + ph) +
         "\" stroke=\"#222\"/>\n<line x1=\"" + std::to_string(l) + "\" y1=\"" + std::to_string(t) + "\" x2=\"" +
         std::to_string(l) + "\" y2=\"" + f1(t + ph) + "\" stroke=\"#222\"/>\n";
    // About six ticks along rho. The decimals follow the step: 0.2 gives 1, 0.05 gives 2, and 1 or
    // more gives 0.
    const double xs = tick_step(x0, x1, 6);
    const int xdec = std::max(0, static_cast<int>(std::ceil(-std::log10(xs))));
    // The tolerance keeps the last tick at x1 when repeated additions land a hair past it. A tick
    // within 1e-9 steps of zero prints as 0 rather than as a tiny signed number.
    for (double v = std::ceil(x0 / xs) * xs; v <= x1 + xs * 1e-9; v += xs) {
        s += "<line x1=\"" + f1(X(v)) + "\" y1=\"" + f1(t + ph) + "\" x2=\"" + f1(X(v)) + "\" y2=\"" + f1(t + ph + 5) +
             "\" stroke=\"#222\"/><text x=\"" + f1(X(v)) + "\" y=\"" + f1(t + ph + 19) +
             "\" font-size=\"12\" text-anchor=\"middle\">" + num(std::fabs(v) < xs * 1e-9 ? 0 : v, xdec) + "</text>\n";
    }
    // About five ticks from 0 up to ymax, with 1 decimal when the step is below 1.
    const double ys = tick_step(0, ymax, 5);
    for (double v = 0; v <= ymax + ys * 1e-9; v += ys) {
        s += "<line x1=\"" + std::to_string(l - 5) + "\" y1=\"" + f1(Y(v)) + "\" x2=\"" + std::to_string(l) + "\" y2=\"" +
             f1(Y(v)) + "\" stroke=\"#222\"/><text x=\"" + std::to_string(l - 8) + "\" y=\"" + f1(Y(v) + 4) +
             "\" font-size=\"12\" text-anchor=\"end\">" + num(v, ys < 1 ? 1 : 0) + "</text>\n";
    }
    s += "<text x=\"" + f1(l + pw / 2) + "\" y=\"" + std::to_string(h - 8) +
         "\" font-size=\"13\" text-anchor=\"middle\">rho (held)</text>\n";
    s += "<text x=\"16\" y=\"" + f1(t + ph / 2) + "\" font-size=\"13\" text-anchor=\"middle\" transform=\"rotate(-90 16 " +
         f1(t + ph / 2) + ")\">profile G&#178; &#8722; minimum</text>\n";
    // The cut-off, the interval's ends and the curve.
    s += "<line x1=\"" + std::to_string(l) + "\" y1=\"" + f1(Y(q)) + "\" x2=\"" + f1(l + pw) + "\" y2=\"" + f1(Y(q)) +
         "\" stroke=\"#444\" stroke-dasharray=\"6 4\"/><text x=\"" + f1(l + pw - 4) + "\" y=\"" + f1(Y(q) - 6) +
         "\" font-size=\"12\" text-anchor=\"end\">cut-off " + num(q, 2) + "</text>\n";
    // Each end of the interval gets a red line only when it falls inside the plotted range.
    if (p.interval) {
        for (double v : {p.interval->lower, p.interval->upper}) {
            if (v < x0 || v > x1) continue;
            s += "<line x1=\"" + f1(X(v)) + "\" y1=\"" + std::to_string(t) + "\" x2=\"" + f1(X(v)) + "\" y2=\"" +
                 f1(t + ph) + "\" stroke=\"#b2182b\" stroke-width=\"1.5\"/>\n";
        }
    }
    // The curve joins the points in their stored order, each less the minimum. Non-finite G2
    // values are skipped, so their neighbours are joined directly.
    std::string pts;
    for (const auto& pt : p.profile) {
        if (!std::isfinite(pt.second)) continue;
        pts += f1(X(pt.first)) + "," + f1(Y(pt.second - p.g2_minimum)) + " ";
    }
    // The curve is cut at the frame of the plot.
    s += "<clipPath id=\"frame\"><rect x=\"" + std::to_string(l) + "\" y=\"" + std::to_string(t) + "\" width=\"" +
         f1(pw) + "\" height=\"" + f1(ph) + "\"/></clipPath>\n";
    // The polyline refers to the clip path by its id, frame.
    s += "<polyline points=\"" + pts + "\" fill=\"none\" stroke=\"#2166ac\" stroke-width=\"2.2\" clip-path=\"url(#frame)\"/>\n";
    // The estimate is marked at height 0, the curve's minimum, at rho = p.rho.
    s += "<circle cx=\"" + f1(X(p.rho)) + "\" cy=\"" + f1(Y(0)) + "\" r=\"4.5\" fill=\"#111\"><title>estimate " +
         num(p.rho) + "</title></circle>\n";
    s += "</svg>\n";
    return s;
}

}  // namespace

// Cuts UTF-8 text to at most limit bytes, plus the 3-byte ellipsis, without splitting a character.
std::string shortened(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[limit] exists here because the text is longer than limit. Stepping back over
    // continuation bytes (10xxxxxx) lands on the start of the character that would be split.
    // Example: with limit 5, "abcdéx" has é in bytes 4 and 5, so the cut moves back to 4 and keeps
    // "abcd".
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "\u2026";
}

// Makes text fit for element content and for double- or single-quoted attributes by replacing the
// five markup characters with entities.
std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // Tab and newline are kept. Every other byte below 0x20, carriage return included,
            // becomes a space. Bytes from 0x80 up pass unchanged, so UTF-8 text survives.
            default:
                // Control characters would make the page invalid.
                if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n') out += ' ';
                else out += ch;
        }
    }
    return out;
}

// Maps v on -limit..limit to a colour between two neighbouring entries of the 11-step scale,
// interpolating each channel linearly.
std::string diverging_colour(double v, double limit) {
    // A non-finite value is drawn as 0, the middle colour #f7f7f7.
    if (!std::isfinite(v) || !(limit > 0)) v = 0;
    const double t = std::clamp(v / limit, -1.0, 1.0) * 5 + 5;  // 0..10 along the scale
    // Capping the segment at 9 makes t = 10 (v at or beyond +limit) use entry 9 with f = 1, which
    // gives the last colour without reading past the table.
    const int i = std::min(static_cast<int>(std::floor(t)), 9);
    const double f = t - i;
    // Seven characters and the terminating zero fill the buffer exactly.
    char buf[8];
    int rgb[3];
    // Example: v 1.5 and limit 3 give t 7.5, i 7 and f 0.5. Halfway between (244,165,130) and
    // (214,96,77) is (229, 130.5, 103.5), which rounds to "#e58368".
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<int>(std::lround(kScale[i][k] + f * (kScale[i + 1][k] - kScale[i][k])));
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return buf;
}

// Sections in order: title, summary lines, about table, estimates, tests, residual map with
// legend, and the profile plot when there are profile points.
std::string render_table_page(const TablePage& p) {
    std::string s = head(p.title.empty() ? "Polychoric correlation" : p.title);
    s += "<h1>" + escape(p.title.empty() ? "Polychoric correlation" : p.title) + "</h1>\n";
    s += "<p class=\"sub\">Polychoric correlation of two raters, " + std::to_string(p.rows) + " &#215; " +
         std::to_string(p.cols) + " table, " + escape(std::string(describe(p.method))) + ", " +
         escape(std::string(describe(p.model))) + " model" +
         (p.converged ? "" : " &#8212; <strong>the evaluation limit was reached; the search did not converge</strong>") +
         ".</p>\n";
    // describe gives the words for the standard error's kind and status_name its short name; both
    // are escaped.
    s += "<p class=\"sub\" id=\"estimation\">Standard error of rho: " + escape(std::string(describe(p.se_method))) +
         " (" + escape(std::string(status_name(p.se_method))) + ").</p>\n";
    // One level for every interval of the page: rho's profile interval and
    // the thresholds' Wald intervals (95% without a profile interval).
    const double level = p.interval ? p.interval->level : 0.95;
    // The thresholds' Wald intervals use z = sqrt(cut-off − minimum). That is the square root of
    // the 1-df chi-squared quantile, which equals the normal quantile at the same level: a drop of
    // 3.841 gives z ≈ 1.960. Without a profile interval, 1.959963984540054 is the 95% two-sided
    // normal quantile.
    const double z = p.interval && p.cutoff > p.g2_minimum ? std::sqrt(p.cutoff - p.g2_minimum) : 1.959963984540054;
    double n = 0;
    // n is the sum of the finite observed counts. It prints without decimals when whole.
    for (double o : p.observed) n += std::isfinite(o) ? o : 0;
    s += about_table({
        {"method", escape(std::string(describe(p.method)))},
        {"model", escape(std::string(describe(p.model)))},
        {"n", num(n, n == std::floor(n) ? 0 : 2) + " (the table's total count)"},
        {"missing data", "none: the table holds the cases rated by both raters"},
        {"convergence", p.converged ? "converged" : "<strong>evaluation limit reached; not converged</strong>"},
        {"standard errors", escape(std::string(describe(p.se_method)))},
        {"interval of rho", p.interval ? percent(level) + ", " + escape(interval_kind(p.method))
                                       : std::string("none computed")},
        {"intervals of the thresholds", percent(level) + ", Wald (estimate &#177; " + num(z, 3) + " standard errors)"},
    });

    s += "<h2>Estimates</h2>\n<table class=\"figures\" id=\"estimates\">\n<tr><th class=\"name\">parameter</th>"
         "<th>estimate</th><th>standard error</th><th>" + percent(level) + " interval</th></tr>\n";
    // The boundary note follows rho's estimate when at_boundary is set. A missing standard error
    // or interval shows an en dash.
    s += "<tr><td class=\"name\">rho</td><td>" + num(p.rho) +
         (p.at_boundary ? std::string(" <span class=\"bound\" id=\"at-boundary\">(") + escape(kBoundaryNote) +
                              ")</span>"
                        : std::string()) +
         "</td><td>" + (p.se ? num(*p.se) : "&#8211;") + "</td><td>" +
         (p.interval ? interval_text(*p.interval) + " (profile)" : "&#8211;") + "</td></tr>\n";
    // One row per threshold, in the order given. The Wald interval, estimate ± z·se, is shown only
    // for a finite, positive standard error.
    for (const ThresholdFigures& th : p.thresholds) {
        s += "<tr><td class=\"name\">threshold, rater " + std::to_string(th.rater) + ", below category " +
             std::to_string(th.category) + "</td><td>" + num(th.estimate) + "</td><td>" +
             (th.se ? num(*th.se) : "&#8211;") + "</td><td>" +
             (th.se && std::isfinite(*th.se) && *th.se > 0
                  ? "[" + num(th.estimate - z * *th.se) + ", " + num(th.estimate + z * *th.se) + "] (Wald)"
                  : "&#8211;") +
             "</td></tr>\n";
    }
    s += "</table>\n";

    s += "<h2>Tests</h2>\n<table class=\"figures\" id=\"tests\">\n<tr><th class=\"name\">test</th><th>chi-squared</th>"
         "<th>df</th><th>probability</th></tr>\n";
    // Statistics are shown at 3 decimals. Probabilities go through prob, so small ones read "<
    // 0.0001".
    for (const TestFigures& t : p.tests)
        s += "<tr><td class=\"name\">" + escape(t.name) + "</td><td>" + num(t.statistic, 3) + "</td><td>" +
             std::to_string(t.df) + "</td><td>" + prob(t.p_value) + "</td></tr>\n";
    s += "</table>\n";

    s += "<h2>Cells: adjusted residuals</h2>\n";
    // The formula printed here describes the residuals handed in; this page does not compute them.
    s += "<p class=\"note\">Each cell shows its adjusted residual (O &#8722; E) / &#8730;(E (1 &#8722; p<sub>row</sub>)(1 "
         "&#8722; p<sub>col</sub>)), with the observed (O) and expected (E) counts; p<sub>row</sub> and "
         "p<sub>col</sub> are the observed marginal proportions. Red: more cases than the model expects; blue: "
         "fewer (also outlined dashed). Beyond &#177;2 the latent-normal model misfits the cell.</p>\n";
    s += residual_map(p);
    // The legend uses the same limit as the map, so its end labels read ≤ −3.0 and ≥ 3.0.
    s += legend(kResidualLimit, "adjusted residual", 1);

    // profile_plot reads the first and last points, so this section is left out for an empty
    // profile.
    if (!p.profile.empty()) {
        s += "<h2>Profile likelihood of rho</h2>\n";
        s += "<p class=\"note\">G&#178; with rho held at each value (" +
             std::string(p.method == Method::two_step ? "thresholds at their two-step values"
                                                    : "thresholds re-estimated at each rho") +
             "), less its minimum. The interval (shaded, red lines) holds the values of rho where the curve stays "
             "under the cut-off, the chi-squared quantile of 1 degree of freedom.</p>\n";
        s += profile_plot(p);
    }
    s += "</body>\n</html>\n";
    return s;
}

namespace {

// Short alias for shortened, used by the matrix page.
std::string cut(const std::string& text, std::size_t limit) { return shortened(text, limit); }

/// The matrix page's bound on the names: each map cell's tooltip and each
/// list line shows names of up to kShortName bytes, the tooltip of a row or
/// column label the name up to kFullName bytes; longer names are cut there
/// (the files of the run hold them whole). A page thus grows by at most
/// about 1 KB a cell and 8 KB an item, whatever the names.
constexpr std::size_t kShortName = 60;
// The tooltips of the row and column labels hold names up to this size.
constexpr std::size_t kFullName = 1000;
// Each line of the problems and remarks lists is cut to this many bytes.
constexpr std::size_t kListLine = 400;

/// The page of a matrix, with the words on its estimation when known.
std::string matrix_page(const std::string& title, const std::vector<std::string>& names,
                        const std::vector<double>& rho, const std::vector<std::string>& problems,
                        const std::vector<std::pair<int, int>>& at_boundary,
                        const std::optional<MatrixEstimation>& estimation);

}  // namespace

// Without estimation words, the page has no about table and no estimation line.
std::string render_matrix_page(const std::string& title, const std::vector<std::string>& names,
                               const std::vector<double>& rho, const std::vector<std::string>& problems,
                               const std::vector<std::pair<int, int>>& at_boundary) {
    return matrix_page(title, names, rho, problems, at_boundary, std::nullopt);
}

// With estimation words. The about table still appears only when the number of cases is known.
std::string render_matrix_page(const std::string& title, const std::vector<std::string>& names,
                               const std::vector<double>& rho, const std::vector<std::string>& problems,
                               const std::vector<std::pair<int, int>>& at_boundary,
                               const MatrixEstimation& estimation) {
    return matrix_page(title, names, rho, problems, at_boundary, estimation);
}

namespace {

std::string matrix_page(const std::string& title, const std::vector<std::string>& names,
                        const std::vector<double>& rho, const std::vector<std::string>& problems,
                        const std::vector<std::pair<int, int>>& at_boundary,
                        const std::optional<MatrixEstimation>& estimation) {
    // n items give an n x n map. rho is read row by row, with entry i*n + j for the pair (i, j).
    const int n = static_cast<int>(names.size());
    // Boundary marks are set for both (a, b) and (b, a), so both halves of the symmetric map show
    // the star.
    std::vector<bool> bound(static_cast<std::size_t>(n) * n, false);
    for (const auto& [a, b] : at_boundary) {
        // Pairs that name an item outside 0..n-1 are ignored, here and in the boundary list.
        if (a < 0 || b < 0 || a >= n || b >= n) continue;
        bound[static_cast<std::size_t>(a) * n + b] = bound[static_cast<std::size_t>(b) * n + a] = true;
    }
    std::size_t longest = 0;
    for (const std::string& name : names) longest = std::max(longest, name.size());
    // Labels get 8 pixels per byte of the longest name, capped at 28 bytes, plus 16. A longest
    // name of 40 bytes gives 28 x 8 + 16 = 240 pixels for both the left and the top margin.
    const int label = static_cast<int>(std::min<std::size_t>(longest, 28)) * 8 + 16;
    // Cells shrink as the number of items grows: 52 pixels up to 12 items, 34 up to 25, and 22
    // beyond.
    const int cell = n <= 12 ? 52 : n <= 25 ? 34 : 22;
    const int left = label, top = label;
    const int w = left + n * cell + 16, h = top + n * cell + 16;

    // Both the document title and the h1 fall back to a plural default when no title is given.
    std::string s = head(title.empty() ? "Polychoric correlations" : title);
    s += "<h1>" + escape(title.empty() ? "Polychoric correlations" : title) + "</h1>\n";
    s += "<p class=\"sub\">Polychoric correlations of " + std::to_string(n) +
         " items, in the order given. Hover over a cell for its pair and value.</p>\n";
    // The about table is written only when the number of cases is known.
    if (estimation && estimation->cases) {
        const MatrixEstimation& e = *estimation;
        // The per-pair case range collapses to one number when fewest and most agree, e.g. "480"
        // rather than "455 to 480".
        const std::string pair_cases =
            e.fewest_pair_cases == e.most_pair_cases
                ? std::to_string(e.fewest_pair_cases)
                : std::to_string(e.fewest_pair_cases) + " to " + std::to_string(e.most_pair_cases);
        s += about_table({
            {"method", escape(std::string(describe(e.method)))},
            {"model", escape(std::string(describe(e.model)))},
            {"n", std::to_string(*e.cases) + " cases"},
            {"missing data",
             e.missing == MissingData::listwise
                 ? "listwise: every pair uses the " + pair_cases + " cases that answered every item"
                 : "pairwise: each pair uses the cases that answered both items (" + pair_cases + ")"},
            {"convergence", std::to_string(e.converged) + " of " + std::to_string(e.pairs) + " pairs converged"},
            {"standard errors", e.se_method ? escape(std::string(describe(*e.se_method))) : std::string("none")},
            {"interval of rho", e.interval_level ? percent(*e.interval_level) + ", " + escape(interval_kind(e.method))
                                                 : std::string("none computed")},
            {"smallest eigenvalue",
             e.smallest_eigenvalue
                 ? num(*e.smallest_eigenvalue, 6) +
                       (*e.smallest_eigenvalue > 0 ? " (positive definite)" : " (<strong>not positive definite</strong>)")
                 : std::string("&#8211; (a pair has no value)")},
        });
    }
    // The estimation line is written whenever estimation words are given, even when the about
    // table was left out.
    if (estimation) {
        s += "<p class=\"sub\" id=\"estimation\">Each pair by " + escape(std::string(describe(estimation->method))) +
             ", " + escape(std::string(describe(estimation->model))) + " model" +
             (estimation->se_method ? "; standard errors: " + escape(std::string(describe(*estimation->se_method))) +
                                          " (" + escape(std::string(status_name(*estimation->se_method))) + ")"
                                    : std::string("; no standard errors")) +
             ".</p>\n";
    }
    s += "<svg id=\"matrix\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" viewBox=\"0 0 " +
         std::to_string(w) + " " + std::to_string(h) + "\" role=\"img\" aria-label=\"polychoric correlation matrix\">\n";
    // Labels show at most 28 bytes. A longer name keeps its first 27 bytes and the ellipsis.
    auto short_name = [](const std::string& name) {
        return escape(name.size() > 28 ? cut(name, 27) : name);
    };
    // A label cut short carries the name in its tooltip.
    auto full_name = [](const std::string& name) {
        // The full name in the tooltip is itself cut at kFullName bytes.
        return name.size() > 28 ? "<title>" + escape(cut(name, kFullName)) + "</title>" : std::string();
    };
    for (int i = 0; i < n; ++i) {
        s += "<text x=\"" + std::to_string(left - 8) + "\" y=\"" + std::to_string(top + i * cell + cell / 2 + 4) +
             "\" font-size=\"12\" text-anchor=\"end\">" + full_name(names[i]) + short_name(names[i]) + "</text>\n";
        const int cx = left + i * cell + cell / 2;
        // Column labels are rotated -60 degrees about their anchor above the column, so long names
        // slant up to the right.
        s += "<text x=\"" + std::to_string(cx) + "\" y=\"" + std::to_string(top - 8) +
             "\" font-size=\"12\" text-anchor=\"start\" transform=\"rotate(-60 " + std::to_string(cx) + " " +
             std::to_string(top - 8) + ")\">" + full_name(names[i]) + short_name(names[i]) + "</text>\n";
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * n + j;
            // A missing or non-finite value makes the cell grey, with a × and "no value" in its
            // tooltip.
            const double v = k < rho.size() ? rho[k] : NAN;
            const int x = left + j * cell, y = top + i * cell;
            const bool none = !std::isfinite(v);
            // A pair with no value is never starred, even when it is listed at the boundary.
            const bool marked = !none && bound[k];
            s += "<g class=\"cell\"><title>" + escape(cut(names[i], kShortName)) + " &#215; " +
                 escape(cut(names[j], kShortName)) + ": " +
                 (none ? std::string("no value") : num(v)) +
                 (marked ? std::string(" (") + escape(kBoundaryNote) + ")" : std::string()) + "</title>";
            // The map's scale runs from -1 to 1. Negative correlations are also outlined dashed,
            // so their sign shows without colour.
            s += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(cell) +
                 "\" height=\"" + std::to_string(cell) + "\" fill=\"" + (none ? std::string("#bdbdbd") : diverging_colour(v, 1)) +
                 "\" stroke=\"#444\" stroke-width=\"" + (!none && v < 0 ? "1.4\" stroke-dasharray=\"3 2\"" : "0.5\"") + "/>";
            // Numbers appear only in cells of 34 pixels or more: size 13 in 52-pixel cells, 10
            // otherwise. A boundary pair adds a star.
            if (cell >= 34) {
                s += "<text x=\"" + std::to_string(x + cell / 2) + "\" y=\"" + std::to_string(y + cell / 2 + 4) +
                     "\" font-size=\"" + (cell >= 52 ? "13" : "10") + "\" text-anchor=\"middle\" fill=\"" +
                     (!none && dark(v, 1) ? "#fff" : "#111") + "\">" + (none ? std::string("&#215;") : num(v, 2)) +
                     (marked ? "*" : "") + "</text>";
            }
            s += "</g>\n";
        }
    }
    s += "</svg>\n";
    // The legend's caption also explains the grey cells, which lie off the scale.
    s += legend(1, "polychoric correlation (grey with \u00d7: no value)", 1);
    if (!at_boundary.empty()) {
        s += "<h2>Pairs at the boundary</h2>\n<p class=\"note\">Marked * in the map: the likelihood does not exclude "
             "|rho| = 1 (its 95% profile interval reaches the bound); no standard error "
             "is given.</p>\n<ul class=\"problems\" id=\"at-boundary\">\n";
        for (const auto& [a, b] : at_boundary) {
            if (a < 0 || b < 0 || a >= n || b >= n) continue;
            // The value comes from the (a, b) entry, and the two names are printed with ~ between
            // them.
            const double v = rho[static_cast<std::size_t>(a) * n + b];
            s += "<li>" + escape(cut(names[a], kShortName)) + " ~ " + escape(cut(names[b], kShortName)) + ": " + num(v) + " <span class=\"bound\">(" +
                 escape(kBoundaryNote) + ")</span></li>\n";
        }
        s += "</ul>\n";
    }
    // This heading always appears. An empty problems list gives a sentence saying every pair has a
    // value.
    s += "<h2>Pairs without a value</h2>\n";
    if (problems.empty()) {
        s += "<p class=\"note\" id=\"problems\">Every pair has a value.</p>\n";
    } else {
        s += "<ul class=\"problems\" id=\"problems\">\n";
        for (const std::string& line : problems) s += "<li>" + escape(cut(line, kListLine)) + "</li>\n";
        s += "</ul>\n";
    }
    // Remarks appear only with estimation words, and only when there are some.
    if (estimation && !estimation->remarks.empty()) {
        s += "<h2>Pairs with a value and a remark</h2>\n<ul class=\"problems\" id=\"remarks\">\n";
        for (const std::string& line : estimation->remarks) s += "<li>" + escape(cut(line, kListLine)) + "</li>\n";
        s += "</ul>\n";
    }
    s += "</body>\n</html>\n";
    return s;
}

}  // namespace

}  // namespace quorvant::html
