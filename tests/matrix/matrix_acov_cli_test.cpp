// The asymptotic covariance matrix through the built program: `quorvant
// matrix --acov` writes acov.csv and matrix.json's "acov" with the labels
// and order documented, shards merge to the whole run's files byte for
// byte (the merge reading the data again), and the refusals: joint
// estimation, pairwise deletion, shards made without --acov, other data, a
// missing data file, a bad influence table in a shard.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvant::testing::csv_rows;
using quorvant::testing::files_in;
using quorvant::testing::Outcome;
using quorvant::testing::program;
using quorvant::testing::read_file;
using quorvant::testing::TempDir;
using quorvant::testing::write_file;

/// 300 cases of four items driven by one factor, with 4, 3, 4 and 2
/// categories and about 1 in 40 responses missing; deterministic.
struct Data {
    std::vector<std::vector<int>> rows;  // 0 = missing

    std::string csv() const {
        std::string s = "A1,A2,A3,A4\n";
        for (const auto& row : rows) {
            for (std::size_t k = 0; k < row.size(); ++k) s += (k ? "," : "") + (row[k] ? std::to_string(row[k]) : "NA");
            s += "\n";
        }
        return s;
    }
    /// The cases that answered every item.
    std::size_t complete() const {
        return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const std::vector<int>& r) {
            return std::find(r.begin(), r.end(), 0) == r.end();
        }));
    }
};

Data synthetic(std::uint64_t seed = 11) {
    std::uint64_t state = seed;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    const int categories[] = {4, 3, 4, 2};
    Data d;
    for (int c = 0; c < 300; ++c) {
        const double factor = uniform() + uniform() + uniform() - 1.5;
        std::vector<int> row;
        for (int cats : categories) {
            const double x = factor + (uniform() + uniform() + uniform() - 1.5) * 0.9;
            row.push_back(uniform() < 0.025 ? 0 : std::clamp(static_cast<int>((x + 2.2) / 4.4 * cats) + 1, 1, cats));
        }
        d.rows.push_back(row);
    }
    return d;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

/// Each item's thresholds in turn, then every pair in the matrix's order.
const std::vector<std::string> kLabels = {"A1|t1",  "A1|t2",  "A1|t3",  "A2|t1",  "A2|t2",
                                          "A3|t1",  "A3|t2",  "A3|t3",  "A4|t1",  "A1~~A2",
                                          "A1~~A3", "A1~~A4", "A2~~A3", "A2~~A4", "A3~~A4"};

class AcovProgram : public ::testing::Test {
protected:
    void SetUp() override {
        data = synthetic();
        write_file(tmp.path() / "data.csv", data.csv());
    }
    /// The shards 1/n .. n/n of `extra` into `dir`.
    void shards(const std::string& dir, int n, const std::string& extra = " --acov") {
        for (int k = 1; k <= n; ++k) {
            const Outcome r = program(tmp.path(), "matrix data.csv -q -j 2 --out " + dir + " --shard " +
                                                      std::to_string(k) + "/" + std::to_string(n) + extra);
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    TempDir tmp;
    Data data;
};

// acov.csv: the labels as its header row and first column, a symmetric
// matrix; matrix.json holds the same doubles with the cases behind them, the
// settings and the listwise sample every pair was fitted from. Divided by
// N - 1, a correlation's diagonal entry is the square of its pair's robust
// standard error, made of the same influences.
TEST_F(AcovProgram, WritesTheMatrixWithItsLabelsInOrder) {
    const Outcome run = program(tmp.path(), "matrix data.csv --out whole --acov -q -j 2");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> names;
    for (const auto& [name, text] : files_in(tmp.path() / "whole")) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"acov.csv", "matrix.json", "pairs.csv", "rho.csv", "se.csv",
                                               "thresholds.csv"}));

    const auto rows = csv_rows(read_file(tmp.path() / "whole" / "acov.csv"));
    const std::size_t n = kLabels.size();
    ASSERT_EQ(rows.size(), n + 1);
    std::vector<std::string> header(kLabels);
    header.insert(header.begin(), "");
    EXPECT_EQ(rows[0], header);
    const json doc = json::parse(read_file(tmp.path() / "whole" / "matrix.json"));
    const json& acov = doc["acov"];
    ASSERT_TRUE(acov.is_object()) << doc.dump().substr(0, 400);
    EXPECT_EQ(acov["labels"].get<std::vector<std::string>>(), kLabels);
    const std::size_t complete = data.complete();
    ASSERT_LT(complete, data.rows.size());  // the deletion is seen
    EXPECT_EQ(acov["cases"], complete);
    EXPECT_EQ(acov["total"].get<double>(), static_cast<double>(complete));
    EXPECT_TRUE(acov["scaling"].is_string());
    EXPECT_EQ(doc["cases"], complete);
    EXPECT_EQ(doc["settings"]["acov"], true);
    EXPECT_EQ(doc["settings"]["missing"], "listwise");
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(rows[i + 1].size(), n + 1);
        EXPECT_EQ(rows[i + 1][0], kLabels[i]);
        for (std::size_t j = 0; j < n; ++j) {
            const double v = std::strtod(rows[i + 1][j + 1].c_str(), nullptr);
            EXPECT_EQ(bits(v), bits(acov["values"][i][j].get<double>())) << kLabels[i] << " " << kLabels[j];
            EXPECT_EQ(rows[i + 1][j + 1], rows[j + 1][i + 1]) << kLabels[i] << " " << kLabels[j];
        }
        EXPECT_GT(std::strtod(rows[i + 1][i + 1].c_str(), nullptr), 0) << kLabels[i];
    }
    const auto pairs = csv_rows(read_file(tmp.path() / "whole" / "pairs.csv"));
    ASSERT_EQ(pairs.size(), 7u);
    for (std::size_t k = 1; k < pairs.size(); ++k) {
        EXPECT_EQ(pairs[k][2], std::to_string(complete));
        const std::string label = pairs[k][0] + "~~" + pairs[k][1];
        const std::size_t at = static_cast<std::size_t>(std::find(kLabels.begin(), kLabels.end(), label) - kLabels.begin());
        ASSERT_LT(at, n) << label;
        const double se = std::strtod(pairs[k][4].c_str(), nullptr);
        const double diagonal = std::strtod(rows[at + 1][at + 1].c_str(), nullptr);
        EXPECT_NEAR(diagonal / static_cast<double>(complete - 1), se * se, 1e-9 * se * se) << label;
    }
}

