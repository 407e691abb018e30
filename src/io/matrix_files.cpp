// The files of the matrix mode: the CSV files and matrix.json, a shard's
// partial result and the merge of shards. Numbers are written as the
// shortest text that reads back as the same double (std::to_chars), so a
// merge of shards reproduces a whole run's files byte for byte.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "io/matrix_shard.h"
#include "quorvant/matrix_files.h"
#include "io/file_set.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

/// The shortest text of a finite double; "" for NaN or an infinity.
std::string number(double v) {
    if (!std::isfinite(v)) return {};
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string number(const std::optional<double>& v) { return v ? number(*v) : std::string(); }

/// A CSV field, quoted when it holds a comma, a quote or a line end.
std::string csv_field(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

/// An item name as a CSV cell. A spreadsheet takes a cell that starts with
/// =, +, -, @ (or a tab or carriage return before one) for a formula and
/// runs it: such a name is written with a leading apostrophe, quoted, so
/// that it shows as text ("'=SUM(A1)" for the item =SUM(A1)).
std::string csv_name(std::string_view s) {
    if (s.empty() || std::string_view("=+-@\t\r").find(s.front()) == std::string_view::npos) return csv_field(s);
    std::string out = "\"'";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string codes_text(const std::vector<long long>& codes) {
    std::string s;
    for (long long c : codes) s += (s.empty() ? "" : " ") + std::to_string(c);
    return s;
}

/// An n x n matrix as CSV: a header row of the names after an empty cell,
/// then each row's name and its cells. name(i) gives the name of row and
/// column i, cell(k) the text of the value at k = i * n + j.
/// Asked every 16 rows of a large matrix's formatting: a stop asked for
/// ends it (FormattingStopped).
using StopCheck = std::function<bool()>;
void check_stop(const StopCheck* stop, std::size_t row) {
    if (stop != nullptr && *stop && row % 16 == 0 && (*stop)()) throw FormattingStopped{};
}

template <class Name, class Cell>
std::string labelled_square_csv(std::size_t n, Name name, Cell cell, const StopCheck* stop = nullptr) {
    std::string out;
    // Room for a large matrix at once (a shortest double takes at most 24
    // characters): growing by doubling would copy it whole, with no stop
    // check, each time.
    if (stop != nullptr) out.reserve(n * n * 25);
    for (std::size_t i = 0; i < n; ++i) out += "," + csv_name(name(i));
    out += "\n";
    for (std::size_t i = 0; i < n; ++i) {
        check_stop(stop, i);
        out += csv_name(name(i));
        for (std::size_t j = 0; j < n; ++j) out += "," + cell(i * n + j);
        out += "\n";
    }
    return out;
}

std::string square_csv(const MatrixResult& m, const std::vector<std::optional<double>>& values) {
    return labelled_square_csv(
        m.size(), [&](std::size_t i) -> const std::string& { return m.items[i].name; },
        [&](std::size_t k) { return number(values[k]); });
}

// ---- JSON, written by hand for the shortest numbers
//
// matrix.json and the shard files are read back with nlohmann-json (below),
// but written here: nlohmann's dump() cannot give their bytes. It writes a
// double that holds a whole number as "1.0" where these files have "1"
// (std::to_chars, the shortest text that reads back as the same double, as
// the CSV files have it), separates members with "," or with line breaks
// where these files have ", " on one line, and escapes a backspace or a form
// feed as \b and \f where these files have \u0008 and \u000c. The files'
// bytes are kept, so the writer stays: these few functions, on nlohmann's
// check of UTF-8.

/// Whether `s` is valid UTF-8 (as the JSON writer of the table program
/// checks it).
bool valid_utf8(std::string_view s) {
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return true;
    try {
        (void)json(std::string(s)).dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

/// `s` with every byte that is not UTF-8 replaced by U+FFFD, as the table
/// program converts its titles to JSON: a JSON document is UTF-8.
std::string utf8_text(std::string_view s) {
    if (valid_utf8(s)) return std::string(s);
    return json::parse(json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

std::string jstring(std::string_view text) {
    const std::string s = utf8_text(text);
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string jnumber(double v) {
    const std::string s = number(v);
    return s.empty() ? "null" : s;
}
std::string jnumber(const std::optional<double>& v) { return v ? jnumber(*v) : "null"; }

template <class T, class F>
std::string jarray(const std::vector<T>& values, F each) {
    std::string out = "[";
    for (std::size_t k = 0; k < values.size(); ++k) out += (k ? ", " : "") + each(values[k]);
    return out + "]";
}

std::string jcodes(const std::vector<long long>& v) {
    return jarray(v, [](long long c) { return std::to_string(c); });
}
std::string jnumbers(const std::vector<double>& v) {
    return jarray(v, [](double x) { return jnumber(x); });
}
std::string jstrings(const std::vector<std::string>& v) {
    return jarray(v, [](const std::string& s) { return jstring(s); });
}

std::string jtest(const ChiSquaredTest& t) {
    return "{\"statistic\": " + jnumber(t.statistic) + ", \"df\": " + std::to_string(t.df) +
           ", \"p_value\": " + jnumber(t.p_value) + "}";
}

/// What the pair's standard error stands for, where it has one.
std::optional<SeMethod> se_method_of(const PairResult& p) {
    if (!p.se || !p.fit) return std::nullopt;
    return p.fit->se_method;
}

/// One pair as JSON; a shard's pairs keep their influence tables (for the
/// asymptotic covariance matrix the merge completes), in the shortest text
/// that reads back as the same doubles.
std::string pair_json(const MatrixResult& m, const PairResult& p, bool shard) {
    std::string s = "{\"item1\": " + jstring(m.items[static_cast<std::size_t>(p.item1)].name) +
                    ", \"item2\": " + jstring(m.items[static_cast<std::size_t>(p.item2)].name) +
                    ", \"index1\": " + std::to_string(p.item1) + ", \"index2\": " + std::to_string(p.item2) +
                    ", \"n\": " + std::to_string(p.cases) + ", \"categories1\": " + jcodes(p.categories1) +
                    ", \"categories2\": " + jcodes(p.categories2) + ", \"status\": " + jstring(p.status) +
                    ", \"rho\": " + jnumber(p.rho) + ", \"se\": " + jnumber(p.se) +
                    ", \"se_method\": " + (se_method_of(p) ? jstring(status_name(*se_method_of(p))) : "null");
    if (p.fit) {
        const FitResult& f = *p.fit;
        s += ", \"fit\": {\"error_analysis\": " + jstring(std::string(status_name(f.error_analysis))) +
             ", \"at_boundary\": " + (f.at_boundary ? "true" : "false") +
             ", \"evaluations_search\": " + std::to_string(f.evaluations_search) +
             ", \"evaluations_error_analysis\": " + std::to_string(f.evaluations_error_analysis) +
             ", \"g2\": " + jtest(f.g2) + ", \"pearson_x2\": " + jtest(f.pearson_x2) +
             ", \"rho_zero_test\": " + (f.rho_zero_test ? jtest(*f.rho_zero_test) : "null");
        // The conditional error beside a robust one.
        s += ", \"se_conditional\": " + jnumber(f.se_conditional);
        s += ", \"interval\": ";
        if (f.rho_interval) {
            const Interval& i = *f.rho_interval;
            s += "{\"level\": " + jnumber(i.level) + ", \"lower\": " + jnumber(i.lower) +
                 ", \"upper\": " + jnumber(i.upper) + ", \"lower_at_bound\": " + (i.lower_at_bound ? "true" : "false") +
                 ", \"upper_at_bound\": " + (i.upper_at_bound ? "true" : "false") + "}";
        } else {
            s += "null";
        }
        s += "}";
    } else {
        s += ", \"fit\": null";
    }
    s += ", \"notes\": " + jstrings(p.notes);
    if (shard && !p.influence.empty()) s += ", \"influence\": " + jnumbers(p.influence);
    return s + "}";
}

/// The source of the two-step thresholds (a shard of a run before the
/// choice has none: pair).
std::string thresholds_setting(const MatrixOptions& o) {
    return ", \"thresholds\": " + jstring(std::string(status_name(o.thresholds)));
}

/// The two-step standard error and the zero-cell correction, written only
/// when they are not the defaults, so that the files of runs without them
/// stay as they were: `"two_step_se": "conditional"`, `"correct": {"add":
/// 0.5, "tables": "2x2"}`.
std::string estimation_choices(const MatrixOptions& o) {
    std::string s;
    if (o.two_step_se != SeMethod::robust) s += ", \"two_step_se\": " + jstring(std::string(status_name(o.two_step_se)));
    if (!o.correct.none())
        s += ", \"correct\": {\"add\": " + jnumber(o.correct.add) +
             ", \"tables\": " + jstring(std::string(status_name(o.correct.tables))) + "}";
    return s;
}

std::string settings_json(const MatrixSettings& st) {
    const MatrixOptions& o = st.options;
    return "{\"data\": " + jstring(st.data) + ", \"separator\": " + jstring(std::string(1, st.csv.separator)) +
           ", \"na\": " + jstrings(st.csv.na_tokens) + ", \"items\": " + jstrings(st.csv.items) +
           ", \"weight\": " + (st.csv.weight_column ? jstring(*st.csv.weight_column) : "null") +
           ", \"method\": " + jstring(std::string(method_name(o.method))) +
           ", \"model\": " + jstring(status_name(o.model)) +
           ", \"standard_errors\": " + (o.standard_errors ? "true" : "false") +
           ", \"interval_level\": " + jnumber(o.interval_level) +
           ", \"max_evaluations\": " + std::to_string(o.max_evaluations) +
           ", \"min_cases\": " + std::to_string(o.min_cases) + ", \"smooth\": " + (o.smooth ? "true" : "false") +
           thresholds_setting(o) + ", \"missing\": " + jstring(status_name(chosen_missing(o))) +
           ", \"acov\": " + (o.acov ? "true" : "false") + estimation_choices(o) + "}";
}

/// The bytes of a name in hexadecimal.
std::string hex_bytes(std::string_view s) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

/// A shard keeps the exact bytes of a name that is not UTF-8 ("name_bytes",
/// beside the UTF-8 "name"), so that the merge writes the CSV files of one
/// whole run.
std::string exact_name(const ItemSummary& it, bool shard) {
    if (!shard || valid_utf8(it.name)) return {};
    return ", \"name_bytes\": \"" + hex_bytes(it.name) + "\"";
}

std::string items_json(const MatrixResult& m, bool shard = false) {
    std::string s = "[";
    for (std::size_t k = 0; k < m.items.size(); ++k) {
        const ItemSummary& it = m.items[k];
        s += std::string(k ? ",\n    " : "\n    ") + "{\"name\": " + jstring(it.name) + exact_name(it, shard) +
             ", \"n\": " + std::to_string(it.cases) + ", \"categories\": " + jcodes(it.categories) +
             ", \"counts\": " + jnumbers(it.counts) + ", \"thresholds\": " + jnumbers(it.thresholds) + "}";
    }
    return s + (m.items.empty() ? "]" : "\n  ]");
}

/// Appends an n x n matrix as a JSON array of rows, one row to a line, to
/// `s`; cell(k) gives the number at k = i * n + j. Appended in place: a
/// large matrix's text (hundreds of MB) is never copied whole, so that
/// formatting stops soon after a stop is asked for.
template <class Cell>
void append_square_rows_json(std::string& s, std::size_t n, Cell cell, const StopCheck* stop = nullptr) {
    // Room at once, as in labelled_square_csv.
    if (stop != nullptr) s.reserve(s.size() + n * n * 26);
    s += "[";
    for (std::size_t i = 0; i < n; ++i) {
        check_stop(stop, i);
        s += i ? ",\n    [" : "\n    [";
        for (std::size_t j = 0; j < n; ++j) {
            if (j) s += ", ";
            s += cell(i * n + j);
        }
        s += "]";
    }
    s += n ? "\n  ]" : "]";
}

template <class Cell>
std::string square_rows_json(std::size_t n, Cell cell) {
    std::string s;
    append_square_rows_json(s, n, cell);
    return s;
}

std::string square_json(const MatrixResult& m, const std::vector<std::optional<double>>& v) {
    return square_rows_json(m.size(), [&](std::size_t k) { return jnumber(v[k]); });
}

std::string pairs_json(const MatrixResult& m, bool shard = false) {
    std::string s = "[";
    for (std::size_t k = 0; k < m.pairs.size(); ++k)
        s += std::string(k ? ",\n    " : "\n    ") + pair_json(m, m.pairs[k], shard);
    return s + (m.pairs.empty() ? "]" : "\n  ]");
}

/// Appends the asymptotic covariance matrix as an object (labels, cases,
/// total, what the values are, the rows), or null, to `s`.
void append_acov_json(std::string& s, const MatrixResult& m, const StopCheck* stop) {
    if (!m.acov) {
        s += "null";
        return;
    }
    const AsymptoticCovariance& a = *m.acov;
    s += "{\"labels\": " + jstrings(a.labels) + ", \"cases\": " + std::to_string(a.cases) +
         ", \"total\": " + jnumber(a.total) +
         ", \"scaling\": \"N times the covariance matrix of the estimates, N = total\", \"values\": ";
    append_square_rows_json(s, a.size(), [&](std::size_t k) { return jnumber(a.values[k]); }, stop);
    s += "}";
}

std::string acov_csv_text(const MatrixResult& m, const StopCheck* stop) {
    if (!m.acov) return {};
    const AsymptoticCovariance& a = *m.acov;
    return labelled_square_csv(
        a.size(), [&](std::size_t i) -> const std::string& { return a.labels[i]; },
        [&](std::size_t k) { return number(a.values[k]); }, stop);
}

std::string matrix_json_text(const MatrixResult& m, const MatrixSettings& settings, const StopCheck* stop);

}  // namespace

std::string rho_csv(const MatrixResult& m) { return square_csv(m, m.rho); }
std::string se_csv(const MatrixResult& m) { return square_csv(m, m.se); }

std::string smoothed_csv(const MatrixResult& m) {
    if (!m.smoothed) return {};
    std::vector<std::optional<double>> v(m.smoothed->begin(), m.smoothed->end());
    return square_csv(m, v);
}

std::string acov_csv(const MatrixResult& m) { return acov_csv_text(m, nullptr); }

std::string pairs_csv(const MatrixResult& m) {
    std::string out;
    for (const PairColumn& c : kPairColumns) out += (out.empty() ? "" : ",") + std::string(c.name);
    out += "\n";
    for (const PairResult& p : m.pairs) {
        for (std::size_t c = 0; c < kPairColumns.size(); ++c) {
            if (c > 0) out += ",";
            const PairCell cell = pair_cell(m, p, c);
            if (const auto* text = std::get_if<std::string>(&cell))
                out += kPairColumns[c].kind == PairColumnKind::item ? csv_name(*text) : csv_field(*text);
            else if (const auto* whole = std::get_if<long long>(&cell)) out += std::to_string(*whole);
            else if (const auto* real = std::get_if<double>(&cell)) out += number(*real);
            else if (const auto* flag = std::get_if<bool>(&cell)) out += *flag ? "true" : "false";
            else if (const auto* codes = std::get_if<std::vector<long long>>(&cell)) out += codes_text(*codes);
        }
        out += "\n";
    }
    return out;
}

std::string thresholds_csv(const MatrixResult& m) {
    std::size_t most = 0;
    for (const ItemSummary& it : m.items) most = std::max(most, it.thresholds.size());
    std::string out = "item,n,categories";
    for (std::size_t k = 1; k <= most; ++k) out += ",t" + std::to_string(k);
    out += "\n";
    for (const ItemSummary& it : m.items) {
        out += csv_name(it.name) + "," + std::to_string(it.cases) + "," + codes_text(it.categories);
        for (std::size_t k = 0; k < most; ++k) out += "," + (k < it.thresholds.size() ? number(it.thresholds[k]) : "");
        out += "\n";
    }
    return out;
}

std::string matrix_json(const MatrixResult& m, const MatrixSettings& settings) {
    return matrix_json_text(m, settings, nullptr);
}

namespace {

std::string matrix_json_text(const MatrixResult& m, const MatrixSettings& settings, const StopCheck* stop) {
    std::string s = "{\n  \"format\": \"quorvant-matrix\",\n  \"format_version\": 1,\n";
    s += "  \"program\": {\"name\": \"quorvant\", \"version\": " + jstring(version()) + "},\n";
    s += "  \"settings\": " + settings_json(settings) + ",\n";
    s += "  \"fingerprint\": " + jstring(m.fingerprint) + ",\n";
    s += "  \"items\": " + items_json(m) + ",\n";
    s += "  \"left_out\": " + jstrings(m.left_out) + ",\n";
    s += "  \"cases\": " + std::to_string(m.cases) + ",\n";
    s += "  \"smallest_eigenvalue\": " + jnumber(m.smallest_eigenvalue) + ",\n";
    s += "  \"positive_definite\": " +
         std::string(m.smallest_eigenvalue ? (*m.smallest_eigenvalue > 0 ? "true" : "false") : "null") + ",\n";
    s += "  \"rho\": " + square_json(m, m.rho) + ",\n";
    s += "  \"se\": " + square_json(m, m.se) + ",\n";
    if (m.smoothed) {
        std::vector<std::optional<double>> v(m.smoothed->begin(), m.smoothed->end());
        s += "  \"rho_smoothed\": " + square_json(m, v) + ",\n";
    }
    s += "  \"pairs\": " + pairs_json(m);
    // The asymptotic covariance matrix where it was asked for: the matrix,
    // or null and why there is none.
    if (settings.options.acov || m.acov) {
        s += ",\n  \"acov\": ";
        append_acov_json(s, m, stop);
        if (!m.acov) s += ",\n  \"acov_note\": " + jstring(m.acov_note);
    }
    s += "\n}\n";
    return s;
}

}  // namespace

// ---- The files of a run, replaced as one set (io/file_set.h)

std::vector<std::pair<std::string, std::string>> matrix_files(const MatrixResult& m, const MatrixSettings& settings,
                                                              const std::function<bool()>& stop) {
    const StopCheck* check = stop ? &stop : nullptr;
    // Each text moved into its place, never copied (a list initializer
    // would copy a matrix.json of hundreds of MB).
    std::vector<std::pair<std::string, std::string>> files;
    files.reserve(7);
    files.emplace_back("rho.csv", rho_csv(m));
    files.emplace_back("se.csv", se_csv(m));
    files.emplace_back("pairs.csv", pairs_csv(m));
    files.emplace_back("thresholds.csv", thresholds_csv(m));
    files.emplace_back("matrix.json", matrix_json_text(m, settings, check));
    if (m.smoothed) files.emplace_back("rho_smoothed.csv", smoothed_csv(m));
    check_stop(check, 0);
    if (m.acov) files.emplace_back("acov.csv", acov_csv_text(m, check));
    return files;
}

bool is_optional_matrix_file(const std::string& name) { return name == "rho_smoothed.csv" || name == "acov.csv"; }

std::string shard_file_name(int shard, int shards) {
    return "shard-" + std::to_string(shard) + "-of-" + std::to_string(shards) + ".json";
}

namespace {

/// The digits at the front of `s`, taken off it.
std::string_view take_digits(std::string_view& s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    const std::string_view digits = s.substr(0, n);
    s.remove_prefix(n);
    return digits;
}

/// Takes `prefix` off the front of `s`, if it is there.
bool take(std::string_view& s, std::string_view prefix) {
    if (s.substr(0, prefix.size()) != prefix) return false;
    s.remove_prefix(prefix.size());
    return true;
}

/// K and N of "shard-K-of-N.json", each one digit or more; empty when the
/// name has another form.
std::pair<std::string_view, std::string_view> shard_name_numbers(std::string_view name) {
    if (!take(name, "shard-")) return {};
    const std::string_view shard = take_digits(name);
    if (shard.empty() || !take(name, "-of-")) return {};
    const std::string_view shards = take_digits(name);
    if (shards.empty() || name != ".json") return {};
    return {shard, shards};
}

}  // namespace

bool is_shard_file_name(std::string_view name) { return !shard_name_numbers(name).first.empty(); }

int shards_of_file_name(const std::string& name) {
    const auto [shard, shards] = shard_name_numbers(name);
    if (shard.empty() || shard.size() > 9 || shards.size() > 9) return 0;
    int n = 0;
    std::from_chars(shards.data(), shards.data() + shards.size(), n);
    return n;
}

std::string write_outputs(const std::string& dir, const MatrixResult& m, const MatrixSettings& settings) {
    bool stopped = false;
    return write_outputs(dir, m, settings, {}, stopped);
}

std::string write_outputs(const std::string& dir, const MatrixResult& m, const MatrixSettings& settings,
                          const std::function<bool()>& stop, bool& stopped) {
    stopped = false;
    try {
        StagedFiles set;
        if (std::string e = set.open(dir); !e.empty()) return e;
        std::vector<std::pair<std::string, std::string>> files;
        try {
            files = matrix_files(m, settings, stop);
        } catch (const FormattingStopped&) {
            stopped = true;
            return {};
        }
        for (const auto& [name, text] : files) {
            if (std::string e = set.add(name, text, stop); !e.empty()) return e;
            if (stop && stop()) {
                stopped = true;
                return {};
            }
        }
        // A smoothed matrix or an asymptotic covariance matrix of an earlier
        // run never stays beside a new matrix.
        return set.commit([](const std::string& name) { return is_optional_matrix_file(name); });
    } catch (const std::bad_alloc&) {
        return "cannot write into " + dir + ": out of memory";
    }
}

std::string shard_json(const MatrixResult& m, const MatrixSettings& settings, int shard, int shards) {
    std::string s = "{\n  \"format\": \"quorvant-matrix-shard\",\n  \"format_version\": 1,\n";
    s += "  \"shard\": " + std::to_string(shard) + ",\n  \"shards\": " + std::to_string(shards) + ",\n";
    // What merge compares to know the shards computed from one data set.
    s += "  \"fingerprint\": " + jstring(m.fingerprint) + ",\n";
    s += "  \"settings\": " + settings_json(settings) + ",\n";
    s += "  \"items\": " + items_json(m, true) + ",\n";
    s += "  \"left_out\": " + jstrings(m.left_out) + ",\n";
    s += "  \"cases\": " + std::to_string(m.cases) + ",\n";
    s += "  \"pairs\": " + pairs_json(m, true) + "\n}\n";
    return s;
}

std::string write_shard(const std::string& dir, const MatrixResult& m, const MatrixSettings& settings, int shard,
                        int shards) {
    try {
        StagedFiles set;
        if (std::string e = set.open(dir); !e.empty()) return e;
        if (std::string e = set.add(shard_file_name(shard, shards), shard_json(m, settings, shard, shards)); !e.empty())
            return e;
        // The shards of another split of the pairs can never be merged with
        // this one: they go.
        return set.commit([shards](const std::string& name) {
            const int n = shards_of_file_name(name);
            return n != 0 && n != shards;
        });
    } catch (const std::bad_alloc&) {
        return "cannot write into " + dir + ": out of memory";
    }
}

// ---- reading a shard back, every field checked

namespace detail {
namespace {

/// A field that is missing or outside its domain: where, and what was
/// expected there.
struct BadField {
    std::string path;
    std::string expected;
    const json* found = nullptr;
};

std::string shown(const json& v) {
    std::string s = v.dump();
    return s.size() > 40 ? s.substr(0, 37) + "..." : s;
}

std::string path_of(const std::string& where, std::string_view key) {
    return where.empty() ? std::string(key) : where + "." + std::string(key);
}

std::string indexed(const std::string& where, std::string_view key, std::size_t k) {
    return path_of(where, key) + "[" + std::to_string(k) + "]";
}

const json& field(const json& obj, const std::string& where, std::string_view key) {
    if (!obj.is_object()) throw BadField{where.empty() ? "the file" : where, "an object", &obj};
    const auto it = obj.find(key);
    if (it == obj.end()) throw BadField{path_of(where, key), "a value (the field is missing)", nullptr};
    return *it;
}

/// The largest count a double holds exactly.
constexpr long long kMostCount = 9007199254740992LL;

long long whole_value(const json& v, const std::string& path, long long lo, long long hi) {
    const std::string expected = "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(hi)) throw BadField{path, expected, &v};
        const auto x = static_cast<long long>(u);
        if (x < lo) throw BadField{path, expected, &v};
        return x;
    }
    if (!v.is_number_integer()) throw BadField{path, expected, &v};
    const auto x = v.get<long long>();
    if (x < lo || x > hi) throw BadField{path, expected, &v};
    return x;
}

long long whole(const json& obj, const std::string& where, std::string_view key, long long lo, long long hi) {
    return whole_value(field(obj, where, key), path_of(where, key), lo, hi);
}

std::optional<double> real_value(const json& v, const std::string& path, double lo, double hi, bool nullable) {
    if (nullable && v.is_null()) return std::nullopt;
    const double x = v.is_number() ? v.get<double>() : std::nan("");
    if (!v.is_number() || !std::isfinite(x) || x < lo || x > hi) {
        std::string expected = std::isinf(hi) ? "a finite number" : "a number from " + number(lo) + " to " + number(hi);
        if (std::isinf(hi) && lo == 0) expected = "a finite non-negative number";
        if (nullable) expected += " or null";
        throw BadField{path, expected, &v};
    }
    return x;
}

std::optional<double> real(const json& obj, const std::string& where, std::string_view key, double lo, double hi,
                           bool nullable = true) {
    return real_value(field(obj, where, key), path_of(where, key), lo, hi, nullable);
}

constexpr double kAny = std::numeric_limits<double>::infinity();
/// The largest influence of a case a shard may hold: far beyond any real
/// one (of the order of the inverse information of a case), and small
/// enough that the products and sums of the asymptotic covariance matrix
/// stay finite.
constexpr double kMaxInfluence = 1e100;

bool flag(const json& obj, const std::string& where, std::string_view key) {
    const json& v = field(obj, where, key);
    if (!v.is_boolean()) throw BadField{path_of(where, key), "true or false", &v};
    return v.get<bool>();
}

std::string text(const json& obj, const std::string& where, std::string_view key) {
    const json& v = field(obj, where, key);
    if (!v.is_string()) throw BadField{path_of(where, key), "a string", &v};
    return v.get<std::string>();
}

std::vector<std::string> texts(const json& obj, const std::string& where, std::string_view key) {
    const json& v = field(obj, where, key);
    if (!v.is_array()) throw BadField{path_of(where, key), "an array of strings", &v};
    std::vector<std::string> out;
    for (std::size_t k = 0; k < v.size(); ++k) {
        if (!v[k].is_string()) throw BadField{indexed(where, key, k), "a string", &v[k]};
        out.push_back(v[k].get<std::string>());
    }
    return out;
}

const json& array(const json& obj, const std::string& where, std::string_view key) {
    const json& v = field(obj, where, key);
    if (!v.is_array()) throw BadField{path_of(where, key), "an array", &v};
    return v;
}

/// One of the identifiers of E (names.h).
template <class E>
E named(const json& obj, const std::string& where, std::string_view key) {
    const json& v = field(obj, where, key);
    std::string expected = "one of";
    for (const auto& e : names::table_of(E{})) expected += std::string(" ") + std::string(e.name);
    if (!v.is_string()) throw BadField{path_of(where, key), expected, &v};
    const std::optional<E> e = parse<E>(v.get<std::string>());
    if (!e) throw BadField{path_of(where, key), expected, &v};
    return *e;
}

/// Category codes: `most` at most, increasing.
std::vector<long long> codes(const json& obj, const std::string& where, std::string_view key, std::size_t most) {
    const json& v = array(obj, where, key);
    if (v.size() > most)
        throw BadField{path_of(where, key), "at most " + std::to_string(most) + " category codes", &v};
    std::vector<long long> out;
    for (std::size_t k = 0; k < v.size(); ++k) {
        const long long c = whole_value(v[k], indexed(where, key, k), std::numeric_limits<long long>::min(),
                                        std::numeric_limits<long long>::max());
        if (!out.empty() && c <= out.back())
            throw BadField{indexed(where, key, k), "a code above the one before", &v[k]};
        out.push_back(c);
    }
    return out;
}

ChiSquaredTest test_of(const json& obj, const std::string& where, std::string_view key) {
    const std::string at = path_of(where, key);
    const json& t = field(obj, where, key);
    const int df = static_cast<int>(whole(t, at, "df", 0, kMaxCategories * kMaxCategories));
    return {real(t, at, "statistic", -kAny, kAny).value_or(std::nan("")), df,
            real(t, at, "p_value", 0, 1).value_or(std::nan(""))};
}

MatrixSettings settings_of(const json& j) {
    const std::string at = "settings";
    MatrixSettings st;
    st.data = text(j, at, "data");
    const std::string sep = text(j, at, "separator");
    if (sep.size() != 1) throw BadField{at + ".separator", "one character", &field(j, at, "separator")};
    st.csv.separator = sep[0];
    st.csv.na_tokens = texts(j, at, "na");
    st.csv.items = texts(j, at, "items");
    if (!field(j, at, "weight").is_null()) st.csv.weight_column = text(j, at, "weight");
    st.options.method = named<Method>(j, at, "method");
    // Shards written before the choice of model were of the grid.
    if (j.contains("model")) st.options.model = named<Model>(j, at, "model");
    st.options.standard_errors = flag(j, at, "standard_errors");
    st.options.interval_level = real(j, at, "interval_level", 0, 1);
    if (st.options.interval_level && !(*st.options.interval_level > 0 && *st.options.interval_level < 1))
        throw BadField{at + ".interval_level", "a level strictly between 0 and 1 or null",
                       &field(j, at, "interval_level")};
    st.options.max_evaluations = static_cast<int>(whole(j, at, "max_evaluations", 1, 1000000000));
    st.options.min_cases = static_cast<std::size_t>(whole(j, at, "min_cases", 0, kMostCount));
    st.options.smooth = flag(j, at, "smooth");
    if (j.contains("thresholds")) st.options.thresholds = named<ThresholdSource>(j, at, "thresholds");
    // Shards written before the asymptotic covariance matrix: pairwise
    // deletion, without it.
    if (j.contains("missing")) st.options.missing = named<MissingData>(j, at, "missing");
    if (j.contains("acov")) st.options.acov = flag(j, at, "acov");
    if (j.contains("two_step_se")) {
        st.options.two_step_se = named<SeMethod>(j, at, "two_step_se");
        if (st.options.two_step_se == SeMethod::model_based)
            throw BadField{at + ".two_step_se", "robust or conditional", &field(j, at, "two_step_se")};
    }
    if (j.contains("correct")) {
        const json& c = field(j, at, "correct");
        if (!c.is_object()) throw BadField{at + ".correct", "an object with add and tables", &c};
        st.options.correct.add = *real(c, at + ".correct", "add", 0, kAny, false);
        st.options.correct.tables = named<CorrectedTables>(c, at + ".correct", "tables");
    }
    if (const std::string problem = options_problem(st.options); !problem.empty())
        throw BadField{at + ".acov", "settings a run can have (" + problem + ")", &field(j, at, "acov")};
    return st;
}

ItemSummary item_of(const json& j, const std::string& at) {
    ItemSummary s;
    s.name = text(j, at, "name");
    // A name that is not UTF-8 comes back from its exact bytes.
    if (j.contains("name_bytes")) {
        const std::string hex = text(j, at, "name_bytes");
        auto digit = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        std::string raw;
        for (std::size_t k = 0; k < hex.size(); k += 2) {
            const int hi = digit(hex[k]), lo = k + 1 < hex.size() ? digit(hex[k + 1]) : -1;
            if (hi < 0 || lo < 0) throw BadField{at + ".name_bytes", "hexadecimal digits in pairs", &field(j, at, "name_bytes")};
            raw += static_cast<char>(hi * 16 + lo);
        }
        s.name = std::move(raw);
    }
    s.cases = static_cast<std::size_t>(whole(j, at, "n", 0, kMostCount));
    s.categories = codes(j, at, "categories", kMaxCategories);
    if (s.categories.size() < static_cast<std::size_t>(kMinCategories))
        throw BadField{at + ".categories", "at least 2 category codes", &field(j, at, "categories")};
    const json& counts = array(j, at, "counts");
    if (counts.size() != s.categories.size())
        throw BadField{at + ".counts", "one count per category (" + std::to_string(s.categories.size()) + ")", &counts};
    for (std::size_t k = 0; k < counts.size(); ++k)
        s.counts.push_back(*real_value(counts[k], indexed(at, "counts", k), 0, kAny, false));
    const json& thresholds = array(j, at, "thresholds");
    if (thresholds.size() + 1 != s.categories.size())
        throw BadField{at + ".thresholds", std::to_string(s.categories.size() - 1) + " thresholds", &thresholds};
    for (std::size_t k = 0; k < thresholds.size(); ++k)
        s.thresholds.push_back(
            real_value(thresholds[k], indexed(at, "thresholds", k), -kAny, kAny, true).value_or(std::nan("")));
    return s;
}

/// Whether `some` codes are all among `all`.
bool among(const std::vector<long long>& some, const std::vector<long long>& all) {
    return std::includes(all.begin(), all.end(), some.begin(), some.end());
}

PairResult pair_of(const json& j, const std::string& at, const std::vector<ItemSummary>& items,
                   const MatrixSettings& settings) {
    PairResult p;
    const long long last = static_cast<long long>(items.size()) - 1;
    p.item1 = static_cast<int>(whole(j, at, "index1", 0, std::max(0LL, last - 1)));
    p.item2 = static_cast<int>(whole(j, at, "index2", p.item1 + 1, std::max<long long>(p.item1 + 1, last)));
    if (p.item2 > last) throw BadField{at + ".index2", "an item's index below " + std::to_string(items.size()),
                                       &field(j, at, "index2")};
    p.cases = static_cast<std::size_t>(whole(j, at, "n", 0, kMostCount));
    p.categories1 = codes(j, at, "categories1", kMaxCategories);
    p.categories2 = codes(j, at, "categories2", kMaxCategories);
    if (!among(p.categories1, items[static_cast<std::size_t>(p.item1)].categories))
        throw BadField{at + ".categories1", "codes of item " + std::to_string(p.item1), &field(j, at, "categories1")};
    if (!among(p.categories2, items[static_cast<std::size_t>(p.item2)].categories))
        throw BadField{at + ".categories2", "codes of item " + std::to_string(p.item2), &field(j, at, "categories2")};
    p.status = text(j, at, "status");
    const std::optional<FitStatus> fitted = parse<FitStatus>(p.status);
    if (!fitted && p.status != "too_few_cases" && p.status != "too_few_categories" && p.status != "not_run")
        throw BadField{at + ".status", "a status of a pair (converged, ..., too_few_cases)", &field(j, at, "status")};
    p.rho = real(j, at, "rho", -1, 1);
    p.se = real(j, at, "se", 0, kAny);
    p.notes = texts(j, at, "notes");
    // The influence of a case in each cell of the pair's table, kept by a
    // shard made with the asymptotic covariance matrix, for a pair with an
    // estimate.
    if (const auto it = j.find("influence"); it != j.end()) {
        const std::string ia = at + ".influence";
        const std::size_t cells = p.categories1.size() * p.categories2.size();
        if (!settings.options.acov) throw BadField{ia, "no influence in a shard made without acov", &*it};
        if (!p.rho) throw BadField{ia, "no influence for a pair without an estimate", &*it};
        if (!it->is_array() || it->size() != cells)
            throw BadField{ia, "an array of " + std::to_string(cells) + " numbers (one per cell of the pair's table)",
                           &*it};
        p.influence.reserve(cells);
        for (std::size_t k = 0; k < cells; ++k)
            p.influence.push_back(
                *real_value((*it)[k], indexed(at, "influence", k), -kMaxInfluence, kMaxInfluence, false));
    }
    const json& f = field(j, at, "fit");
    if (f.is_null() != !fitted)
        throw BadField{at + ".fit", fitted ? "the fit of a pair whose status is " + p.status
                                           : "null for a pair whose status is " + p.status, &f};
    if ((p.rho || p.se) && !fitted) throw BadField{at + ".rho", "null for a pair not fitted", &field(j, at, "rho")};
    if (fitted) {
        const std::string fa = at + ".fit";
        FitResult r;
        r.status = *fitted;
        r.method = settings.options.method;
        r.model = settings.options.model;
        r.rows = static_cast<int>(p.categories1.size());
        r.cols = static_cast<int>(p.categories2.size());
        r.rho = p.rho.value_or(0);
        r.se = p.se;
        if (const auto kind = j.find("se_method"); kind != j.end() && !kind->is_null())
            r.se_method = named<SeMethod>(j, at, "se_method");
        r.error_analysis = named<ErrorAnalysisStatus>(f, fa, "error_analysis");
        // Shards written before the flag was kept read as inside the bounds.
        r.at_boundary = f.contains("at_boundary") && flag(f, fa, "at_boundary");
        // A fit at the boundary has no standard error that describes it.
        if ((r.at_boundary || r.error_analysis == ErrorAnalysisStatus::rho_at_bound) && p.se)
            throw BadField{at + ".se", "null for a pair at the boundary of the correlation", &field(j, at, "se")};
        r.evaluations_search = static_cast<int>(whole(f, fa, "evaluations_search", 0, std::numeric_limits<int>::max()));
        r.evaluations_error_analysis =
            static_cast<int>(whole(f, fa, "evaluations_error_analysis", 0, std::numeric_limits<int>::max()));
        r.g2 = test_of(f, fa, "g2");
        r.pearson_x2 = test_of(f, fa, "pearson_x2");
        if (!field(f, fa, "rho_zero_test").is_null()) r.rho_zero_test = test_of(f, fa, "rho_zero_test");
        if (f.contains("se_conditional")) r.se_conditional = real(f, fa, "se_conditional", 0, kAny);
        if (const json& i = field(f, fa, "interval"); !i.is_null()) {
            const std::string ia = fa + ".interval";
            const double level = *real(i, ia, "level", 0, 1, false);
            if (!(level > 0 && level < 1)) throw BadField{ia + ".level", "a level strictly between 0 and 1", &i};
            r.rho_interval = Interval{level, *real(i, ia, "lower", -1, 1, false), *real(i, ia, "upper", -1, 1, false),
                                      flag(i, ia, "lower_at_bound"), flag(i, ia, "upper_at_bound"),
                                      r.method == Method::two_step};
        }
        p.fit = std::move(r);
    }
    return p;
}

bool is_fingerprint(const std::string& s) {
    return s.size() == 16 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

namespace {

/// The deepest nesting of arrays and objects a shard file holds is a
/// handful of levels; a text nested far deeper is no shard, and reading it
/// (or showing a value of it in a message) would recurse that deep.
constexpr int kMaxShardNesting = 32;

/// How deep the arrays and objects of the JSON text `text` nest, counted
/// outside strings; the count stops once past `limit`.
int json_nesting(std::string_view text, int limit) {
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}') --depth;
        if (deepest > limit) break;
    }
    return deepest;
}

}  // namespace

std::optional<Shard> read_shard(std::string_view text_in, const std::string& file, std::string& error) {
    if (json_nesting(text_in, kMaxShardNesting) > kMaxShardNesting) {
        error = file + ": not a shard file of the matrix mode: its arrays and objects nest more than " +
                std::to_string(kMaxShardNesting) + " levels deep";
        return std::nullopt;
    }
    json j;
    try {
        j = json::parse(text_in.begin(), text_in.end());
    } catch (const std::exception& e) {
        error = file + ": not a readable shard file: " + e.what();
        return std::nullopt;
    }
    try {
        if (!j.is_object() || !j.contains("format") || j["format"] != "quorvant-matrix-shard") {
            error = file + ": not a shard file of the matrix mode";
            return std::nullopt;
        }
        Shard s;
        whole(j, "", "format_version", 1, 1);
        s.shards = static_cast<int>(whole(j, "", "shards", 1, 1000000));
        s.shard = static_cast<int>(whole(j, "", "shard", 1, s.shards));
        s.fingerprint = text(j, "", "fingerprint");
        if (!is_fingerprint(s.fingerprint))
            throw BadField{"fingerprint", "16 hexadecimal digits (the data's fingerprint)", &field(j, "", "fingerprint")};
        const json& settings = field(j, "", "settings");
        s.settings = settings_of(settings);
        json key = settings;
        key.erase("data");
        s.settings_key = key.dump();
        const json& items = array(j, "", "items");
        for (std::size_t k = 0; k < items.size(); ++k) s.items.push_back(item_of(items[k], indexed("", "items", k)));
        s.items_key = items.dump();
        s.left_out = texts(j, "", "left_out");
        // Shards written before it was kept do not say.
        if (j.contains("cases")) s.cases = static_cast<std::size_t>(whole(j, "", "cases", 0, kMostCount));
        const json& pairs = array(j, "", "pairs");
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            s.pairs.push_back(pair_of(pairs[k], indexed("", "pairs", k), s.items, s.settings));
            // No pair has more cases than the data it came from (0: a
            // shard written before they were kept, which does not say).
            if (s.cases > 0 && s.pairs.back().cases > s.cases)
                throw BadField{indexed("", "pairs", k) + ".n",
                               "a whole number from 0 to " + std::to_string(s.cases) + " (the shard's cases)",
                               &pairs[k]["n"]};
        }
        return s;
    } catch (const BadField& bad) {
        error = file + ": " + bad.path + ": expected " + bad.expected +
                (bad.found ? ", found " + shown(*bad.found) : std::string());
    } catch (const std::exception& e) {
        error = file + ": not a readable shard file: " + e.what();
    }
    return std::nullopt;
}

}  // namespace detail

namespace {

struct Loaded {
    std::string file;
    detail::Shard shard;
};

/// The shards whose `key` differs from that of most shards, as one line
/// naming them, or without a majority every kind with its first file; ""
/// when all agree. `odd(key)` says what a shard of that key is ("fitted
/// with the exact model"), `rest(key)` what the others are ("with the grid
/// model").
template <class Key, class Odd, class Rest>
std::string odd_ones(const std::vector<Loaded>& shards, Key key, Odd odd, Rest rest) {
    std::vector<std::string> keys;
    for (const Loaded& l : shards) keys.push_back(key(l.shard));
    const KeyGroups kinds = group_keys(keys);
    if (kinds.agree()) return {};
    const auto& groups = kinds.groups;
    if (!kinds.has_majority()) {
        std::string line = "the shards disagree, and no majority shows which are odd: ";
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const std::size_t more = groups[g].second.size() - 1;
            line += (g ? "; " : "") + shards[groups[g].second.front()].file +
                    (more ? " (and " + std::to_string(more) + " more)" : std::string()) + " " + odd(groups[g].first);
        }
        return line + "; merge shards of one run";
    }
    std::string files;
    std::string what;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g == kinds.most) continue;
        for (std::size_t k : groups[g].second) files += (files.empty() ? "" : ", ") + shards[k].file;
        if (what.empty()) what = odd(groups[g].first);
    }
    const std::size_t others = groups[kinds.most].second.size();
    return files + ": " + what + ", the other " + (others == 1 ? std::string("shard ") : std::to_string(others) + " shards ") +
           rest(groups[kinds.most].first) + "; merge shards of one run";
}

}  // namespace

MergeResult merge_shards(const std::vector<std::string>& dirs) { return merge_shards(dirs, {}); }

MergeResult merge_shards(const std::vector<std::string>& dirs, const std::function<bool()>& stop) {
    MergeResult out;
    try {
        std::vector<fs::path> files;
        for (const std::string& d : dirs) {
            std::error_code ec;
            if (!fs::is_directory(d, ec)) {
                out.error = d + ": not a directory";
                return out;
            }
            for (fs::directory_iterator e(d, ec), end; !ec && e != end; e.increment(ec))
                if (is_shard_file_name(e->path().filename().string())) files.push_back(e->path());
            if (ec) {
                out.error = d + ": cannot list the directory: " + ec.message();
                return out;
            }
        }
        if (files.empty()) {
            out.error = "no shard files (shard-K-of-N.json) in the directories given";
            return out;
        }
        std::sort(files.begin(), files.end());
        std::vector<Loaded> loaded;
        for (const fs::path& file : files) {
            if (stop && stop()) {
                out.stopped = true;
                out.error = "stopped";
                return out;
            }
            std::ifstream in(file, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            if (!in) {
                out.error = file.string() + ": cannot read the file";
                return out;
            }
            std::string error;
            std::optional<detail::Shard> s = detail::read_shard(text.str(), file.string(), error);
            if (!s) {
                out.error = error;
                return out;
            }
            loaded.push_back({file.string(), std::move(*s)});
        }
        // One run: the same split, model, settings (the data file may be
        // named differently), items and data.
        using detail::Shard;
        const std::string disagree[] = {
            odd_ones(
                loaded, [](const Shard& s) { return std::to_string(s.shards); },
                [](const std::string& n) { return "is one of " + n + " shards"; },
                [](const std::string& n) { return "of " + n; }),
            odd_ones(
                loaded, [](const Shard& s) { return std::string(status_name(s.settings.options.model)); },
                [](const std::string& m) { return "fitted with the " + m + " model"; },
                [](const std::string& m) { return "with the " + m + " model"; }),
            odd_ones(
                loaded, [](const Shard& s) { return s.settings_key + s.items_key; },
                [](const std::string&) { return std::string("from another run (its settings or items differ)"); },
                [](const std::string&) { return std::string("agree"); }),
            odd_ones(
                loaded, [](const Shard& s) { return s.fingerprint; },
                [](const std::string& f) { return "computed from other data or options (fingerprint " + f + ")"; },
                [](const std::string& f) { return "from fingerprint " + f; }),
        };
        for (const std::string& line : disagree)
            if (!line.empty()) {
                out.error = line;
                return out;
            }
        const int total = loaded.front().shard.shards;
        const std::size_t n_items = loaded.front().shard.items.size();
        std::map<int, const Loaded*> by_number;
        for (const Loaded& l : loaded) {
            const int k = l.shard.shard;
            if (by_number.count(k)) {
                out.error = l.file + ": shard " + std::to_string(k) + " of " + std::to_string(total) +
                            " is given twice (also " + by_number[k]->file + ")";
                return out;
            }
            by_number[k] = &l;
        }
        for (int k = 1; k <= total; ++k) {
            if (!by_number.count(k)) {
                out.error = "shard " + std::to_string(k) + " of " + std::to_string(total) + " is missing";
                return out;
            }
        }
        MatrixResult m;
        const Loaded& first = *by_number.begin()->second;
        out.settings = first.shard.settings;
        m.items = first.shard.items;
        m.left_out = first.shard.left_out;
        m.fingerprint = first.shard.fingerprint;
        m.missing = chosen_missing(out.settings.options);
        m.cases = first.shard.cases;
        for (const auto& [k, l] : by_number) {
            const std::vector<ItemPair> mine = shard_pairs(static_cast<int>(n_items), k, total);
            if (l->shard.pairs.size() != mine.size()) {
                out.error = "shard " + std::to_string(k) + " of " + std::to_string(total) + " is incomplete";
                return out;
            }
            for (std::size_t p = 0; p < mine.size(); ++p)
                if (l->shard.pairs[p].item1 != mine[p].first || l->shard.pairs[p].item2 != mine[p].second) {
                    out.error = l->file + ": pairs[" + std::to_string(p) + "]: expected the pair of items " +
                                std::to_string(mine[p].first) + " and " + std::to_string(mine[p].second) +
                                " of shard " + std::to_string(k) + " of " + std::to_string(total);
                    return out;
                }
            m.pairs.insert(m.pairs.end(), l->shard.pairs.begin(), l->shard.pairs.end());
        }
        std::sort(m.pairs.begin(), m.pairs.end(), [](const PairResult& a, const PairResult& b) {
            return a.item1 != b.item1 ? a.item1 < b.item1 : a.item2 < b.item2;
        });
        m.complete = true;
        finish_matrix(m, out.settings.options.smooth);
        if (out.settings.options.acov)
            m.acov_note = "the asymptotic covariance matrix of merged shards is computed from the data (attach_acov)";
        out.result = std::move(m);
    } catch (const std::exception& e) {
        out.error = std::string("cannot merge the shards: ") + e.what();
    }
    return out;
}

}  // namespace quorvant
