// `quorvant matrix` and `quorvant merge`, run as the built program in
// temporary directories: each square pair's estimate against the
// single-table program on that table, the same files whatever the number
// of threads, shards run by GNU parallel and merged against one whole run,
// bad input, and the data handling (missing values, dropped categories,
// items left out, weights).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/program_run.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quorvant::testing::read_file;
using quorvant::testing::TempDir;
using quorvant::testing::write_file;

using quorvant::testing::Outcome;
using quorvant::testing::program;

/// Responses of `cases` cases to items driven by one common factor, codes
/// 1..categories[i], about 1 in 50 missing; deterministic.
struct Data {
    std::vector<std::string> names;
    std::vector<std::vector<int>> rows;  // 0 = missing

    std::string csv() const {
        std::string s;
        for (std::size_t k = 0; k < names.size(); ++k) s += (k ? "," : "") + names[k];
        s += "\n";
        for (const auto& row : rows) {
            for (std::size_t k = 0; k < row.size(); ++k) s += (k ? "," : "") + (row[k] ? std::to_string(row[k]) : "NA");
            s += "\n";
        }
        return s;
    }
};

Data synthetic(const std::vector<int>& categories, int cases, std::uint64_t seed = 7) {
    std::uint64_t state = seed;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    Data d;
    for (std::size_t k = 0; k < categories.size(); ++k) d.names.push_back("item" + std::to_string(k + 1));
    for (int c = 0; c < cases; ++c) {
        const double factor = uniform() + uniform() + uniform() - 1.5;
        std::vector<int> row;
        for (int cats : categories) {
            const double x = factor + (uniform() + uniform() + uniform() - 1.5) * 0.9;
            int v = static_cast<int>((x + 2.2) / 4.4 * cats) + 1;
            v = std::clamp(v, 1, cats);
            row.push_back(uniform() < 0.02 ? 0 : v);
        }
        d.rows.push_back(row);
    }
    return d;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

using quorvant::testing::csv_rows;
using quorvant::testing::files_in;

// Where a pair's table is square, its estimate, standard error and G2 are
// those the single-table program prints for that table, to the bit, in
// two-step and in joint estimation.
TEST(MatrixProgram, SquarePairsEqualTheSingleTableProgram) {
    TempDir tmp;
    const Data d = synthetic({5, 5, 5, 4}, 600);
    write_file(tmp.path() / "data.csv", d.csv());
    for (const bool joint : {false, true}) {
        const Outcome run = program(tmp.path(), std::string("matrix data.csv --model grid --out out -j 2 -q") + (joint ? " --joint" : ""));
        ASSERT_EQ(run.status, 0) << run.err;
        const auto pairs = csv_rows(read_file(tmp.path() / "out" / "pairs.csv"));
        // The names of docs/NAMES.md.
        const std::vector<std::string> header = {
            "item1", "item2", "n", "rho", "se", "categories1", "categories2", "g2", "df", "p_value", "pearson_x2",
            "status", "evaluations_search", "evaluations_error_analysis", "notes", "interval_lower", "interval_upper",
            "rho_zero_statistic", "rho_zero_p_value", "pearson_x2_p_value", "at_boundary", "se_method"};
        ASSERT_EQ(pairs[0], header);
        const auto doc = nlohmann::json::parse(read_file(tmp.path() / "out" / "matrix.json"));
        EXPECT_EQ(doc["settings"]["method"], joint ? "joint" : "two_step");
        int compared = 0;
        for (std::size_t r = 1; r < pairs.size(); ++r) {
            const auto& p = pairs[r];
            const int a = std::stoi(p[0].substr(4)) - 1, b = std::stoi(p[1].substr(4)) - 1;
            const int ka = a == 3 ? 4 : 5, kb = b == 3 ? 4 : 5;
            if (ka != kb) continue;  // the single-table program takes square tables only
            // The pair's table from the cases that answered both.
            std::vector<int> table(static_cast<std::size_t>(ka * kb), 0);
            int n = 0;
            for (const auto& row : d.rows) {
                if (row[a] == 0 || row[b] == 0) continue;
                ++table[static_cast<std::size_t>((row[a] - 1) * kb + (row[b] - 1))];
                ++n;
            }
            EXPECT_EQ(p[2], std::to_string(n));
            std::string input = "pair " + p[0] + " " + p[1] + "\n5000\n   0\n" + std::to_string(ka) + "\n" +
                                (joint ? "   0" : "   1") + "\n";
            for (int i = 0; i < ka; ++i) {
                for (int j = 0; j < kb; ++j) input += std::to_string(table[static_cast<std::size_t>(i * kb + j)]) + " ";
                input += "\n";
            }
            const fs::path dir = tmp.path() / ("pair" + std::to_string(r) + (joint ? "j" : "t"));
            fs::create_directories(dir);
            write_file(dir / "INPUT.qv", input);
            const Outcome single = program(dir, "-q --json");
            ASSERT_EQ(single.status, 0) << single.err;
            const auto report = nlohmann::json::parse(read_file(dir / "OUTPUT.json"));
            const double rho = report["estimates"]["rho"]["estimate"].get<double>();
            const double se = report["estimates"]["rho"]["se"].get<double>();
            const double g2 = report["fit"]["g2"]["statistic"].get<double>();
            EXPECT_EQ(bits(std::strtod(p[3].c_str(), nullptr)), bits(rho)) << p[0] << " " << p[1] << " " << p[3];
            // The program's two-step error is the conditional one; the
            // matrix gives the robust one and keeps the other beside it.
            const auto& pair = doc["pairs"][r - 1];
            EXPECT_EQ(pair["se_method"], joint ? "model_based" : "robust");
            const double matrix_se =
                joint ? std::strtod(p[4].c_str(), nullptr) : pair["fit"]["se_conditional"].get<double>();
            EXPECT_EQ(bits(matrix_se), bits(se)) << p[0] << " " << p[1];
            EXPECT_EQ(bits(std::strtod(p[7].c_str(), nullptr)), bits(g2)) << p[0] << " " << p[1];
            EXPECT_EQ(p[11], "converged");
            // What se stands for: the joint fit's is the program's
            // (model_based); a two-step pair names its own kind.
            EXPECT_FALSE(p[21].empty());
            if (joint) EXPECT_EQ(p[21], report["estimates"]["rho"]["se_method"].get<std::string>());
            ++compared;
        }
        EXPECT_EQ(compared, 3);
    }
}

// The files are the same bytes with one thread and with two, smoothed
// matrix included, and a run that is not on a terminal shows no progress.
TEST(MatrixProgram, SameFilesWhateverTheNumberOfThreads) {
    TempDir tmp;
    write_file(tmp.path() / "data.csv", synthetic({5, 5, 5, 5, 5, 5}, 400, 11).csv());
    const Outcome one = program(tmp.path(), "matrix data.csv --out one -j 1 --smooth");
    const Outcome two = program(tmp.path(), "matrix data.csv --out two -j 2 --smooth");
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(one.err, "");
    EXPECT_EQ(two.err, "");
    const auto a = files_in(tmp.path() / "one"), b = files_in(tmp.path() / "two");
    EXPECT_EQ(a.size(), 6u);  // rho, se, pairs, thresholds, matrix.json, rho_smoothed
    EXPECT_EQ(a, b);
    // Without --out the matrix goes to standard output as rho.csv has it.
    const Outcome printed = program(tmp.path(), "matrix data.csv -q");
    EXPECT_EQ(printed.out, a.at("rho.csv"));
}

// On a terminal (a pseudo-terminal from script(1)) the progress bar shows
// the pairs done and the total; -q turns it off.
TEST(MatrixProgram, ProgressBarOnlyOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    TempDir tmp;
    write_file(tmp.path() / "data.csv", synthetic({4, 4, 4, 4}, 200, 13).csv());
    auto on_terminal = [&](const std::string& options) {
        const std::string command = "cd '" + tmp.path().string() + "' && script -qec \"'" QUORVANT_EXE
                                    "' matrix data.csv --out out " + options + "\" /dev/null >typescript 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return read_file(tmp.path() / "typescript");
    };
    EXPECT_NE(on_terminal("-j 1").find("6/6 pairs"), std::string::npos);
    EXPECT_EQ(on_terminal("-j 1 -q").find("pairs"), std::string::npos);
}

// Three shards run side by side by GNU parallel, merged, give the files
// of one whole run, byte for byte.
TEST(MatrixProgram, ShardsThroughGnuParallelMergeToTheWholeRun) {
    if (std::system("command -v parallel >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
    TempDir tmp;
    write_file(tmp.path() / "data.csv", synthetic({5, 5, 5, 5, 5, 5, 5}, 300, 5).csv());
    const Outcome whole = program(tmp.path(), "matrix data.csv --out whole --smooth -q");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string command = "cd '" + tmp.path().string() + "' && parallel --will-cite '" QUORVANT_EXE
                                "' matrix data.csv --smooth -q --shard {}/3 --out parts/{} ::: 1 2 3";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Outcome merge = program(tmp.path(), "merge parts/1 parts/2 parts/3 --out merged");
    ASSERT_EQ(merge.status, 0) << merge.err;
    EXPECT_EQ(files_in(tmp.path() / "merged"), files_in(tmp.path() / "whole"));

    // A missing shard is an error, and nothing is written.
    const Outcome partial = program(tmp.path(), "merge parts/1 parts/3 --out partial");
    EXPECT_EQ(partial.status, 4);
    EXPECT_EQ(partial.err, "quorvant: shard 2 of 3 is missing\n");
    EXPECT_FALSE(fs::exists(tmp.path() / "partial"));
}

// The choice of model: an item of 12 categories is left out with the grid,
// with a message naming --model exact, and kept with the exact model (the
// default), whose
// pairs take its whole table; matrix.json and pairs.csv say which model and
// what each se stands for; the page says both.
TEST(MatrixProgram, TheExactModelTakesItemsOfUpToTwentyCategories) {
    TempDir tmp;
    Data d = synthetic({4, 12, 5, 21}, 500, 13);
    d.names = {"short", "long", "mid", "huge"};
    // Every one of the 12 and 21 categories used: long spreads short's
    // categories over three codes each, with overlap; huge is unrelated.
    for (std::size_t r = 0; r < d.rows.size(); ++r) {
        auto& row = d.rows[r];
        const int spread = static_cast<int>(r % 5) - 2;
        row[1] = row[0] == 0 ? 0 : std::clamp((row[0] - 1) * 3 + spread + 1, 1, 12);
        row[3] = static_cast<int>(r % 21) + 1;
    }
    write_file(tmp.path() / "d.csv", d.csv());

    const Outcome grid = program(tmp.path(), "matrix d.csv --model grid --out grid -q");
    ASSERT_EQ(grid.status, 0) << grid.err;
    EXPECT_NE(grid.err.find("quorvant: d.csv: item 'long' has 12 categories (at most 10 with the grid model; "
                            "--model exact takes up to 20); left out of the matrix\n"),
              std::string::npos)
        << grid.err;
    EXPECT_NE(grid.err.find("quorvant: d.csv: item 'huge' has 21 categories (at most 10 with the grid model, 20 "
                            "with the exact); left out of the matrix\n"),
              std::string::npos)
        << grid.err;
    const auto grid_doc = nlohmann::json::parse(read_file(tmp.path() / "grid" / "matrix.json"));
    EXPECT_EQ(grid_doc["settings"]["model"], "grid");
    EXPECT_EQ(grid_doc["items"].size(), 2u);

    const Outcome exact = program(tmp.path(), "matrix d.csv --out exact --html page.html -q");  // the default
    ASSERT_EQ(exact.status, 0) << exact.err;
    EXPECT_EQ(exact.err.find("item 'long'"), std::string::npos) << exact.err;
    EXPECT_NE(exact.err.find("quorvant: d.csv: item 'huge' has 21 categories (at most 20); left out of the matrix\n"),
              std::string::npos)
        << exact.err;
    const auto doc = nlohmann::json::parse(read_file(tmp.path() / "exact" / "matrix.json"));
    EXPECT_EQ(doc["settings"]["model"], "exact");
    ASSERT_EQ(doc["items"].size(), 3u);
    EXPECT_EQ(doc["items"][1]["name"], "long");
    EXPECT_EQ(doc["items"][1]["categories"].size(), 12u);
    const auto rows = csv_rows(read_file(tmp.path() / "exact" / "pairs.csv"));
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(rows[0].back(), "se_method");
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto& p = doc["pairs"][r - 1];
        EXPECT_EQ(rows[r][11], "converged") << rows[r][0] << " " << rows[r][1];
        EXPECT_FALSE(rows[r][4].empty());
        EXPECT_EQ(rows[r].back(), p["se_method"].is_string() ? p["se_method"].get<std::string>() : "");
        EXPECT_NE(rows[r].back(), "model_based");  // two-step by default
    }
    // short ~ long: every one of long's 12 categories is in the table.
    EXPECT_EQ(doc["pairs"][0]["categories2"].size(), 12u);
    const std::string page = read_file(tmp.path() / "page.html");
    EXPECT_NE(page.find("Each pair by two-step estimation, exact bivariate normal model; standard errors: "),
              std::string::npos);

    const Outcome bad = program(tmp.path(), "matrix d.csv --model probit --out bad");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("--model must be grid or exact, found 'probit'"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(tmp.path() / "bad"));
}

// Shards of one data set fitted with different models are not one run:
// merge names the file and both models, and writes nothing.
TEST(MatrixProgram, MergeRefusesShardsOfDifferentModels) {
    TempDir tmp;
    write_file(tmp.path() / "d.csv", synthetic({4, 4, 4}, 200, 17).csv());
    ASSERT_EQ(program(tmp.path(), "matrix d.csv -q --model grid --shard 1/2 --out parts/1").status, 0);
    ASSERT_EQ(program(tmp.path(), "matrix d.csv -q --shard 2/2 --out parts/2").status, 0);
    const auto shard = nlohmann::json::parse(read_file(tmp.path() / "parts" / "2" / "shard-2-of-2.json"));
    EXPECT_EQ(shard["settings"]["model"], "exact");
    const Outcome merge = program(tmp.path(), "merge parts/1 parts/2 --out merged");
    EXPECT_EQ(merge.status, 4);
    // One shard of each model: no majority, both named.
    EXPECT_EQ(merge.err, "quorvant: the shards disagree, and no majority shows which are odd: "
                         "parts/1/shard-1-of-2.json fitted with the grid model; parts/2/shard-2-of-2.json fitted "
                         "with the exact model; merge shards of one run\n");
    EXPECT_FALSE(fs::exists(tmp.path() / "merged"));

    // The same shards of one model merge into the whole run's files.
    ASSERT_EQ(program(tmp.path(), "matrix d.csv -q --model exact --shard 1/2 --out parts/1").status, 0);
    ASSERT_EQ(program(tmp.path(), "merge parts/1 parts/2 --out merged").status, 0);
    ASSERT_EQ(program(tmp.path(), "matrix d.csv -q --model exact --out whole").status, 0);
    EXPECT_EQ(files_in(tmp.path() / "merged"), files_in(tmp.path() / "whole"));
}

// With listwise deletion an item may vary only among cases that miss
// another item: the matrix leaves it out, and the shares of the pairs are
// numbered over the items it fits, so the shards merge into the whole run
// (they were refused as incomplete: the shares counted the dropped item).
TEST(MatrixProgram, ListwiseShardsMergeWhenAnItemDropsOut) {
    TempDir tmp;
    std::string csv = "a,b,c,d\n";
    for (int i = 0; i < 200; ++i) {
        const int a = 1 + i % 3, b = 1 + (i / 2) % 3, d = 1 + (i / 7) % 2;
        // c is 2 only where a is missing: constant among the complete cases.
        csv += (i % 10 == 0 ? std::string() : std::to_string(a)) + "," + std::to_string(b) + "," +
               (i % 10 == 0 ? "2" : "1") + "," + std::to_string(d) + "\n";
    }
    write_file(tmp.path() / "d.csv", csv);
    const Outcome whole = program(tmp.path(), "matrix d.csv -q --missing listwise --out whole");
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(read_file(tmp.path() / "whole" / "rho.csv").substr(0, 7), ",a,b,d\n");
    for (const char* share : {"1/2", "2/2"})
        ASSERT_EQ(program(tmp.path(), std::string("matrix d.csv -q --missing listwise --shard ") + share +
                                          " --out parts/" + share[0])
                      .status,
                  0);
    const Outcome merge = program(tmp.path(), "merge parts/1 parts/2 --out merged");
    ASSERT_EQ(merge.status, 0) << merge.err;
    EXPECT_EQ(files_in(tmp.path() / "merged"), files_in(tmp.path() / "whole"));
}

/// Cases whose answers to two items of `d` (0-based columns a and b) give
/// the table `counts` (rows: a's codes 1.., columns: b's), the other items
/// unanswered.
void add_table(Data& d, std::size_t a, std::size_t b, const std::vector<std::vector<int>>& counts) {
    for (std::size_t i = 0; i < counts.size(); ++i)
        for (std::size_t j = 0; j < counts[i].size(); ++j)
            for (int n = 0; n < counts[i][j]; ++n) {
                std::vector<int> row(d.names.size(), 0);
                row[a] = static_cast<int>(i) + 1;
                row[b] = static_cast<int>(j) + 1;
                d.rows.push_back(row);
            }
}

// The boundary flag of each pair: in pairs.csv (empty for a pair not
// fitted), in matrix.json and the shards, read back by merge, and marked
// on the page. Three pairs share no case with each other: one at rho = -1,
// one at rho = 1, one inside.
TEST(MatrixProgram, TheBoundaryFlagOfEachPairInEveryFile) {
    TempDir tmp;
    Data d;
    d.names = {"down1", "down2", "up1", "up2", "mid1", "mid2"};
    add_table(d, 0, 1, {{0, 30}, {20, 50}});
    add_table(d, 2, 3, {{40, 10}, {0, 50}});
    add_table(d, 4, 5, {{20, 5, 1}, {4, 30, 6}, {0, 8, 26}});
    write_file(tmp.path() / "data.csv", d.csv());
    const Outcome whole = program(tmp.path(), "matrix data.csv --out whole --html page.html -q");
    ASSERT_EQ(whole.status, 0) << whole.err;

    const auto rows = csv_rows(read_file(tmp.path() / "whole" / "pairs.csv"));
    ASSERT_EQ(rows.size(), 16u);  // the header and 15 pairs
    const std::size_t flag = 20, se = 4, rho = 3, status = 11;
    ASSERT_EQ(rows[0][flag], "at_boundary");
    const std::map<std::string, std::string> expected = {{"down1~down2", "true"}, {"up1~up2", "true"}, {"mid1~mid2", "false"}};
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        ASSERT_EQ(row.size(), rows[0].size());
        const auto e = expected.find(row[0] + "~" + row[1]);
        if (e == expected.end()) {
            EXPECT_EQ(row[status], "too_few_cases") << row[0] << " " << row[1];
            EXPECT_EQ(row[flag], "");
            continue;
        }
        EXPECT_EQ(row[flag], e->second) << e->first;
        EXPECT_EQ(row[se].empty(), e->second == "true") << e->first;
        if (e->first == "down1~down2") EXPECT_LT(std::stod(row[rho]), -0.9);
        if (e->first == "up1~up2") EXPECT_GT(std::stod(row[rho]), 0.9);
    }
    const auto doc = nlohmann::json::parse(read_file(tmp.path() / "whole" / "matrix.json"));
    int marked = 0;
    for (const auto& p : doc["pairs"]) {
        if (p["fit"].is_null()) continue;
        const bool at = p["fit"]["at_boundary"].get<bool>();
        marked += at;
        EXPECT_EQ(at, p["fit"]["error_analysis"] == "rho_at_bound");
    }
    EXPECT_EQ(marked, 2);

    // Shards carry the flag and merge reads it back: the merged files are
    // those of the whole run.
    for (const char* k : {"1", "2"}) {
        const Outcome part = program(tmp.path(), std::string("matrix data.csv -q --shard ") + k + "/2 --out parts/" + k);
        ASSERT_EQ(part.status, 0) << part.err;
    }
    const Outcome merge = program(tmp.path(), "merge parts/1 parts/2 --out merged");
    ASSERT_EQ(merge.status, 0) << merge.err;
    EXPECT_EQ(files_in(tmp.path() / "merged"), files_in(tmp.path() / "whole"));

    const std::string page = read_file(tmp.path() / "page.html");
    // The exact model's estimate at the bound, to four decimals.
    EXPECT_NE(page.find("<li>down1 ~ down2: &#8722;1.0000"), std::string::npos);
    EXPECT_NE(page.find("<li>up1 ~ up2: 1.0000"), std::string::npos);
    EXPECT_EQ(page.find("<li>mid1 ~ mid2"), std::string::npos);
}

// Bad data: one line naming the file, the line, the column where it
// applies and what was expected; exit status 4; nothing in --out.
TEST(MatrixProgram, BadInputIsOneLineAndStatusFour) {
    struct Case {
        std::string data;
        std::string options;
        std::string error;
    };
    const Case cases[] = {
        {"a,b,c\n1,2,3\n1,2\n", "", "d.csv, line 3: expected 3 fields as in the header row, found 2"},
        {"a,b\n1,2\n1,2.5\n", "",
         "d.csv, line 3, column 2: expected an integer category code or a missing value for item 'b', found '2.5'"},
        {"a,b,a\n1,2,3\n", "", "d.csv, line 1, column 3: duplicate item name 'a' (also column 1); expected distinct "
                               "names in the header row"},
        {"a,b\n1,2\n2,1\n", "--items a,z", "d.csv, line 1: unknown item 'z' in --items; it is not in the header row"},
        {"", "", "d.csv: the file is empty; expected a header row of item names"},
        {"a,b\n", "", "d.csv, line 2: no cases; expected rows of responses after the header row"},
        {"a,b\n1,1\n2,1\n1,1\n", "", "d.csv: 1 usable item; expected at least 2 items with 2 to 20 categories"},
        {"a,b\n1,\"2\n", "", "d.csv, line 2, column 2: expected a closing quote before the end of the file"},
        {"a,b,w\n1,2,x\n", "--weight w", "d.csv, line 2, column 3: expected a case weight (a non-negative number), "
                                         "found 'x'"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        write_file(tmp.path() / "d.csv", c.data);
        // --out two folders deep: neither is left behind (the outer one was).
        const Outcome o = program(tmp.path(), "matrix d.csv --out out/sub " + c.options);
        EXPECT_EQ(o.status, 4) << c.error;
        const std::string last = o.err.substr(o.err.rfind("quorvant: ") == std::string::npos ? 0 : o.err.rfind("quorvant: "));
        EXPECT_EQ(last, "quorvant: " + c.error + "\n");
        EXPECT_FALSE(fs::exists(tmp.path() / "out")) << c.error;
    }
}

// Missing values of every kind, quoted names, a category that the cases
// of one pair do not use, items left out for too few or too many
// categories, and a pair with too few cases.
TEST(MatrixProgram, DataHandling) {
    TempDir tmp;
    Data d = synthetic({4, 4, 4}, 200, 3);
    std::string csv = "\"first, item\",b,c,few,many,sparse\n";
    for (std::size_t r = 0; r < d.rows.size(); ++r) {
        const auto& row = d.rows[r];
        auto field = [&](int v, const char* missing) { return v ? std::to_string(v) : std::string(missing); };
        // "sparse" is answered by 8 cases only, none of which gives b's
        // code 4.
        const bool sparse = r < 8;
        csv += field(row[0], "") + "," + (sparse ? std::to_string(1 + r % 3) : field(row[1], "NA")) + "," + field(row[2], ".") +
               ",7," + std::to_string(r % 24) + "," + (sparse ? std::to_string(1 + r % 2) : "") + "\n";
    }
    write_file(tmp.path() / "d.csv", csv);
    const Outcome o = program(tmp.path(), "matrix d.csv --out out --min-cases 10");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("quorvant: d.csv: item 'few' has only 1 category; left out of the matrix\n"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("quorvant: d.csv: item 'many' has 24 categories (at most 20); left out of the matrix\n"),
              std::string::npos)
        << o.err;
    const std::string pairs = read_file(tmp.path() / "out" / "pairs.csv");
    EXPECT_NE(pairs.find("\"first, item\",b,"), std::string::npos);
    EXPECT_NE(pairs.find("b,sparse,8,,,"), std::string::npos) << pairs;
    EXPECT_NE(pairs.find("too_few_cases,,,8 cases answered both items; at least 10 are needed"), std::string::npos);
    const std::string rho = read_file(tmp.path() / "out" / "rho.csv");
    EXPECT_EQ(rho.substr(0, rho.find('\n')), ",\"first, item\",b,c,sparse");

    // With fewer cases needed, the pair of b and sparse drops b's code 4.
    const Outcome low = program(tmp.path(), "matrix d.csv --out low --min-cases 2 --items b,sparse");
    ASSERT_EQ(low.status, 0) << low.err;
    const std::string low_pairs = read_file(tmp.path() / "low" / "pairs.csv");
    EXPECT_NE(low_pairs.find("category 4 of b not used by the cases that answered both items; left out"),
              std::string::npos)
        << low_pairs;
    const std::string thresholds = read_file(tmp.path() / "low" / "thresholds.csv");
    EXPECT_EQ(thresholds.substr(0, thresholds.find('\n')), "item,n,categories,t1,t2,t3");
}

// Pairwise deletion can give a matrix that is not positive definite: a
// and b agree in one group of cases, b and c in another, while a and c
// disagree in a third. One warning line with the smallest eigenvalue;
// --smooth writes the nearest positive-definite matrix.
TEST(MatrixProgram, NotPositiveDefiniteWarnsAndSmooths) {
    TempDir tmp;
    std::string csv = "a,b,c\n";
    for (int r = 0; r < 300; ++r) {
        const int v = 1 + r % 4, w = r % 9 == 0 ? 1 + (r / 9) % 4 : v;  // mostly equal, some noise
        if (r < 100) csv += std::to_string(v) + "," + std::to_string(w) + ",\n";
        else if (r < 200) csv += "," + std::to_string(v) + "," + std::to_string(w) + "\n";
        else csv += std::to_string(v) + ",," + std::to_string(5 - w) + "\n";
    }
    write_file(tmp.path() / "d.csv", csv);
    const Outcome plain = program(tmp.path(), "matrix d.csv --out plain");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::regex warning(
        "quorvant: warning: the matrix is not positive definite \\(smallest eigenvalue -[0-9.e-]+\\); --smooth gives "
        "the nearest positive-definite matrix\n");
    EXPECT_TRUE(std::regex_match(plain.err, warning)) << plain.err;
    EXPECT_FALSE(fs::exists(tmp.path() / "plain" / "rho_smoothed.csv"));
    const auto json = nlohmann::json::parse(read_file(tmp.path() / "plain" / "matrix.json"));
    EXPECT_LT(json["smallest_eigenvalue"].get<double>(), 0);
    EXPECT_FALSE(json["positive_definite"].get<bool>());

    const Outcome smooth = program(tmp.path(), "matrix d.csv --out smooth --smooth");
    ASSERT_EQ(smooth.status, 0) << smooth.err;
    EXPECT_NE(smooth.err.find("; the nearest positive-definite matrix is in rho_smoothed.csv"), std::string::npos);
    const auto rows = csv_rows(read_file(tmp.path() / "smooth" / "rho_smoothed.csv"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"", "a", "b", "c"}));
    EXPECT_EQ(rows[2][2], "1");
    EXPECT_EQ(rows[1][3], rows[3][1]);
    const auto smoothed = nlohmann::json::parse(read_file(tmp.path() / "smooth" / "matrix.json"))["rho_smoothed"];
    EXPECT_EQ(smoothed[0][2].get<double>(), std::strtod(rows[1][3].c_str(), nullptr));
}

// Case weights multiply the counts: weight 2 on every case gives the
// estimate of the data with every row written twice.
TEST(MatrixProgram, WeightsActAsCounts) {
    TempDir tmp;
    const Data d = synthetic({4, 4, 4}, 150, 9);
    std::string weighted = "item1,item2,item3,w\n", doubled = d.csv();
    const std::string body = doubled.substr(doubled.find('\n') + 1);
    doubled += body;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) weighted += line + ",2\n";
    write_file(tmp.path() / "w.csv", weighted);
    write_file(tmp.path() / "d.csv", doubled);
    const Outcome a = program(tmp.path(), "matrix w.csv --weight w -q");
    const Outcome b = program(tmp.path(), "matrix d.csv -q");
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
}

}  // namespace

