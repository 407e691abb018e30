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
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <system_error>

#include "quorvant/matrix.h"
#include "library/file_set.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

/// The shortest text of a finite double; "" for NaN or an infinity.
std::string number(double v) {
    // NaN and infinities have no CSV or JSON number form, so they become an empty field, which
    // jnumber turns into null.
    if (!std::isfinite(v)) return {};
    char buf[32];
    // std::to_chars without a format gives the shortest text that reads back as the same double,
    // and 32 bytes hold any such text. On a failed conversion the field stays empty rather than
    // holding partial text.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string number(const std::optional<double>& v) { return v ? number(*v) : std::string(); }

/// A CSV field, quoted when it holds a comma, a quote or a line end.
std::string csv_field(std::string_view s) {
    // Only a field holding a separator, a quote or a line end is quoted. Inner quotes are doubled,
    // so a"b becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string codes_text(const std::vector<long long>& codes) {
    std::string s;
    // Codes are joined by spaces so the whole list fits in one CSV field without quoting, e.g. {1,
    // 2, 5} gives "1 2 5".
    for (long long c : codes) s += (s.empty() ? "" : " ") + std::to_string(c);
    return s;
}

std::string joined(const std::vector<std::string>& notes) {
    std::string s;
    // Notes are joined by "; ", e.g. {"a", "b"} gives "a; b". The caller quotes the result as a
    // CSV field.
    for (const std::string& n : notes) s += (s.empty() ? "" : "; ") + n;
    return s;
}

// `values` is row-major with n*n entries, one for each ordered pair of items. The header row
// starts with an empty cell above the column of row names, and a missing value gives an empty
// field.
std::string square_csv(const MatrixResult& m, const std::vector<std::optional<double>>& values) {
    const std::size_t n = m.size();
    std::string out;
    for (const ItemSummary& item : m.items) out += "," + csv_field(item.name);
    out += "\n";
    for (std::size_t i = 0; i < n; ++i) {
        out += csv_field(m.items[i].name);
        for (std::size_t j = 0; j < n; ++j) out += "," + number(values[i * n + j]);
        out += "\n";
    }
    return out;
}

// ---- JSON, written by hand for the shortest numbers

std::string jstring(std::string_view s) {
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
    // JSON has no NaN or infinity, so every non-finite value, like a missing optional below, is
    // written as null.
    return s.empty() ? "null" : s;
}
std::string jnumber(const std::optional<double>& v) { return v ? jnumber(*v) : "null"; }

template <class T, class F>
std::string jarray(const std::vector<T>& values, F each) {
    std::string out = "[";
    // Elements are separated by ", " and an empty vector gives "[]".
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

/// Whether the fit statistics of a pair are shown: only for an estimate.
bool has_statistics(const PairResult& p) { return p.fit && p.rho; }

/// What the pair's standard error stands for, where it has one.
std::optional<SeMethod> se_method_of(const PairResult& p) {
    // A standard error is labelled with its method only when the pair has both a standard error
    // and a fit; otherwise se_method is written as null.
    if (!p.se || !p.fit) return std::nullopt;
    return p.fit->se_method;
}

std::string pair_json(const MatrixResult& m, const PairResult& p) {
    std::string s = "{\"item1\": " + jstring(m.items[static_cast<std::size_t>(p.item1)].name) +
                    ", \"item2\": " + jstring(m.items[static_cast<std::size_t>(p.item2)].name) +
                    ", \"index1\": " + std::to_string(p.item1) + ", \"index2\": " + std::to_string(p.item2) +
                    ", \"n\": " + std::to_string(p.cases) + ", \"categories1\": " + jcodes(p.categories1) +
                    ", \"categories2\": " + jcodes(p.categories2) + ", \"status\": " + jstring(p.status) +
                    ", \"rho\": " + jnumber(p.rho) + ", \"se\": " + jnumber(p.se) +
                    ", \"se_method\": " + (se_method_of(p) ? jstring(status_name(*se_method_of(p))) : "null");
    // A pair that was never fitted has "fit": null. The reader, pair_of, builds a FitResult only
    // when this object is present.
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
    return s + ", \"notes\": " + jstrings(p.notes) + "}";
}

/// The source of the two-step thresholds (a shard of a run before the
/// choice has none: pair).
std::string thresholds_setting(const MatrixOptions& o) {
    // The thresholds key is always written. settings_of keeps the option's default when a shard
    // file lacks it.
    return ", \"thresholds\": " + jstring(std::string(status_name(o.thresholds)));
}

// merge_shards compares this text byte for byte between shards, so every shard of one run must
// produce the same field order and the same number texts.
std::string settings_json(const MatrixSettings& st) {
    const MatrixOptions& o = st.options;
    return "{\"data\": " + jstring(st.data) + ", \"separator\": " + jstring(std::string(1, st.csv.separator)) +
           ", \"na\": " + jstrings(st.csv.na_tokens) + ", \"items\": " + jstrings(st.csv.items) +
           ", \"weight\": " + (st.csv.weight_column ? jstring(*st.csv.weight_column) : "null") +
           ", \"method\": " + jstring(std::string(method_name(chosen_method(o)))) +
           ", \"model\": " + jstring(status_name(o.model)) +
           ", \"standard_errors\": " + (o.standard_errors ? "true" : "false") +
           ", \"interval_level\": " + jnumber(o.interval_level) +
           ", \"max_evaluations\": " + std::to_string(o.max_evaluations) +
           ", \"min_cases\": " + std::to_string(o.min_cases) + ", \"smooth\": " + (o.smooth ? "true" : "false") +
           thresholds_setting(o) + "}";
}

std::string items_json(const MatrixResult& m) {
    std::string s = "[";
    for (std::size_t k = 0; k < m.items.size(); ++k) {
        const ItemSummary& it = m.items[k];
        // Each item sits on its own indented line. The closing bracket below is indented only when
        // there was at least one item, so an empty list prints as "[]".
        s += std::string(k ? ",\n    " : "\n    ") + "{\"name\": " + jstring(it.name) +
             ", \"n\": " + std::to_string(it.cases) + ", \"categories\": " + jcodes(it.categories) +
             ", \"counts\": " + jnumbers(it.counts) + ", \"thresholds\": " + jnumbers(it.thresholds) + "}";
    }
    return s + (m.items.empty() ? "]" : "\n  ]");
}

std::string square_json(const MatrixResult& m, const std::vector<std::optional<double>>& v) {
    const std::size_t n = m.size();
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) {
        // One row of the matrix per line. The row-major index i*n+j matches square_csv.
        s += std::string(i ? ",\n    [" : "\n    [");
        for (std::size_t j = 0; j < n; ++j) s += (j ? ", " : "") + jnumber(v[i * n + j]);
        s += "]";
    }
    return s + (n ? "\n  ]" : "]");
}

std::string pairs_json(const MatrixResult& m) {
    std::string s = "[";
    for (std::size_t k = 0; k < m.pairs.size(); ++k) s += std::string(k ? ",\n    " : "\n    ") + pair_json(m, m.pairs[k]);
    return s + (m.pairs.empty() ? "]" : "\n  ]");
}

}  // namespace

