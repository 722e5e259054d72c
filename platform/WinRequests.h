// The storage requests the tool sends in their Windows layouts, decoded and
// answered once for every platform backend: the simulated station and the
// Linux kernel differ only in how a decoded command is carried out, which
// each supplies. Every request is checked from its bytes the way the
// Windows driver checks it; a malformed one gets the driver's error, never a
// crash, and never reaches a drive.
#pragma once

#include "platform/Os.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mp::winreq {

IoctlResult ioOk(uint32_t bytes);
IoctlResult ioFail(uint32_t error);
bool fits(size_t offset, size_t length, size_t size);

// Largest transfer one request may carry.
inline constexpr uint32_t kMaxTransfer = 2u << 20;

// Requests sent "in and out" through one buffer are worked on in place; a
// request with separate buffers gets one working copy, as the I/O manager's
// system buffer, handed back by finish().
class WorkBuffer {
public:
    WorkBuffer(std::span<const uint8_t> in, std::span<uint8_t> out);
    std::span<uint8_t> buf;
    void finish();

private:
    std::vector<uint8_t> copy_;
    std::span<uint8_t> out_;
};

// An NVMe command taken out of a request, with its whole transfer and the
// way the request says it moves.
enum class DataDir { None, ToDevice, FromDevice };
struct NvmeCall {
    bool admin = true;
    DataDir dir = DataDir::None;
    std::array<uint8_t, 64> sqe{};
    std::span<uint8_t> data;
    // The request's time-out in seconds; empty when the request carries
    // none of its own (the driver's own then holds).
    std::optional<uint32_t> timeoutSeconds;
};

// What came of it: the completion entry, or the system error that stopped
// the command before it completed.
struct NvmeExchange {
    bool delivered = false;
    uint32_t error = 0;
    std::array<uint8_t, 16> completion{};
    bool ok() const;
    static NvmeExchange failed(uint32_t error) { return {false, error, {}}; }
};
using NvmeRunner = std::function<NvmeExchange(const NvmeCall&)>;

// IOCTL_STORAGE_PROTOCOL_COMMAND. `passes` tells which commands the driver
// carries at all (Windows' inbox driver: vendor commands and the device
// self-test); the others fail with ERROR_NOT_SUPPORTED.
using CommandFilter = std::function<bool(bool admin, uint8_t opcode)>;
IoctlResult protocolCommand(std::span<const uint8_t> in, std::span<uint8_t> out, const CommandFilter& passes,
                            const NvmeRunner& run);

// IOCTL_STORAGE_QUERY_PROPERTY with a protocol-specific property: Identify
// and Get Log Page. These carry no time-out of their own.
IoctlResult protocolQuery(std::span<const uint8_t> in, std::span<uint8_t> out, const NvmeRunner& run);

// IOCTL_STORAGE_FIRMWARE_GET_INFO: `slots` gives the controller's firmware
// slot count, or false with the system error that stopped asking.
using SlotCount = std::function<bool(uint8_t& slots, uint32_t& error)>;
IoctlResult firmwareInfo(std::span<const uint8_t> in, std::span<uint8_t> out, const SlotCount& slots);
// IOCTL_STORAGE_FIRMWARE_DOWNLOAD and _ACTIVATE as Firmware Image Download
// and Firmware Commit.
IoctlResult firmwareTransfer(uint32_t code, std::span<const uint8_t> in, const NvmeRunner& run);

// SCSI_PASS_THROUGH_DIRECT: the CDB and the data it moves.
struct ScsiCall {
    std::span<const uint8_t> cdb;
    std::span<uint8_t> data;
    bool dataIn = false;
    uint32_t timeoutSeconds = 0;
};
struct ScsiExchange {
    bool delivered = true;
    uint32_t error = 0; // when not delivered
    uint8_t status = 0;
    uint32_t transferred = 0;
    std::vector<uint8_t> sense;
};
using ScsiRunner = std::function<ScsiExchange(const ScsiCall&)>;
IoctlResult scsiPassThrough(std::span<const uint8_t> in, std::span<uint8_t> out, std::span<uint8_t> direct,
                            const ScsiRunner& run);

// The maker's storage miniport on a SCSI port: "NvmeMini" pass-through and
// the "KvrCtrl " controller requests.
struct PciIdentity {
    uint16_t vendor = 0, device = 0, subsystemVendor = 0, subsystemDevice = 0;
};
class MiniportTarget {
public:
    virtual ~MiniportTarget() = default;
    // False: the port's driver is not the maker's and knows neither signature.
    virtual bool answersMiniport() { return true; }
    // E0001C00h: the PCI location word (bus << 16 | device << 3 | function).
    virtual uint32_t locationWord() = 0;
    // E0001C28h; empty when the port has no PCI identity to give.
    virtual std::optional<PciIdentity> pciIdentity() = 0;
    // E0001C14h.
    virtual void wake() {}
    virtual NvmeExchange nvme(const NvmeCall& call) = 0;
};
IoctlResult miniportRequest(std::span<const uint8_t> in, std::span<uint8_t> out, MiniportTarget& target);

// STORAGE_DEVICE_DESCRIPTOR, the answer to the standard device property.
struct DeviceStrings {
    std::string vendor, product, revision, serial;
    bool removable = false;
    uint32_t busType = 0;
};
IoctlResult deviceDescriptor(const DeviceStrings& d, std::span<uint8_t> out);

} // namespace mp::winreq
