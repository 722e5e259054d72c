// The "Total Bad block information" summary: bad blocks by chip enable and
// channel, optionally by plane and by die, from the bad-block status data.
//
// The status data holds, for each block b from 0 to N - 1, 64 bytes: for
// channel c, CE n and plane p (innermost) one byte whose bit d is set when
// block b of die d is bad.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mp {

inline constexpr size_t kBadStatusBytesPerBlock = 64;
inline constexpr size_t kBadStatusPlanes = 4; // per CE in the status data
inline constexpr size_t kBadStatusDies = 8;   // bits of one status byte

struct BadBlockSummary {
    bool ok = false;
    std::string error; // why there is no summary; empty on success
    // count1[c][n][p]: bad dies on plane p of CE n, channel c, over all blocks.
    std::array<std::array<std::array<uint32_t, kBadStatusPlanes>, 4>, 4> perPlane{};
    // count2[c][n][d]: bad blocks of die d (all planes) of CE n, channel c.
    std::array<std::array<std::array<uint32_t, kBadStatusDies>, 4>, 4> perDie{};
    std::vector<std::string> lines; // the memo
};

// Summarises the first `length` bytes of the status data (never more than
// the data holds) with P, D and N from the drive information table. Fails,
// with no lines, when the data is shorter than N blocks, or when the table
// names more planes or dies than a status byte layout can hold.
BadBlockSummary SummariseBadBlocks(std::span<const uint8_t> driveInfo, std::span<const uint8_t> data,
                                   size_t length, bool byPlane, bool byDie);

} // namespace mp
