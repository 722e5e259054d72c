/*
 * Derives a simulated drive's flash geometry from its rig description and builds the byte images
 * of its factory records from it. Geometry converts between a flat unit number and a channel, CE,
 * die, plane and block address, and sizes the system area. geometryProblem rejects rigs whose boot
 * block cannot hold that area. The build functions produce the reliability-test (RDT) result,
 * filler pages of system information, the bad-block status table and the factory information file,
 * each from the rig's fields.
 */
#include "platform/sim/firmware/DriveRecords.h"

#include "common/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace mp::simfw {

namespace {

// The whole field is filled with pad and the text is copied over its start, cut to the field; no
// terminator is added.
void putText(uint8_t* at, size_t field, std::string_view text, uint8_t pad = 0x20) {
    std::memset(at, pad, field);
    std::copy_n(text.begin(), std::min(field, text.size()), at);
}

} // namespace

Geometry::Geometry(const DriveRig& rig)
    : channels(rig.channels), ces(rig.cesPerChannel), dies(rig.diesPerCe), planes(rig.planes),
      pageSectors(rig.pageSectors), pagesPerBlock(rig.pagesPerBlock), blocks(rig.blocks) {}

uint32_t Geometry::rdtEndPage() const {
    // Capped at 255: a block of 384 pages gives 255, while one of 128 gives 128.
    return std::min<uint32_t>(pagesPerBlock, 255);
}

uint32_t Geometry::badTablePages() const {
    // 64 bytes per block, rounded up to whole pages and never below one: 2048 blocks make 131072
    // bytes, which is 8 pages of 16384 bytes.
    uint32_t bytes = blocks * 64;
    return std::max((bytes + pageBytes() - 1) / pageBytes(), 1u);
}

uint32_t Geometry::systemInfoKiB() const {
    // An ISP core of 384 KiB, or what fits below the boot block's records.
    if (systemInfoPages() <= dumpBasePages()) return 0;
    // With 40 pages above the dump base and 16 KiB pages the room is 640 KiB, so 384 is used.
    uint64_t room = uint64_t(systemInfoPages() - dumpBasePages()) * pageBytes() / 1024;
    return uint32_t(std::min<uint64_t>(384, room));
}

FlashAddress Geometry::addressOf(uint32_t unit) const {
    uint32_t u = unitsPerStripe();
    FlashAddress a;
    // Blocks vary slowest and planes next; within a stripe, CE varies fastest, then die, then
    // channel.
    a.block = unit / (u * planes);
    uint32_t r = unit % (u * planes);
    a.plane = r / u;
    uint32_t s = r % u;
    a.ce = s % ces;
    uint32_t t = s / ces;
    a.channel = t / dies;
    a.lun = t % dies;
    return a;
}

uint32_t Geometry::unitOf(const FlashAddress& a) const {
    uint32_t u = unitsPerStripe();
    // The inverse of addressOf: with 2 CEs and 2 dies, channel 1, die 0 and CE 1 give s = 1 + 2 *
    // (1 * 2 + 0) = 5.
    uint32_t s = a.ce + ces * (a.channel * dies + a.lun);
    return a.block * (u * planes) + a.plane * u + s;
}

bool Geometry::valid(const FlashAddress& a) const {
    // The block number is not checked here.
    return a.plane < planes && a.ce < ces && a.channel < channels && a.lun < dies;
}

std::string geometryProblem(const DriveRig& rig) {
    Geometry g(rig);
    if (g.pageBytes() < 2048) return "PageSectors below 4 leaves no room for the RDT result pages";
    if (g.badTablePages() > 32) return "the bad-block table needs more than 32 pages (512 KiB)";
    // The boot block holds the system information's fixed pages, the
    // bad-block table and the RDT result.
    if (uint64_t(g.dumpBasePages()) + 1 + g.badTablePages() + g.rdtPages() > g.rdtEndPage())
        return "PagesPerBlock too small for the system-area layout";
    // An empty string means the rig's geometry is usable.
    return {};
}

