// One libFuzzer binary per target; MPTOOL_FUZZ_TARGET names it and
// MPTOOL_FUZZ_TABLE the function listing it.
#include "fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const mp::fuzz::Target* target = [] {
        const mp::fuzz::Target* t = mp::fuzz::findTarget(mp::fuzz::MPTOOL_FUZZ_TABLE(), MPTOOL_FUZZ_TARGET);
        if (!t) {
            std::fprintf(stderr, "no fuzz target %s\n", MPTOOL_FUZZ_TARGET);
            std::abort();
        }
        return t;
    }();
    target->run(std::span<const uint8_t>(data, size));
    return 0;
}