// --html writes one self-contained page: a heat map cell with a hover title
// for every pair, the item names in the order given, and the pairs without
// an estimate listed below it; no script and nothing fetched from outside.
TEST(MatrixProgram, HtmlPageOfTheMatrix) {
    TempDir tmp;
    Data d = synthetic({3, 4, 4, 5}, 300, 11);
    d.names = {"zeta", "alpha", "mid", "last"};
    std::string csv = d.csv();
    // One more item answered by 5 cases only: its pairs get no estimate.
    std::string with_sparse;
    std::istringstream in(csv);
    int row = -1;
    for (std::string line; std::getline(in, line); ++row)
        with_sparse += line + "," + (row < 0 ? "sparse" : (row < 5 ? std::to_string(1 + row % 2) : "")) + "\n";
    write_file(tmp.path() / "d.csv", with_sparse);
    const Outcome o = program(tmp.path(), "matrix d.csv --html page.html -q");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string page = read_file(tmp.path() / "page.html");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("http"), page.find("http://www.w3.org/2000/svg"));
    EXPECT_NE(page.find("<svg"), std::string::npos);
    const std::size_t zeta = page.find("zeta"), alpha = page.find("alpha"), last = page.find("last");
    ASSERT_NE(zeta, std::string::npos);
    EXPECT_LT(zeta, alpha);
    EXPECT_LT(alpha, last);
    EXPECT_NE(page.find("mid ~ sparse: no estimate (too_few_cases)"), std::string::npos);
    std::size_t titles = 0;
    for (std::size_t at = 0; (at = page.find("<title>", at)) != std::string::npos; ++at) ++titles;
    EXPECT_GE(titles, 25u);  // the page's own title and one per cell of the 5 x 5 map
    // The matrix still goes to standard output.
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), ",zeta,alpha,mid,last,sparse");
}

