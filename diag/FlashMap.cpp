#include "diag/FlashMap.h"

#include "common/NumberUtil.h"
#include "diag/DriveInfoTable.h"

namespace mp {

namespace {

constexpr int kIndexes = 4;
constexpr size_t kShownIdBytes = 6;

size_t idOffset(int outer, int inner) {
    return statusblock::FlashIds + 32 * size_t(outer) + 8 * size_t(inner);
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
    for (int k = 0; k < kIndexes; ++k) {
        for (int n = 0; n < kIndexes; ++n) {
            std::string line = format("CE%-2d", n);
            const bool populated = hasBit(m.channel, n) && hasBit(m.ce, k);
            for (size_t i = 0; i < kShownIdBytes; ++i)
                line += populated ? format(" %02X", byteAt(statusBlock, idOffset(n, k) + i)) : " --";
            memos[size_t(k)].push_back(std::move(line));
        }
    }
    return memos;
}

} // namespace mp