namespace {

void putBadEntry(uint8_t* p, const RdtBadEntry& e, uint8_t temperature) {
    putLe16(p, e.loop);
    // Each entry fills a 32-byte slot; bytes not written here stay zero from the zeroed buffer,
    // and the block number is split between byte 3 (low) and byte 23 (high).
    p[2] = uint8_t((e.failType & 3) | (e.tlc ? 4 : 0) | (e.timeout ? 8 : 0));
    p[3] = uint8_t(e.block);
    putLe16(p + 4, e.page);
    p[6] = uint8_t((e.channel << 4) | (e.ce & 0x0F));
    p[7] = uint8_t((e.lun << 4) | (e.plane & 0x0F));
    p[8] = e.unc ? 0xFE : 0;
    p[9] = temperature;
    putLe16(p + 16, e.maxEcc);
    p[23] = uint8_t(e.block >> 8);
}

// Row r (CE r), channel c, die d: what the rig gives, else a value for each
// populated position.
uint16_t maxEcc(const DriveRig& rig, uint32_t row, uint32_t c, uint32_t d) {
    // A rig-supplied row overrides every position in that row, populated or not, indexed as 4 *
    // channel + die.
    if (rig.rdtMaxEcc[row]) return (*rig.rdtMaxEcc[row])[4 * c + d];
    if (row >= rig.cesPerChannel || c >= rig.channels || d >= rig.diesPerCe) return 0;
    // Positions outside the rig's geometry get 0, others a value from 30 to 69: row 1, channel 2,
    // die 3 gives 30 + 16 = 46.
    return uint16_t(30 + (row * 7 + c * 3 + d) % 40);
}

} // namespace

std::vector<uint8_t> buildRdtResult(const DriveRig& rig, std::span<const uint8_t> settingBlock) {
    std::vector<uint8_t> r(kRdtResultBytes, 0);
    uint8_t* h = r.data();
    std::memcpy(h, "RDT@", 4);
    std::memcpy(h + 4, rig.rdtVersion.data(), 4);
    h[8] = 1;
    h[9] = rig.rdtTemperature;
    putLe16(h + 10, rig.rdtStatus.value_or(0));
    putLe16(h + 12, rig.rdtHours);
    putLe16(h + 14, rig.rdtSeconds);
    uint16_t counts[3] = {0, 0, 0};
    // Entries beyond kRdtMaxBadEntries are dropped, and the stored count is that of the entries
    // written.
    size_t n = std::min<size_t>(rig.rdtBadEntries.size(), kRdtMaxBadEntries);
    for (size_t i = 0; i < n; ++i) {
        const RdtBadEntry& e = rig.rdtBadEntries[i];
        // Only fail types 0 to 2 are tallied; other types are still written but not counted.
        if (e.failType < 3) ++counts[e.failType];
        putBadEntry(h + kRdtBadEntriesAt + 32 * i, e, rig.rdtTemperature);
    }
    putLe16(h + 32, uint16_t(n));
    putLe16(h + 34, counts[0]);
    putLe16(h + 36, counts[1]);
    putLe16(h + 38, counts[2]);
    // The ECC table always spans 4 rows by 4 channels by 4 dies at offset 48 (64 bytes per row, 16
    // per channel, 2 per die), whatever the rig's size.
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t c = 0; c < 4; ++c)
            for (uint32_t d = 0; d < 4; ++d)
                putLe16(h + 48 + 64 * row + 16 * c + 2 * d, maxEcc(rig, row, c, d));
    // std::copy_n: an empty block (no RDT image carried one) has no data pointer.
    std::copy_n(settingBlock.begin(), std::min<size_t>(settingBlock.size(), kRdtSettingBytes),
                h + kRdtSettingAt);
    h[2065] = rig.rdtLongResult ? 2 : 0;
    // The second half (pieces of types 7 and 9) has a header of its own.
    std::memcpy(r.data() + kRdtSecondHalfAt, "RDT@", 4);
    r[kRdtSecondHalfAt + 8] = 1;
    return r;
}

std::vector<uint8_t> systemInfoPage(const Geometry& g, int block, uint32_t page) {
    std::vector<uint8_t> p(g.pageBytes());
    // Words that differ from copy to copy, page to page and place to place,
    // so that a page read from the wrong place never passes for the right one.
    for (uint32_t i = 0; i < p.size(); i += 4) {
        uint32_t w = (uint32_t(block) + 1) * 0x9E3779B1u ^ (page + 1) * 0x85EBCA6Bu ^ (i + 4) * 0xC2B2AE35u;
        putLe32(&p[i], w);
    }
    // Only the first dumpHeaderPages pages carry the marker, with the low bytes of block and page
    // after it.
    if (page < g.dumpHeaderPages()) {
        std::memcpy(p.data(), "KVSYSINF", 8);
        p[8] = uint8_t(block);
        p[9] = uint8_t(page);
    }
    return p;
}

