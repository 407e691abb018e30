#pragma once
// The bodies of the matrix mode's fuzz harnesses (see fuzz_targets.h): the
// CSV reader of `quorvant matrix` with the pairs' tables and a short matrix
// of what it read, and the reader of the shard files `quorvant merge` takes.

#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "io/matrix_shard.h"
#include "quorvant/matrix_files.h"

namespace quorvant::fuzz {

/// An error line of the matrix mode: one line, naming `file` first.
inline std::string check_matrix_error(const std::string& error, const std::string& file) {
    if (error.empty()) return "an error without a message";
    if (error.find('\n') != std::string::npos) return "an error of more than one line: " + error;
    if (error.rfind(file, 0) != 0) return "an error that does not name " + file + " first: " + error;
    return {};
}

/// First byte: the separator (bits 0-1: , ; tab |), a weight column "w"
/// (bit 2), the items "b,a" (bit 3), the exact model (bit 4); the rest: the
/// CSV text.
inline std::string check_csv_reader(std::string_view bytes) {
    if (bytes.empty()) return {};
    const auto flags = static_cast<unsigned char>(bytes[0]);
    bytes.remove_prefix(1);
    CsvOptions options;
    options.separator = ",;\t|"[flags & 3];
    if (flags & 4) options.weight_column = "w";
    if (flags & 8) options.items = {"b", "a"};
    const Model model = (flags & 16) ? Model::exact : Model::grid;
    try {
        const ReadResult r = read_csv(bytes, "f.csv", options);
        if (!r.data) return check_matrix_error(r.error, "f.csv");
        const Dataset& d = *r.data;
        if (std::string p = dataset_problem(d); !p.empty()) return "the reader made a malformed Dataset: " + p;
        for (const DataItem& item : d.items)
            if (!item.codes.empty() && item.codes.size() != d.cases) return "codes of the wrong length";
        const std::vector<int> usable = usable_items(d, model);
        for (std::size_t a = 0; a < usable.size() && a < 4; ++a)
            for (std::size_t b = a + 1; b < usable.size() && b < 4; ++b) {
                const PairTable t = pair_table(d, usable[a], usable[b]);
                double total = 0;
                for (double v : t.table.counts()) {
                    if (!(v >= 0) || !std::isfinite(v)) return "a count that is negative or not finite";
                    total += v;
                }
                if (d.weights.empty() && total != static_cast<double>(t.cases))
                    return "the counts of a pair's table do not add up to its cases";
            }
        // A short matrix of what was read: the summaries, the pairs, the files.
        if (d.cases <= 300 && d.items.size() <= 6) {
            MatrixOptions mo;
            mo.model = model;
            mo.max_evaluations = 30;
            mo.standard_errors = false;
            mo.min_cases = 2;
            const MatrixResult m = polychoric_matrix(d, mo);
            if (!m.error.empty()) return "the matrix of a Dataset the reader made failed: " + m.error;
            for (const auto& rho : m.rho)
                if (rho && !(std::fabs(*rho) <= 1)) return "a rho outside [-1, 1]";
            (void)pairs_csv(m);
            (void)matrix_json(m, MatrixSettings{});
        }
    } catch (const std::exception& e) {
        return std::string("an exception left the reader: ") + e.what();
    }
    return {};
}

/// The bytes as a shard file: read and checked as merge reads it; a shard
/// that passes is written back and must read back the same.
inline std::string check_shard_reader(std::string_view bytes) {
    try {
        std::string error;
        const std::optional<detail::Shard> s = detail::read_shard(bytes, "s.json", error);
        if (!s) return check_matrix_error(error, "s.json: ");
        if (s->shard < 1 || s->shard > s->shards) return "a shard number outside 1..shards";
        MatrixResult m;
        m.items = s->items;
        m.left_out = s->left_out;
        m.pairs = s->pairs;
        m.fingerprint = s->fingerprint;
        m.missing = chosen_missing(s->settings.options);
        m.cases = s->cases;
        for (const PairResult& p : m.pairs) {
            if (p.item1 < 0 || p.item1 >= p.item2 || p.item2 >= static_cast<int>(m.items.size()))
                return "a pair's items outside the shard's items";
            if (p.rho && !(std::fabs(*p.rho) <= 1)) return "a rho outside [-1, 1]";
            if (p.se && !(*p.se >= 0)) return "a negative standard error";
            if (!p.influence.empty() && p.influence.size() != p.categories1.size() * p.categories2.size())
                return "an influence table of the wrong size";
            for (double v : p.influence)
                if (!std::isfinite(v)) return "an influence that is not finite";
        }
        finish_matrix(m, s->settings.options.smooth);
        (void)rho_csv(m);
        (void)pairs_csv(m);
        (void)thresholds_csv(m);
        const std::string again = shard_json(m, s->settings, s->shard, s->shards);
        std::string error2;
        const std::optional<detail::Shard> back = detail::read_shard(again, "again.json", error2);
        if (!back) return "a shard written back from one read does not read back: " + error2;
        if (shard_json(m, back->settings, back->shard, back->shards) != again)
            return "a shard written back reads back differently";
    } catch (const std::exception& e) {
        return std::string("an exception left the shard reader: ") + e.what();
    }
    return {};
}

}  // namespace quorvant::fuzz
