// RDT result records for the report tests, laid out as the drive's RDT
// firmware writes them.
#pragma once

#include "common/ByteOrder.h"
#include "diag/RdtResult.h"

#include <cstring>
#include <vector>

namespace mp::test {

struct RdtEntryFields {
    RdtFailType type = RdtFailType::Read;
    bool tlc = false;
    bool timeOut = false;
    uint16_t loop = 1;
    uint16_t block = 0;
    uint16_t page = 0;
    uint8_t channel = 0;
    uint8_t ce = 0;
    uint8_t lun = 0;
    uint8_t plane = 0;
    bool unc = false;
    uint8_t temperature = 45;
    uint16_t maxEcc = 0;
};

inline void putRdtEntry(std::vector<uint8_t>& r, size_t index, const RdtEntryFields& e) {
    uint8_t* p = r.data() + kRdtBadEntryOffset + index * kRdtBadEntryBytes;
    putLe16(p, e.loop);
    p[2] = uint8_t(uint8_t(e.type) | (e.tlc ? 4 : 0) | (e.timeOut ? 8 : 0));
    p[3] = uint8_t(e.block);
    putLe16(p + 4, e.page);
    p[6] = uint8_t((e.channel << 4) | (e.ce & 0x0F));
    p[7] = uint8_t((e.lun << 4) | (e.plane & 0x0F));
    p[8] = e.unc ? 0xFE : 0;
    p[9] = e.temperature;
    putLe16(p + 16, e.maxEcc);
    p[23] = uint8_t(e.block >> 8);
}

// A passing record of `size` bytes: version 20 23 08 15, 45 degrees, 3 hours
// and 125 seconds, a typical setting block, and the given entries with the
// counts that go with them.
inline std::vector<uint8_t> makeRdtRecord(const std::vector<RdtEntryFields>& entries = {},
                                          size_t size = 163840) {
    std::vector<uint8_t> r(size, 0);
    uint8_t* h = r.data();
    std::memcpy(h, "RDT@", 4);
    const uint8_t version[4] = {0x20, 0x23, 0x08, 0x15};
    std::memcpy(h + 4, version, 4);
    h[8] = 1;
    h[9] = 45;
    putLe16(h + 12, 3);
    putLe16(h + 14, 125);
    uint16_t counts[4] = {};
    for (size_t i = 0; i < entries.size(); ++i) {
        putRdtEntry(r, i, entries[i]);
        ++counts[size_t(entries[i].type)];
    }
    putLe16(h + 32, uint16_t(entries.size()));
    putLe16(h + 34, counts[0]);
    putLe16(h + 36, counts[1]);
    putLe16(h + 38, counts[2]);
    uint8_t* s = h + kRdtSettingCopyOffset;
    s[0] = 1;    // SLC loops
    s[1] = 0x87; // erase, program, read; all blocks, then read
    s[4] = 0;    // reference the total bad count
    s[5] = 255;  // SLC ECC threshold disabled
    s[6] = 40;   // TLC ECC threshold
    putLe16(s + 10, 3);
    putLe16(s + 14, 255);
    s[32] = 2; // TLC loops
    return r;
}

} // namespace mp::test