// --thresholds item: echoed in matrix.json and the shards; merge refuses
// shards of the two sources; joint estimation and unknown sources are one
// line of usage error.
TEST(MatrixProgram, ThresholdsFromItems) {
    TempDir tmp;
    write_file(tmp.path() / "data.csv", synthetic({4, 5, 3}, 300, 9).csv());
    const Outcome item = program(tmp.path(), "matrix data.csv --thresholds item --out item -q");
    ASSERT_EQ(item.status, 0) << item.err;
    const Outcome pair = program(tmp.path(), "matrix data.csv --out pair -q");
    ASSERT_EQ(pair.status, 0) << pair.err;
    const std::string item_json = read_file(tmp.path() / "item" / "matrix.json");
    EXPECT_NE(item_json.find("\"thresholds\": \"item\""), std::string::npos);
    EXPECT_NE(read_file(tmp.path() / "pair" / "matrix.json").find("\"thresholds\": \"pair\""), std::string::npos);
    // Missing responses: the two sources give other estimates.
    EXPECT_NE(read_file(tmp.path() / "item" / "rho.csv"), read_file(tmp.path() / "pair" / "rho.csv"));

    ASSERT_EQ(program(tmp.path(), "matrix data.csv --thresholds item --shard 1/2 --out parts -q").status, 0);
    ASSERT_EQ(program(tmp.path(), "matrix data.csv --thresholds item --shard 2/2 --out parts -q").status, 0);
    const Outcome merged = program(tmp.path(), "merge parts --out merged");
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(files_in(tmp.path() / "merged"), files_in(tmp.path() / "item"));
    ASSERT_EQ(program(tmp.path(), "matrix data.csv --shard 2/2 --out mixed -q").status, 0);
    ASSERT_EQ(program(tmp.path(), "matrix data.csv --thresholds item --shard 1/2 --out mixed1 -q").status, 0);
    const Outcome mixed = program(tmp.path(), "merge mixed1 mixed --out never");
    EXPECT_EQ(mixed.status, 4);
    EXPECT_NE(mixed.err.find("from another run"), std::string::npos) << mixed.err;

    struct Case {
        const char* args;
        const char* first_line;
    };
    for (const Case& c : {Case{"--thresholds item --joint",
                               "quorvant: --thresholds item is for two-step estimation; joint estimation fits the "
                               "thresholds"},
                          Case{"--thresholds items", "quorvant: --thresholds must be pair or item, found 'items'"}}) {
        const Outcome bad = program(tmp.path(), std::string("matrix data.csv -q ") + c.args);
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')), c.first_line);
    }
}

