// The ASPI-style SCSI request block the device layer speaks internally, the
// CDB layouts of the SCSI operations it issues, and the rules that turn a
// pass-through answer into a request status.
//
// Everything here is pure: no OS call, so the byte layouts and status rules
// can be checked in isolation.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace mp {

// Request commands.
namespace srbcmd {
constexpr uint8_t AdapterInquiry = 0;
constexpr uint8_t ExecuteScsi = 2;
constexpr uint8_t ResetDevice = 3;
} // namespace srbcmd

// Request status values.
namespace srbstatus {
constexpr uint8_t Pending = 0x00;
constexpr uint8_t Completed = 0x01;
constexpr uint8_t Error = 0x04;
constexpr uint8_t NoDevice = 0x82;
constexpr uint8_t InvalidParameter = 0xE6;
} // namespace srbstatus

// Request flags.
namespace srbflag {
constexpr uint8_t DataIn = 0x08;
constexpr uint8_t DataOut = 0x10;
} // namespace srbflag

constexpr uint8_t kSenseLength = 32;

// One SCSI request. The data buffer is not owned; it must stay valid for the
// request's execution.
struct ScsiRequest {
    uint8_t command = srbcmd::ExecuteScsi;
    uint8_t status = srbstatus::Pending;
    uint8_t adapter = 0;
    uint8_t flags = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    uint32_t dataLength = 0;
    uint8_t* data = nullptr;
    uint8_t senseLength = kSenseLength;
    uint8_t cdbLength = 0;
    uint8_t hostStatus = 0;
    uint8_t targetStatus = 0;
    std::array<uint8_t, 16> cdb{};
    std::array<uint8_t, kSenseLength> sense{};

    std::span<uint8_t> dataSpan() const { return {data, data ? dataLength : 0u}; }
};

// CDB builders. Each fills cdb, cdbLength, flags and dataLength of a request
// whose target, lun and data pointer the caller sets.
namespace cdb {
void inquiry(ScsiRequest& r);        // 56 bytes in
void readCapacity16(ScsiRequest& r); // 32 bytes in
void readCapacity10(ScsiRequest& r); // 8 bytes in
void read10(ScsiRequest& r, uint32_t lba, uint16_t count, uint32_t blockUnits);
void readBuffer(ScsiRequest& r, uint8_t mode, uint8_t bufferId, uint32_t offset, uint32_t sectors);
void writeBuffer(ScsiRequest& r, uint8_t mode, uint8_t bufferId, uint32_t offset, uint32_t sectors);
void read16(ScsiRequest& r, uint32_t lbaLow, uint32_t lbaHigh, uint32_t count, uint32_t blockUnits);
void write16(ScsiRequest& r, uint32_t lbaLow, uint32_t lbaHigh, uint32_t count, uint32_t blockUnits);
void securityProtocolIn(ScsiRequest& r, uint8_t protocol, uint16_t specific, uint32_t length);
void securityProtocolOut(ScsiRequest& r, uint8_t protocol, uint16_t specific, uint32_t length);
} // namespace cdb

// Fills the request's sense area (its sense length, at most 32 bytes) the way
// a refused pass-through is reported: zeros, byte 0 = 70h, byte 2 = key.
void fabricateSense(ScsiRequest& r, uint8_t senseKey);

// Status of a request whose pass-through IOCTL failed with the given system
// error: E6h with sense key 5 for error 87, else 04h with sense key 4.
void applyPassThroughFailure(ScsiRequest& r, uint32_t systemError);

// Status of a request whose pass-through IOCTL succeeded: scsiStatus is the
// returned ScsiStatus and returnedSense the sense bytes that came back.
void applyPassThroughResult(ScsiRequest& r, uint8_t scsiStatus, std::span<const uint8_t> returnedSense);

// Capacity answers. Both return false (and leave 0s) for a short buffer.
struct CapacityAnswer {
    uint64_t sectors = 0;     // last LBA + 1, 0 when the last LBA is 0
    uint32_t blockLength = 0; // bytes per block
};
CapacityAnswer parseReadCapacity16(std::span<const uint8_t> data);
CapacityAnswer parseReadCapacity10(std::span<const uint8_t> data);

} // namespace mp