std::string rho_csv(const MatrixResult& m) { return square_csv(m, m.rho); }
std::string se_csv(const MatrixResult& m) { return square_csv(m, m.se); }

// Returns "" when no smoothed matrix exists. The smoothed values are plain doubles, so they are
// wrapped as optionals to reuse square_csv.
std::string smoothed_csv(const MatrixResult& m) {
    if (!m.smoothed) return {};
    std::vector<std::optional<double>> v(m.smoothed->begin(), m.smoothed->end());
    return square_csv(m, v);
}

std::string pairs_csv(const MatrixResult& m) {
    std::string out =
        "item1,item2,n,rho,se,categories1,categories2,g2,df,p_value,pearson_x2,status,evaluations_search,"
        "evaluations_error_analysis,notes,interval_lower,interval_upper,rho_zero_statistic,rho_zero_p_value,"
        "pearson_x2_p_value,at_boundary,se_method\n";
    // Every row must keep the header's 22 fields. Each branch below writes the same number of
    // commas whether or not its values exist.
    for (const PairResult& p : m.pairs) {
        const bool stats = has_statistics(p);
        const FitResult* f = p.fit ? &*p.fit : nullptr;
        out += csv_field(m.items[static_cast<std::size_t>(p.item1)].name) + "," +
               csv_field(m.items[static_cast<std::size_t>(p.item2)].name) + "," + std::to_string(p.cases) + "," +
               number(p.rho) + "," + number(p.se) + "," + codes_text(p.categories1) + "," + codes_text(p.categories2) +
               ",";
        // Without statistics, three commas stand for the four empty fields g2, df, p_value and
        // pearson_x2, as the filled branch also has three separators.
        if (stats) {
            out += number(f->g2.statistic) + "," + std::to_string(f->g2.df) + "," + number(f->g2.p_value) + "," +
                   number(f->pearson_x2.statistic);
        } else {
            out += ",,,";
        }
        out += "," + p.status + "," +
               (f ? std::to_string(f->evaluations_search) : std::string()) + "," +
               (f ? std::to_string(f->evaluations_error_analysis) : std::string()) + "," +
               csv_field(joined(p.notes)) + ",";
        // A missing interval writes one comma, giving two empty fields, lower and upper; the comma
        // after it opens the rho-zero pair of fields.
        if (stats && f->rho_interval) out += number(f->rho_interval->lower) + "," + number(f->rho_interval->upper);
        else out += ",";
        out += ",";
        if (stats && f->rho_zero_test) out += number(f->rho_zero_test->statistic) + "," + number(f->rho_zero_test->p_value);
        else out += ",";
        out += "," + (stats ? number(f->pearson_x2.p_value) : std::string()) + ",";
        // Empty for a pair that was not fitted.
        if (f) out += f->at_boundary ? "true" : "false";
        // What `se` stands for; empty where there is none.
        out += ",";
        if (const auto kind = se_method_of(p)) out += status_name(*kind);
        out += "\n";
    }
    return out;
}

