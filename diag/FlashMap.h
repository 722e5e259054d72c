// Which channels and chip enables hold flash, and the flash map form's four
// memos.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mp {

// Bit n set: channel n (or CE n) is populated.
struct FlashMasks {
    uint8_t ce = 0;
    uint8_t channel = 0;

    bool operator==(const FlashMasks&) const = default;
};

// The populated channels and CEs. A "KV5190PARA" table records them itself
// (CE mask at byte 16, channel mask at byte 17). Other tables do not, so they
// are read off the flash ids in the status block: a channel counts when its
// first id (CE 0) has a non-zero first byte, and within such a channel every
// CE whose id has a non-zero first byte counts. Shared by the check-flash
// step of the production sequence and the flash map view.
FlashMasks flashMasks(std::span<const uint8_t> driveInfo, std::span<const uint8_t> statusBlock);

// The lines of the memos "CHANNEL 0" ... "CHANNEL 3". Memo k lists, on its
// line "CE<n>", the first six bytes of the id of channel k, CE n (at
// 48 + 32k + 8n), or " --" six times when channel k is not in the channel
// mask or CE n not in the CE mask: each label says what its bytes are, so a
// drive of 4 channels with 2 CEs each shows as such, as in the bad-block
// summary. std::nullopt when either mask is empty: the memos are then left
// as they are.
using FlashMapMemos = std::array<std::vector<std::string>, 4>;
std::optional<FlashMapMemos> flashMapLines(std::span<const uint8_t> driveInfo,
                                           std::span<const uint8_t> statusBlock);

} // namespace mp
