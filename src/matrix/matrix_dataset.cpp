// The data of the matrix mode: reading CSV into small-integer codes per
// item, and the table of a pair of items in one pass over their codes.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>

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

namespace {

/// One field of a record: its text (unquoted) and where it starts.
struct Field {
    std::string text;
    std::size_t line = 0;
    bool quoted = false;
};

/// Splits the text into records of fields (RFC 4180: a quoted field may hold
/// separators, doubled quotes and line ends).
class CsvScanner {
public:
    CsvScanner(std::string_view text, char sep) : text_(text), sep_(sep) {
        if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
    }

    /// The next record into `fields`; false at the end of the text. A
    /// blank line is returned as a record of no fields. Sets `error` (and
    /// returns false) on a malformed quoted field.
    bool next(std::vector<Field>& fields, std::size_t& record_line, std::string& error, std::size_t& error_column) {
        fields.clear();
        if (at_ >= text_.size()) return false;
        record_line = line_;
        if (text_[at_] == '\n' || text_[at_] == '\r') {
            end_line();
            return true;
        }
        for (;;) {
            Field f;
            f.line = line_;
            if (at_ < text_.size() && text_[at_] == '"') {
                f.quoted = true;
                ++at_;
                for (;;) {
                    if (at_ >= text_.size()) {
                        error = "expected a closing quote before the end of the file";
                        error_column = fields.size() + 1;
                        record_line = f.line;
                        return false;
                    }
                    const char c = text_[at_++];
                    if (c == '"') {
                        if (at_ < text_.size() && text_[at_] == '"') {
                            f.text.push_back('"');
                            ++at_;
                        } else {
                            break;
                        }
                    } else {
                        if (c == '\n') ++line_;
                        f.text.push_back(c);
                    }
                }
                if (at_ < text_.size() && text_[at_] != sep_ && text_[at_] != '\n' && text_[at_] != '\r') {
                    error = "expected a separator or the end of the line after a closing quote";
                    error_column = fields.size() + 1;
                    record_line = line_;
                    return false;
                }
            } else {
                const std::size_t start = at_;
                while (at_ < text_.size() && text_[at_] != sep_ && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
                f.text.assign(text_.substr(start, at_ - start));
            }
            fields.push_back(std::move(f));
            if (at_ < text_.size() && text_[at_] == sep_) {
                ++at_;
                continue;
            }
            end_line();
            return true;
        }
    }

private:
    void end_line() {
        if (at_ < text_.size() && text_[at_] == '\r') ++at_;
        if (at_ < text_.size() && text_[at_] == '\n') ++at_;
        ++line_;
    }

    std::string_view text_;
    char sep_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

std::string_view trim(std::string_view s, char sep) {
    auto blank = [sep](char c) { return (c == ' ' || c == '\t') && c != sep; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

/// An integer code: optional sign, digits, and optionally a point followed
/// only by zeros (as programs write integers stored as reals, e.g. "3.0").
bool parse_code(std::string_view s, long long& value) {
    std::size_t point = s.find('.');
    if (point != std::string_view::npos) {
        for (std::size_t k = point + 1; k < s.size(); ++k)
            if (s[k] != '0') return false;
        s = s.substr(0, point);
    }
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (s.empty() || s.front() < '0' || s.front() > '9') return false;
    }
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

bool parse_weight(std::string_view s, double& value) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(value) && value >= 0;
}

/// Shows a field in a message: quoted, cut after 40 bytes (at the start of
/// a character), printable (printable_name).
std::string shown(std::string_view s) {
    std::size_t cut = std::min<std::size_t>(s.size(), 40);
    while (cut > 0 && cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return "'" + printable_name(s.substr(0, cut)) + (s.size() > cut ? "..." : "") + "'";
}

/// An item being read: codes in the order first seen until more than
/// kMaxCategories distinct codes appear (more than any model takes); then
/// only the distinct codes.
struct ItemReader {
    std::string name;
    std::size_t column = 0;  // 0-based field index
    std::vector<long long> first_seen;
    std::vector<std::uint8_t> codes;
    bool overflow = false;
    std::set<long long> all;

    void add(std::optional<long long> v) {
        if (!v) {
            if (!overflow) codes.push_back(kMissingCode);
            return;
        }
        if (overflow) {
            all.insert(*v);
            return;
        }
        const auto at = std::find(first_seen.begin(), first_seen.end(), *v);
        if (at != first_seen.end()) {
            codes.push_back(static_cast<std::uint8_t>(at - first_seen.begin()));
            return;
        }
        if (static_cast<int>(first_seen.size()) == kMaxCategories) {
            overflow = true;
            all.insert(first_seen.begin(), first_seen.end());
            all.insert(*v);
            codes.clear();
            codes.shrink_to_fit();
            return;
        }
        codes.push_back(static_cast<std::uint8_t>(first_seen.size()));
        first_seen.push_back(*v);
    }

    DataItem finish() {
        DataItem item;
        item.name = std::move(name);
        if (overflow) {
            item.categories.assign(all.begin(), all.end());
            return item;
        }
        item.categories = first_seen;
        std::sort(item.categories.begin(), item.categories.end());
        std::array<std::uint8_t, 256> remap{};
        remap.fill(kMissingCode);
        for (std::size_t k = 0; k < first_seen.size(); ++k) {
            const auto at = std::lower_bound(item.categories.begin(), item.categories.end(), first_seen[k]);
            remap[k] = static_cast<std::uint8_t>(at - item.categories.begin());
        }
        for (std::uint8_t& c : codes) c = remap[c];
        item.codes = std::move(codes);
        return item;
    }
};

}  // namespace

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

ReadResult read_csv(std::string_view text, std::string_view file_name, const CsvOptions& options) {
    ReadResult result;
    const std::string file(file_name);
    auto fail = [&](std::size_t line, std::size_t column, const std::string& what) {
        result.error = printable_name(file);
        if (line > 0) result.error += ", line " + std::to_string(line);
        if (column > 0) result.error += ", column " + std::to_string(column);
        result.error += ": " + what;
        return result;
    };
    try {
        CsvScanner scanner(text, options.separator);
        std::vector<Field> fields;
        std::size_t line = 0, error_column = 0;
        std::string error;

        // The header row: the first line that is not blank.
        bool have_header = false;
        while (scanner.next(fields, line, error, error_column)) {
            if (!fields.empty()) {
                have_header = true;
                break;
            }
        }
        if (!error.empty()) return fail(line, error_column, error);
        if (!have_header) return fail(0, 0, "the file is empty; expected a header row of item names");
        const std::vector<Field> header = fields;
        std::unordered_map<std::string, std::size_t> column_of;
        for (std::size_t k = 0; k < header.size(); ++k) {
            const std::string name(trim(header[k].text, options.separator));
            if (name.empty()) {
                // A column without a name (often one of row names) can only
                // be left unread, with --items.
                if (!options.items.empty()) continue;
                return fail(line, k + 1,
                            "expected an item name in the header row, found an empty field (a column of row "
                            "names? name it, or choose the items with --items)");
            }
            const auto [at, added] = column_of.emplace(name, k);
            if (!added)
                return fail(line, k + 1,
                            "duplicate item name " + shown(name) + " (also column " + std::to_string(at->second + 1) +
                                "); expected distinct names in the header row");
        }
        const std::size_t header_line = line;

        std::optional<std::size_t> weight_column;
        if (options.weight_column) {
            const auto at = column_of.find(*options.weight_column);
            if (at == column_of.end())
                return fail(header_line, 0,
                            "the weight column " + shown(*options.weight_column) + " is not in the header row");
            weight_column = at->second;
        }
        std::vector<ItemReader> items;
        if (options.items.empty()) {
            for (std::size_t k = 0; k < header.size(); ++k) {
                if (weight_column && *weight_column == k) continue;
                items.push_back({std::string(trim(header[k].text, options.separator)), k, {}, {}, false, {}});
            }
        } else {
            std::set<std::string> asked;
            for (const std::string& name : options.items) {
                if (!asked.insert(name).second) return fail(0, 0, "item " + shown(name) + " is named twice in --items");
                const auto at = column_of.find(name);
                if (at == column_of.end())
                    return fail(header_line, 0, "unknown item " + shown(name) + " in --items; it is not in the header row");
                items.push_back({name, at->second, {}, {}, false, {}});
            }
        }

        std::vector<double> weights;
        std::size_t cases = 0;
        for (;;) {
            if (!scanner.next(fields, line, error, error_column)) {
                if (!error.empty()) return fail(line, error_column, error);
                break;
            }
            if (fields.empty()) continue;  // a blank line
            if (fields.size() != header.size())
                return fail(line, 0,
                            "expected " + std::to_string(header.size()) + " fields as in the header row, found " +
                                std::to_string(fields.size()));
            for (ItemReader& item : items) {
                const Field& f = fields[item.column];
                const std::string_view v = trim(f.text, options.separator);
                bool missing = false;
                for (const std::string& na : options.na_tokens)
                    if (v == na) missing = true;
                if (missing) {
                    item.add(std::nullopt);
                    continue;
                }
                long long code = 0;
                if (!parse_code(v, code))
                    return fail(f.line, item.column + 1,
                                "expected an integer category code or a missing value for item " + shown(item.name) +
                                    ", found " + shown(f.text));
                item.add(code);
            }
            if (weight_column) {
                const Field& f = fields[*weight_column];
                double w = 0;
                if (!parse_weight(trim(f.text, options.separator), w))
                    return fail(f.line, *weight_column + 1,
                                "expected a case weight (a non-negative number), found " + shown(f.text));
                weights.push_back(w);
            }
            ++cases;
        }
        if (cases == 0) return fail(header_line + 1, 0, "no cases; expected rows of responses after the header row");

        Dataset data;
        data.cases = cases;
        data.weights = std::move(weights);
        data.items.reserve(items.size());
        for (ItemReader& item : items) data.items.push_back(item.finish());
        result.data = std::move(data);
        return result;
    } catch (const std::bad_alloc&) {
        result.data.reset();
        result.out_of_memory = true;
        return fail(0, 0, "out of memory reading the data");
    } catch (const std::exception& e) {
        return fail(0, 0, std::string("cannot read the data: ") + e.what());
    }
}

ReadResult read_csv_file(const std::string& path, const CsvOptions& options) {
    ReadResult r;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.error = printable_name(path) + ": cannot open the file";
        return r;
    }
    // Read in pieces, every failure reported: a short read taken for the
    // whole file would give a matrix of part of the data.
    std::string text;
    try {
        constexpr std::size_t kChunk = 1 << 20;
        for (;;) {
            const std::size_t at = text.size();
            text.resize(at + kChunk);
            in.read(text.data() + at, static_cast<std::streamsize>(kChunk));
            text.resize(at + static_cast<std::size_t>(in.gcount()));
            if (in.bad()) {
                r.error = printable_name(path) + ": cannot read the file";
                return r;
            }
            if (in.eof()) break;
        }
    } catch (const std::bad_alloc&) {
        r.error = printable_name(path) + ": out of memory reading the file";
        r.out_of_memory = true;
        return r;
    } catch (const std::exception& e) {
        r.error = printable_name(path) + ": cannot read the file: " + e.what();
        return r;
    }
    return read_csv(text, path, options);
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
