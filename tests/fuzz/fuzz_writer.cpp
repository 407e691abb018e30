// Arbitrary doubles and integers through the record writer under every
// numeric descriptor the program uses.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_main.h"
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quorvant::fuzz::report_finding(quorvant::fuzz::check_writer(bytes));
    return 0;
}