// --like sets a peer's conventions, the options given beside it override
// them, and the zero-cell correction is part of the run's settings (a
// merge keeps it; shards of other corrections are another run's).
TEST(MatrixProgram, PresetsAndTheZeroCellCorrection) {
    TempDir tmp;
    write_file(tmp.path() / "data.csv", synthetic({4, 5, 3}, 60, 9).csv());
    struct Case {
        const char* args;
        std::vector<const char*> settings;  // in matrix.json
        bool smoothed;
    };
    const Case cases[] = {
        {"--like lavaan",
         {"\"model\": \"exact\"", "\"standard_errors\": false", "\"thresholds\": \"item\"",
          "\"missing\": \"listwise\"", "\"correct\": {\"add\": 0.5, \"tables\": \"2x2\"}"},
         false},
        {"--like psych", {"\"thresholds\": \"item\"", "\"missing\": \"pairwise\"", "\"smooth\": true"}, true},
        {"--like polycor",
         {"\"thresholds\": \"pair\"", "\"missing\": \"listwise\"", "\"two_step_se\": \"conditional\""}, true},
        {"--like lavaan --model grid --missing pairwise --correct 0",
         {"\"model\": \"grid\"", "\"missing\": \"pairwise\"", "\"thresholds\": \"item\""}, false},
        {"--like psych --joint", {"\"method\": \"joint\"", "\"thresholds\": \"pair\""}, true},
        {"--like lavaan --two-step-se robust", {"\"standard_errors\": true", "\"missing\": \"listwise\""}, false},
        {"--correct 0.5 --model exact", {"\"correct\": {\"add\": 0.5, \"tables\": \"all\"}"}, false},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string out = "out" + std::to_string(k++);
        const Outcome run = program(tmp.path(), std::string("matrix data.csv -q --out ") + out + " " + c.args);
        ASSERT_EQ(run.status, 0) << c.args << ": " << run.err;
        const std::string json = read_file(tmp.path() / out / "matrix.json");
        for (const char* setting : c.settings) EXPECT_NE(json.find(setting), std::string::npos) << c.args << ": " << setting;
        EXPECT_EQ(std::filesystem::exists(tmp.path() / out / "rho_smoothed.csv"), c.smoothed) << c.args;
    }
    // Without the options, the files name none of them.
    ASSERT_EQ(program(tmp.path(), "matrix data.csv -q --out plain").status, 0);
    const std::string plain = read_file(tmp.path() / "plain" / "matrix.json");
    EXPECT_EQ(plain.find("\"correct\""), std::string::npos);
    EXPECT_EQ(plain.find("\"two_step_se\""), std::string::npos);
    // The correction is part of the run: its shards merge to the whole run,
    // and shards of another correction are refused.
    const std::string corrected = "matrix data.csv -q --like lavaan --correct 0.5 --correct-tables all ";
    for (const char* k2 : {"1", "2"})
        ASSERT_EQ(program(tmp.path(), corrected + "--shard " + k2 + "/2 --out p" + k2).status, 0);
    ASSERT_EQ(program(tmp.path(), corrected + "--out whole").status, 0);
    const Outcome merged = program(tmp.path(), "merge p1 p2 --out merged");
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(files_in(tmp.path() / "merged"), files_in(tmp.path() / "whole"));
    ASSERT_EQ(program(tmp.path(), "matrix data.csv -q --like lavaan --shard 2/2 --out other").status, 0);
    EXPECT_EQ(program(tmp.path(), "merge p1 other --out never").status, 4);

    struct Bad {
        const char* args;
        const char* first_line;
    };
    for (const Bad& c : {Bad{"--like stata", "quorvant: --like must be lavaan, psych or polycor, found 'stata'"},
                         Bad{"--correct -1", "quorvant: --correct must be a number of at least 0 (e.g. 0.5), found '-1'"},
                         Bad{"--correct half",
                             "quorvant: --correct must be a number of at least 0 (e.g. 0.5), found 'half'"},
                         Bad{"--correct 0.5 --correct-tables 3x3",
                             "quorvant: --correct-tables must be all or 2x2, found '3x3'"},
                         Bad{"--two-step-se model_based",
                             "quorvant: --two-step-se must be robust or conditional, found 'model_based'"},
                         Bad{"--acov --two-step-se conditional --out a",
                             "quorvant: --acov is made of the robust standard errors' influences: not with "
                             "--two-step-se conditional"}}) {
        const Outcome bad = program(tmp.path(), std::string("matrix data.csv -q ") + c.args);
        EXPECT_EQ(bad.status, 1) << c.args;
        EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')), c.first_line);
    }
}

