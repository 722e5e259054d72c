/*
 * Builds the bad-block memo. Plane, die and block counts come from the drive information table.
 * The status data is checked to be long enough and the geometry to fit its byte layout. Then count
 * tallies per plane and per die, and write renders the text lines; s.ok is set only after both
 * have run.
 */
#include "diag/BadBlockSummary.h"

#include "common/NumberUtil.h"
#include "diag/DriveInfoTable.h"

#include <algorithm>
#include <bit>

namespace mp {

namespace {

constexpr int kChannels = 4;
constexpr int kCes = 4;
constexpr const char* kChannelHeader = "       CH0   CH1   CH2   CH3";

struct Geometry {
    uint32_t planes = 0;
    uint32_t dies = 0;
    uint32_t blocks = 0;
};

// The block count is two bytes, low byte first: bytes 0x10 and 0x02 give 0x0210, which is 528
// blocks.
Geometry geometry(std::span<const uint8_t> table) {
    Geometry g;
    g.planes = byteAt(table, driveinfo::Planes);
    g.dies = byteAt(table, driveinfo::Dies);
    g.blocks = uint32_t(byteAt(table, driveinfo::BadTableBlocks)) |
               uint32_t(byteAt(table, driveinfo::BadTableBlocks + 1)) << 8;
    return g;
}

void count(BadBlockSummary& s, std::span<const uint8_t> data, const Geometry& g) {
    // Keeps only the bits of dies that exist: 4 dies give 0x0F, so a set bit 5 is ignored, and 8
    // dies give 0xFF.
    const uint8_t dieBits = uint8_t((1u << g.dies) - 1);
    for (uint32_t b = 0; b < g.blocks; ++b) {
        const uint8_t* block = data.data() + size_t(b) * kBadStatusBytesPerBlock;
        for (int c = 0; c < kChannels; ++c)
            for (int n = 0; n < kCes; ++n)
                for (size_t p = 0; p < kBadStatusPlanes; ++p) {
                    // Each channel takes 16 bytes of a block and each CE 4, one byte per plane, so
                    // channel 2, CE 1, plane 3 is byte 39. All four plane bytes are tallied,
                    // whatever plane count the table gives.
                    const uint8_t bad = block[16 * c + 4 * n + p] & dieBits;
                    s.perPlane[c][n][p] += uint32_t(std::popcount(bad));
                    for (uint32_t d = 0; d < g.dies; ++d)
                        s.perDie[c][n][d] += (bad >> d) & 1;
                }
    }
}

void addCeLines(std::vector<std::string>& lines, auto countOf) {
    lines.push_back(kChannelHeader);
    for (int n = 0; n < kCes; ++n)
        lines.push_back(format("CE%d   %4d  %4d  %4d  %4d", n, countOf(0, n), countOf(1, n), countOf(2, n),
                               countOf(3, n)));
}

// The totals add only the first g.planes planes of each CE and channel, as the plane sections do.
void write(BadBlockSummary& s, const Geometry& g, bool byPlane, bool byDie) {
    auto& lines = s.lines;
    lines.push_back("----------  Total  -----------");
    lines.push_back(kChannelHeader);
    for (int n = 0; n < kCes; ++n) {
        std::string line = format("CE%d   ", n);
        for (int c = 0; c < kChannels; ++c) {
            uint32_t total = 0;
            for (uint32_t p = 0; p < g.planes; ++p)
                total += s.perPlane[c][n][p];
            line += format("%4d  ", int(total));
        }
        lines.push_back(std::move(line));
    }
    if (byPlane) {
        lines.push_back("-------- by Plane -----------");
        for (uint32_t p = 0; p < g.planes; ++p) {
            lines.push_back(format("---------  Plane%d  ----------", int(p)));
            addCeLines(lines, [&](int c, int n) { return int(s.perPlane[c][n][p]); });
        }
    }
    if (byDie) {
        lines.push_back("---------- by Die -----------");
        for (uint32_t d = 0; d < g.dies; ++d) {
            lines.push_back(format("----------  Die%d  -----------", int(d)));
            addCeLines(lines, [&](int c, int n) { return int(s.perDie[c][n][d]); });
        }
    }
    lines.push_back(std::string(30, '-'));
}

} // namespace

BadBlockSummary SummariseBadBlocks(std::span<const uint8_t> driveInfo, std::span<const uint8_t> data,
                                   size_t length, bool byPlane, bool byDie) {
    BadBlockSummary s;
    const Geometry g = geometry(driveInfo);
    // length can narrow the data but never widen it.
    const size_t usable = std::min(length, data.size());
    const size_t needed = size_t(g.blocks) * kBadStatusBytesPerBlock;
    // At 64 bytes a block, 528 blocks need 33792 bytes.
    if (usable < needed) {
        s.error =
            format("bad-block status data holds %zu bytes, %u blocks need %zu", usable, g.blocks, needed);
        return s;
    }
    // The status data has room for four planes a CE and eight dies a byte; a
    // table asking for more is damaged, and counting on would read the
    // neighbouring CE's bytes or bits that do not exist.
    if (g.planes > kBadStatusPlanes || g.dies > kBadStatusDies) {
        s.error = format("drive information table names %u planes and %u dies; the status data holds at "
                         "most %zu and %zu",
                         g.planes, g.dies, kBadStatusPlanes, kBadStatusDies);
        return s;
    }
    count(s, data, g);
    write(s, g, byPlane, byDie);
    s.ok = true;
    return s;
}

} // namespace mp