// Shards made with --acov merge into the whole run's files, acov.csv byte
// for byte: the merge reads the data file the shards name, or the one
// --data gives (another name for the same bytes).
TEST_F(AcovProgram, ShardsMergeToTheWholeRunByteForByte) {
    ASSERT_EQ(program(tmp.path(), "matrix data.csv --out whole --acov -q -j 2").status, 0);
    shards("parts", 3);
    const json shard = json::parse(read_file(tmp.path() / "parts" / "shard-1-of-3.json"));
    EXPECT_EQ(shard["settings"]["acov"], true);
    EXPECT_EQ(shard["pairs"][0]["influence"].size(), 4u * 3u);  // A1 x A2
    const Outcome merge = program(tmp.path(), "merge parts --out merged");
    ASSERT_EQ(merge.status, 0) << merge.err;
    EXPECT_EQ(merge.err, "");
    const auto whole = files_in(tmp.path() / "whole");
    ASSERT_TRUE(whole.count("acov.csv"));
    EXPECT_EQ(files_in(tmp.path() / "merged"), whole);

    fs::create_directory(tmp.path() / "elsewhere");
    fs::copy_file(tmp.path() / "data.csv", tmp.path() / "elsewhere" / "copy.csv");
    const Outcome given = program(tmp.path(), "merge parts --acov --data elsewhere/copy.csv --out given");
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(files_in(tmp.path() / "given"), whole);
}