// Columns run to the longest threshold list, and shorter items are padded with empty fields. With
// items of 2 and 4 thresholds the header runs t1..t4, and the first item ends in two empty fields.
std::string thresholds_csv(const MatrixResult& m) {
    std::size_t most = 0;
    for (const ItemSummary& it : m.items) most = std::max(most, it.thresholds.size());
    std::string out = "item,n,categories";
    for (std::size_t k = 1; k <= most; ++k) out += ",t" + std::to_string(k);
    out += "\n";
    for (const ItemSummary& it : m.items) {
        out += csv_field(it.name) + "," + std::to_string(it.cases) + "," + codes_text(it.categories);
        for (std::size_t k = 0; k < most; ++k) out += "," + (k < it.thresholds.size() ? number(it.thresholds[k]) : "");
        out += "\n";
    }
    return out;
}

std::string matrix_json(const MatrixResult& m, const MatrixSettings& settings) {
    std::string s = "{\n  \"format\": \"quorvant-matrix\",\n  \"format_version\": 1,\n";
    s += "  \"program\": {\"name\": \"quorvant\", \"version\": " + jstring(version()) + "},\n";
    s += "  \"settings\": " + settings_json(settings) + ",\n";
    s += "  \"items\": " + items_json(m) + ",\n";
    s += "  \"left_out\": " + jstrings(m.left_out) + ",\n";
    s += "  \"smallest_eigenvalue\": " + jnumber(m.smallest_eigenvalue) + ",\n";
    // positive_definite is null without an eigenvalue and true only for a smallest eigenvalue
    // above zero; an eigenvalue of exactly 0 gives false.
    s += "  \"positive_definite\": " +
         std::string(m.smallest_eigenvalue ? (*m.smallest_eigenvalue > 0 ? "true" : "false") : "null") + ",\n";
    s += "  \"rho\": " + square_json(m, m.rho) + ",\n";
    s += "  \"se\": " + square_json(m, m.se) + ",\n";
    // The rho_smoothed key appears only for a smoothed run, so readers must treat it as optional.
    if (m.smoothed) {
        std::vector<std::optional<double>> v(m.smoothed->begin(), m.smoothed->end());
        s += "  \"rho_smoothed\": " + square_json(m, v) + ",\n";
    }
    s += "  \"pairs\": " + pairs_json(m) + "\n}\n";
    return s;
}

// ---- The files of a run, replaced as one set (library/file_set.h)

