// Getting a drive's RDT result into its port's RDT buffer: the chunked read
// from the running firmware, and the two page searches through the MPISP in
// controller RAM (the result as the ISP firmware keeps it, and as the RDT
// firmware keeps it).
#pragma once

#include <cstdint>
#include <span>

namespace mp {

class InitialDiskThread;
struct InitDiskPara;

inline constexpr uint32_t kRdtChunkedBytes = 294912; // 288 KiB
inline constexpr uint32_t kRdtPieceBytes = 16384;
inline constexpr uint32_t kRdtFormBytes = 163840; // 160 KiB

// True when a result was read into the RDT buffer. Its failures clear the
// worker's pass flag and leave their own error text.
bool ChunkedRdtRead(InitialDiskThread& worker, bool report);
// True when a result was found and copied into the RDT buffer; they never
// touch the pass flag or the error text.
bool IspFormRdtSearch(InitialDiskThread& worker, bool report);
bool RdtFormRdtSearch(InitialDiskThread& worker, bool report);

// The size of the RDT result the drive information table announces, for
// the read by the running firmware: (end page byte 69 - first page byte 191)
// x page sectors byte 67 x 512 bytes, or kRdtFormBytes when the table could
// not be read or announces no pages. A table without a page size (byte 67
// = 0) announces 0 bytes; the read's buffer is then its 1024 spare bytes.
uint64_t AnnouncedRdtResultBytes(std::span<const uint8_t> driveInfo, bool read);
// Whether a buffer of that size and its 1024 spare bytes is one a drive can
// ask for (no drive keeps more than 64 MiB of result).
bool RdtResultBufferFits(uint64_t announced);

// The result status (16-bit value at offset 10; 0 = passed) of the record's
// RDT buffer; 0xFFFF when the buffer holds too little.
uint16_t rdtStatus(const InitDiskPara& record);

// Writes the RDT file of a port ("RDT File\<serial>_RDT.bin").
bool SaveRdtFile(InitialDiskThread& worker, std::span<const uint8_t> result);

} // namespace mp