// What merge refuses, in one line each, writing nothing: --acov or --data
// for shards made without --acov (naming a shard), data other than the
// shards' (their fingerprint), a data file that is not there (saying how
// to give it).
TEST_F(AcovProgram, MergeRefusals) {
    shards("parts", 2);
    shards("plain", 2, "");
    Data other = data;
    other.rows[5][0] = other.rows[5][0] == 1 ? 2 : 1;
    write_file(tmp.path() / "other.csv", other.csv());
    fs::create_directory(tmp.path() / "sub");
    struct Case {
        std::string cwd, args;
        int status;
        std::string starts, has;
    };
    const std::vector<Case> cases = {
        {"", "merge plain --acov --out m", 1,
         "quorvant: plain/shard-1-of-2.json: made without --acov; run the shards with --acov", ""},
        {"", "merge plain --data data.csv --out m", 1, "quorvant: plain/shard-1-of-2.json: made without --acov", ""},
        {"", "merge parts --data other.csv --out m", 4, "quorvant: other.csv: ", ""},
        {"", "merge parts --data gone.csv --out m", 1, "quorvant: gone.csv: cannot open the file", "--data FILE"},
        // The shards name data.csv relative to where they were run.
        {"sub", "merge ../parts --out m", 1, "quorvant: data.csv: cannot open the file", "--data FILE"},
    };
    for (const Case& c : cases) {
        const fs::path cwd = tmp.path() / c.cwd;
        const Outcome r = program(cwd, c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.rfind(c.starts, 0), 0u) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.has), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
        EXPECT_FALSE(fs::exists(cwd / "m")) << c.args;
    }
    // Without --acov or --data, plain shards merge as before.
    EXPECT_EQ(program(tmp.path(), "merge plain --out m").status, 0);

    // The data file must not be one of the files the merge writes or removes
    // as stale in --out (it once overwrote acov.csv, or deleted
    // rho_smoothed.csv, named by --data): refused, every file kept.
    ASSERT_EQ(program(tmp.path(), "merge parts --out out").status, 0);
    for (const char* name : {"acov.csv", "rho_smoothed.csv", "rho.csv", "matrix.json"}) {
        const fs::path at = tmp.path() / "out" / name;
        fs::remove(at);
        fs::copy_file(tmp.path() / "data.csv", at);
        const std::string before = read_file(at);
        const Outcome r = program(tmp.path(), std::string("merge parts --out out --data out/") + name);
        EXPECT_EQ(r.status, 1) << name << "\n" << r.err;
        EXPECT_EQ(r.err, std::string("quorvant: out holds the data file out/") + name + " as " + name +
                             ", which the merge would replace\n");
        ASSERT_TRUE(fs::exists(at)) << name;
        EXPECT_EQ(read_file(at), before) << name;
    }
}

// The options the matrix command refuses: the usage-error status, one line
// saying why, then the usage; nothing is created.
TEST_F(AcovProgram, MatrixOptionRefusals) {
    struct Case {
        std::string args, says;
    };
    const std::vector<Case> cases = {
        {"--acov --joint", "--acov is the asymptotic covariance matrix of two-step estimates: not with --joint"},
        {"--acov --missing pairwise",
         "--acov needs one sample for every pair (listwise deletion): not with --missing pairwise"},
        {"--missing sideways", "--missing must be pairwise or listwise, found 'sideways'"},
    };
    for (const Case& c : cases) {
        const Outcome r = program(tmp.path(), "matrix data.csv -q --out out " + c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "quorvant: " + c.says) << c.args;
        EXPECT_FALSE(fs::exists(tmp.path() / "out")) << c.args;
    }
    const Outcome printed = program(tmp.path(), "matrix data.csv -q --acov");
    EXPECT_EQ(printed.status, 1);
    EXPECT_EQ(printed.err.substr(0, printed.err.find('\n')), "quorvant: --acov writes acov.csv: it needs --out DIR");
    EXPECT_EQ(printed.out, "");
}

// An acov.csv of an earlier run never stays beside a matrix without one,
// whether a run or a merge writes it.
TEST_F(AcovProgram, AStaleAcovCsvGoes) {
    ASSERT_EQ(program(tmp.path(), "matrix data.csv --out out --acov -q").status, 0);
    ASSERT_TRUE(fs::exists(tmp.path() / "out" / "acov.csv"));
    ASSERT_EQ(program(tmp.path(), "matrix data.csv --out out -q").status, 0);
    EXPECT_FALSE(fs::exists(tmp.path() / "out" / "acov.csv"));
    EXPECT_FALSE(json::parse(read_file(tmp.path() / "out" / "matrix.json")).contains("acov"));

    ASSERT_EQ(program(tmp.path(), "matrix data.csv --out merged --acov -q").status, 0);
    shards("plain", 2, "");
    ASSERT_EQ(program(tmp.path(), "merge plain --out merged").status, 0);
    EXPECT_FALSE(fs::exists(tmp.path() / "merged" / "acov.csv"));
}

