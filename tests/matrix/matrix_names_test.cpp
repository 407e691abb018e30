// Item names as the user wrote them, through `quorvant matrix` and
// `quorvant merge` run as the built program: bytes that are not UTF-8,
// control characters, names a spreadsheet would run as formulas, and very
// long names on the page. Each reaches the files, the messages and the page
// in a safe form.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quorvant::testing::read_file;
using quorvant::testing::TempDir;
using quorvant::testing::write_file;

using quorvant::testing::Outcome;
using quorvant::testing::program;

/// A CSV field, quoted.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

/// A data file of `names.size()` items, `cases` cases driven by one
/// factor, codes 1..3; deterministic.
std::string data_csv(const std::vector<std::string>& names, int cases) {
    std::string s;
    for (std::size_t k = 0; k < names.size(); ++k) s += (k ? "," : "") + quoted(names[k]);
    s += "\n";
    std::uint64_t state = 5;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int c = 0; c < cases; ++c) {
        const double factor = uniform() + uniform() - 1;
        for (std::size_t k = 0; k < names.size(); ++k) {
            const double x = factor + (uniform() - 0.5) * 0.8;
            s += (k ? "," : "") + std::to_string(x < -0.25 ? 1 : x < 0.25 ? 2 : 3);
        }
        s += "\n";
    }
    return s;
}

/// The fields of each line of a CSV file (quoted fields with commas and
/// doubled quotes; no line ends inside fields).
std::vector<std::vector<std::string>> csv_cells(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool in_quotes = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
            else if (c == '"') in_quotes = false;
            else field += c;
        } else if (c == '"') {
            in_quotes = true;
        } else if (c == ',') {
            row.push_back(field), field.clear();
        } else if (c == '\n') {
            row.push_back(field), field.clear();
            rows.push_back(row), row.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

using quorvant::testing::files_in;

// Names in Latin-1 (not UTF-8): matrix.json and the shards are valid UTF-8
// with U+FFFD in their place (as OUTPUT.json shows a title), the CSV files
// keep the names' bytes, and the merge of shards gives the whole run's
// files byte for byte.
TEST(MatrixNames, NamesThatAreNotUtf8) {
    TempDir tmp;
    const std::string latin1 = "caf\xe9", cut = "\xe2\x82";  // a Latin-1 é; a UTF-8 sequence cut short
    write_file(tmp.path() / "d.csv", data_csv({latin1, "plain", cut}, 200));
    const Outcome whole = program(tmp.path(), "matrix d.csv --out whole -q");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto doc = nlohmann::json::parse(read_file(tmp.path() / "whole" / "matrix.json"));  // throws on bad UTF-8
    EXPECT_EQ(doc["items"][0]["name"], "caf\xef\xbf\xbd");
    EXPECT_EQ(doc["items"][2]["name"].get<std::string>().find("\xef\xbf\xbd"), 0u);
    const std::string rho = read_file(tmp.path() / "whole" / "rho.csv");
    EXPECT_EQ(rho.substr(0, rho.find('\n')), "," + latin1 + ",plain," + cut);

    for (const char* k : {"1", "2"}) {
        const Outcome part = program(tmp.path(), std::string("matrix d.csv -q --shard ") + k + "/2 --out parts");
        ASSERT_EQ(part.status, 0) << part.err;
        EXPECT_NO_THROW((void)nlohmann::json::parse(read_file(tmp.path() / "parts" / ("shard-" + std::string(k) + "-of-2.json"))));
    }
    const Outcome merge = program(tmp.path(), "merge parts --out merged");
    ASSERT_EQ(merge.status, 0) << merge.err;
    EXPECT_EQ(files_in(tmp.path() / "merged"), files_in(tmp.path() / "whole"));
}

// A name with a line end cannot forge a line of its own on stderr, and one
// with an escape sequence does not reach the terminal: every message shows
// names with their control characters escaped.
TEST(MatrixNames, MessagesShowNamesSafely) {
    TempDir tmp;
    const std::string forged = "x\nquorvant: all pairs converged", coloured = "\x1b[31mred\x1b[0m";
    struct Case {
        std::string csv;
        int status;
        std::string expected;  // in the one line of stderr
    };
    const std::vector<Case> cases = {
        // An item of one category is left out, by name.
        {quoted(forged) + ",a,b\n1,1,2\n1,2,1\n1,1,1\n1,2,2\n", 0, "item 'x\\nquorvant: all pairs converged' has"},
        {quoted(coloured) + ",a,b\n1,1,2\n1,2,1\n1,1,1\n1,2,2\n", 0, "item '\\x1b[31mred\\x1b[0m' has"},
        // Bad data, naming the item and the field.
        {"a," + quoted(coloured) + "\n1,2\n1,\x1b]0;title\x07\n", 4, "for item '\\x1b[31mred\\x1b[0m', found '\\x1b]0;title\\x07'"},
        {"a,a\n", 4, "duplicate item name 'a'"},
    };
    for (const Case& c : cases) {
        write_file(tmp.path() / "d.csv", c.csv);
        const Outcome o = program(tmp.path(), "matrix d.csv -q --min-cases 1");
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.expected), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find('\x07'), std::string::npos) << o.err;
        std::size_t lines = 0;
        for (char ch : o.err) lines += ch == '\n';
        EXPECT_EQ(lines, 1u) << o.err;
    }
}

