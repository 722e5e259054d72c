// The RDT result record as the drive's RDT firmware leaves it in flash and
// the read-RDT run copies it into a port's RDT buffer: a fixed table of
// counts, times and the echoed setting block, then the bad-block entries from
// offset 16384. Multi-byte values are little-endian.
//
// The record comes from a drive, so nothing in it is trusted: the view reads
// only inside the bytes it is given, whatever the counts inside claim, and
// check() says what is missing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

inline constexpr std::string_view kRdtSignature = "RDT@";
// What the report shows for a record without the signature.
inline constexpr std::string_view kRdtNotFoundText = "RDT Result not found !!";
// Bytes 0 ... 2065: every field of the table up to the long-result byte.
inline constexpr size_t kRdtFixedBytes = 2066;
inline constexpr size_t kRdtHeaderBytes = 40; // signature ... read fail count
inline constexpr size_t kRdtMaxEccOffset = 48;
inline constexpr size_t kRdtMaxEccBytes = 256; // 4 CE rows x 4 channels x 4 dies x 16 bits
inline constexpr size_t kRdtSettingCopyOffset = 656;
inline constexpr size_t kRdtSettingCopyBytes = 33; // the report reads bytes 0 ... 15 and 32
inline constexpr size_t kRdtLongResultOffset = 2065;
inline constexpr size_t kRdtBadEntryOffset = 16384;
inline constexpr size_t kRdtBadEntryBytes = 32;
// The entry table ends where the second half of the record (its own "RDT@"
// header at 147456) begins, so no more entries than this exist.
inline constexpr size_t kRdtMaxBadEntries = 4096;

// Flash unique-ID buffer: a 32-byte slot for each CE 0 ... 7 and, within a
// CE, each channel 0 ... 3; the first 16 bytes of a slot are the id.
inline constexpr size_t kFlashUidBufferBytes = 1024;
inline constexpr size_t kFlashUidSlotBytes = 32;
inline constexpr size_t kFlashUidIdBytes = 16;
inline constexpr unsigned kFlashUidCes = 8;
inline constexpr unsigned kFlashUidChannels = 4;

enum class RdtFailType : uint8_t { Erase = 0, Program = 1, Read = 2, Pass = 3 };

struct RdtBadBlockEntry {
    uint16_t loop = 0;
    RdtFailType failType = RdtFailType::Erase;
    bool tlc = false;     // else an SLC block
    bool timeOut = false; // a time-out occurred
    uint16_t block = 0;
    uint16_t page = 0; // meaningless for an erase fail
    uint8_t channel = 0;
    uint8_t ce = 0;
    uint8_t lun = 0;
    uint8_t plane = 0;
    bool uncorrectable = false; // byte 8 is 0xFE
    uint8_t temperature = 0;    // degrees Celsius
    uint16_t maxEcc = 0;        // maximum ECC bit count
};

RdtBadBlockEntry decodeRdtBadBlockEntry(std::span<const uint8_t, kRdtBadEntryBytes> raw);

// The RDT setting block the test ran with, as echoed at offset 656; only the
// bytes the report prints.
struct RdtSettingCopy {
    uint8_t slcLoop = 0;       // byte 0
    uint8_t flags = 0;         // byte 1: bit 0 erase, 1 program, 2 read, 7 write all blocks then read
    uint8_t refMode = 0;       // byte 4: 0 reference the total bad count, 1 do not
    uint8_t slcEccTh = 0;      // byte 5, 255 = disabled
    uint8_t tlcEccTh = 0;      // byte 6, 255 = disabled
    uint8_t temperatureTh = 0; // byte 7, 0 = don't care
    uint16_t totalFailTh = 0;  // bytes 8 ... 15, 0 = don't care
    uint16_t eraseFailTh = 0;
    uint16_t programFailTh = 0;
    uint16_t readFailTh = 0;
    uint8_t tlcLoop = 0; // byte 32

    bool erase() const { return flags & 0x01; }
    bool program() const { return flags & 0x02; }
    bool read() const { return flags & 0x04; }
    bool writeAllBlocks() const { return flags & 0x80; }
};

// What a record holds and what it lacks.
struct RdtRecordCheck {
    bool signature = false;            // begins with "RDT@"
    bool complete = false;             // holds the whole fixed table (2066 bytes)
    size_t entriesListed = 0;          // min(total fail count, 4096)
    size_t entriesPresent = 0;         // how many of those lie inside the record
    std::vector<std::string> messages; // one text per fault; empty for a sound record

    bool valid() const { return signature && complete && entriesPresent == entriesListed; }
};

class RdtResultView {
public:
    RdtResultView() = default;
    explicit RdtResultView(std::span<const uint8_t> record) : rec_(record) {}

    std::span<const uint8_t> bytes() const { return rec_; }
    bool holds(size_t offset, size_t size) const {
        return offset <= rec_.size() && rec_.size() - offset >= size;
    }

    bool hasSignature() const;
    bool hasHeader() const { return holds(0, kRdtHeaderBytes); }
    bool hasMaxEccByDie() const { return holds(kRdtMaxEccOffset, kRdtMaxEccBytes); }
    bool hasSettingCopy() const { return holds(kRdtSettingCopyOffset, kRdtSettingCopyBytes); }

    // Fields of the table. A field that lies beyond the record reads as 0;
    // the has...() checks and check() tell the two apart.
    std::array<uint8_t, 4> version() const; // bytes 4 ... 7
    uint8_t validFlag() const { return u8(8); }
    uint8_t temperature() const { return u8(9); }
    uint16_t status() const { return le16(10); }
    uint16_t testHours() const { return le16(12); }
    uint16_t testSeconds() const { return le16(14); } // beyond the full hours
    uint16_t totalFailCount() const { return le16(32); }
    uint16_t eraseFailCount() const { return le16(34); }
    uint16_t programFailCount() const { return le16(36); }
    uint16_t readFailCount() const { return le16(38); }
    // Max ECC of one die: CE row, channel and die 0 ... 3; 0 for others.
    uint16_t maxEccByDie(unsigned ce, unsigned channel, unsigned die) const;
    RdtSettingCopy settingCopy() const;
    uint8_t longResultFlag() const { return u8(kRdtLongResultOffset); }

    // Bad-block entries: the listed ones are the first min(total fail
    // count, 4096); entry() answers for those that lie inside the record.
    size_t listedEntryCount() const;
    size_t entryCount() const;
    std::optional<RdtBadBlockEntry> entry(size_t index) const;

    RdtRecordCheck check() const;

private:
    uint8_t u8(size_t off) const { return holds(off, 1) ? rec_[off] : 0; }
    uint16_t le16(size_t off) const;

    std::span<const uint8_t> rec_;
};

// "RDT FW Ver" text of the version bytes: bytes 4 and 5 read as a BCD year,
// shown as one letter (year - 1936: 2017 'Q', 2023 'W'), then bytes 6 and 7
// in hexadecimal. 20 23 08 15 gives "W0815".
std::string rdtVersionText(const std::array<uint8_t, 4>& version);

} // namespace mp
