// Arbitrary INPUT.qv and START.qv, and the options, through a whole run in a
// scratch directory (fuzz_whole.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_main.h"
#include "fuzz/fuzz_whole.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const quorvant::fuzz::ScratchDir scratch;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quorvant::fuzz::report_finding(quorvant::fuzz::check_whole_run(bytes, scratch.path()));
    return 0;
}
