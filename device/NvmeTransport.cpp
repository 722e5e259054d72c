#include "device/NvmeTransport.h"

#include "common/ByteOrder.h"
#include "platform/WinIoctl.h"

#include <algorithm>
#include <vector>

namespace mp {

namespace {

// Opens the device for one request when it is closed and closes it again
// when the request is done; a device that was open stays open.
class OpenForRequest {
public:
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

bool sendMiniport(StorageDevice& d, NvmeRequestBlock& block, uint32_t metaLength, bool admin) {
    OpenForRequest open(d, true, false);
    if (!open.ok()) return false;
    const MiniportSizes sizes = prepareMiniportHeader(block, metaLength, admin, d.timeoutSeconds());
    auto bytes = block.bytes();
    return d.os()
        .deviceIoControl(d.handle(), win::kIoctlScsiMiniport, bytes.first(sizes.sendBytes),
                         bytes.first(sizes.returnBytes))
        .ok;
}

bool sendProtocolCommand(StorageDevice& d, NvmeRequestBlock& block, bool admin) {
    auto buf = buildProtocolCommand(block, admin, d.timeoutSeconds());
    if (!buf) return false;
    if (!d.os().deviceIoControl(d.handle(), win::kIoctlStorageProtocolCommand, *buf, *buf).ok) return false;
    takeProtocolCommandAnswer(block, *buf);
    return true;
}

bool sendQueryProperty(StorageDevice& d, NvmeRequestBlock& block) {
    auto buf = buildQueryProperty(block);
    if (!buf) return false;
    if (!d.os().deviceIoControl(d.handle(), win::kIoctlStorageQueryProperty, *buf, *buf).ok) return false;
    std::copy_n(buf->begin() + queryprop::Data, block.dataLength(), block.data().begin());
    return true;
}

bool sendFirmwareDownload(StorageDevice& d, NvmeRequestBlock& block) {
    const auto query = buildFirmwareGetInfo();
    std::vector<uint8_t> info(win::fw::kInfoAnswerBytes, 0);
    if (!d.os().deviceIoControl(d.handle(), win::kIoctlStorageFirmwareGetInfo, query, info).ok) return false;
    auto buf = buildFirmwareDownload(block);
    if (!buf) return false;
    return d.os().deviceIoControl(d.handle(), win::kIoctlStorageFirmwareDownload, *buf, *buf).ok;
}

bool sendFirmwareActivate(StorageDevice& d) {
    auto buf = buildFirmwareActivate();
    return d.os().deviceIoControl(d.handle(), win::kIoctlStorageFirmwareActivate, buf, buf).ok;
}

bool sendSecurity(StorageDevice& d, NvmeRequestBlock& block, bool out) {
    const uint32_t cdw10 = block.cdw(10);
    const uint8_t protocol = uint8_t(cdw10 >> 24);
    const uint16_t specific = uint16_t(cdw10 >> 8);
    const uint32_t length = block.cdw(11);
    return out ? d.SecurityProtocolOut(block.data(), protocol, specific, length)
               : d.SecurityProtocolIn(block.data(), protocol, specific, length);
}

bool sendInbox(StorageDevice& d, NvmeRequestBlock& block, bool admin, bool openMode) {
    const uint8_t op = block.opcode();
    // Refuse what the inbox driver cannot carry before opening anything.
    if (!admin) {
        if (op < 0x05) return false;
    } else if (!(op == 0x81 || op == 0x82 || op == 0x10 || op == 0x11 || op == 0x02 || op == 0x06 ||
                 op == 0x14 || op >= 0xC0)) {
        return false;
    }
    OpenForRequest open(d, false, openMode);
    if (!open.ok()) return false;
    if (!admin) return sendProtocolCommand(d, block, false);
    switch (op) {
    case 0x81:
        return sendSecurity(d, block, true);
    case 0x82:
        return sendSecurity(d, block, false);
    case 0x10:
        return sendFirmwareActivate(d);
    case 0x11:
        return sendFirmwareDownload(d, block);
    case 0x02:
    case 0x06:
        return sendQueryProperty(d, block);
    default:
        return sendProtocolCommand(d, block, true);
    }
}

bool sendSocket(StorageDevice& d, NvmeRequestBlock& block, bool admin, bool openMode) {
    OpenForRequest open(d, false, openMode);
    if (!open.ok()) return false;
    const uint8_t op = block.opcode();
    const uint32_t length = block.dataLength();
    auto command = buildSocketCommandBuffer(block, admin, d.timeoutSeconds());
    auto data = allocZeroed(length);
    if (!data && (opHostToDevice(op) || opDeviceToHost(op))) return false;

    if (!d.WriteBuffer(command, win::gpio::kBufferMode, win::gpio::kBufferCommand, 0, 2)) return false;
    if (opHostToDevice(op)) {
        std::copy(block.data().begin(), block.data().end(), data->begin());
        if (!d.WriteBuffer(*data, win::gpio::kBufferMode, win::gpio::kBufferData, 0, length / 512))
            return false;
    } else if (opDeviceToHost(op)) {
        if (!d.ReadBuffer(*data, win::gpio::kBufferMode, win::gpio::kBufferData, 0, length / 512))
            return false;
        std::copy(data->begin(), data->end(), block.data().begin());
    } else {
        std::vector<uint8_t> scratch(1024, 0);
        if (!d.ReadBuffer(scratch, win::gpio::kBufferMode, win::gpio::kBufferData, 0, 2)) return false;
    }
    std::vector<uint8_t> status(1024, 0);
    if (!d.ReadBuffer(status, win::gpio::kBufferMode, win::gpio::kBufferStatus, 0, 2)) return false;
    return takeSocketStatus(block, status);
}

} // namespace

bool SendNvmeRequest(StorageDevice& device, NvmeRequestBlock& block, uint32_t metaLength, bool admin,
                     bool openMode) {
    const uint32_t k = device.kindBits();
    if (k & kind::InboxNvme) return sendInbox(device, block, admin, openMode);
    if (k & kind::TesterSocket) return sendSocket(device, block, admin, openMode);
    return sendMiniport(device, block, metaLength, admin);
}

bool TransportIdentify(StorageDevice& device, std::span<uint8_t, 4096> out, uint32_t nsid, bool controller) {
    auto block = NvmeRequestBlock::create(4096);
    if (!block) return false;
    block->setOpcode(0x06);
    block->setNsid(controller ? 0 : nsid);
    block->setCdw(10, controller ? 1 : 0);
    if (!SendNvmeRequest(device, *block, 0, true, true)) return false;
    std::copy_n(block->data().begin(), 4096, out.begin());
    return true;
}

bool MiniportControl(StorageDevice& device, uint32_t controlCode) {
    auto block = NvmeRequestBlock::create(0);
    if (!block) return false;
    block->setSignature(nvmeblk::KvrCtrlSignature);
    block->setControlCode(controlCode);
    return SendNvmeRequest(device, *block, 0, true, true);
}

} // namespace mp