// Names that start with =, +, - or @ are written to every CSV file with a
// leading apostrophe, so that a spreadsheet shows them and runs nothing.
TEST(MatrixNames, CsvCellsAreNeverFormulas) {
    TempDir tmp;
    const std::vector<std::string> names = {"=HYPERLINK(\"http://x\",\"y\")", "+1", "-cmd|' /C calc'!A0", "@SUM(A1)",
                                            "plain"};
    write_file(tmp.path() / "d.csv", data_csv(names, 200));
    const Outcome o = program(tmp.path(), "matrix d.csv --out out -q");
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* file : {"rho.csv", "se.csv", "pairs.csv", "thresholds.csv"}) {
        const std::string text = read_file(tmp.path() / "out" / file);
        std::size_t apostrophes = 0;
        for (const auto& row : csv_cells(text))
            for (const std::string& cell : row) {
                ASSERT_FALSE(!cell.empty() && std::string("=+@").find(cell[0]) != std::string::npos) << file << ": " << cell;
                if (!cell.empty() && cell[0] == '-')
                    EXPECT_NO_THROW((void)std::stod(cell)) << file << ": " << cell;  // only numbers start with -
                apostrophes += !cell.empty() && cell[0] == '\'';
            }
        EXPECT_GE(apostrophes, 4u) << file;
    }
    const std::string rho = read_file(tmp.path() / "out" / "rho.csv");
    EXPECT_EQ(rho.substr(0, rho.find('\n')),
              ",\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",\"'+1\",\"'-cmd|' /C calc'!A0\",\"'@SUM(A1)\",plain");
    // matrix.json keeps the names as they are.
    const auto doc = nlohmann::json::parse(read_file(tmp.path() / "out" / "matrix.json"));
    EXPECT_EQ(doc["items"][1]["name"], "+1");
}

// 40 items of 50 KB names: the page stays small (names cut in the cells'
// tooltips, whole up to 1,000 bytes in the labels' tooltips), where every
// cell repeating both names would have made it 160 MB.
TEST(MatrixNames, PageOfLongNamesIsBounded) {
    TempDir tmp;
    std::vector<std::string> names;
    for (int k = 0; k < 40; ++k) names.push_back("item" + std::to_string(k) + "_" + std::string(50000, 'a' + k % 26));
    write_file(tmp.path() / "d.csv", data_csv(names, 60));
    const Outcome o = program(tmp.path(), "matrix d.csv --out out --html page.html -q --no-se --min-cases 1");
    ASSERT_EQ(o.status, 0) << o.err;
    const auto size = fs::file_size(tmp.path() / "page.html");
    EXPECT_LT(size, 4u << 20) << size;
    const std::string page = read_file(tmp.path() / "page.html");
    EXPECT_NE(page.find("<title>item7_" + std::string(994, 'h') + "\u2026</title>"), std::string::npos);
    // The files keep every name whole.
    EXPECT_NE(read_file(tmp.path() / "out" / "rho.csv").find(names[39] + ","), std::string::npos);
}

}  // namespace
