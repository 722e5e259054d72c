// The sequences a worker runs, one per port mode.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mp {

class InitialDiskThread;

using SequenceFn = void (*)(InitialDiskThread& worker);

// The sequence of a record's mode; none for a mode that runs nothing.
SequenceFn sequenceFor(int32_t mode);

// Initial card: a drive in any firmware state to a finished product.
void InitialCardSequence(InitialDiskThread& worker);
// Read RDT result into the port's RDT buffer.
void ReadRdtSequence(InitialDiskThread& worker);
// The maintenance runs.
void EraseSystemBlockSequence(InitialDiskThread& worker);
void DownloadSpiSequence(InitialDiskThread& worker);
void SnChangerSequence(InitialDiskThread& worker);
void DumpSystemBlockSequence(InitialDiskThread& worker);

// How the dump reads the system information block, from the drive
// information table: pages of U x 512 bytes (U = byte 67); the first H
// (byte 123) are read 1536 bytes short in mode 95h, the others whole with
// their spare sector in mode C5h; N = byte 118 + the system information's
// pages. Every read ends with the page's 512-byte spare sector, so a page
// of fewer than 4 sectors has no short read: its layout carries an error.
struct DumpLayout {
    uint64_t pageBytes = 0;
    uint64_t headerPages = 0;
    uint64_t pages = 0;
    std::string error; // the run's message when the table allows no dump

    uint32_t readBytes(uint64_t page) const {
        return uint32_t(page < headerPages ? pageBytes - 1536 : pageBytes + 512);
    }
    uint8_t readMode(uint64_t page) const { return page < headerPages ? 0x95 : 0xC5; }
};
DumpLayout systemBlockDumpLayout(std::span<const uint8_t> table, uint64_t sysInfoBytes);

} // namespace mp