std::vector<std::pair<std::string, std::string>> matrix_files(const MatrixResult& m, const MatrixSettings& settings) {
    // The five files of every run. write_outputs stages them together with any rho_smoothed.csv.
    std::vector<std::pair<std::string, std::string>> files = {
        {"rho.csv", rho_csv(m)},
        {"se.csv", se_csv(m)},
        {"pairs.csv", pairs_csv(m)},
        {"thresholds.csv", thresholds_csv(m)},
        {"matrix.json", matrix_json(m, settings)},
    };
    if (m.smoothed) files.emplace_back("rho_smoothed.csv", smoothed_csv(m));
    return files;
}

// E.g. shard 2 of 5 gives "shard-2-of-5.json", the form that shards_of_file_name and merge_shards
// match.
std::string shard_file_name(int shard, int shards) {
    return "shard-" + std::to_string(shard) + "-of-" + std::to_string(shards) + ".json";
}

int shards_of_file_name(const std::string& name) {
    // At most nine digits keeps std::stoi within int range. Any name not of this form, such as
    // rho.csv, gives 0.
    static const std::regex shard_name(R"(shard-([0-9]{1,9})-of-([0-9]{1,9})\.json)");
    std::smatch match;
    return std::regex_match(name, match, shard_name) ? std::stoi(match[2].str()) : 0;
}

// The first non-empty error from opening the directory or staging a file is returned at once,
// before commit. An empty string means the whole set was written.
std::string write_outputs(const std::string& dir, const MatrixResult& m, const MatrixSettings& settings) {
    try {
        StagedFiles set;
        if (std::string e = set.open(dir); !e.empty()) return e;
        for (const auto& [name, text] : matrix_files(m, settings))
            if (std::string e = set.add(name, text); !e.empty()) return e;
        // A smoothed matrix of an earlier run never stays beside a new one.
        return set.commit([](const std::string& name) { return name == "rho_smoothed.csv"; });
    } catch (const std::bad_alloc&) {
        return "cannot write into " + dir + ": out of memory";
    }
}

std::string shard_json(const MatrixResult& m, const MatrixSettings& settings, int shard, int shards) {
    std::string s = "{\n  \"format\": \"quorvant-matrix-shard\",\n  \"format_version\": 1,\n";
    s += "  \"shard\": " + std::to_string(shard) + ",\n  \"shards\": " + std::to_string(shards) + ",\n";
    s += "  \"settings\": " + settings_json(settings) + ",\n";
    s += "  \"items\": " + items_json(m) + ",\n";
    s += "  \"left_out\": " + jstrings(m.left_out) + ",\n";
    s += "  \"pairs\": " + pairs_json(m) + "\n}\n";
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
            // The predicate is true only for shard names with a different total. With shards = 4,
            // shard-1-of-3.json matches, while shard-1-of-4.json and rho.csv (0) do not, so shards
            // of the same split can gather in one directory.
            const int n = shards_of_file_name(name);
            return n != 0 && n != shards;
        });
    } catch (const std::bad_alloc&) {
        return "cannot write into " + dir + ": out of memory";
    }
}