// ---- what merge checks in the shards it reads

namespace {

/// `d` with the answers to column `col` moved one case on (the last to the
/// first): every item keeps its margins, the pairs with `col` change.
Data shifted(Data d, std::size_t col) {
    const int last = d.rows.back()[col];
    for (std::size_t i = d.rows.size() - 1; i > 0; --i) d.rows[i][col] = d.rows[i - 1][col];
    d.rows.front()[col] = last;
    return d;
}

}  // namespace

// Shards computed from other data with the same margins are refused: the
// odd shard is named (the one apart from the majority, whatever its place in
// the order), or every kind when no majority shows it; the same data named
// as ./d.csv and d.csv is one data set.
TEST(MatrixProgram, MergeRefusesShardsOfOtherData) {
    TempDir tmp;
    const Data d = synthetic({4, 4, 4, 3}, 200, 23);
    write_file(tmp.path() / "d.csv", d.csv());
    write_file(tmp.path() / "e.csv", shifted(d, 2).csv());
    ASSERT_EQ(program(tmp.path(), "matrix e.csv -q --shard 1/3 --out parts/1").status, 0);
    ASSERT_EQ(program(tmp.path(), "matrix d.csv -q --shard 2/3 --out parts/2").status, 0);
    ASSERT_EQ(program(tmp.path(), "matrix ./d.csv -q --shard 3/3 --out parts/3").status, 0);
    const auto fingerprint = [&](const std::string& k) {
        return nlohmann::json::parse(read_file(tmp.path() / "parts" / k / ("shard-" + k + "-of-3.json")))["fingerprint"]
            .get<std::string>();
    };
    ASSERT_EQ(fingerprint("2"), fingerprint("3"));
    ASSERT_NE(fingerprint("1"), fingerprint("2"));
    const Outcome odd = program(tmp.path(), "merge parts/1 parts/2 parts/3 --out merged");
    EXPECT_EQ(odd.status, 4);
    EXPECT_EQ(odd.err, "quorvant: parts/1/shard-1-of-3.json: computed from other data or options (fingerprint " +
                           fingerprint("1") + "), the other 2 shards from fingerprint " + fingerprint("2") +
                           "; merge shards of one run\n");
    EXPECT_FALSE(fs::exists(tmp.path() / "merged"));

    // Two shards, one of each: both are named.
    ASSERT_EQ(program(tmp.path(), "matrix e.csv -q --shard 2/2 --out two/2").status, 0);
    ASSERT_EQ(program(tmp.path(), "matrix d.csv -q --shard 1/2 --out two/1").status, 0);
    const Outcome tie = program(tmp.path(), "merge two/1 two/2 --out merged");
    EXPECT_EQ(tie.status, 4);
    EXPECT_NE(tie.err.find("no majority"), std::string::npos) << tie.err;
    EXPECT_NE(tie.err.find("two/1/shard-1-of-2.json"), std::string::npos) << tie.err;
    EXPECT_NE(tie.err.find("two/2/shard-2-of-2.json"), std::string::npos) << tie.err;

    // d.csv and ./d.csv: one data set, merged into the whole run's files.
    ASSERT_EQ(program(tmp.path(), "matrix d.csv -q --shard 1/3 --out parts/1").status, 0);
    const Outcome same = program(tmp.path(), "merge parts/1 parts/2 parts/3 --out merged");
    ASSERT_EQ(same.status, 0) << same.err;
    ASSERT_EQ(program(tmp.path(), "matrix d.csv -q --out whole").status, 0);
    EXPECT_EQ(files_in(tmp.path() / "merged"), files_in(tmp.path() / "whole"));
}