std::vector<uint8_t> buildBadBlockStatus(const DriveRig& rig, uint32_t& badCount) {
    std::vector<uint8_t> s(size_t(rig.blocks) * 64, 0);
    badCount = 0;
    // A fixed xorshift seed makes the same rig always produce the same factory bad blocks.
    uint32_t x = 0x2545F491u;
    uint32_t guard = 0;
    // Repeated picks are skipped; the guard caps attempts at 16 per requested block plus 64, so
    // the loop always ends, and badCount can fall short of factoryBadBlocks.
    while (badCount < rig.factoryBadBlocks && guard++ < rig.factoryBadBlocks * 16 + 64) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Blocks 0 to 7 are never chosen as factory bad blocks.
        uint32_t block = 8 + x % std::max<uint32_t>(rig.blocks - 8, 1);
        uint32_t ch = (x >> 8) % rig.channels, ce = (x >> 12) % rig.cesPerChannel;
        uint32_t plane = (x >> 16) % rig.planes, die = (x >> 20) % rig.diesPerCe;
        // Each block has 64 bytes indexed as channel * 16 + CE * 4 + plane, with one bit per die,
        // so the layout holds up to 4 channels, 4 CEs, 4 planes and 8 dies.
        uint8_t& b = s[size_t(block) * 64 + ch * 16 + ce * 4 + plane];
        if (b & (1u << die)) continue;
        b |= uint8_t(1u << die);
        ++badCount;
    }
    // Blocks the reliability test could not erase or program are retired
    // too: the table holds them beside the factory ones.
    for (const RdtBadEntry& e : rig.rdtBadEntries) {
        // Only fail types 0 and 1 are retired, and entries outside the rig's geometry are ignored.
        if (e.failType > 1 || e.block >= rig.blocks || e.channel >= rig.channels ||
            e.ce >= rig.cesPerChannel || e.plane >= rig.planes || e.lun >= rig.diesPerCe)
            continue;
        uint8_t& b = s[size_t(e.block) * 64 + e.channel * 16 + e.ce * 4 + e.plane];
        // A block already marked is not counted twice.
        if (b & (1u << e.lun)) continue;
        b |= uint8_t(1u << e.lun);
        ++badCount;
    }
    return s;
}

std::vector<uint8_t> buildFactoryMpInfoFile(const DriveRig& rig) {
    std::vector<uint8_t> f(kMpInfoFileBytes, 0);
    // The file is a CID area of kCidBytes followed by the MPINFO area.
    uint8_t* cid = f.data();
    std::memcpy(cid, "ISP Rev:", 8);
    putText(cid + 0x008, 8, rig.firmware);
    putText(cid + 0x128, 40, rig.model);
    putLe16(cid + 0x200, rig.pciVendorId);
    putLe16(cid + 0x202, rig.pciDeviceId);
    putLe16(cid + 0x232, rig.pciVendorId);
    putLe16(cid + 0x234, 0x0001);
    putLe16(cid + 0x29A, rig.pciVendorId);
    putLe16(cid + 0x29C, rig.pciVendorId);

    uint8_t* m = f.data() + kCidBytes;
    std::memcpy(m, "MPINFO", 6);
    putText(m + 0x200, 20, rig.serial);
    putText(m + 0x220, 40, rig.model);
    // The EUI-64 bytes are stored reversed in two runs: 00 11 22 33 44 55 66 77 becomes 22 11 00
    // 77 66 55 44 33.
    for (int i = 0; i < 3; ++i)
        m[0x260 + i] = rig.eui64[2 - i];
    for (int i = 0; i < 5; ++i)
        m[0x263 + i] = rig.eui64[7 - i];
    putText(m + 0x270, 8, rig.firmware);
    putLe16(m + 0x280, rig.pciVendorId);
    putLe16(m + 0x282, rig.pciDeviceId);
    putLe16(m + 0x284, rig.pciVendorId);
    putLe16(m + 0x286, 0x0001);
    putLe16(m + 0x288, rig.pciVendorId);
    putLe16(m + 0x28A, rig.pciVendorId);
    putLe32(m + 0x214, 0x3FFF);
    // 7 bytes, so the terminating zero is copied as well.
    std::memcpy(m + 0x340, "U1028A", 7);
    // The ISP core sizes in KiB; core 0's is the size of the system
    // information that a dump reads.
    std::string core0 = std::to_string(Geometry(rig).systemInfoKiB());
    // At most 4 digits are copied, with no terminator when all 4 are used; the following 4 bytes
    // hold "128" with its terminator.
    std::memcpy(m + 0x348, core0.data(), std::min<size_t>(core0.size(), 4));
    std::memcpy(m + 0x34C, "128", 4);
    std::string nqn = "nqn.2026-01.com.sim:nvm-subsystem-sn-" + rig.serial;
    // The NQN is cut to 0x7FF bytes.
    std::memcpy(m + 0x800, nqn.data(), std::min<size_t>(nqn.size(), 0x7FF));
    return f;
}

} // namespace mp::simfw