namespace {

// null, which jnumber writes for any non-finite value, reads back as NaN.
double real(const json& v) { return v.is_null() ? std::nan("") : v.get<double>(); }
std::optional<double> maybe(const json& v) {
    if (v.is_null()) return std::nullopt;
    return v.get<double>();
}
ChiSquaredTest test_of(const json& v) {
    return {real(v.at("statistic")), v.at("df").get<int>(), real(v.at("p_value"))};
}

MatrixSettings settings_of(const json& j) {
    MatrixSettings st;
    st.data = j.at("data").get<std::string>();
    const std::string sep = j.at("separator").get<std::string>();
    // An empty separator string falls back to a comma. Otherwise only its first character is used.
    st.csv.separator = sep.empty() ? ',' : sep[0];
    st.csv.na_tokens = j.at("na").get<std::vector<std::string>>();
    st.csv.items = j.at("items").get<std::vector<std::string>>();
    if (!j.at("weight").is_null()) st.csv.weight_column = j.at("weight").get<std::string>();
    // An unknown method name reads as two-step rather than failing the merge.
    st.options.method = parse<Method>(j.at("method").get<std::string>()).value_or(Method::two_step);
    // Shards written before the choice of model were of the grid.
    st.options.model = parse<Model>(j.value("model", "grid")).value_or(Model::grid);
    st.options.standard_errors = j.at("standard_errors").get<bool>();
    st.options.interval_level = maybe(j.at("interval_level"));
    st.options.max_evaluations = j.at("max_evaluations").get<int>();
    st.options.min_cases = j.at("min_cases").get<std::size_t>();
    st.options.smooth = j.at("smooth").get<bool>();
    if (j.contains("thresholds"))
        st.options.thresholds = parse<ThresholdSource>(j.at("thresholds").get<std::string>()).value_or(ThresholdSource::pair);
    return st;
}

// Only the item indices are read back; names are looked up in the items list, which every shard of
// a run shares.
PairResult pair_of(const json& j) {
    PairResult p;
    p.item1 = j.at("index1").get<int>();
    p.item2 = j.at("index2").get<int>();
    p.cases = j.at("n").get<std::size_t>();
    p.categories1 = j.at("categories1").get<std::vector<long long>>();
    p.categories2 = j.at("categories2").get<std::vector<long long>>();
    p.status = j.at("status").get<std::string>();
    p.rho = maybe(j.at("rho"));
    p.se = maybe(j.at("se"));
    p.notes = j.at("notes").get<std::vector<std::string>>();
    if (const json& f = j.at("fit"); !f.is_null()) {
        FitResult r;
        // A fitted pair without an estimate gets rho 0 inside its FitResult, while p.rho itself
        // stays empty.
        r.rho = p.rho.value_or(0);
        r.se = p.se;
        // se_method is optional and may be null, so it is parsed only when present as a string.
        if (const auto kind = j.find("se_method"); kind != j.end() && kind->is_string())
            r.se_method = parse<SeMethod>(kind->get<std::string>());
        // The status text is shared with the pair. A name that does not parse as a FitStatus reads
        // as invalid_input.
        r.status = parse<FitStatus>(p.status).value_or(FitStatus::invalid_input);
        r.error_analysis =
            parse<ErrorAnalysisStatus>(f.at("error_analysis").get<std::string>()).value_or(ErrorAnalysisStatus::not_run);
        // Shards written before the flag was kept read as inside the bounds.
        r.at_boundary = f.value("at_boundary", false);
        r.evaluations_search = f.at("evaluations_search").get<int>();
        r.evaluations_error_analysis = f.at("evaluations_error_analysis").get<int>();
        r.g2 = test_of(f.at("g2"));
        r.pearson_x2 = test_of(f.at("pearson_x2"));
        if (!f.at("rho_zero_test").is_null()) r.rho_zero_test = test_of(f.at("rho_zero_test"));
        if (f.contains("se_conditional")) r.se_conditional = maybe(f.at("se_conditional"));
        if (const json& i = f.at("interval"); !i.is_null())
            r.rho_interval = Interval{real(i.at("level")), real(i.at("lower")), real(i.at("upper")),
                                      i.at("lower_at_bound").get<bool>(), i.at("upper_at_bound").get<bool>()};
        fill_earlier_names(r);
        p.fit = std::move(r);
    }
    return p;
}

}  // namespace

