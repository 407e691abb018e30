#pragma once
// The bodies of the fuzz harnesses, shared by the libFuzzer entry points
// (tests/fuzz/fuzz_*.cpp, built with QUORVANT_FUZZ) and by the replay test,
// which runs every seed and every recorded finding through them in the
// ordinary test suite.
//
// Each body takes arbitrary bytes, drives one input path of the program with
// them and returns "" when every check held, or a description of the first
// check that failed. Crashes, hangs and sanitizer reports are caught by the
// fuzzer itself; the checks here catch wrong results that do not crash: an
// unexpected exception, a non-finite value left in the model state, a
// malformed error message, "nan" or "inf" text in a file, a field of the
// wrong width, a printed number that does not read back within half a unit
// of its last generated digit.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "model/model_state.h"
#include "app/run.h"
#include "model/setup.h"
#include "formats/datain.h"
#include "formats/startv.h"
#include "model/objfun.h"
#include "formats/report.h"
#include "formats/run_trace.h"
#include "records/digits.h"
#include "records/record_reader.h"
#include "records/record_writer.h"
#include "app/exit_status.h"
#include "formats/run_files.h"
#include "records/text_sink.h"

namespace quorvant::fuzz {

// ---------------------------------------------------------------------------
// Checks shared by the harnesses

/// "nan", "inf" or "infinity" standing as a word of its own (any case): how a
/// non-finite number looks when it slips past the record writer.
inline bool has_nonfinite_text(std::string_view text) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
        if (i > 0 && letter(text[i - 1])) continue;
        const std::string word{lower(text[i]), lower(text[i + 1]), lower(text[i + 2])};
        if (word != "nan" && word != "inf") continue;
        std::size_t end = i + 3;
        if (word == "inf" && text.size() >= i + 8) {
            std::string rest;
            for (std::size_t k = i + 3; k < i + 8; ++k) rest += lower(text[k]);
            if (rest == "inity") end = i + 8;
        }
        if (end == text.size() || !letter(text[end])) return true;
    }
    return false;
}

/// An input error's message: one line, printable, naming the file first.
inline std::string check_error_message(const std::string& what, const std::string& file) {
    const std::string head = "quorvant: " + file;
    if (what.rfind(head, 0) != 0) return "error message does not start with '" + head + "': " + what;
    for (char c : what) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) return "error message holds a non-printable byte: " + what;
    }
    return "";
}

/// Every record of a file ends with CR LF and holds no bare CR or LF; except
/// for the record `skip` (1-based; the echoed title), every byte is printable
/// and no word reads as a non-finite number.
inline std::string check_file_text(const std::string& text, const char* name, int skip = 0) {
    int record = 1;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t cr = text.find("\r\n", start);
        if (cr == std::string::npos) return std::string(name) + ": last record without CR LF";
        const std::string_view line(text.data() + start, cr - start);
        if (line.find_first_of("\r\n") != std::string_view::npos)
            return std::string(name) + ": bare CR or LF in record " + std::to_string(record);
        if (record != skip) {
            for (char c : line) {
                const auto u = static_cast<unsigned char>(c);
                if (u < 0x20 || u > 0x7E)
                    return std::string(name) + ": non-printable byte in record " + std::to_string(record);
            }
            if (has_nonfinite_text(line))
                return std::string(name) + ": non-finite number in record " + std::to_string(record) + ": " +
                       std::string(line);
        }
        start = cr + 2;
        ++record;
    }
    return "";
}

/// The console: printable text and line feeds, no non-finite number.
inline std::string check_console_text(const std::string& text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c != '\n' && (u < 0x20 || u > 0x7E)) return "console: non-printable byte";
    }
    if (has_nonfinite_text(text)) return "console: non-finite number";
    return "";
}

