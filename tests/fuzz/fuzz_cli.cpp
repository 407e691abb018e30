// Arbitrary command lines (arguments separated by NUL bytes) over a few
// prepared tables, in a scratch directory that is the current one
// (fuzz_whole.h).
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_main.h"
#include "fuzz/fuzz_whole.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const quorvant::fuzz::ScratchDir scratch;
    static const bool ready = !scratch.path().empty() && chdir(scratch.path().c_str()) == 0 &&
                              quorvant::fuzz::prepare_command_line_tables(".");
    if (!ready) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quorvant::fuzz::report_finding(quorvant::fuzz::check_command_line(bytes));
    return 0;
}
