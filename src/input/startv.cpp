#include "input/startv.h"

#include <cmath>
#include <string>
#include <system_error>
#include <utility>

#include "textio/output_file.h"
#include "textio/record_reader.h"
#include "textio/record_writer.h"
#include "textio/run_errors.h"

namespace quorvant {
namespace {

inline constexpr const char* kFileName = "START.qv";
inline constexpr RecordLayout kValue = parse_layout(R"q((F22.17))q");

void read_one(RecordReader& in, double& value) {
    in.begin_free();
    in.item(value);
    if (!std::isfinite(value)) {
        throw InputError(in.name(), in.value_record(), in.value_column(), "a start value must be a finite number");
    }
    in.end();
}

void read_start_values(ModelState& s, RunFiles& io) {
    RecordReader in = RecordReader::open(io.dir / kFileName, kFileName);
    in.watch(io.interrupt);
    if (s.TWOSTEP != 1) {
        for (int i = 1; i <= s.NPARAM; ++i) read_one(in, s.X(i));
    } else {
        // Two-step estimation keeps the thresholds of the marginals: only rho
        // is taken from the file.
        read_one(in, s.X(1));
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
        const double rho = (s.NEGCOR == 1) ? -s.X(1) : s.X(1);
        write_record(out, kValue, rho);
        if (s.TWOSTEP != 1) {
            for (int i = 2; i <= s.NPARAM; ++i) write_record(out, kValue, s.X(i));
        } else {
            for (int i = 1; i <= NRATERS; ++i)
                for (int k = 2; k <= s.NCAT; ++k) write_record(out, kValue, s.THR(i, k));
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
