// The drive information table (the 2048 bytes a drive answers ReadDriveInfo
// with) and the controller status block (ReadFlashId), as far as the views,
// the bad-block read and the dump sequence look into them. Every read here is
// bounds-checked: a short or damaged table reads as zeros past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace mp {

namespace driveinfo {
constexpr size_t Bytes = 2048;
constexpr size_t CeMask = 16;      // only in "KV5190PARA" tables
constexpr size_t ChannelMask = 17; // likewise
constexpr size_t Planes = 19;      // P, planes per die
constexpr size_t CesPerChannel = 20;
constexpr size_t UnitsPerStripe = 22; // U
constexpr size_t Dies = 23;           // D, logical units per CE
constexpr size_t BadTableUnit = 32;
constexpr size_t MpInfoUnit = 34;
constexpr size_t BadTableBlocks = 50; // 16 bits
constexpr size_t PageSectors = 67;
constexpr size_t BadTableFirstPage = 115;
constexpr size_t BadTableLastPage = 116;
} // namespace driveinfo

// Offsets in the controller status block.
namespace statusblock {
constexpr size_t Bytes = 2048;
constexpr size_t RunMode = 4;
constexpr size_t FlashIds = 48; // 8 bytes for channel c, CE e at 48 + 32c + 8e
} // namespace statusblock

// Byte i of a buffer, 0 past its end.
inline uint8_t byteAt(std::span<const uint8_t> b, size_t i) {
    return i < b.size() ? b[i] : 0;
}

// True when the table begins with "KV5150PARA", "KV5170PARA" or "KV5190PARA";
// a table without one of them is not to be trusted for any address.
bool driveInfoSignatureKnown(std::span<const uint8_t> table);
// True for "KV5190PARA" only: this generation also records its masks.
bool driveInfoIs5190(std::span<const uint8_t> table);

// Where a linear flash unit lives.
struct FlashAddress {
    uint32_t block = 0;
    uint32_t plane = 0;
    uint32_t ce = 0;
    uint32_t channel = 0;
    uint32_t logicalUnit = 0;

    bool operator==(const FlashAddress&) const = default;
};

// Splits a linear unit number with the table's P, C, U and D. A table in
// which any of them is zero (a blank or damaged table) has no address for
// any unit: the answer is then std::nullopt rather than a division by zero,
// and the callers treat it as a failed read.
std::optional<FlashAddress> UnitToFlashAddress(std::span<const uint8_t> table, uint32_t unit);

} // namespace mp
