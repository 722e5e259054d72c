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
// line "CE<n>", the first six bytes of the id at 48 + 32n + 8k, or " --" six
// times when n is not in the channel mask or k not in the CE mask. The form
// thus names the table's outer index "CE" and its inner index "CHANNEL";
// the labels are the form's own and are kept as operators know them.
// std::nullopt when either mask is empty: the memos are then left as they
// are.
using FlashMapMemos = std::array<std::vector<std::string>, 4>;
std::optional<FlashMapMemos> flashMapLines(std::span<const uint8_t> driveInfo,
                                           std::span<const uint8_t> statusBlock);

} // namespace mp