#define QUORVANT_FUZZ_FINITE(expr)                                                \
    do {                                                                          \
        if (!std::isfinite(expr)) return std::string("not finite: " #expr);      \
    } while (0)

/// What the set-up leaves for the search: finite statistics, start values and
/// steps, marginals that are all positive.
inline std::string check_setup_state(const RunState& s) {
    if (s.NCAT < 2 || s.NCAT > MAXCAT) return "NCAT out of range after the set-up";
    if (s.NPAT != s.NCAT * s.NCAT) return "NPAT is not NCAT squared";
    if (s.NVAR < 1 || s.NVAR > s.NPARAM || s.NPARAM != 2 * s.NCAT - 1) return "NVAR or NPARAM wrong";
    if (s.NEGCOR != 0 && s.NEGCOR != 1) return "NEGCOR is neither 0 nor 1";
    QUORVANT_FUZZ_FINITE(s.NTOT);
    if (!(s.NTOT > 0)) return "NTOT not positive";
    for (int j = 1; j <= s.NPAT; ++j) {
        QUORVANT_FUZZ_FINITE(s.OBS(j));
        QUORVANT_FUZZ_FINITE(s.EXPF(j));
    }
    for (int i = 1; i <= NRATERS; ++i)
        for (int k = 1; k <= s.NCAT; ++k) {
            if (!(s.MARG(i, k) > 0)) return "a marginal count is not positive after the set-up";
            QUORVANT_FUZZ_FINITE(s.CUM(i, k));
            QUORVANT_FUZZ_FINITE(s.THR(i, k));
        }
    QUORVANT_FUZZ_FINITE(s.G2IND);
    QUORVANT_FUZZ_FINITE(s.RPEAR);
    if (!(s.RPEAR >= -1.000001 && s.RPEAR <= 1.000001)) return "RPEAR outside [-1, 1]";
    for (int i = 1; i <= s.NVAR; ++i) {
        QUORVANT_FUZZ_FINITE(s.X(i));
        QUORVANT_FUZZ_FINITE(s.search.XSTEP(i));
    }
    if (!(s.X(1) >= 0)) return "X(1) negative after the set-up";
    // Thresholds from the marginals (two-step, and default start values)
    // follow the cumulative proportions: they never decrease.
    for (int i = 1; i <= NRATERS; ++i)
        for (int k = 2; k < s.NCAT; ++k) {
            if (s.TWOSTEP == 1 && s.THR(i, k + 1) < s.THR(i, k) - 1e-9)
                return "two-step thresholds decrease";
            const int at = 1 + (i - 1) * (s.NCAT - 1) + (k - 1);  // X index of THR(i, k)
            if (s.TWOSTEP != 1 && s.ISTART != 1 && s.X(at + 1) < s.X(at) - 1e-9)
                return "start thresholds decrease";
        }
    return "";
}

/// What one evaluation of the objective leaves.
inline std::string check_evaluation_state(const RunState& s) {
    QUORVANT_FUZZ_FINITE(s.G2);
    QUORVANT_FUZZ_FINITE(s.OBJVAL);
    QUORVANT_FUZZ_FINITE(s.RHO(1));
    for (int j = 1; j <= s.NPAT; ++j) {
        QUORVANT_FUZZ_FINITE(s.EXPF(j));
        if (!(s.EXPF(j) >= 1.0E-10)) return "EXPF below its floor";
    }
    for (int i = 1; i <= NRATERS; ++i)
        for (int k = 2; k <= s.NCAT; ++k) QUORVANT_FUZZ_FINITE(s.THR(i, k));
    return "";
}

/// The START.qv an input-file run finds when it asks for start values: rho
/// 0.5 and, for each rater, thresholds increasing from -1.5 to 1.5 (rater 2's
/// shifted by 0.1), as many as `ncat` categories need.
inline std::string start_file_for(int ncat) {
    std::string text = "  0.5\r\n";
    for (int rater = 1; rater <= 2; ++rater) {
        for (int k = 1; k < ncat; ++k) {
            const double t = (ncat == 2 ? 0.0 : -1.5 + 3.0 * (k - 1) / (ncat - 2)) + 0.1 * (rater - 1);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.3f\r\n", t);
            text += buf;
        }
    }
    return text;
}

inline bool write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

/// The run files of one harness call: in-memory sinks, START.qv in `dir`.
struct MemoryRun {
    TextSink console{TextSink::Kind::Console};
    TextSink output{TextSink::Kind::File};
    TextSink trace{TextSink::Kind::File};
    RunFiles io;
    RunTrace reporter{io};  ///< what the objective tells, written to the sinks
    std::unique_ptr<RunState> state = std::make_unique<RunState>();

    explicit MemoryRun(const std::filesystem::path& dir) : io{console, output, trace, dir, nullptr} {}
    RunState& s() { return *state; }

    /// The files and the console as a finished run would leave them.
    std::string check_texts() const {
        std::string e = check_file_text(output.text(), "OUTPUT.qv", 4);
        if (e.empty()) e = check_file_text(trace.text(), "STEPIT.OUT");
        if (e.empty()) e = check_console_text(console.text());
        return e;
    }
};

/// The objective at up to three points near the start, then the report as a
/// converged run writes it. The evaluation limit is cut to at most three and
/// counted as the minimizer counts it, so a limit of three or less takes the
/// limit's path (START.qv and the report of the point evaluated last).
inline std::string evaluate_a_few(MemoryRun& run) {
    RunState& s = run.s();
    if (s.MAXEVAL > 3) s.MAXEVAL = 3;
    // The search first brings the start into its bounds: |rho| into those of
    // the set-up, the thresholds within 1e65.
    s.X(1) = std::max(std::min(s.X(1), s.search.XHIGH(1)), s.search.XLOW(1));
    for (int i = 2; i <= s.NVAR; ++i) s.X(i) = std::max(std::min(s.X(i), 1.0e65), -1.0e65);
    try {
        bool limit = false;
        for (int e = 1; e <= 3; ++e) {
            OBJFUN(s, run.reporter);
            s.search.NEVAL = s.search.NEVAL + 1;
            run.reporter.evaluated(s.search.NEVAL, s.OBJVAL);
            if (std::string err = check_evaluation_state(s); !err.empty()) return err;
            if (s.search.NEVAL >= s.MAXEVAL) {
                limit = true;
                break;
            }
            // The next point moves one element by its step, as the search would.
            const int i = 1 + (e - 1) % s.NVAR;
            s.X(i) = s.X(i) + s.search.XSTEP(i);
        }
        // The run's end at the limit, as the driver makes it, or the report
        // of a converged run.
        if (limit) end_at_limit(s, run.io);
        else REPORT(s, run.io.output, 1);
    } catch (const RunStop& stop) {
        return "unexpected stop " + std::to_string(stop.status) + " in the objective";
    }
    return run.check_texts();
}

// ---------------------------------------------------------------------------
// INPUT.qv: the whole input stage and the set-up, then a few evaluations

/// `dir` holds the START.qv read when the input asks for start values,
/// written for the table's categories once they are known (the set-up reads
/// it); it is rewritten on every call, since the evaluation limit writes it.
inline std::string check_input_file(std::string_view bytes, const std::filesystem::path& dir) {
    MemoryRun run(dir);
    RunState& s = run.s();
    RecordReader in("INPUT.qv", std::string(bytes));
    try {
        read_settings(s, in);
        DATAIN(s, in);
        if (!write_bytes(dir / "START.qv", start_file_for(s.NCAT))) return "";  // no scratch space: nothing to check
        set_up(s, run.io);
        INIT2(s);
    } catch (const InputError& e) {
        return check_error_message(e.what(), "INPUT.qv");
    } catch (const RunStop& stop) {
        if (stop.status != EXIT_UNUSED_LEVEL) return "unexpected stop " + std::to_string(stop.status) + " in the set-up";
        if (run.output.text() != "" || run.trace.text() != "") return "the unused-level stop wrote to a file";
        return check_console_text(run.console.text());
    } catch (const std::exception& e) {
        return std::string("unexpected exception in the set-up: ") + e.what();
    }
    if (std::string err = check_setup_state(s); !err.empty()) return err;
    try {
        return evaluate_a_few(run);
    } catch (const std::exception& e) {
        return std::string("unexpected exception in the objective: ") + e.what();
    }
}

// ---------------------------------------------------------------------------
// START.qv: the start-values read, the objective at the values read, and the
// file written back

/// Parses the values of a START.qv written by the program: one F22.17 field
/// per record.
inline bool parse_written_start(const std::string& text, int count, std::array<std::string, MAXPAR>& fields) {
    std::size_t start = 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t cr = text.find("\r\n", start);
        if (cr == std::string::npos || cr - start != 22) return false;
        fields[static_cast<std::size_t>(i)] = text.substr(start, 22);
        start = cr + 2;
    }
    return start == text.size();
}