// A shard edited by hand: a value outside its field's domain is one line
// naming the file and the field, status 4, nothing written.
TEST(MatrixProgram, MergeRefusesValuesOutsideTheirDomain) {
    TempDir tmp;
    write_file(tmp.path() / "d.csv", synthetic({4, 3, 5}, 150, 3).csv());
    ASSERT_EQ(program(tmp.path(), "matrix d.csv -q --shard 2/2 --out parts/2").status, 0);
    ASSERT_EQ(program(tmp.path(), "matrix d.csv -q --shard 1/2 --out parts/1").status, 0);
    const fs::path file = tmp.path() / "parts" / "1" / "shard-1-of-2.json";
    const auto original = nlohmann::json::parse(read_file(file));
    ASSERT_EQ(program(tmp.path(), "merge parts/1 parts/2 --out merged").status, 0);
    fs::remove_all(tmp.path() / "merged");

    struct Case {
        const char* pointer;
        nlohmann::json value;
        const char* message;
    };
    const Case cases[] = {
        {"/pairs/0/rho", 5, "pairs[0].rho: expected a number from -1 to 1 or null, found 5"},
        {"/pairs/0/n", -5, "pairs[0].n: expected a whole number from 0 to 9007199254740992, found -5"},
        {"/pairs/0/se", -0.1, "pairs[0].se: expected a finite non-negative number or null, found -0.1"},
        {"/pairs/0/fit/g2/df", 1e30, "pairs[0].fit.g2.df: expected a whole number from 0 to 400, found 1e+30"},
        {"/pairs/0/fit/g2/p_value", 1.5, "pairs[0].fit.g2.p_value: expected a number from 0 to 1 or null, found 1.5"},
        {"/pairs/0/fit/evaluations_search", -1,
         "pairs[0].fit.evaluations_search: expected a whole number from 0 to 2147483647, found -1"},
        {"/pairs/0/status", "done", "pairs[0].status: expected a status of a pair"},
        {"/pairs/0/index2", 7, "pairs[0].index2: expected a whole number from 1 to 2, found 7"},
        {"/pairs/0/categories1/3", 99, "pairs[0].categories1: expected codes of item 0"},
        {"/shards", 3.9, "shards: expected a whole number from 1 to 1000000, found 3.9"},
        {"/shard", 0, "shard: expected a whole number from 1 to 2, found 0"},
        {"/items/1/n", -5, "items[1].n: expected a whole number from 0 to 9007199254740992, found -5"},
        {"/items/0/counts/0", -1, "items[0].counts[0]: expected a finite non-negative number, found -1"},
        {"/settings/max_evaluations", 0, "settings.max_evaluations: expected a whole number from 1 to 1000000000"},
        {"/settings/interval_level", 2, "settings.interval_level: expected a number from 0 to 1 or null, found 2"},
        {"/fingerprint", "zz", "fingerprint: expected 16 hexadecimal digits (the data's fingerprint), found \"zz\""},
    };
    for (const Case& c : cases) {
        auto edited = original;
        edited[nlohmann::json::json_pointer(c.pointer)] = c.value;
        write_file(file, edited.dump(2));
        const Outcome merge = program(tmp.path(), "merge parts/1 parts/2 --out merged");
        EXPECT_EQ(merge.status, 4) << c.pointer;
        EXPECT_EQ(merge.err.rfind(std::string("quorvant: parts/1/shard-1-of-2.json: ") + c.message, 0), 0u)
            << c.pointer << ": " << merge.err;
        EXPECT_EQ(std::count(merge.err.begin(), merge.err.end(), '\n'), 1) << merge.err;
        EXPECT_FALSE(fs::exists(tmp.path() / "merged")) << c.pointer;
    }
    auto missing = original;
    missing["pairs"][0].erase("rho");
    write_file(file, missing.dump());
    EXPECT_EQ(program(tmp.path(), "merge parts/1 parts/2 --out merged").err,
              "quorvant: parts/1/shard-1-of-2.json: pairs[0].rho: expected a value (the field is missing)\n");
    // A value nested 100,000 levels deep (showing it in the message once
    // recursed until the stack ran out): refused before it is read.
    for (const char* where : {"/shards", "/settings", "/pairs/0/fit"}) {
        auto deep = original;
        deep[nlohmann::json::json_pointer(where)] = "DEEP";
        std::string text = deep.dump();
        text.replace(text.find("\"DEEP\""), 6, std::string(100000, '[') + std::string(100000, ']'));
        write_file(file, text);
        const Outcome merge = program(tmp.path(), "merge parts/1 parts/2 --out merged");
        EXPECT_EQ(merge.status, 4) << where;
        EXPECT_EQ(merge.err, "quorvant: parts/1/shard-1-of-2.json: not a shard file of the matrix mode: its arrays "
                             "and objects nest more than 32 levels deep\n")
            << where;
        EXPECT_FALSE(fs::exists(tmp.path() / "merged")) << where;
    }
}

