#include "parvex/ParvexCrc.h"

namespace mp {

namespace {

// Nibble table of the reflected polynomial 0xA001; the firmware's checker
// works four bits at a time with this same table.
constexpr uint16_t kNibbleTable[16] = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
                                       0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400};

inline uint16_t step(uint16_t crc, uint8_t b) {
    crc = uint16_t(kNibbleTable[(crc ^ b) & 15] ^ (crc >> 4));
    crc = uint16_t(kNibbleTable[(crc ^ (b >> 4)) & 15] ^ (crc >> 4));
    return crc;
}

} // namespace

uint16_t parvexCrc16(std::span<const uint8_t> data, uint16_t start) {
    uint16_t crc = start;
    for (uint8_t b : data)
        crc = step(crc, b);
    return crc;
}

uint16_t parvexCrc16(std::string_view text, uint16_t start) {
    uint16_t crc = start;
    for (char c : text)
        crc = step(crc, uint8_t(c));
    return crc;
}

} // namespace mp