MergeResult merge_shards(const std::vector<std::string>& dirs) {
    MergeResult out;
    try {
        // Shard files are found by name in each directory, without looking at their content. Files
        // with other names in the same directories are ignored.
        static const std::regex shard_name(R"(shard-([0-9]+)-of-([0-9]+)\.json)");
        std::vector<fs::path> files;
        for (const std::string& d : dirs) {
            std::error_code ec;
            // The first path that is not a directory stops the merge. Any error from is_directory
            // also counts as not a directory.
            if (!fs::is_directory(d, ec)) {
                out.error = d + ": not a directory";
                return out;
            }
            for (const auto& e : fs::directory_iterator(d)) {
                if (std::regex_match(e.path().filename().string(), shard_name)) files.push_back(e.path());
            }
        }
        if (files.empty()) {
            out.error = "no shard files (shard-K-of-N.json) in the directories given";
            return out;
        }
        // Sorting the paths fixes the reading order. Which file is reported first in an error then
        // does not depend on the directory listing.
        std::sort(files.begin(), files.end());
        std::map<int, json> shards;
        int total = 0;
        std::string settings_text, items_text, first_model;
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            json j;
            try {
                j = json::parse(in);
            } catch (const std::exception& e) {
                out.error = file.string() + ": not a readable shard file: " + e.what();
                return out;
            }
            if (j.value("format", "") != "quorvant-matrix-shard") {
                out.error = file.string() + ": not a shard file of the matrix mode";
                return out;
            }
            const int k = j.at("shard").get<int>(), n = j.at("shards").get<int>();
            // The first file read fixes the expected total N, and each later file must match it.
            if (total == 0) total = n;
            if (n != total) {
                out.error = file.string() + ": shard of " + std::to_string(n) + ", expected one of " +
                            std::to_string(total) + " as the others";
                return out;
            }
            const std::string st = j.at("settings").dump(), it = j.at("items").dump();
            // The model is compared on its own before the full settings text, giving a clearer
            // message for a mix of models. A missing key counts as grid, as in settings_of.
            const std::string model = j.at("settings").value("model", "grid");
            if (settings_text.empty()) {
                first_model = model;
            } else if (model != first_model) {
                out.error = file.string() + ": fitted with the " + model + " model, the other shards with the " +
                            first_model + " model; merge shards of one run";
                return out;
            }
            if (settings_text.empty()) {
                settings_text = st;
                items_text = it;
            } else if (st != settings_text || it != items_text) {
                out.error = file.string() + ": from another run (its settings or items differ)";
                return out;
            }
            // Shard numbers must lie in 1..N and appear once each. Together with the loop below,
            // this means exactly N distinct files were read.
            if (k < 1 || k > n || shards.count(k)) {
                out.error = file.string() + ": shard " + std::to_string(k) + " of " + std::to_string(n) +
                            (shards.count(k) ? " is given twice" : " is out of range");
                return out;
            }
            shards[k] = std::move(j);
        }
        for (int k = 1; k <= total; ++k) {
            if (!shards.count(k)) {
                out.error = "shard " + std::to_string(k) + " of " + std::to_string(total) + " is missing";
                return out;
            }
        }
        // The map is ordered and holds every shard from 1 to N, so this is shard 1. Its items and
        // settings stand for all shards, which were checked to be identical.
        const json& first = shards.begin()->second;
        out.settings = settings_of(first.at("settings"));
        MatrixResult m;
        for (const json& it : first.at("items")) {
            ItemSummary s;
            s.name = it.at("name").get<std::string>();
            s.cases = it.at("n").get<std::size_t>();
            s.categories = it.at("categories").get<std::vector<long long>>();
            for (const json& v : it.at("counts")) s.counts.push_back(real(v));
            for (const json& v : it.at("thresholds")) s.thresholds.push_back(real(v));
            m.items.push_back(std::move(s));
        }
        m.left_out = first.at("left_out").get<std::vector<std::string>>();
        for (const auto& [k, j] : shards) {
            // Each shard must hold exactly the pairs that shard_pairs assigns to its number in a
            // split of this many items. A count mismatch is reported as an incomplete shard.
            if (j.at("pairs").size() != shard_pairs(static_cast<int>(m.items.size()), k, total).size()) {
                out.error = "shard " + std::to_string(k) + " of " + std::to_string(total) + " is incomplete";
                return out;
            }
            for (const json& p : j.at("pairs")) m.pairs.push_back(pair_of(p));
        }
        // Pairs arrive grouped by shard. Sorting by (item1, item2) lets the check below compare
        // them with all_pairs index by index.
        std::sort(m.pairs.begin(), m.pairs.end(), [](const PairResult& a, const PairResult& b) {
            return a.item1 != b.item1 ? a.item1 < b.item1 : a.item2 < b.item2;
        });
        const std::vector<ItemPair> every = all_pairs(static_cast<int>(m.items.size()));
        // After sorting, a pair given twice or missing shows up as a size or index mismatch.
        bool same = m.pairs.size() == every.size();
        for (std::size_t k = 0; same && k < every.size(); ++k)
            same = m.pairs[k].item1 == every[k].first && m.pairs[k].item2 == every[k].second;
        if (!same) {
            out.error = "the shards do not cover every pair exactly once";
            return out;
        }
        m.complete = true;
        // The matrix is rebuilt from the pairs here, with smoothing taken from the shards'
        // settings, so its files match those of a single run.
        finish_matrix(m, out.settings.options.smooth);
        out.result = std::move(m);
    } catch (const std::exception& e) {
        out.error = std::string("cannot merge the shards: ") + e.what();
    }
    return out;
}

}  // namespace quorvant
