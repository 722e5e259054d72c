/*
 * Works out the populated channels and CEs, from the 5190 table's own masks or from the flash ids
 * in the status block, and uses them to build the four channel memos of the flash map, each
 * holding one line per CE with six id bytes or dashes.
 */
#include "diag/FlashMap.h"

#include "common/NumberUtil.h"
#include "diag/DriveInfoTable.h"

namespace mp {

namespace {

constexpr int kIndexes = 4;
constexpr size_t kShownIdBytes = 6;

// The id of one channel and CE in the status block.
size_t idOffset(int channel, int ce) {
    return statusblock::FlashIds + 32 * size_t(channel) + 8 * size_t(ce);
}

bool hasBit(uint8_t mask, int bit) {
    return (mask >> bit) & 1;
}

} // namespace

FlashMasks flashMasks(std::span<const uint8_t> driveInfo, std::span<const uint8_t> statusBlock) {
    if (driveInfoIs5190(driveInfo))
        return {byteAt(driveInfo, driveinfo::CeMask), byteAt(driveInfo, driveinfo::ChannelMask)};
    FlashMasks m;
    for (int c = 0; c < kIndexes; ++c) {
        // A channel whose CE 0 id starts with a zero byte is skipped whole, so its other CEs add
        // nothing to the CE mask.
        if (byteAt(statusBlock, idOffset(c, 0)) == 0) continue;
        m.channel |= uint8_t(1u << c);
        for (int e = 0; e < kIndexes; ++e)
            if (byteAt(statusBlock, idOffset(c, e)) != 0) m.ce |= uint8_t(1u << e);
    }
    return m;
}

std::optional<FlashMapMemos> flashMapLines(std::span<const uint8_t> driveInfo,
                                           std::span<const uint8_t> statusBlock) {
    const FlashMasks m = flashMasks(driveInfo, statusBlock);
    if (m.ce == 0 || m.channel == 0) return std::nullopt;
    FlashMapMemos memos;
    for (int channel = 0; channel < kIndexes; ++channel) {
        for (int ce = 0; ce < kIndexes; ++ce) {
            // "%-2d" pads the CE number, so lines read "CE0 " followed by six " XX" fields.
            std::string line = format("CE%-2d", ce);
            // Both masks are tested independently, so a CE in the mask shows its bytes on every
            // populated channel, even one where that id reads zero.
            const bool populated = hasBit(m.channel, channel) && hasBit(m.ce, ce);
            for (size_t i = 0; i < kShownIdBytes; ++i)
                line += populated ? format(" %02X", byteAt(statusBlock, idOffset(channel, ce) + i)) : " --";
            memos[size_t(channel)].push_back(std::move(line));
        }
    }
    return memos;
}

} // namespace mp
