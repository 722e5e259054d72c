/*
 * Builds the CDBs the device layer sends, turns a pass-through outcome into a request status with
 * sense data, and parses the two capacity answers. Every builder first calls start, which clears
 * the whole CDB and sets its length, direction flag and data length, so no byte from an earlier
 * command survives. The buffer, 16-byte read/write and security layouts are shared helpers that
 * the public builders call with their opcodes.
 */
#include "device/ScsiRequest.h"

#include "common/ByteOrder.h"

#include <algorithm>

namespace mp {

namespace {

// All 16 CDB bytes are zeroed, so a 6- or 10-byte CDB leaves the unused tail at zero.
void start(ScsiRequest& r, uint8_t length, uint8_t flags, uint32_t dataLength) {
    r.cdb.fill(0);
    r.cdbLength = length;
    r.flags = flags;
    r.dataLength = dataLength;
}

// Big-endian, three bytes: bits above 23 of v are dropped.
void put24(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}

// sectors * 512 is both the request's data length and the CDB's 24-bit length field. Example: 2
// sectors gives 1024, written at bytes 6..8 as 00 04 00.
void bufferCdb(ScsiRequest& r, uint8_t op, uint8_t flags, uint8_t mode, uint8_t bufferId, uint32_t offset,
               uint32_t sectors) {
    const uint32_t bytes = sectors * 512;
    start(r, 10, flags, bytes);
    r.cdb[0] = op;
    r.cdb[1] = mode;
    r.cdb[2] = bufferId;
    put24(&r.cdb[3], offset);
    put24(&r.cdb[6], bytes);
}

// The LBA's high dword goes in bytes 2..5 and the low dword in 6..9, the block count in 10..13.
// Example: count 8 with blockUnits 1 gives a data length of 4096.
void rw16(ScsiRequest& r, uint8_t op, uint8_t byte1, uint8_t flags, uint32_t lbaLow, uint32_t lbaHigh,
          uint32_t count, uint32_t blockUnits) {
    start(r, 16, flags, count * blockUnits * 512);
    r.cdb[0] = op;
    r.cdb[1] = byte1;
    putBe32(&r.cdb[2], lbaHigh);
    putBe32(&r.cdb[6], lbaLow);
    putBe32(&r.cdb[10], count);
}

// Protocol in byte 1, the protocol-specific field big-endian in bytes 2..3, the length in bytes
// 6..9 and as data length.
void security(ScsiRequest& r, uint8_t op, uint8_t flags, uint8_t protocol, uint16_t specific,
              uint32_t length) {
    start(r, 16, flags, length);
    r.cdb[0] = op;
    r.cdb[1] = protocol;
    putBe16(&r.cdb[2], specific);
    putBe32(&r.cdb[6], length);
}

} // namespace

namespace cdb {

void inquiry(ScsiRequest& r) {
    start(r, 6, srbflag::DataIn, 56);
    r.cdb[0] = 0x12;
    // Allocation length 38h is the 56 bytes set as data length.
    r.cdb[4] = 0x38;
}

void readCapacity16(ScsiRequest& r) {
    start(r, 16, srbflag::DataIn, 32);
    r.cdb[0] = 0x9E;
    // Service action 10h in byte 1; byte 13 is the low byte of the allocation length, 20h for 32
    // bytes.
    r.cdb[1] = 0x10;
    r.cdb[13] = 0x20;
}

void readCapacity10(ScsiRequest& r) {
    start(r, 10, srbflag::DataIn, 8);
    r.cdb[0] = 0x25;
}

void read10(ScsiRequest& r, uint32_t lba, uint16_t count, uint32_t blockUnits) {
    start(r, 10, srbflag::DataIn, uint32_t(count) * blockUnits * 512);
    r.cdb[0] = 0x28;
    putBe32(&r.cdb[2], lba);
    putBe16(&r.cdb[7], count);
}

void readBuffer(ScsiRequest& r, uint8_t mode, uint8_t bufferId, uint32_t offset, uint32_t sectors) {
    bufferCdb(r, 0x3C, srbflag::DataIn, mode, bufferId, offset, sectors);
}

void writeBuffer(ScsiRequest& r, uint8_t mode, uint8_t bufferId, uint32_t offset, uint32_t sectors) {
    bufferCdb(r, 0x3B, srbflag::DataOut, mode, bufferId, offset, sectors);
}

void read16(ScsiRequest& r, uint32_t lbaLow, uint32_t lbaHigh, uint32_t count, uint32_t blockUnits) {
    rw16(r, 0x88, 0, srbflag::DataIn, lbaLow, lbaHigh, count, blockUnits);
}

void write16(ScsiRequest& r, uint32_t lbaLow, uint32_t lbaHigh, uint32_t count, uint32_t blockUnits) {
    // Write puts the LUN in bits 7..5 of byte 1 (lun * 32); read16 leaves that byte 0.
    rw16(r, 0x8A, uint8_t(r.lun * 32), srbflag::DataOut, lbaLow, lbaHigh, count, blockUnits);
}

void securityProtocolIn(ScsiRequest& r, uint8_t protocol, uint16_t specific, uint32_t length) {
    security(r, 0xA2, srbflag::DataIn, protocol, specific, length);
}

void securityProtocolOut(ScsiRequest& r, uint8_t protocol, uint16_t specific, uint32_t length) {
    security(r, 0xB5, srbflag::DataOut, protocol, specific, length);
}

} // namespace cdb

void fabricateSense(ScsiRequest& r, uint8_t senseKey) {
    // The count is capped by both the request's sense length and the 32-byte array, and each byte
    // is written only when the count reaches it; a sense length of 0 writes nothing.
    const size_t n = std::min<size_t>(r.senseLength, r.sense.size());
    std::fill_n(r.sense.begin(), n, uint8_t(0));
    if (n > 0) r.sense[0] = 0x70;
    if (n > 2) r.sense[2] = senseKey;
}

void applyPassThroughFailure(ScsiRequest& r, uint32_t systemError) {
    constexpr uint32_t kErrorInvalidParameter = 87;
    if (systemError == kErrorInvalidParameter) {
        r.status = srbstatus::InvalidParameter;
        fabricateSense(r, 5);
    } else {
        r.status = srbstatus::Error;
        fabricateSense(r, 4);
    }
}

// Status 0 completes; any status other than 2 (check condition) is an error without sense data;
// only status 2 copies the returned sense.
void applyPassThroughResult(ScsiRequest& r, uint8_t scsiStatus, std::span<const uint8_t> returnedSense) {
    r.targetStatus = scsiStatus;
    r.hostStatus = 0;
    if (scsiStatus == 0) {
        r.status = srbstatus::Completed;
        return;
    }
    if (scsiStatus != 2) {
        r.status = srbstatus::Error;
        return;
    }
    // Check condition. A bridge that answers an ATA pass-through with an ATA
    // status return descriptor reports check condition even for a good
    // command; only the descriptor's ERR bit tells a real failure.
    const size_t n = std::min({size_t(r.senseLength), r.sense.size(), returnedSense.size()});
    std::copy_n(returnedSense.begin(), n, r.sense.begin());
    // n > 21 makes sure both byte 8 (descriptor code 09h) and byte 21 (its ERR bit in bit 0) lie
    // in the copied part.
    const bool ataDescriptor = n > 21 && r.sense[8] == 0x09;
    r.status = ataDescriptor && (r.sense[21] & 1) == 0 ? srbstatus::Completed : srbstatus::Error;
}

CapacityAnswer parseReadCapacity16(std::span<const uint8_t> data) {
    CapacityAnswer a;
    if (data.size() < 12) return a;
    // The last LBA is 8 bytes big-endian, the block length the next 4. Example: last LBA 3FFh
    // gives 1024 sectors.
    const uint64_t last = (uint64_t(getBe32(data.data())) << 32) | getBe32(data.data() + 4);
    a.sectors = last == 0 ? 0 : last + 1;
    a.blockLength = getBe32(data.data() + 8);
    return a;
}

CapacityAnswer parseReadCapacity10(std::span<const uint8_t> data) {
    CapacityAnswer a;
    if (data.size() < 8) return a;
    const uint32_t last = getBe32(data.data());
    // Widening before adding 1 keeps a last LBA of FFFFFFFFh from wrapping: it gives 100000000h
    // sectors.
    a.sectors = last == 0 ? 0 : uint64_t(last) + 1;
    a.blockLength = getBe32(data.data() + 4);
    return a;
}

} // namespace mp