// A pair without an estimate leaves no matrix: a warning on stderr, the
// reason in matrix.json, no acov.csv; the run still ends normally.
TEST_F(AcovProgram, NoMatrixWithoutEveryEstimate) {
    const Outcome r = program(tmp.path(), "matrix data.csv --out out --acov -q --min-cases 100000");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("quorvant: warning: no asymptotic covariance matrix (acov.csv): "), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(tmp.path() / "out" / "acov.csv"));
    const json doc = json::parse(read_file(tmp.path() / "out" / "matrix.json"));
    EXPECT_TRUE(doc["acov"].is_null());
    EXPECT_FALSE(doc["acov_note"].get<std::string>().empty());
}

// --missing listwise alone: every pair from the cases that answered every
// item, no asymptotic covariance matrix; pairwise (the default) counts all
// the cases. The page says which.
TEST_F(AcovProgram, ListwiseDeletionWithoutTheMatrix) {
    for (const bool listwise : {true, false}) {
        const Outcome r = program(tmp.path(), std::string("matrix data.csv --out out -q --html page.html") +
                                                  (listwise ? " --missing listwise" : ""));
        ASSERT_EQ(r.status, 0) << r.err;
        const json doc = json::parse(read_file(tmp.path() / "out" / "matrix.json"));
        EXPECT_EQ(doc["settings"]["missing"], listwise ? "listwise" : "pairwise");
        EXPECT_EQ(doc["settings"]["acov"], false);
        EXPECT_FALSE(doc.contains("acov"));
        EXPECT_EQ(doc["cases"], listwise ? data.complete() : data.rows.size());
        for (const json& p : doc["pairs"]) {
            if (listwise) EXPECT_EQ(p["n"], data.complete());
            else EXPECT_GT(p["n"], data.complete());
        }
        const std::string page = read_file(tmp.path() / "page.html");
        EXPECT_EQ(page.find("listwise: every pair uses the " + std::to_string(data.complete()) +
                            " cases that answered every item") != std::string::npos,
                  listwise);
        EXPECT_EQ(page.find("pairwise: each pair uses the cases that answered both items") != std::string::npos,
                  !listwise);
    }
}

// The merge reads a shard's influence tables strictly: the wrong length, a
// value that is not a number, or a table in a shard made without --acov is
// an error naming the file and the field.
TEST_F(AcovProgram, MergeChecksTheInfluenceTables) {
    shards("parts", 2);
    const fs::path file = tmp.path() / "parts" / "shard-1-of-2.json";
    const std::string good = read_file(file);
    struct Case {
        const char* what;
        void (*change)(json&);
        std::string says;
    };
    const std::vector<Case> cases = {
        {"short", [](json& j) { j["pairs"][0]["influence"].erase(0); },
         "pairs[0].influence: expected an array of 12 numbers"},
        {"text", [](json& j) { j["pairs"][0]["influence"][1] = "x"; },
         "pairs[0].influence[1]: expected a number from -1e+100 to 1e+100, found \"x\""},
        // Finite, but its products leave the range of a double: acov.csv
        // once got an empty cell and matrix.json a null, with exit 0.
        {"huge", [](json& j) { j["pairs"][0]["influence"][1] = 1e300; },
         "pairs[0].influence[1]: expected a number from -1e+100 to 1e+100, found 1e+300"},
        {"more cases than the data", [](json& j) { j["pairs"][0]["n"] = j["cases"].get<double>() + 1; },
         "pairs[0].n: expected a whole number from 0 to "},
        {"a standard error at the boundary",
         [](json& j) {
             j["pairs"][0]["fit"]["at_boundary"] = true;
             j["pairs"][0]["se"] = 0.01;
         },
         "pairs[0].se: expected null for a pair at the boundary of the correlation, found 0.01"},
        {"without acov", [](json& j) { j["settings"]["acov"] = false; }, "pairs[0].influence: expected no influence"},
    };
    for (const Case& c : cases) {
        json j = json::parse(good);
        c.change(j);
        write_file(file, j.dump());
        const Outcome r = program(tmp.path(), "merge parts --out m");
        EXPECT_EQ(r.status, 4) << c.what;
        EXPECT_EQ(r.err.rfind("quorvant: parts/shard-1-of-2.json: " + c.says, 0), 0u) << c.what << "\n" << r.err;
    }
}

}  // namespace
