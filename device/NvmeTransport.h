// Carries an NVMe request block to the drive over the path its kind bits
// name: the storage miniport on the SCSI port, the Windows inbox NVMe driver,
// or a tester socket's buffer protocol.
#pragma once

#include "device/NvmeRequest.h"
#include "device/StorageDevice.h"

#include <cstdint>
#include <span>

namespace mp {

// Outcome of carrying one request: delivered, or the system error that
// stopped it. A path that fails without an error of the system's own (an
// opcode it cannot carry, a socket that never marks its status done) names
// the nearest one: ERROR_NOT_SUPPORTED, ERROR_IO_DEVICE,
// ERROR_NOT_ENOUGH_MEMORY.
struct TransportResult {
    bool delivered = false;
    uint32_t error = 0; // 0 when delivered

    explicit operator bool() const { return delivered; }
    static TransportResult ok() { return {true, 0}; }
    static TransportResult failed(uint32_t systemError) { return {false, systemError}; }
};

// Delivered when the path carried the request; the NVMe status is the
// caller's to judge from the completion entry. A device found closed is
// opened for this request (openMode = tolerate a failing volume lock) and
// closed again.
TransportResult SendNvmeRequest(StorageDevice& device, NvmeRequestBlock& block, uint32_t metaLength,
                                bool admin, bool openMode);

// Identify through the device's transport without a status check.
bool TransportIdentify(StorageDevice& device, std::span<uint8_t, 4096> out, uint32_t nsid, bool controller);

// A data-less "KvrCtrl " control request.
bool MiniportControl(StorageDevice& device, uint32_t controlCode);

} // namespace mp
