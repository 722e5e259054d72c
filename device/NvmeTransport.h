// Carries an NVMe request block to the drive over the path its kind bits
// name: the storage miniport on the SCSI port, the Windows inbox NVMe driver,
// or a tester socket's buffer protocol.
#pragma once

#include "device/NvmeRequest.h"
#include "device/StorageDevice.h"

#include <cstdint>
#include <span>

namespace mp {

// True when the path delivered the request; the NVMe status is the caller's
// to judge from the completion entry. A device found closed is opened for
// this request (openMode = tolerate a failing volume lock) and closed again.
bool SendNvmeRequest(StorageDevice& device, NvmeRequestBlock& block, uint32_t metaLength, bool admin,
                     bool openMode);

// Identify through the device's transport without a status check.
bool TransportIdentify(StorageDevice& device, std::span<uint8_t, 4096> out, uint32_t nsid, bool controller);

// A data-less "KvrCtrl " control request.
bool MiniportControl(StorageDevice& device, uint32_t controlCode);

} // namespace mp
