// The rules that put drives on the twelve ports, as pure functions of the
// controllers' location words. The callers (the scan) turn the result into
// the port map.
#pragma once

#include "common/IniFile.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace mp {

constexpr int kPortCount = 12;

struct PortAssignment {
    int controller = -1; // index into the controller array, -1 for none
    uint32_t word = 0;   // the location word it was mapped by
    bool present = false;
};
using PortAssignments = std::array<PortAssignment, kPortCount>;

// Port i gets controller i for every i below the count.
PortAssignments mapSequential(int deviceCount);

// Port of a tester location word under the TesterFixed option; may lie
// outside 0..11 (the controller then stays unmapped).
int testerFixedPort(uint32_t word);

// words[i] is the location word of controller i, nullopt when unbound.
PortAssignments mapTesterFixed(std::span<const std::optional<uint32_t>> words);

// The fixed-port file "C:\FixUsbPort.set": [INITIAL] PORTINDEX1..12.
PortAssignments mapFixed(const IniFile& fixFile, std::span<const std::optional<uint32_t>> words);

// Sorted mapping. words[i] is the location word of controller i (0 for an
// unbound one); currentWord(i) asks controller i for its word again, and a
// port is present only when that still matches.
PortAssignments mapSorted(std::array<uint32_t, kPortCount> words,
                          const std::function<uint32_t(int)>& currentWord);

// Records every word not yet in the file in its first empty PORTINDEX key.
// Returns true when the file changed.
bool recordFixedPorts(IniFile& fixFile, std::span<const uint32_t> words);

// The value of PORTINDEX<k> (1..12) as a location word; nullopt for an empty
// key or one without hex digits.
std::optional<uint32_t> fixedPortWord(const IniFile& fixFile, int k);

} // namespace mp
