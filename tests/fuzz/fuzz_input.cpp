// Arbitrary bytes as INPUT.qv: settings, table, set-up, a few evaluations.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_main.h"
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const quorvant::fuzz::ScratchDir scratch;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quorvant::fuzz::report_finding(quorvant::fuzz::check_input_file(bytes, scratch.path()));
    return 0;
}
