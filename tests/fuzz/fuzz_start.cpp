// Arbitrary bytes as START.qv (after one byte choosing the table size and
// the scheme): the start-values read, the file written back, evaluations.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_main.h"
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const quorvant::fuzz::ScratchDir scratch;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quorvant::fuzz::report_finding(quorvant::fuzz::check_start_file(bytes, scratch.path()));
    return 0;
}
