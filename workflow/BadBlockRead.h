// The bad-block status read: the drive's bad-block table pages, through the
// firmware running on it.
#pragma once

#include <cstdint>
#include <span>

namespace mp {

class KV5190DL;

// Reads the bad-block status of `length` bytes into buffer; true when every
// page was taken.
bool ReadBadBlockStatus(KV5190DL& drive, std::span<uint8_t> buffer, uint32_t length);

} // namespace mp
