#include "formats/startv.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>

#include "records/output_file.h"
#include "records/record_reader.h"
#include "records/record_writer.h"
#include "records/io_errors.h"

namespace quorvant {
namespace {

inline constexpr const char* kFileName = "START.qv";
inline constexpr RecordLayout kValue = parse_layout(R"q((F22.17))q");

/// Where a value was read.
struct Place {
    int record = 0;
    int column = 0;
};

/// Value i (1-based) of the file, one per record.
Place read_one(RecordReader& in, const ModelState& s, int i, double& value) {
    in.begin_free();
    const int need = s.TWOSTEP != 1 ? s.NPARAM : 1;
    const std::string what = s.TWOSTEP != 1 ? std::to_string(need) + " values: rho and 2 x " +
                                                  std::to_string(s.NCATR(1) - 1) + " thresholds, one per record"
                                            : std::string("1 value: rho (two-step estimation reads no thresholds)");
    in.describe(i == 1 ? "rho" : "a threshold of rater " + std::to_string(i <= s.NCATR(1) ? 1 : 2),
                std::string(kFileName) + " needs " + what + "; the file ends after " + std::to_string(i - 1));
    in.item(value);
    const Place at{in.value_record(), in.value_column()};
    if (!std::isfinite(value)) throw InputError(in.name(), at.record, at.column, "a start value must be a finite number");
    in.end();
    return at;
}

/// The shortest text that reads back as `v`.
std::string shown(double v) {
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

/// Whether the file's own field shows `v`: a value it cannot hold is one
/// this program never wrote.
bool fits_the_field(double v) {
    TextSink probe(TextSink::Kind::File);
    write_record(probe, kValue, v);
    return probe.text().find('*') == std::string::npos;
}

/// Thresholds as a file of this program holds them: each within the field
/// F22.17 (greater than -1000 and less than 10000) and each rater's
/// strictly increasing. The search never leaves that region, so a start
/// outside it is refused.
void check_thresholds(const ModelState& s, const Place (&at)[MAXPAR + 1]) {
    for (int i = 2; i <= s.NPARAM; ++i) {
        if (!fits_the_field(s.X(i))) {
            throw InputError(kFileName, at[i].record, at[i].column,
                             "a threshold must be greater than -1000 and less than 10000 (the field F22.17 of the "
                             "file), found " + shown(s.X(i)));
        }
    }
    for (int rater = 1; rater <= NRATERS; ++rater) {
        const int first = 2 + (rater - 1) * (s.NCATR(1) - 1);
        for (int i = first + 1; i < first + s.NCATR(rater) - 1; ++i) {
            if (!(s.X(i - 1) < s.X(i))) {
                throw InputError(kFileName, at[i].record, at[i].column,
                                 "the thresholds of rater " + std::to_string(rater) + " must increase, found " +
                                     shown(s.X(i)) + " after " + shown(s.X(i - 1)));
            }
        }
    }
}

void read_start_values(ModelState& s, RunFiles& io) {
    RecordReader in = RecordReader::open(io.dir / kFileName, kFileName);
    in.watch(io.interrupt);
    if (s.TWOSTEP != 1) {
        Place at[MAXPAR + 1];
        for (int i = 1; i <= s.NPARAM; ++i) at[i] = read_one(in, s, i, s.X(i));
        check_thresholds(s, at);
    } else {
        // Two-step estimation keeps the thresholds of the marginals: only rho
        // is taken from the file.
        read_one(in, s, 1, s.X(1));
    }
    if (s.X(1) < 0) {
        s.NEGCOR = 1;
        s.X(1) = -s.X(1);
    } else {
        s.NEGCOR = 0;
    }
}

void write_start_values(const ModelState& s, RunFiles& io) {
    // A new file under a temporary name: START.qv keeps its values until the
    // new ones are complete (the driver renames it with the run's other
    // files, or, outside a run, it is renamed here).
    OutputFile file = OutputFile::create(io.dir, kFileName, "write");
    bool ok = true;
    {
        TextSink out(file.file(), TextSink::Kind::File);
        const double rho = signed_correlation(s, s.X(1));
        write_record(out, kValue, rho);
        if (s.TWOSTEP != 1) {
            for (int i = 2; i <= s.NPARAM; ++i) write_record(out, kValue, s.X(i));
        } else {
            for (int i = 1; i <= NRATERS; ++i)
                for (int k = 2; k <= s.NCATR(i); ++k) write_record(out, kValue, s.THR(i, k));
        }
        ok = out.flush() && !out.failed();
    }
    if (!file.close()) ok = false;
    if (!ok) throw IoError(std::string("cannot write ") + kFileName + ": the write failed");
    if (io.start_file != nullptr) {
        *io.start_file = std::move(file);
    } else if (const int err = file.commit(); err != 0) {
        throw IoError(std::string("cannot write ") + kFileName + ": " + std::generic_category().message(err));
    }
}

}  // namespace

void STARTV(ModelState& s, RunFiles& io, int mode) {
    if (mode == STARTV_READ) {
        read_start_values(s, io);
    } else {
        write_start_values(s, io);
    }
}

}  // namespace quorvant
