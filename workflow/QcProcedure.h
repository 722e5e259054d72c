// The checks after programming: the QC procedure reads back what the drive
// now reports about itself and compares it with what was written; the
// copy-compare writes a pattern over a share of the drive and reads it back.
#pragma once

#include <array>
#include <cstdint>

namespace mp {

class InitialDiskThread;

// Both set the record's error text to their first failure (empty on
// success) and return whether it stayed empty.
bool QcProcedure(InitialDiskThread& worker);
bool CopyCompare(InitialDiskThread& worker);

inline constexpr uint32_t kCopyCompareBlocks = 64; // 32 KiB per transfer
inline constexpr uint32_t kCopyCompareBytes = kCopyCompareBlocks * 512;

// The 32 KiB pattern of a pattern index (0 "0~255" ... 7 "Random").
void fillCopyComparePattern(int index, std::array<uint8_t, kCopyCompareBytes>& pattern, uint32_t seed);

// One transfer's buffer, page-aligned: a backend that does direct I/O takes
// it as it is instead of copying it.
struct alignas(4096) CopyCompareBuffer {
    std::array<uint8_t, kCopyCompareBytes> bytes{};
};

} // namespace mp
