// The raw-data memo: 16 bytes a line, offset, hexadecimal bytes and the
// bytes as characters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mp {

// Lines of the dump of a whole buffer: "%04X" with the line's offset, " %02X"
// for each byte, three blanks, then each byte as a character with '.' for
// bytes below 20h and from 80h on. The last line holds what is left and may
// be shorter; an empty buffer gives no lines.
std::vector<std::string> ShowHexDump(std::span<const uint8_t> data);

} // namespace mp
