#pragma once
// Every floating-point expression is computed as it is written: a
// multiplication followed by an addition is never contracted into one fused
// multiply-add with a single rounding, which would change the last bits of
// results on machines that have the instruction. The CMake build passes
// -ffp-contract=off to every source; a build that cannot pass compiler flags
// (the R package, whose check refuses them as not portable) puts this
// header first in every source instead.

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif
