/*
 * Turns a buffer into hex dump lines of up to 16 bytes each, starting with a four-digit hex
 * offset.
 */
#include "diag/HexDump.h"

#include "common/NumberUtil.h"

#include <algorithm>

namespace mp {

namespace {

constexpr size_t kBytesPerLine = 16;

char shown(uint8_t b) {
    // Bytes from 80h on are shown as '.' as well, so only ASCII printables appear.
    return (b < 0x20 || b >= 0x80) ? '.' : char(b);
}

} // namespace

std::vector<std::string> ShowHexDump(std::span<const uint8_t> data) {
    std::vector<std::string> lines;
    lines.reserve((data.size() + kBytesPerLine - 1) / kBytesPerLine);
    for (size_t at = 0; at < data.size(); at += kBytesPerLine) {
        const auto line = data.subspan(at, std::min(kBytesPerLine, data.size() - at));
        // The offset is unsigned and formatted as "%04X", so from 10000h on it takes more than
        // four digits.
        std::string text = format("%04X", unsigned(at));
        for (uint8_t b : line)
            text += format(" %02X", b);
        text += "   ";
        for (uint8_t b : line)
            text += shown(b);
        lines.push_back(std::move(text));
    }
    return lines;
}

} // namespace mp
