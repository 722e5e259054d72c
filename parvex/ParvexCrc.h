// CRC-16 of Parvex files and images (reflected polynomial 0xA001, start
// value given by the caller, no final XOR: the common CRC-16/ARC).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace mp {

uint16_t parvexCrc16(std::span<const uint8_t> data, uint16_t start = 0);
uint16_t parvexCrc16(std::string_view text, uint16_t start = 0);

} // namespace mp
