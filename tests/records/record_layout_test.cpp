#include "records/record_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvant {
namespace {

constexpr RecordLayout kCells = parse_layout(R"q((/, (10(1X, F10.5))))q");
static_assert(kCells.count == 7);
static_assert(kCells.d[0].kind == Desc::Slash);
static_assert(kCells.d[1].kind == Desc::Open && kCells.d[1].repeat == 1 && kCells.d[1].partner == 6);
static_assert(kCells.d[2].kind == Desc::Open && kCells.d[2].repeat == 10 && kCells.d[2].partner == 5);
static_assert(kCells.d[3].kind == Desc::Skip && kCells.d[3].repeat == 1);
static_assert(kCells.d[4].kind == Desc::Fixed && kCells.d[4].width == 10 && kCells.d[4].digits == 5);
static_assert(kCells.d[5].kind == Desc::Close && kCells.d[5].partner == 2);
static_assert(kCells.d[6].kind == Desc::Close && kCells.d[6].partner == 1);
static_assert(kCells.depth == 2 && kCells.has_data);

constexpr RecordLayout kMixed = parse_layout(R"q(("a, b", 3X, 2I2, F14.0, d16.9, E12.4, 20A4, A, 73("-"), "", /"z"))q");
static_assert(kMixed.literal(kMixed.d[0]) == "a, b");
static_assert(kMixed.d[2].kind == Desc::Int && kMixed.d[2].repeat == 2 && kMixed.d[2].width == 2);
static_assert(kMixed.d[3].kind == Desc::Fixed && kMixed.d[3].width == 14 && kMixed.d[3].digits == 0);
static_assert(kMixed.d[4].kind == Desc::Exp && kMixed.d[4].width == 16 && kMixed.d[4].digits == 9);
static_assert(kMixed.d[5].kind == Desc::Exp && kMixed.d[5].width == 12 && kMixed.d[5].digits == 4);
static_assert(kMixed.d[6].kind == Desc::Text && kMixed.d[6].repeat == 20 && kMixed.d[6].width == 4);
static_assert(kMixed.d[7].kind == Desc::Text && kMixed.d[7].width == 0);
static_assert(kMixed.d[8].kind == Desc::Open && kMixed.d[8].repeat == 73);
static_assert(kMixed.literal(kMixed.d[9]) == "-");
static_assert(kMixed.d[11].kind == Desc::Literal && kMixed.d[11].text_length == 0);
static_assert(kMixed.d[12].kind == Desc::Slash && kMixed.literal(kMixed.d[13]) == "z");

constexpr RecordLayout kEmpty = parse_layout(R"q((""))q");
static_assert(kEmpty.count == 1 && !kEmpty.has_data && kEmpty.depth == 0);

// The parser's checks, run outside a constant evaluation so that the reason
// can be read.
std::string reason(std::string_view s) {
    layout_detail::Parser p{s};
    try {
        p.skip_blanks();
        if (p.pos >= s.size() || s[p.pos] != '(') p.fail("a layout starts with '('");
        ++p.pos;
        p.list(0);
        p.skip_blanks();
        if (p.pos != s.size()) p.fail("text after the layout's closing parenthesis");
    } catch (const layout_detail::MalformedLayout& e) {
        return e.why;
    }
    return "";
}

TEST(RecordLayout, MalformedLayoutsNameTheirFault) {
    struct Row {
        const char* layout;
        const char* why;
    };
    const Row rows[] = {
        {"(I6, F9.2)", ""},
        {"I6", "a layout starts with '('"},
        {"(I6", "missing closing parenthesis"},
        {"(I6) x", "text after the layout's closing parenthesis"},
        {"(I6 F9.2)", "a comma was expected between descriptors"},
        {"(X)", "X needs a column count"},
        {"(F23.2)", "field wider than 22 columns"},
        {"(F9)", "a period was expected in Fw.d, Ew.d or Dw.d"},
        {"(I)", "a number was expected"},
        {"(0I2)", "a repeat count must be at least 1"},
        {"(Q3)", "unknown descriptor"},
        {"(\"abc)", "unterminated literal"},
        {"(((((((((((I2))))))))))", "groups nested too deeply"},
        {"((((((((((I2))))))))))", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(reason(r.layout), r.why) << r.layout;
}

}  // namespace
}  // namespace quorvant
