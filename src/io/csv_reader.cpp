// The matrix mode's data file: CSV (RFC 4180 quoting, any separator) read
// into small-integer codes per item (quorvant/matrix_files.h: read_csv).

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

#include "quorvant/matrix_files.h"

namespace quorvant {

namespace {

/// One field of a record: its text (unquoted) and where it starts.
struct Field {
    std::string text;
    // The line on which the field starts. A quoted field can span lines, so this can differ from
    // the record's line.
    std::size_t line = 0;
    bool quoted = false;
};

/// Splits the text into records of fields (RFC 4180: a quoted field may hold
/// separators, doubled quotes and line ends).
class CsvScanner {
public:
    // Drops a leading UTF-8 byte order mark so that it does not become part of the first header
    // name.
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
        // One pass per field. After a field, a separator loops for the next one; anything else
        // ends the record.
        for (;;) {
            Field f;
            f.line = line_;
            if (at_ < text_.size() && text_[at_] == '"') {
                f.quoted = true;
                ++at_;
                // Inside quotes, a doubled quote gives one quote. Separators, carriage returns and
                // line feeds are kept as text, and each line feed advances line_ so later fields
                // report the right line.
                for (;;) {
                    // An unclosed quote is reported at the line where the field began, with the
                    // field's 1-based position as the column.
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
                // After a closing quote, only a separator, a line end or the end of the text may
                // follow: "ab"c is refused.
                if (at_ < text_.size() && text_[at_] != sep_ && text_[at_] != '\n' && text_[at_] != '\r') {
                    error = "expected a separator or the end of the line after a closing quote";
                    error_column = fields.size() + 1;
                    record_line = line_;
                    return false;
                }
            } else {
                // Without a leading quote the field runs to the separator or line end, and any
                // quotes inside it are taken literally.
                const std::size_t start = at_;
                while (at_ < text_.size() && text_[at_] != sep_ && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
                f.text.assign(text_.substr(start, at_ - start));
            }
            fields.push_back(std::move(f));
            // A trailing separator starts one more field that is empty, so "a,b," gives three
            // fields.
            if (at_ < text_.size() && text_[at_] == sep_) {
                ++at_;
                continue;
            }
            end_line();
            return true;
        }
    }

private:
    // Accepts \r\n, \n or a lone \r as one line end, counted once.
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

// The separator is never trimmed: with a tab separator, a quoted field's leading or trailing tab
// is kept.
std::string_view trim(std::string_view s, char sep) {
    auto blank = [sep](char c) { return (c == ' ' || c == '\t') && c != sep; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

/// An integer code: optional sign, digits, and optionally a point followed
/// only by zeros (as programs write integers stored as reals, e.g. "3.0").
bool parse_code(std::string_view s, long long& value) {
    // "3.0" and "3." read as 3, "3.5" is refused, and ".0" leaves no digits and is refused below.
    std::size_t point = s.find('.');
    if (point != std::string_view::npos) {
        for (std::size_t k = point + 1; k < s.size(); ++k)
            if (s[k] != '0') return false;
        s = s.substr(0, point);
    }
    // from_chars takes no '+', so it is dropped here. A digit must follow, so "+-3" and "+" are
    // refused.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (s.empty() || s.front() < '0' || s.front() > '9') return false;
    }
    if (s.empty()) return false;
    // Out-of-range values and trailing text fail here: "12x" stops before the x.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

// Takes anything from_chars reads as a finite, non-negative number, such as "1e3" giving 1000. The
// isfinite test refuses "inf" and "nan".
bool parse_weight(std::string_view s, double& value) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(value) && value >= 0;
}

/// Shows a field in a message: quoted, cut after 40 bytes (at the start of
/// a character), printable (printable_name).
std::string shown(std::string_view s) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back to the start of
    // a character and never splits one.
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
    // Distinct values in the order first met. An entry of codes is an index into this list, or
    // kMissingCode.
    std::vector<long long> first_seen;
    std::vector<std::uint8_t> codes;
    bool overflow = false;
    // Filled only after overflow, so the error can list every distinct value.
    std::set<long long> all;

    // With values 5, 2, 5, codes become 0, 1, 0 and first_seen becomes {5, 2}. When one more
    // distinct value arrives beyond kMaxCategories, codes are freed and from then on only distinct
    // values are gathered.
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

    // Sorts the categories and turns first-seen indices into sorted ranks. For first_seen {5, 2},
    // the categories become {2, 5}, remap[0] = 1 and remap[1] = 0, so codes 0, 1, 0 become 1, 0,
    // 1. Indices outside first_seen keep kMissingCode from the fill. An overflowed item returns
    // its categories without codes.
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

// Every failure goes through fail. It builds "name, line L, column C: what", leaving out any part
// that is zero, and returns the result with only its error set.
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
        // Blank lines before the header are skipped. A scanner error there stops the loop and is
        // reported below.
        while (scanner.next(fields, line, error, error_column)) {
            if (!fields.empty()) {
                have_header = true;
                break;
            }
        }
        if (!error.empty()) return fail(line, error_column, error);
        if (!have_header) return fail(0, 0, "the file is empty; expected a header row of item names");
        // The header is copied because fields is reused for every data row.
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
            // A duplicate name is refused, and the message gives the column where it was first
            // seen.
            const auto [at, added] = column_of.emplace(name, k);
            if (!added)
                return fail(line, k + 1,
                            "duplicate item name " + shown(name) + " (also column " + std::to_string(at->second + 1) +
                                "); expected distinct names in the header row");
        }
        // Kept because line moves on with each data row; the later messages about the header point
        // here.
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
        // Without --items, each header column becomes an item in header order, except the weight
        // column. With --items, the items follow the order of the list, and a name given twice or
        // missing from the header is refused.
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
            // Each data row must have exactly the header's field count, empty fields included.
            if (fields.size() != header.size())
                return fail(line, 0,
                            "expected " + std::to_string(header.size()) + " fields as in the header row, found " +
                                std::to_string(fields.size()));
            for (ItemReader& item : items) {
                const Field& f = fields[item.column];
                const std::string_view v = trim(f.text, options.separator);
                bool missing = false;
                // NA tokens are matched against the trimmed text, so " NA " counts as missing when
                // "NA" is a token.
                for (const std::string& na : options.na_tokens)
                    if (v == na) missing = true;
                if (missing) {
                    item.add(std::nullopt);
                    continue;
                }
                long long code = 0;
                // The error points at the field's own starting line and 1-based column, which can
                // differ from the record's line when an earlier field was quoted across lines.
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
        // A header followed only by blank lines ends here, and the error points at the line after
        // the header.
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
    // Binary mode keeps carriage returns, which the scanner handles itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.error = printable_name(path) + ": cannot open the file";
        return r;
    }
    // Read in pieces, every failure reported: a short read taken for the
    // whole file would give a matrix of part of the data.
    std::string text;
    try {
        // Reads in pieces of 1 << 20 bytes. The string grows by a piece and is cut back to gcount,
        // so a short read leaves no unread bytes in it.
        constexpr std::size_t kChunk = 1 << 20;
        for (;;) {
            const std::size_t at = text.size();
            text.resize(at + kChunk);
            in.read(text.data() + at, static_cast<std::streamsize>(kChunk));
            text.resize(at + static_cast<std::size_t>(in.gcount()));
            // A bad stream ends with an error. Reaching eof ends the loop, and the fail bit that a
            // short final read sets is expected then.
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
    // The path serves as the file name in read_csv's messages.
    return read_csv(text, path, options);
}

}  // namespace quorvant