inline std::string check_fixed_field(const std::string& field, double x, int w, int d);

/// The first byte chooses the number of categories (2 to 10) and the scheme;
/// the rest is START.qv.
inline std::string check_start_file(std::string_view bytes, const std::filesystem::path& dir) {
    if (bytes.empty()) return "";
    const auto choice = static_cast<unsigned char>(bytes[0]);
    bytes.remove_prefix(1);
    if (!write_bytes(dir / "START.qv", bytes)) return "";

    MemoryRun run(dir);
    RunState& s = run.s();
    const int ncat = 2 + choice % 9;
    std::string input = "start values\r\n2\r\n   1\r\n";
    input += (ncat < 10 ? "   " : "  ") + std::to_string(ncat) + "\r\n";
    input += (choice & 0x80) ? "   1\r\n" : "   0\r\n";
    for (int i = 1; i <= ncat; ++i) {
        for (int j = 1; j <= ncat; ++j) input += (i == j) ? " 7" : " 1";
        input += "\r\n";
    }
    RecordReader in("INPUT.qv", input);
    try {
        read_settings(s, in);
        DATAIN(s, in);
        set_up(s, run.io);
        INIT2(s);
    } catch (const InputError& e) {
        return check_error_message(e.what(), "START.qv");
    } catch (const std::exception& e) {
        return std::string("unexpected exception reading START.qv: ") + e.what();
    } catch (const RunStop&) {
        return "unexpected stop while reading START.qv";
    }
    if (std::string err = check_setup_state(s); !err.empty()) return err;

    // The values as they were read, written back and read again.
    const int count = s.NPARAM;
    std::array<double, MAXPAR> written{};
    try {
        STARTV(s, run.io, STARTV_WRITE);
        written[0] = (s.NEGCOR == 1) ? -s.X(1) : s.X(1);
        for (int i = 2; i <= count; ++i)
            written[static_cast<std::size_t>(i - 1)] =
                (s.TWOSTEP != 1) ? s.X(i) : (i <= ncat ? s.THR(1, i) : s.THR(2, i - ncat + 1));
    } catch (const std::exception& e) {
        return std::string("unexpected exception writing START.qv: ") + e.what();
    }
    std::string text;
    {
        std::FILE* f = std::fopen((dir / "START.qv").c_str(), "rb");
        if (f == nullptr) return "START.qv written but not readable";
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    std::array<std::string, MAXPAR> fields;
    if (!parse_written_start(text, count, fields)) return "START.qv written with a wrong record layout";
    for (int i = 0; i < count; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        if (std::string err = check_fixed_field(fields[k], written[k], 22, 17); !err.empty())
            return "START.qv record " + std::to_string(i + 1) + ": " + err;
    }
    try {
        return evaluate_a_few(run);
    } catch (const std::exception& e) {
        return std::string("unexpected exception in the objective: ") + e.what();
    }
}

// ---------------------------------------------------------------------------
// The record writer: every numeric descriptor the program uses

/// The exact decimal value of |x| (finite): digits d1 d2 ... with
/// |x| = d1.d2d3... * 10^exp10; zero gives "0" and 0.
struct ExactDecimal {
    std::string digits;
    int exp10 = 0;
};

inline ExactDecimal exact_decimal(double x) {
    // 770 digits after the point cover the longest expansion of a double
    // (767 significant digits); the C library prints them exactly.
    static thread_local char buf[900];
    std::snprintf(buf, sizeof buf, "%.770e", std::fabs(x));
    ExactDecimal r;
    const char* p = buf;
    for (; *p != 'e'; ++p)
        if (*p != '.') r.digits += *p;
    r.exp10 = std::atoi(p + 1);
    while (r.digits.size() > 1 && r.digits.back() == '0') r.digits.pop_back();
    if (r.digits == "0") r.exp10 = 0;
    return r;
}

/// |x| / 10^q split into its integer digits (no leading zeros, "0" for none)
/// and its fraction digits.
inline void split_scaled(const ExactDecimal& v, int q, std::string& integer, std::string& fraction) {
    const int count = v.exp10 - q + 1;  // digits of v before the point of |x| / 10^q
    const int n = static_cast<int>(v.digits.size());
    if (count <= 0) {
        integer = "0";
        fraction = std::string(static_cast<std::size_t>(-count), '0') + v.digits;
    } else if (count >= n) {
        integer = v.digits + std::string(static_cast<std::size_t>(count - n), '0');
        fraction.clear();
    } else {
        integer = v.digits.substr(0, static_cast<std::size_t>(count));
        fraction = v.digits.substr(static_cast<std::size_t>(count));
    }
    const std::size_t nz = integer.find_first_not_of('0');
    integer = (nz == std::string::npos) ? "0" : integer.substr(nz);
}

inline std::string increment(std::string n) {
    int i = static_cast<int>(n.size()) - 1;
    while (i >= 0 && n[static_cast<std::size_t>(i)] == '9') n[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) return "1" + n;
    ++n[static_cast<std::size_t>(i)];
    return n;
}

/// |x| rounded half away from zero to a multiple of 10^q, as the integer
/// number of units (decimal digits, no leading zeros).
inline std::string round_to_units(const ExactDecimal& v, int q) {
    std::string integer, fraction;
    split_scaled(v, q, integer, fraction);
    return (!fraction.empty() && fraction[0] >= '5') ? increment(integer) : integer;
}

/// Whether the printed units P (times 10^q) lie within half a unit of |x|.
inline bool within_half_unit(const ExactDecimal& v, const std::string& printed, int q) {
    std::string integer, fraction;
    split_scaled(v, q, integer, fraction);
    std::string p = printed;
    const std::size_t nz = p.find_first_not_of('0');
    p = (nz == std::string::npos) ? "0" : p.substr(nz);
    // At most half a unit above the integer part, or at least half a unit
    // below the next integer.
    const bool frac_at_most_half =
        fraction.empty() || fraction[0] < '5' ||
        (fraction[0] == '5' && fraction.find_first_not_of('0', 1) == std::string::npos);
    const bool frac_at_least_half = !fraction.empty() && fraction[0] >= '5';
    return (p == integer && frac_at_most_half) || (p == increment(integer) && frac_at_least_half);
}

/// The place of the last generated digit of an F or E field: d decimals, or
/// d significant digits, but never more than 16 significant digits.
inline int last_digit_place(const ExactDecimal& v, bool fixed, int d) {
    // The decimal exponent e: 10^(e-1) <= |x| < 10^e; 1 for zero.
    const int e = (v.digits == "0") ? 1 : v.exp10 + 1;
    int q = fixed ? -d : e - d;
    if (e - q > MAX_GENERATED_DIGITS) q = e - MAX_GENERATED_DIGITS;
    return q;
}

inline bool all_char(std::string_view s, char c) { return s.find_first_not_of(c) == std::string_view::npos; }

/// Fw.d of a double or of an integer widened to double.
inline std::string check_fixed_field(const std::string& field, double x, int w, int d) {
    if (static_cast<int>(field.size()) != w) return "field width " + std::to_string(field.size()) + " for F";
    if (!std::isfinite(x)) return all_char(field, '*') ? "" : "non-finite value not shown as asterisks";
    const ExactDecimal exact = exact_decimal(x);
    const int q = last_digit_place(exact, true, d);
    const std::string units = round_to_units(exact, q);  // the rounded value, in units of 10^q
    const bool zero = units == "0";
    // Length of sign, integer digits, point and d decimals (the leading zero
    // of a value below one is optional).
    const int integer_digits = zero ? 0 : std::max(static_cast<int>(units.size()) + q, 0);
    const int needed = ((x < 0 && !zero) ? 1 : 0) + integer_digits + 1 + d;
    if (all_char(field, '*')) return needed > w ? "" : "asterisks for a value that fits";
    if (needed > w) return "no asterisks for a value that does not fit: '" + field + "'";

    std::size_t i = field.find_first_not_of(' ');
    if (i == std::string::npos) return "blank field";
    const bool negative = field[i] == '-';
    if (negative) ++i;
    if (negative != (x < 0 && !zero)) return "wrong sign in '" + field + "'";
    std::string digits;
    std::size_t point = field.find('.', i);
    if (point == std::string::npos || static_cast<int>(field.size() - point - 1) != d)
        return "no point or wrong number of decimals in '" + field + "'";
    for (std::size_t k = i; k < field.size(); ++k) {
        if (k == point) continue;
        if (field[k] < '0' || field[k] > '9') return "not a digit in '" + field + "'";
        digits += field[k];
    }
    if (integer_digits == 0 && point - i > 1) return "more than one digit before the point in '" + field + "'";
    // Positions past the 16th significant digit are zeros; the rest reads
    // back within half a unit of the last generated digit.
    const int drop = q + d;  // trailing printed digits past the last generated one
    if (drop > 0) {
        if (static_cast<int>(digits.size()) < drop ||
            !all_char(std::string_view(digits).substr(digits.size() - static_cast<std::size_t>(drop)), '0'))
            return "digits past the 16th significant one are not zeros in '" + field + "'";
        digits.resize(digits.size() - static_cast<std::size_t>(drop));
    }
    if (!within_half_unit(exact, digits, q)) return "'" + field + "' is not within half a unit of the value";
    return "";
}

/// Ew.d and Dw.d.
inline std::string check_exp_field(const std::string& field, double x, int w, int d) {
    if (static_cast<int>(field.size()) != w) return "field width " + std::to_string(field.size()) + " for E";
    if (!std::isfinite(x)) return all_char(field, '*') ? "" : "non-finite value not shown as asterisks";
    const ExactDecimal exact = exact_decimal(x);
    const int q = last_digit_place(exact, false, d);
    const bool zero = round_to_units(exact, q) == "0";
    const int needed = ((x < 0 && !zero) ? 1 : 0) + 1 + d + 4;
    if (all_char(field, '*')) return needed > w ? "" : "asterisks for a value that fits";
    if (needed > w) return "no asterisks for a value that does not fit: '" + field + "'";

    std::size_t i = field.find_first_not_of(' ');
    if (i == std::string::npos) return "blank field";
    const bool negative = field[i] == '-';
    if (negative) ++i;
    if (negative != (x < 0 && !zero)) return "wrong sign in '" + field + "'";
    if (field[i] == '0') ++i;
    if (field[i] != '.') return "no point in '" + field + "'";
    ++i;
    const std::string mantissa = field.substr(i, static_cast<std::size_t>(d));
    if (static_cast<int>(mantissa.size()) != d || mantissa.find_first_not_of("0123456789") != std::string::npos)
        return "bad mantissa in '" + field + "'";
    std::string exp = field.substr(i + static_cast<std::size_t>(d));
    if (exp.size() != 4) return "bad exponent part in '" + field + "'";
    if (exp[0] == 'E') {
        exp = exp.substr(1);
    } else if (std::abs(std::atoi(exp.c_str())) < 100) {
        return "exponent part without E below 100 in '" + field + "'";
    }
    if ((exp[0] != '+' && exp[0] != '-') || exp.find_first_not_of("0123456789", 1) != std::string::npos)
        return "bad exponent in '" + field + "'";
    const int e = std::atoi(exp.c_str());
    if (zero) {
        if (!all_char(mantissa, '0') || exp != "+00") return "zero not written as .0...0E+00: '" + field + "'";
        return "";
    }
    if (mantissa[0] == '0') return "mantissa not normalised in '" + field + "'";
    // The value is 0.mantissa * 10^e: in units of 10^(e-d).
    const int drop = (e - d) < q ? q - (e - d) : 0;
    std::string digits = mantissa;
    if (drop > 0) {
        if (!all_char(std::string_view(digits).substr(digits.size() - static_cast<std::size_t>(drop)), '0'))
            return "digits past the 16th significant one are not zeros in '" + field + "'";
        digits.resize(digits.size() - static_cast<std::size_t>(drop));
    }
    if (!within_half_unit(exact, digits, e - d + drop)) return "'" + field + "' is not within half a unit of the value";
    return "";
}

/// Iw of an integer, or of a real truncated toward zero.
inline std::string check_int_field(const std::string& field, long double value, bool exact_integer, int w) {
    if (static_cast<int>(field.size()) != w) return "field width " + std::to_string(field.size()) + " for I";
    if (!std::isfinite(value)) return all_char(field, '*') ? "" : "non-finite value not shown as asterisks";
    const long double t = std::trunc(value);
    std::string expected;
    if (std::fabs(t) < 9.2e18L) {
        const auto n = static_cast<long long>(t);
        expected = std::to_string(n);
    } else {
        if (exact_integer) return "integer out of range";
        return all_char(field, '*') ? "" : "a real beyond the 64-bit integers not shown as asterisks";
    }
    if (static_cast<int>(expected.size()) > w) return all_char(field, '*') ? "" : "no asterisks for a wide integer";
    const std::string shown = std::string(static_cast<std::size_t>(w) - expected.size(), ' ') + expected;
    return field == shown ? "" : "'" + field + "' for " + expected;
}

/// The descriptors of the program's layouts, one layout each.
inline constexpr std::array kFieldLayouts = {
    parse_layout("(I2)"),    parse_layout("(I5)"),    parse_layout("(I6)"),    parse_layout("(I11)"),
    parse_layout("(I12)"),   parse_layout("(F6.4)"),  parse_layout("(F8.4)"),  parse_layout("(F9.2)"),
    parse_layout("(F9.4)"),  parse_layout("(F10.1)"), parse_layout("(F10.4)"), parse_layout("(F10.5)"),
    parse_layout("(F10.8)"), parse_layout("(F11.4)"), parse_layout("(F12.0)"), parse_layout("(F14.0)"),
    parse_layout("(F15.2)"), parse_layout("(F15.4)"), parse_layout("(F16.4)"), parse_layout("(F16.8)"),
    parse_layout("(F22.17)"), parse_layout("(D16.9)"), parse_layout("(A4)"),
};

/// Layouts that repeat a group over many items (reversion).
inline constexpr RecordLayout kRowLayout = parse_layout(R"q((/, (10(1X, F10.5))))q");
inline constexpr RecordLayout kFinalLayout = parse_layout(R"q((/, 1X, /, (7(1X, D16.9))))q");

/// Reads bytes from the front of the fuzzer's data.
struct ByteSource {
    std::string_view data;
    bool empty() const { return data.empty(); }
    template <typename T>
    T take() {
        T v{};
        const std::size_t n = std::min(sizeof(T), data.size());
        std::memcpy(&v, data.data(), n);
        data.remove_prefix(n);
        return v;
    }
};

/// A double from the data: raw bits, or a decimal fraction of a few digits
/// (ties and near-ties of the rounding), or one of its neighbours.
inline double take_double(ByteSource& in, int how) {
    if (how == 0) return in.take<double>();
    const auto mantissa = in.take<std::int64_t>() >> (in.take<std::uint8_t>() % 56);
    const int scale = in.take<std::uint8_t>() % 40 - 12;
    double x = static_cast<double>(mantissa) / std::pow(10.0, scale);
    if (how == 2) x = std::nextafter(x, 0.0);
    if (how == 3) x = std::nextafter(x, x < 0 ? -HUGE_VAL : HUGE_VAL);
    return x;
}

/// One item under one descriptor at a time; then one statement of the
/// repeating layouts with many items.
inline std::string check_writer(std::string_view bytes) {
    ByteSource in{bytes};
    while (!in.empty()) {
        const auto op = in.take<std::uint8_t>();
        const auto& layout = kFieldLayouts[op % kFieldLayouts.size()];
        const Descriptor& x = layout.d[0];
        const int kind = (op / kFieldLayouts.size()) % 6;  // 0..3 double, 4 int, 5 repeating layouts
        TextSink sink(TextSink::Kind::File);
        if (kind == 5) {
            const int items = in.take<std::uint8_t>() % 40;
            const bool row = (op & 1) == 0;
            RecordWriter w(sink, row ? kRowLayout : kFinalLayout);
            double values[40];
            for (int i = 0; i < items; ++i) w.item(values[i] = take_double(in, i % 4));
            w.end();
            // An empty record (and for the final point a second one holding
            // the carriage-control blank), then full rows of 11 or 17 columns.
            const int per_row = row ? 10 : 7;
            const int width = row ? 10 : 16;
            const std::string expect_head = row ? "\r\n" : "\r\n\r\n";
            const std::string& t = sink.text();
            if (t.rfind(expect_head, 0) != 0) return "repeating layout: wrong head";
            std::size_t pos = expect_head.size();
            int done = 0;
            while (done < items || (done == 0 && items == 0)) {
                const int n = std::min(per_row, items - done);
                const std::size_t len = static_cast<std::size_t>(n * (width + 1));
                if (t.compare(pos + len, 2, "\r\n") != 0) return "repeating layout: wrong record length";
                for (int k = 0; k < n; ++k) {
                    const std::size_t at = pos + static_cast<std::size_t>(k * (width + 1));
                    if (t[at] != ' ') return "repeating layout: no blank before a field";
                    const std::string field = t.substr(at + 1, static_cast<std::size_t>(width));
                    const double v = values[done + k];
                    std::string err = row ? check_fixed_field(field, v, 10, 5) : check_exp_field(field, v, 16, 9);
                    if (!err.empty()) return "repeating layout: " + err;
                }
                pos += len + 2;
                done += n;
                if (items == 0) break;
            }
            if (pos != t.size()) return "repeating layout: text after the last record";
            continue;
        }
        std::string err;
        if (x.kind == Desc::Text) {
            const auto piece = in.take<std::array<char, 8>>();
            write_record(sink, layout, std::string_view(piece.data(), piece.size()));
            err = sink.text() == std::string(piece.data(), 4) + "\r\n" ? "" : "A4 does not show the first 4 bytes";
        } else if (kind == 4) {
            const auto v = in.take<std::int32_t>();
            write_record(sink, layout, static_cast<int>(v));
            const std::string& t = sink.text();
            if (t.size() < 2 || t.compare(t.size() - 2, 2, "\r\n") != 0) return "record not ended by CR LF";
            const std::string field = t.substr(0, t.size() - 2);
            if (x.kind == Desc::Int) err = check_int_field(field, v, true, x.width);
            if (x.kind == Desc::Fixed) err = check_fixed_field(field, v, x.width, x.digits);
            if (x.kind == Desc::Exp) err = check_exp_field(field, v, x.width, x.digits);
        } else {
            const double v = take_double(in, kind);
            write_record(sink, layout, v);
            const std::string& t = sink.text();
            if (t.size() < 2 || t.compare(t.size() - 2, 2, "\r\n") != 0) return "record not ended by CR LF";
            const std::string field = t.substr(0, t.size() - 2);
            if (x.kind == Desc::Int) err = check_int_field(field, v, false, x.width);
            if (x.kind == Desc::Fixed) err = check_fixed_field(field, v, x.width, x.digits);
            if (x.kind == Desc::Exp) err = check_exp_field(field, v, x.width, x.digits);
        }
        if (!err.empty()) return err;
    }
    return "";
}

}  // namespace quorvant::fuzz
