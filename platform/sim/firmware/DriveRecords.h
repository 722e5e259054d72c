// The records the emulated controller keeps and reports, built from its rig:
// flash layout (system units, page numbers of the bad-block table and of the
// RDT result), the unit <-> flash address conversion, the RDT result record,
// the bad-block status data, and the identity of a drive that arrives
// finished.
#pragma once

#include "platform/sim/firmware/DriveRig.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mp::simfw {

inline constexpr uint32_t kRdtResultBytes = 294912; // 288 KiB: the pieces of types 1, 4, 7 and 9
inline constexpr uint32_t kRdtShortBytes = 163840;  // 160 KiB
inline constexpr uint32_t kCidBytes = 4096;
inline constexpr uint32_t kMpInfoFileBytes = 8192; // CID area + MPInfo record
inline constexpr uint32_t kCidOffsetFromEnd = 0x10000;

struct FlashAddress {
    uint32_t block = 0, plane = 0, ce = 0, channel = 0, lun = 0;
};

// Layout derived from the rig, as the drive information table reports it.
struct Geometry {
    uint32_t channels = 4, ces = 2, dies = 2, planes = 2, pageSectors = 32, pagesPerBlock = 256,
             blocks = 1024;

    explicit Geometry(const DriveRig& rig);
    uint32_t pageBytes() const { return pageSectors * 512; }
    // Units that one block number covers for one plane (table byte 22).
    uint32_t unitsPerStripe() const { return channels * ces * dies; }
    uint32_t systemUnit(int i) const { return uint32_t(i); } // table bytes 32..39
    uint32_t badTableFirstPage() const { return 2; }
    uint32_t badTableLastPage() const;
    uint32_t rdtFirstPage() const { return badTableLastPage() + 2; }
    uint32_t rdtEndPage() const; // exclusive; pages for the whole 288 KiB
    uint32_t dumpBasePages() const { return 8; }
    uint32_t dumpHeaderPages() const { return 2; }

    FlashAddress addressOf(uint32_t unit) const;
    uint32_t unitOf(const FlashAddress& a) const;
    bool valid(const FlashAddress& a) const;
};

// Empty when the rig's geometry fits the page numbers a one-byte table field
// can carry; else why not.
std::string geometryProblem(const DriveRig& rig);

// The RDT result record (288 KiB) for the rig's result, with the setting
// block the test ran with (up to 97 bytes; empty: the firmware's defaults).
std::vector<uint8_t> buildRdtResult(const DriveRig& rig, std::span<const uint8_t> settingBlock);

// Bad-block status data: 64 bytes per block (channel, CE, plane; bit = die).
std::vector<uint8_t> buildBadBlockStatus(const DriveRig& rig, uint32_t& badCount);

// CID area (4096) and MPInfo file image (8192: CID area + MPInfo) of a drive
// that arrives with an ISP already installed.
std::vector<uint8_t> buildFactoryMpInfoFile(const DriveRig& rig);

} // namespace mp::simfw
