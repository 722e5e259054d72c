/*
 * Carries one NVMe request block to the drive over the path the device's kind bits pick: the inbox
 * NVMe driver, a tester socket, or otherwise the miniport on the SCSI port. Each path opens the
 * device only for the request through OpenForRequest, turns the block into its own buffer, and
 * copies read data or the completion entry back into the block. Every failure becomes a
 * TransportResult carrying the device's last error, the IOCTL's error, or a fixed system error.
 * SendNvmeRequest clears the device's last error first, so deviceFailure reports only what this
 * request caused.
 */
#include "device/NvmeTransport.h"

#include "common/ByteOrder.h"
#include "platform/NvmeOpcodes.h"
#include "platform/WinIoctl.h"

#include <algorithm>
#include <vector>

namespace mp {

namespace {

// Opens the device for one request when it is closed and closes it again
// when the request is done; a device that was open stays open.
class OpenForRequest {
public:
    // The miniport path opens the SCSI port by the device's port number; the other paths open for
    // commands and may tolerate a failed volume lock. openedHere_ is set only when this object did
    // the opening, so the destructor never closes a device the caller had open.
    OpenForRequest(StorageDevice& d, bool viaScsiPort, bool tolerateLockFailure) : d_(d) {
        if (d_.IsOpen()) {
            ok_ = true;
            return;
        }
        ok_ = viaScsiPort ? d_.OpenScsiPort(d_.portNumber()) : d_.OpenForCommands(tolerateLockFailure);
        openedHere_ = ok_;
    }
    ~OpenForRequest() {
        if (openedHere_) d_.Close();
    }
    OpenForRequest(const OpenForRequest&) = delete;
    OpenForRequest& operator=(const OpenForRequest&) = delete;
    bool ok() const { return ok_; }

private:
    StorageDevice& d_;
    bool ok_ = false;
    bool openedHere_ = false;
};

using Sent = TransportResult;

// A step through the storage device failed: the device kept the system's
// error when there was one; a refusal without one (a SCSI check condition,
// a device without a pass-through path) is an I/O device error.
Sent deviceFailure(const StorageDevice& d) {
    return Sent::failed(d.lastError() ? d.lastError() : win::kErrorIoDevice);
}

Sent ioctlResult(const IoctlResult& r) {
    // An IOCTL that fails without an error code of its own is reported as kErrorGenFailure, so a
    // failed TransportResult never carries 0.
    return r.ok ? Sent::ok() : Sent::failed(r.error ? r.error : win::kErrorGenFailure);
}

Sent outOfMemory() {
    return Sent::failed(win::kErrorNotEnoughMemory);
}

// The block buffer is both input and output of the IOCTL. prepareMiniportHeader runs only after
// the device is open, and its send and return counts cut the same buffer into the two spans.
Sent sendMiniport(StorageDevice& d, NvmeRequestBlock& block, uint32_t metaLength, bool admin) {
    OpenForRequest open(d, true, false);
    if (!open.ok()) return deviceFailure(d);
    const MiniportSizes sizes = prepareMiniportHeader(block, metaLength, admin, d.timeoutSeconds());
    auto bytes = block.bytes();
    return ioctlResult(d.os().deviceIoControl(d.handle(), win::kIoctlScsiMiniport,
                                              bytes.first(sizes.sendBytes), bytes.first(sizes.returnBytes)));
}

Sent sendProtocolCommand(StorageDevice& d, NvmeRequestBlock& block, bool admin) {
    auto buf = buildProtocolCommand(block, admin, d.timeoutSeconds());
    if (!buf) return outOfMemory();
    const Sent sent =
        ioctlResult(d.os().deviceIoControl(d.handle(), win::kIoctlStorageProtocolCommand, *buf, *buf));
    // The answer is copied back only when the IOCTL succeeded, so a failed send leaves the block's
    // data and completion entry as they were.
    if (sent) takeProtocolCommandAnswer(block, *buf);
    return sent;
}

Sent sendQueryProperty(StorageDevice& d, NvmeRequestBlock& block) {
    auto buf = buildQueryProperty(block);
    if (!buf) return outOfMemory();
    const Sent sent =
        ioctlResult(d.os().deviceIoControl(d.handle(), win::kIoctlStorageQueryProperty, *buf, *buf));
    // The property buffer holds the data at offset 48 and is data length + 52 bytes long, so
    // copying dataLength bytes from there stays inside it.
    if (sent) std::copy_n(buf->begin() + queryprop::Data, block.dataLength(), block.data().begin());
    return sent;
}

// A firmware GetInfo query runs first; when it fails, its error is returned and no download is
// sent. Its answer is not read here.
Sent sendFirmwareDownload(StorageDevice& d, NvmeRequestBlock& block) {
    const auto query = buildFirmwareGetInfo();
    std::vector<uint8_t> info(win::fw::kInfoAnswerBytes, 0);
    if (Sent q =
            ioctlResult(d.os().deviceIoControl(d.handle(), win::kIoctlStorageFirmwareGetInfo, query, info));
        !q)
        return q;
    auto buf = buildFirmwareDownload(block);
    if (!buf) return outOfMemory();
    return ioctlResult(d.os().deviceIoControl(d.handle(), win::kIoctlStorageFirmwareDownload, *buf, *buf));
}

// Firmware Commit takes nothing from the block: the activate request is built without the
// command's dwords.
Sent sendFirmwareActivate(StorageDevice& d) {
    auto buf = buildFirmwareActivate();
    return ioctlResult(d.os().deviceIoControl(d.handle(), win::kIoctlStorageFirmwareActivate, buf, buf));
}

// Protocol comes from cdw10 bits 31..24, the protocol-specific field from bits 23..8, and the
// length from cdw11. Example: cdw10 = 01000100h gives protocol 01h and specific 0001h.
Sent sendSecurity(StorageDevice& d, NvmeRequestBlock& block, bool out) {
    const uint32_t cdw10 = block.cdw(10);
    const uint8_t protocol = uint8_t(cdw10 >> 24);
    const uint16_t specific = uint16_t(cdw10 >> 8);
    const uint32_t length = block.cdw(11);
    const bool done = out ? d.SecurityProtocolOut(block.data(), protocol, specific, length)
                          : d.SecurityProtocolIn(block.data(), protocol, specific, length);
    return done ? Sent::ok() : deviceFailure(d);
}

// I/O opcodes are accepted from 05h up; admin opcodes only from the listed set or the vendor
// range, so an I/O opcode 02h gets kErrorNotSupported.
bool inboxCarries(uint8_t op, bool admin) {
    if (!admin) return op >= 0x05;
    switch (op) {
    case nvmeop::SecuritySend:
    case nvmeop::SecurityReceive:
    case nvmeop::FirmwareCommit:
    case nvmeop::FirmwareImageDownload:
    case nvmeop::GetLogPage:
    case nvmeop::Identify:
    case nvmeop::DeviceSelfTest:
        return true;
    default:
        return op >= nvmeop::FirstVendorAdmin;
    }
}

Sent sendInbox(StorageDevice& d, NvmeRequestBlock& block, bool admin, bool openMode) {
    const uint8_t op = block.opcode();
    // Refuse what the inbox driver cannot carry before opening anything.
    if (!inboxCarries(op, admin)) return Sent::failed(win::kErrorNotSupported);
    // openMode is passed through as the tolerate-lock-failure flag of OpenForCommands.
    OpenForRequest open(d, false, openMode);
    if (!open.ok()) return deviceFailure(d);
    if (!admin) return sendProtocolCommand(d, block, false);
    switch (op) {
    case nvmeop::SecuritySend:
        return sendSecurity(d, block, true);
    case nvmeop::SecurityReceive:
        return sendSecurity(d, block, false);
    case nvmeop::FirmwareCommit:
        return sendFirmwareActivate(d);
    case nvmeop::FirmwareImageDownload:
        return sendFirmwareDownload(d, block);
    case nvmeop::GetLogPage:
    case nvmeop::Identify:
        return sendQueryProperty(d, block);
    default:
        return sendProtocolCommand(d, block, true);
    }
}

// The socket protocol runs in a fixed order: command buffer written, then one data phase chosen by
// the opcode's direction bits, then the status buffer read. Data moves in 512-byte sectors, so a
// 4096-byte block moves as 8 sectors.
Sent sendSocket(StorageDevice& d, NvmeRequestBlock& block, bool admin, bool openMode) {
    OpenForRequest open(d, false, openMode);
    if (!open.ok()) return deviceFailure(d);
    const uint8_t op = block.opcode();
    const uint32_t length = block.dataLength();
    auto command = buildSocketCommandBuffer(block, admin, d.timeoutSeconds());
    auto data = allocZeroed(length);
    // A failed allocation matters only when a data phase will use the buffer; a command without
    // data goes on.
    if (!data && (opHostToDevice(op) || opDeviceToHost(op))) return outOfMemory();

    // The command buffer is written as 2 sectors, 1024 bytes.
    if (!d.WriteBuffer(command, win::gpio::kBufferMode, win::gpio::kBufferCommand, 0, 2))
        return deviceFailure(d);
    if (opHostToDevice(op)) {
        std::copy(block.data().begin(), block.data().end(), data->begin());
        if (!d.WriteBuffer(*data, win::gpio::kBufferMode, win::gpio::kBufferData, 0, length / 512))
            return deviceFailure(d);
    } else if (opDeviceToHost(op)) {
        if (!d.ReadBuffer(*data, win::gpio::kBufferMode, win::gpio::kBufferData, 0, length / 512))
            return deviceFailure(d);
        std::copy(data->begin(), data->end(), block.data().begin());
    } else {
        // A command without data still reads 2 sectors of the data buffer; the bytes are thrown
        // away.
        std::vector<uint8_t> scratch(1024, 0);
        if (!d.ReadBuffer(scratch, win::gpio::kBufferMode, win::gpio::kBufferData, 0, 2))
            return deviceFailure(d);
    }
    std::vector<uint8_t> status(1024, 0);
    if (!d.ReadBuffer(status, win::gpio::kBufferMode, win::gpio::kBufferStatus, 0, 2))
        return deviceFailure(d);
    // Every transfer went through, but the socket never said the drive
    // finished the command.
    return takeSocketStatus(block, status) ? Sent::ok() : Sent::failed(win::kErrorIoDevice);
}

} // namespace

// The inbox bit is checked before the socket bit, so a device with both takes the inbox path; a
// device with neither falls to the miniport.
TransportResult SendNvmeRequest(StorageDevice& device, NvmeRequestBlock& block, uint32_t metaLength,
                                bool admin, bool openMode) {
    // Whatever failed before this request is not its error.
    device.ClearLastError();
    const uint32_t k = device.kindBits();
    if (k & kind::InboxNvme) return sendInbox(device, block, admin, openMode);
    if (k & kind::TesterSocket) return sendSocket(device, block, admin, openMode);
    return sendMiniport(device, block, metaLength, admin);
}

// A controller Identify uses nsid 0 and CNS 1; a namespace Identify uses the given nsid and CNS 0.
// Only delivery is checked, so the copied 4096 bytes may come from a command the drive failed.
bool TransportIdentify(StorageDevice& device, std::span<uint8_t, 4096> out, uint32_t nsid, bool controller) {
    auto block = NvmeRequestBlock::create(4096);
    if (!block) return false;
    block->setOpcode(nvmeop::Identify);
    block->setNsid(controller ? 0 : nsid);
    block->setCdw(10, controller ? 1 : 0);
    if (!SendNvmeRequest(device, *block, 0, true, true)) return false;
    std::copy_n(block->data().begin(), 4096, out.begin());
    return true;
}

// The block carries no data. With a nonzero control code, prepareMiniportHeader keeps this
// signature and code instead of the NVMe ones. The request goes through whichever path the kind
// bits pick, and only delivery is returned.
bool MiniportControl(StorageDevice& device, uint32_t controlCode) {
    auto block = NvmeRequestBlock::create(0);
    if (!block) return false;
    block->setSignature(nvmeblk::KvrCtrlSignature);
    block->setControlCode(controlCode);
    return SendNvmeRequest(device, *block, 0, true, true).delivered;
}

} // namespace mp
