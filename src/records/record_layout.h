#pragma once
// Record layouts: the parsed, immutable form of a layout such as
// (/, (10(1X, F10.5))). Layouts are written in the code in that notation and
// parsed at compile time, so a malformed layout fails the build and nothing is
// parsed or allocated per record:
//
//     inline constexpr RecordLayout kProgress = parse_layout(R"q((1X, I5, 5X, F16.8))q");
//
// The outermost parentheses are the layout's own; everything inside them is a
// sequence of descriptors, in which groups are bracketed by Open/Close entries
// that carry their repeat count and the index of their partner.

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvant {

enum class Desc : std::uint8_t {
    Literal,  // "text"
    Skip,     // nX
    Slash,    // /
    Int,      // Iw
    Fixed,    // Fw.d
    Exp,      // Ew.d and Dw.d (rendered alike)
    Text,     // Aw, or A (width 0: the item's own length)
    Open,     // n( : start of a group
    Close,    // )  : end of a group
};

struct Descriptor {
    Desc kind = Desc::Literal;
    std::int16_t repeat = 1;       ///< nI.., nF.., n( ... ): times performed; nX: columns
    std::int16_t width = 0;        ///< w of Iw, Fw.d, Ew.d, Aw
    std::int16_t digits = 0;       ///< d of Fw.d, Ew.d
    std::int16_t text_begin = 0;   ///< literal: offset of its characters in RecordLayout::text
    std::int16_t text_length = 0;  ///< literal: its length
    std::int16_t partner = -1;     ///< Open: index of its Close; Close: index of its Open
};

constexpr bool is_data(Desc k) {
    return k == Desc::Int || k == Desc::Fixed || k == Desc::Exp || k == Desc::Text;
}

inline constexpr int LAYOUT_CAPACITY = 48;       ///< descriptors in one layout
inline constexpr int LAYOUT_TEXT_CAPACITY = 256; ///< literal characters in one layout
inline constexpr int LAYOUT_MAX_DEPTH = 9;       ///< nested groups inside the outer parentheses
inline constexpr int LAYOUT_MAX_WIDTH = 22;      ///< widest data field

struct RecordLayout {
    std::array<Descriptor, LAYOUT_CAPACITY> d{};
    int count = 0;
    std::array<char, LAYOUT_TEXT_CAPACITY> text{};
    int text_size = 0;
    int depth = 0;         ///< deepest group nesting
    bool has_data = false; ///< a data descriptor occurs somewhere

    constexpr std::string_view literal(const Descriptor& x) const {
        return std::string_view(text.data() + x.text_begin, static_cast<std::size_t>(x.text_length));
    }
};

namespace layout_detail {

// Reports a malformed layout: a throw during the constant evaluation makes the
// build fail at the offending layout, naming the reason.
struct MalformedLayout {
    const char* why;
};

struct Parser {
    std::string_view s;
    std::size_t pos = 0;
    RecordLayout out{};

    constexpr void fail(const char* why) {
        if (why != nullptr) throw MalformedLayout{why};
    }

    constexpr void skip_blanks() {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    }
    constexpr bool at_digit() const { return pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; }
    constexpr int number() {
        if (!at_digit()) fail("a number was expected");
        int n = 0;
        while (at_digit()) {
            n = n * 10 + (s[pos] - '0');
            ++pos;
            if (n > 9999) fail("number too large");
        }
        return n;
    }
    constexpr int add(Descriptor x) {
        if (out.count >= LAYOUT_CAPACITY) fail("too many descriptors");
        out.d[static_cast<std::size_t>(out.count)] = x;
        return out.count++;
    }
    constexpr char upper(char c) const { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

    // One list, up to (and consuming) its closing parenthesis.
    constexpr void list(int depth) {
        if (depth > LAYOUT_MAX_DEPTH) fail("groups nested too deeply");
        if (depth > out.depth) out.depth = depth;
        bool expect_item = true;
        for (;;) {
            skip_blanks();
            if (pos >= s.size()) fail("missing closing parenthesis");
            char c = s[pos];
            if (c == ')') {
                ++pos;
                return;
            }
            if (c == ',') {
                ++pos;
                expect_item = true;
                continue;
            }
            if (c == '/') {  // a slash needs no comma around it
                ++pos;
                Descriptor x;
                x.kind = Desc::Slash;
                add(x);
                expect_item = true;
                continue;
            }
            if (!expect_item) fail("a comma was expected between descriptors");
            expect_item = false;
            if (c == '"') {
                ++pos;
                Descriptor x;
                x.kind = Desc::Literal;
                x.text_begin = static_cast<std::int16_t>(out.text_size);
                while (pos < s.size() && s[pos] != '"') {
                    if (out.text_size >= LAYOUT_TEXT_CAPACITY) fail("literal text too long");
                    out.text[static_cast<std::size_t>(out.text_size++)] = s[pos++];
                }
                if (pos >= s.size()) fail("unterminated literal");
                ++pos;
                x.text_length = static_cast<std::int16_t>(out.text_size - x.text_begin);
                add(x);
                continue;
            }
            int count = 1;
            bool counted = false;
            if (at_digit()) {
                count = number();
                counted = true;
                if (count < 1) fail("a repeat count must be at least 1");
                skip_blanks();
                if (pos >= s.size()) fail("descriptor expected after a count");
                c = s[pos];
            }
            if (c == '(') {
                ++pos;
                Descriptor open;
                open.kind = Desc::Open;
                open.repeat = static_cast<std::int16_t>(count);
                int at = add(open);
                list(depth + 1);
                Descriptor close;
                close.kind = Desc::Close;
                close.partner = static_cast<std::int16_t>(at);
                int end = add(close);
                out.d[static_cast<std::size_t>(at)].partner = static_cast<std::int16_t>(end);
                continue;
            }
            char u = upper(c);
            ++pos;
            Descriptor x;
            x.repeat = static_cast<std::int16_t>(count);
            if (u == 'X') {
                if (!counted) fail("X needs a column count");
                x.kind = Desc::Skip;
                add(x);
            } else if (u == 'I') {
                x.kind = Desc::Int;
                x.width = static_cast<std::int16_t>(number());
                if (x.width < 1) fail("field width must be at least 1");
                add(x);
            } else if (u == 'F' || u == 'E' || u == 'D') {
                x.kind = (u == 'F') ? Desc::Fixed : Desc::Exp;
                x.width = static_cast<std::int16_t>(number());
                if (pos >= s.size() || s[pos] != '.') fail("a period was expected in Fw.d, Ew.d or Dw.d");
                ++pos;
                x.digits = static_cast<std::int16_t>(number());
                if (x.width < 1) fail("field width must be at least 1");
                add(x);
            } else if (u == 'A') {
                x.kind = Desc::Text;
                x.width = at_digit() ? static_cast<std::int16_t>(number()) : std::int16_t{0};
                add(x);
            } else {
                fail("unknown descriptor");
            }
            if (is_data(x.kind)) {
                out.has_data = true;
                if (x.width > LAYOUT_MAX_WIDTH) fail("field wider than 22 columns");
            }
        }
    }
};

}  // namespace layout_detail

/// Parses a layout written in the record-layout notation, at compile time.
consteval RecordLayout parse_layout(std::string_view s) {
    layout_detail::Parser p{s};
    p.skip_blanks();
    if (p.pos >= s.size() || s[p.pos] != '(') p.fail("a layout starts with '('");
    ++p.pos;
    p.list(0);
    p.skip_blanks();
    if (p.pos != s.size()) p.fail("text after the layout's closing parenthesis");
    return p.out;
}

}  // namespace quorvant