// SIGINT, SIGTERM and SIGHUP in the middle of a merge end it with 130, 143
// and 129, the files of --out as they were and no temporary file left.
TEST(MatrixProgram, MergeEndsOnASignal) {
    TempDir tmp;
    write_file(tmp.path() / "d.csv", synthetic({3, 3, 3}, 100, 5).csv());
    for (const char* k : {"1", "2", "3"})
        ASSERT_EQ(program(tmp.path(), std::string("matrix d.csv -q --shard ") + k + "/3 --out parts").status, 0);
    fs::create_directories(tmp.path() / "out");
    write_file(tmp.path() / "out" / "rho.csv", "earlier\n");
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
        quorvant::testing::ChildSpec spec;
        spec.program = QUORVANT_EXE;
        spec.cwd = tmp.path();
        spec.args = {"merge", "parts", "--out", "out"};
        spec.env = {{"QUORVANT_TEST_PAUSE_AT_SHARD", "2"}};
        quorvant::testing::Child child(spec);
        ASSERT_TRUE(child.wait_for_stderr("paused at shard 2")) << child.err();
        child.send(signal);
        EXPECT_EQ(child.wait(), status) << child.err();
        EXPECT_EQ(read_file(tmp.path() / "out" / "rho.csv"), "earlier\n");
        EXPECT_EQ(quorvant::testing::unexpected_entries(tmp.path() / "out", {"rho.csv"}),
                  std::vector<std::string>{});
    }
}
