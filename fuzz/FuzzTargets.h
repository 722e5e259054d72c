// The parsers that read outside input, each as one fuzz target: a function
// that takes any bytes, must never crash, and checks that what a writer
// makes of the parsed result reads back the same. The libFuzzer binaries
// (fuzz/CMakeLists.txt, clang only) and the corpus replay test (normal
// compiler) call the same functions.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

namespace mp::fuzz {

// Thrown when a round trip does not give back what was written; libFuzzer
// reports it as a crash, the replay test as a failure.
struct Mismatch : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Target {
    std::string_view name; // also the corpus folder: fuzz/corpus/<name>/
    void (*run)(std::span<const uint8_t> data);
};

// The file parsers (library mpfuzztargets) and the line-controller frames
// (mpfuzzlinelink, which needs the whole production engine to link).
std::span<const Target> parserTargets();
std::span<const Target> lineLinkTargets();
// The simulated host's decoding of I/O control buffers (mpfuzzsimhost).
std::span<const Target> simHostTargets();

// Inline, so that every fuzz binary finds its target whichever of the
// libraries above it links.
inline const Target* findTarget(std::span<const Target> table, std::string_view name) {
    for (const Target& t : table)
        if (t.name == name) return &t;
    return nullptr;
}

} // namespace mp::fuzz
