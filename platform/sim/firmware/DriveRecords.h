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
// Places in the RDT result record.
inline constexpr uint32_t kRdtSettingAt = 656; // the setting block the test ran with
inline constexpr uint32_t kRdtSettingBytes = 97;
inline constexpr uint32_t kRdtSettingAreaInCid = 0x600; // where an RDT image carries it
inline constexpr uint32_t kRdtBadEntriesAt = 16384;     // 32 bytes each
inline constexpr uint32_t kRdtMaxBadEntries = 4096;
inline constexpr uint32_t kRdtSecondHalfAt = 147456; // the pieces of types 7 and 9
inline constexpr uint32_t kCidBytes = 4096;
inline constexpr uint32_t kMpInfoFileBytes = 8192; // CID area + MPInfo record
inline constexpr uint32_t kCidOffsetFromEnd = 0x10000;

struct FlashAddress {
    uint32_t block = 0, plane = 0, ce = 0, channel = 0, lun = 0;
};

// The eight system blocks the drive information table lists in bytes 32..39,
// by their place in that list, and what each holds:
//  0     the boot block: parameter table, index of the installed firmware
//        and a copy of the system information from page 0; the bad-block
//        table and the result area of the ISP firmware at the top
//  2     the MPInfo copy (CID area + MPInfo) at page 0
//  3     the result area of the RDT firmware, from page 0
//  1, 4..7  further copies of the system information from page 0
inline constexpr int kSystemBlocks = 8;
inline constexpr int kBootBlock = 0;
inline constexpr int kMpInfoBlock = 2;
inline constexpr int kRdtBlock = 3;
// Bits of the system blocks that hold a copy of the system information.
inline constexpr uint8_t kSystemInfoBlocks = 0xFF & ~(1u << kMpInfoBlock) & ~(1u << kRdtBlock);

// The two copies of the RDT result.
inline constexpr uint8_t kRdtIspCopy = 1; // boot block, pages 191..69 of the table
inline constexpr uint8_t kRdtRdtCopy = 2; // RDT block, from page 0
inline constexpr uint8_t kRdtBothCopies = kRdtIspCopy | kRdtRdtCopy;

// Layout derived from the rig, as the drive information table reports it.
struct Geometry {
    uint32_t channels = 4, ces = 2, dies = 2, planes = 2, pageSectors = 32, pagesPerBlock = 256,
             blocks = 1024;

    explicit Geometry(const DriveRig& rig);
    uint32_t pageBytes() const { return pageSectors * 512; }
    // Units that one block number covers for one plane (table byte 22).
    uint32_t unitsPerStripe() const { return channels * ces * dies; }
    uint32_t systemUnit(int i) const { return uint32_t(i); } // table bytes 32..39
    // The place of a unit in the list of system blocks; -1 for any other unit.
    int systemBlockOf(uint32_t unit) const { return unit < kSystemBlocks ? int(unit) : -1; }

    // The boot block keeps its records at the top (the last page a one-byte
    // table field can name), so that the system information below them
    // runs from page 0 as in every other copy.
    uint32_t rdtEndPage() const; // exclusive (table byte 69)
    uint32_t rdtPages() const { return (kRdtResultBytes + pageBytes() - 1) / pageBytes(); }
    uint32_t rdtFirstPage() const { return rdtEndPage() - rdtPages(); } // table byte 191
    uint32_t badTablePages() const;
    uint32_t badTableLastPage() const { return rdtFirstPage() - 1; }                // table byte 116
    uint32_t badTableFirstPage() const { return rdtFirstPage() - badTablePages(); } // table byte 115
    // Pages from 0 that hold the system information in each copy.
    uint32_t systemInfoPages() const { return badTableFirstPage(); }
    uint32_t dumpBasePages() const { return 8; }   // table byte 118
    uint32_t dumpHeaderPages() const { return 2; } // table byte 123
    // What the factory MPInfo gives as the system information size (KiB).
    uint32_t systemInfoKiB() const;

    FlashAddress addressOf(uint32_t unit) const;
    uint32_t unitOf(const FlashAddress& a) const;
    bool valid(const FlashAddress& a) const;
};

// Empty when the rig's geometry fits the page numbers a one-byte table field
// can carry; else why not.
std::string geometryProblem(const DriveRig& rig);

// The RDT result record (288 KiB) for the rig's result, with the setting
// block the test ran with (the first 97 bytes are echoed; empty: zeros).
std::vector<uint8_t> buildRdtResult(const DriveRig& rig, std::span<const uint8_t> settingBlock);

// Bad-block status data: 64 bytes per block (channel, CE, plane; bit = die).
std::vector<uint8_t> buildBadBlockStatus(const DriveRig& rig, uint32_t& badCount);

// CID area (4096) and MPInfo file image (8192: CID area + MPInfo) of a drive
// that arrives with an ISP already installed.
std::vector<uint8_t> buildFactoryMpInfoFile(const DriveRig& rig);

// Contents of page `page` of a system-information copy (`block`: its place
// in the list of system blocks): header pages, then the body.
std::vector<uint8_t> systemInfoPage(const Geometry& g, int block, uint32_t page);

} // namespace mp::simfw
