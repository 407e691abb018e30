// The data of the matrix mode: an item's codes, the names in messages, and
// the table of a pair of items in one pass over their codes.

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "quorvant/matrix.h"

namespace quorvant {

DataItem code_item(std::string name, const std::vector<std::optional<long long>>& values) {
    DataItem item;
    item.name = std::move(name);
    std::set<long long> seen;
    for (const auto& v : values)
        if (v) seen.insert(*v);
    item.categories.assign(seen.begin(), seen.end());
    if (static_cast<int>(item.categories.size()) <= kMaxCategories) {
        item.codes.reserve(values.size());
        for (const auto& v : values) {
            if (!v) {
                item.codes.push_back(kMissingCode);
            } else {
                const auto at = std::lower_bound(item.categories.begin(), item.categories.end(), *v);
                item.codes.push_back(static_cast<std::uint8_t>(at - item.categories.begin()));
            }
        }
    }
    return item;
}


std::string printable_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t n = name.size();
    auto hex = [&](unsigned v, int digits, const char* prefix) {
        char buf[12];
        std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, v);
        out += buf;
    };
    for (std::size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            switch (c) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20 || c == 0x7f) hex(c, 2, "\\x");
                    else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A UTF-8 sequence: its length, the shortest form only, no surrogates.
        std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        unsigned cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool valid = len > 0 && i + len <= n;
        for (std::size_t k = 1; valid && k < len; ++k) {
            valid = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (valid) valid = (len != 3 || (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF))) && (len != 4 || (cp >= 0x10000 && cp <= 0x10FFFF));
        if (!valid) {
            hex(c, 2, "\\x");
            ++i;
        } else if (cp >= 0x80 && cp <= 0x9F) {
            hex(cp, 4, "\\u");  // a C1 control: some terminals act on it
            i += len;
        } else {
            out.append(name.substr(i, len));
            i += len;
        }
    }
    return out;
}

namespace {

/// The weighted and unweighted counts of the cells of two items' codes, in
/// one pass. A cell is addressed as (code & mask) * stride + (code & mask),
/// mask = stride - 1: the missing code 255 lands in row or column
/// stride - 1, which no category uses (stride 16 takes up to 15 categories,
/// 32 up to 31), so the loop needs no test. Each cell's weights are summed
/// in the order of the cases whatever the stride.
template <int Stride>
struct CellCounts {
    std::array<std::uint32_t, Stride * Stride> tally{};
    std::array<double, Stride * Stride> weight{};

    CellCounts(const std::uint8_t* ca, const std::uint8_t* cb, std::size_t n, const std::vector<double>& weights) {
        constexpr int mask = Stride - 1;
        if (weights.empty()) {
            for (std::size_t i = 0; i < n; ++i) ++tally[static_cast<std::size_t>((ca[i] & mask) * Stride + (cb[i] & mask))];
        } else {
            const double* w = weights.data();
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t cell = static_cast<std::size_t>((ca[i] & mask) * Stride + (cb[i] & mask));
                ++tally[cell];
                weight[cell] += w[i];
            }
        }
    }
};

static_assert(kMaxCategories < 32, "a category index must stay below the missing code's row");

template <int Stride>
PairTable table_of(const Dataset& data, const DataItem& a, const DataItem& b) {
    const int k1 = static_cast<int>(a.categories.size());
    const int k2 = static_cast<int>(b.categories.size());
    const std::size_t n = std::min(a.codes.size(), b.codes.size());
    const CellCounts<Stride> cells(a.codes.data(), b.codes.data(), n, data.weights);
    auto count = [&](int r, int c) {
        const std::size_t cell = static_cast<std::size_t>(r * Stride + c);
        return data.weights.empty() ? static_cast<double>(cells.tally[cell]) : cells.weight[cell];
    };

    PairTable t;
    std::vector<int> rows, cols;
    for (int r = 0; r < k1; ++r) {
        double sum = 0;
        for (int c = 0; c < k2; ++c) {
            sum += count(r, c);
            t.cases += cells.tally[static_cast<std::size_t>(r * Stride + c)];
        }
        if (sum > 0) {
            rows.push_back(r);
            t.categories1.push_back(a.categories[static_cast<std::size_t>(r)]);
        } else {
            t.dropped1.push_back(a.categories[static_cast<std::size_t>(r)]);
        }
    }
    for (int c = 0; c < k2; ++c) {
        double sum = 0;
        for (int r = 0; r < k1; ++r) sum += count(r, c);
        if (sum > 0) {
            cols.push_back(c);
            t.categories2.push_back(b.categories[static_cast<std::size_t>(c)]);
        } else {
            t.dropped2.push_back(b.categories[static_cast<std::size_t>(c)]);
        }
    }
    std::vector<double> counts;
    counts.reserve(rows.size() * cols.size());
    for (int r : rows)
        for (int c : cols) {
            counts.push_back(count(r, c));
            t.total += count(r, c);
        }
    t.table = Table(static_cast<int>(rows.size()), static_cast<int>(cols.size()), std::move(counts));
    return t;
}

}  // namespace

PairTable pair_table(const Dataset& data, int item1, int item2) {
    const DataItem& a = data.items[static_cast<std::size_t>(item1)];
    const DataItem& b = data.items[static_cast<std::size_t>(item2)];
    // The grid's items fit the small table of cells; only an item of more
    // than 15 categories needs the larger one.
    if (a.categories.size() < 16 && b.categories.size() < 16) return table_of<16>(data, a, b);
    return table_of<32>(data, a, b);
}

}  // namespace quorvant
