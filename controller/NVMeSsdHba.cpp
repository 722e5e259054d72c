/*
 * Turns each controller operation into one NVMe request block sent through the bound device's
 * transport, and keeps what the completions and identify data report in the object's fields. Every
 * command path ends in send() or KvrCtrlRequest: the public entry points check the caller's
 * buffer, build an NvmeCommand with make() and cdw(), and choose whether the whole 64-byte entry
 * or only the vendor subset goes out. IdentifyController and IdentifyNamespace refresh the
 * identity fields, while clearIdentity, takeDeviceName and finishAttach serve the attach path.
 * Every completion that arrives overwrites lastStatusCode_, lastStatusType_ and lastCompletion_,
 * so those fields describe only the most recent command.
 */
#include "controller/NVMeSsdHba.h"

#include "common/ByteOrder.h"
#include "device/Gpio.h"
#include "device/NvmeTransport.h"
#include "platform/NvmeOpcodes.h"
#include "platform/WinIoctl.h"

#include <algorithm>
#include <cstring>

namespace mp {

namespace {

// strnlen stops at n, so a field with no NUL gives all n bytes as text.
std::string fieldText(const char* p, size_t n) {
    return std::string(p, strnlen(p, n));
}

// A zero length with a non-null buffer also disagrees; for example length 8 with a null buffer, or
// length 0 with a 16-byte buffer, is refused.
bool bufferDisagrees(std::span<uint8_t> buffer, uint32_t length) {
    const bool hasBuffer = buffer.data() != nullptr;
    // A buffer shorter than the length would let the command read or write
    // past it; that is the same disagreement.
    return (length != 0) != hasBuffer || buffer.size() < length;
}

} // namespace

// Byte 0 takes the opcode and bytes 4..7 the namespace id in little-endian; every other byte stays
// zero.
NvmeCommand NvmeCommand::make(uint8_t opcode, uint32_t nsid) {
    NvmeCommand c;
    c.bytes[0] = opcode;
    putLe32(&c.bytes[4], nsid);
    return c;
}

// Dword n lives at bytes n*4..n*4+3, so cdw(10, v) writes bytes 40..43; n must be 0..15 to stay
// inside the 64 bytes.
NvmeCommand& NvmeCommand::cdw(int n, uint32_t v) {
    putLe32(&bytes[size_t(n) * 4], v);
    return *this;
}

uint32_t NvmeCommand::cdwValue(int n) const {
    return getLe32(&bytes[size_t(n) * 4]);
}

// The length becomes a dword count, so 4096 bytes gives CDW10 = 1024.
NvmeCommand vendorCommand(uint8_t opcode, uint32_t length, uint32_t cdw12, uint32_t cdw13, uint32_t cdw14) {
    NvmeCommand c = NvmeCommand::make(opcode);
    c.cdw(10, length / 4).cdw(12, cdw12).cdw(13, cdw13).cdw(14, cdw14);
    return c;
}

// Only the binding is dropped; the identity fields keep their last values.
void NVMeSsdHba::Detach() {
    attached_ = false;
    device_ = nullptr;
}

std::string NVMeSsdHba::GetDeviceName() const {
    return fieldText(deviceName_.data(), deviceName_.size());
}

// Copies at most 32 raw bytes and adds no terminator, so a NUL reaches the caller only if the
// copied bytes hold one.
void NVMeSsdHba::GetSerialNumber(std::span<char> out) const {
    std::copy_n(serialNumber_.begin(), std::min(out.size(), serialNumber_.size()), out.begin());
}

void NVMeSsdHba::GetModelNumber(std::span<char> out) const {
    if (out.empty()) return;
    // One byte is kept for the terminator: an out of 100 bytes gets 63 bytes and a NUL at index
    // 63, and an out of 10 gets 9 bytes and a NUL at index 9.
    const size_t n = std::min(out.size(), modelNumber_.size()) - 1;
    std::copy_n(modelNumber_.begin(), n, out.begin());
    out[n] = 0;
}

void NVMeSsdHba::GetFirmwareRevision(std::span<char> out) const {
    std::copy_n(firmwareRevision_.begin(), std::min(out.size(), firmwareRevision_.size()), out.begin());
}

bool NVMeSsdHba::GetDeviceLocationRecord(LocationRecord& out) const {
    if (!device_) return false;
    device_->GetLocationRecord(out);
    return true;
}

void NVMeSsdHba::SetCommandTimeout(uint32_t seconds) {
    if (device_) device_->SetTimeout(seconds);
}

std::string NVMeSsdHba::serialText() const {
    return fieldText(serialNumber_.data(), serialNumber_.size());
}
std::string NVMeSsdHba::modelText() const {
    return fieldText(modelNumber_.data(), modelNumber_.size());
}
std::string NVMeSsdHba::firmwareText() const {
    return fieldText(firmwareRevision_.data(), firmwareRevision_.size());
}

void NVMeSsdHba::recordCompletion(const NvmeRequestBlock& block) {
    lastStatusCode_ = block.statusCode();
    lastStatusType_ = block.statusType();
    // Only the first 16 bytes of the completion are kept.
    std::copy_n(block.completion().begin(), 16, lastCompletion_.begin());
}

CmdResult NVMeSsdHba::transportFailed(uint32_t systemError) {
    lastStatusType_ = 7;
    return CmdResult::transport(systemError);
}

namespace {

bool isSuccess(const NvmeRequestBlock& block, bool allowVendorSuccess) {
    const uint8_t code = block.statusCode();
    const uint8_t type = block.statusType();
    // A zero status code and zero status type is plain success; the vendor pair counts only when
    // the caller allows it.
    if (code == 0 && type == 0) return true;
    return allowVendorSuccess && code == nvmestatus::VendorSuccessCode &&
           type == nvmestatus::VendorSuccessType;
}

} // namespace

CmdResult NVMeSsdHba::send(std::span<uint8_t> buffer, uint32_t length, const NvmeCommand& command, bool admin,
                           bool allowVendorSuccess, bool wholeCommand) {
    // With no device nothing is built and the status type becomes 7 through transportFailed.
    if (!device_) return transportFailed(win::kErrorDeviceNotConnected);
    auto block = NvmeRequestBlock::create(length);
    if (!block) return CmdResult::noMemory();
    auto cmd = block->command();
    if (wholeCommand) {
        std::copy(command.bytes.begin(), command.bytes.end(), cmd.begin());
    } else {
        // The vendor subset is bytes 0..7 (dword 0 and the namespace id) and bytes 40..63 (dwords
        // 10..15); bytes 8..39 keep what the new block holds.
        std::copy_n(command.bytes.begin(), 8, cmd.begin());
        std::copy_n(command.bytes.begin() + 40, 24, cmd.begin() + 40);
    }
    const uint8_t op = command.opcode();
    // The opcode's direction decides the copy: outgoing data is copied into the block before
    // sending, and incoming data is copied out below only when the status counts as success. send
    // reads length bytes from buffer without checking its size, so callers must check it first.
    if (opHostToDevice(op) && length) std::copy_n(buffer.begin(), length, block->data().begin());

    // A transport failure returns before recordCompletion, so the last status fields keep the
    // earlier completion except that the type becomes 7.
    if (const auto sent = SendNvmeRequest(*device_, *block, 0, admin, false); !sent)
        return transportFailed(sent.error);
    recordCompletion(*block);
    const bool good = isSuccess(*block, allowVendorSuccess);
    if (good && opDeviceToHost(op) && length) std::copy_n(block->data().begin(), length, buffer.begin());
    return CmdResult::completion(block->statusType(), block->statusCode(), block->doNotRetry(), good);
}

CmdResult NVMeSsdHba::IssueVendorCommand(std::span<uint8_t> buffer, uint32_t length,
                                         const NvmeCommand& command) {
    if (bufferDisagrees(buffer, length)) return CmdResult::badBuffer();
    // Admin queue, vendor success allowed, vendor subset only.
    return send(buffer, length, command, true, true, false);
}

CmdResult NVMeSsdHba::IssueRawCommand(std::span<uint8_t> buffer, uint32_t length, const NvmeCommand& command,
                                      bool adminFlag) {
    if (bufferDisagrees(buffer, length)) return CmdResult::badBuffer();
    return send(buffer, length, command, adminFlag, true, true);
}

CmdResult NVMeSsdHba::KvrCtrlRequest(std::span<uint8_t> buffer, uint32_t length, uint32_t code) {
    // Unlike bufferDisagrees, this check accepts a zero length with a non-null buffer.
    if ((length > 0 && buffer.data() == nullptr) || buffer.size() < length) return CmdResult::badBuffer();
    // This path does not go through transportFailed, so lastStatusType_ is left as it was.
    if (!device_) return CmdResult::transport(win::kErrorDeviceNotConnected);
    const uint32_t k = device_->kindBits();
    const bool inbox = k & kind::InboxNvme;
    const bool socket = k & kind::TesterSocket;
    if (code == kvrctrl::Location && (inbox || socket)) {
        std::array<uint8_t, 4> v{};
        if (inbox) {
            putLe32(v.data(), uint32_t(device_->locationValue()));
        } else {
            // The error is cleared first so that a failed lookup reports its own error and not an
            // older one; when no error is set, a generic I/O error stands in.
            device_->ClearLastError();
            const auto w = TesterLocation(*device_);
            if (!w) {
                const uint32_t e = device_->lastError();
                return CmdResult::transport(e ? e : win::kErrorIoDevice);
            }
            putLe32(v.data(), *w);
        }
        // The location is one dword; a longer buffer keeps the rest.
        std::copy_n(v.begin(), std::min<size_t>(length, 4), buffer.begin());
        return CmdResult::success();
    }
    // Neither the inbox driver nor a socket has the maker's miniport behind it.
    if (inbox || socket) return CmdResult::success();

    auto block = NvmeRequestBlock::create(length);
    if (!block) return CmdResult::noMemory();
    block->setSignature(nvmeblk::KvrCtrlSignature);
    block->setControlCode(code);
    if (length) std::copy_n(buffer.begin(), length, block->data().begin());
    if (const auto sent = SendNvmeRequest(*device_, *block, 0, true, false); !sent)
        return CmdResult::transport(sent.error);
    recordCompletion(*block);
    // The block's data is copied back whatever status the completion carries.
    if (length) std::copy_n(block->data().begin(), length, buffer.begin());
    return CmdResult::success();
}

CmdResult NVMeSsdHba::IdentifyController(std::span<uint8_t, 4096> buffer) {
    NvmeCommand c = NvmeCommand::make(nvmeop::Identify, 0);
    // CDW10 = 1 selects the controller data structure; the vendor success pair is not accepted
    // here.
    c.cdw(10, 1);
    const CmdResult r = send(buffer, 4096, c, true, false, true);
    if (!r) return r;
    // On success bytes 0..3 go to pciIds_, the serial from bytes 4..23, the model from 24..63 and
    // the firmware revision from 64..71. Each field is larger than its copy (20 of 32, 40 of 64, 8
    // of 16), and the bytes past the copy keep what they held before.
    std::copy_n(buffer.begin(), 4, pciIds_.begin());
    std::memcpy(serialNumber_.data(), &buffer[4], 20);
    std::memcpy(modelNumber_.data(), &buffer[24], 40);
    std::memcpy(firmwareRevision_.data(), &buffer[64], 8);
    return r;
}

CmdResult NVMeSsdHba::IdentifyNamespace(std::span<uint8_t, 4096> buffer, uint32_t nsid) {
    NvmeCommand c = NvmeCommand::make(nvmeop::Identify, nsid);
    // CDW10 is left at 0, which selects the namespace data structure: NSZE at byte 0, NCAP at byte
    // 8 and EUI64 at bytes 120..127.
    const CmdResult r = send(buffer, 4096, c, true, false, true);
    if (!r) return r;
    ns1Size_ = getLe64(&buffer[0]);
    ns1Capacity_ = getLe64(&buffer[8]);
    std::copy_n(buffer.begin() + 120, 8, eui64_.begin());
    return r;
}

CmdResult NVMeSsdHba::GetLogPage(std::span<uint8_t> buffer, uint8_t logId, uint8_t logSpecific,
                                 uint32_t length, uint32_t nsid, uint32_t offsetLow, uint32_t offsetHigh) {
    // A length below one dword has no valid NUMD; treat it like a missing buffer.
    if (buffer.data() == nullptr || length < 4 || buffer.size() < length) return CmdResult::badBuffer();
    // NUMD is the zero-based dword count, so length 512 gives 128 dwords and numd 127 (NUMDL 127,
    // NUMDU 0); a length that is not a multiple of 4 rounds down.
    const uint32_t numd = length / 4 - 1;
    NvmeCommand c = NvmeCommand::make(nvmeop::GetLogPage, nsid);
    c.cdw(10, ((numd & 0xFFFF) << 16) | (uint32_t(logSpecific) << 8) | logId)
        .cdw(11, (numd >> 16) & 0xFFFF)
        .cdw(12, offsetLow)
        .cdw(13, offsetHigh);
    return send(buffer, length, c, true, false, true);
}

uint32_t NVMeSsdHba::GetPortLocation() {
    std::array<uint8_t, 4> v{};
    // A failed request gives 0, the same value a real location of 0 would give.
    if (!KvrCtrlRequest(v, 4, kvrctrl::Location)) return 0;
    const uint32_t word = getLe32(v.data());
    // A tester socket's word is returned as it came; every other kind goes through
    // miniportLocationWord.
    if (device_ && (device_->kindBits() & kind::TesterSocket)) return word;
    return miniportLocationWord(word);
}

CmdResult NVMeSsdHba::FormatNvm(uint32_t nsid) {
    NvmeCommand c = NvmeCommand::make(nvmeop::FormatNvm, nsid);
    // CDW10 stays zero and no data goes out; because this is a raw command, the vendor success
    // pair is accepted too.
    return IssueRawCommand({}, 0, c, true);
}

CmdResult NVMeSsdHba::FormatAllNamespaces() {
    // The namespace id 0xFFFFFFFF addresses all namespaces.
    return FormatNvm(0xFFFFFFFF);
}

namespace {
// A controller list: a 16-bit count of 1 followed by a single controller id, with the rest of the
// page zero.
std::array<uint8_t, 4096> controllerList(uint16_t controllerId) {
    std::array<uint8_t, 4096> d{};
    putLe16(&d[0], 1);
    putLe16(&d[2], controllerId);
    return d;
}
} // namespace

CmdResult NVMeSsdHba::DetachNamespace(uint32_t nsid) {
    auto d = controllerList(0);
    NvmeCommand c = NvmeCommand::make(nvmeop::NamespaceAttachment, nsid);
    // CDW10 = 1 selects detach, sent with controller id 0 in the list.
    c.cdw(10, 1);
    return IssueRawCommand(d, 4096, c, true);
}

CmdResult NVMeSsdHba::AttachNamespace(uint32_t nsid) {
    auto d = controllerList(1);
    NvmeCommand c = NvmeCommand::make(nvmeop::NamespaceAttachment, nsid);
    // CDW10 = 0 selects attach, sent with controller id 1 in the list.
    c.cdw(10, 0);
    return IssueRawCommand(d, 4096, c, true);
}

CmdResult NVMeSsdHba::DeleteAllNamespaces() {
    std::array<uint8_t, 4096> d{};
    NvmeCommand c = NvmeCommand::make(nvmeop::NamespaceManagement, 0xFFFFFFFF);
    // CDW10 = 1 selects delete for all namespaces; a zeroed 4096-byte page goes out with it.
    c.cdw(10, 1);
    return IssueRawCommand(d, 4096, c, true);
}

CmdResult NVMeSsdHba::CreateNamespace(uint32_t nsid, std::span<const uint8_t, 4096> data) {
    std::array<uint8_t, 4096> d;
    // The caller's const data is copied because IssueRawCommand takes a writable span.
    std::copy(data.begin(), data.end(), d.begin());
    NvmeCommand c = NvmeCommand::make(nvmeop::NamespaceManagement, nsid);
    c.cdw(10, 0);
    return IssueRawCommand(d, 4096, c, true);
}

// The EUI-64, the namespace sizes and the device name are not cleared here.
void NVMeSsdHba::clearIdentity() {
    serialNumber_.fill(0);
    modelNumber_.fill(0);
    firmwareRevision_.fill(0);
    pciIds_.fill(0);
}

void NVMeSsdHba::takeDeviceName() {
    deviceName_.fill(0);
    if (!device_) return;
    const std::string& n = device_->displayName();
    // At most 49 bytes are copied, so the last byte stays NUL; a 60-character name keeps its first
    // 49.
    std::memcpy(deviceName_.data(), n.data(), std::min(n.size(), deviceName_.size() - 1));
}

void NVMeSsdHba::finishAttach() {
    if (attached_ && device_) {
        // Each value is narrowed to a signed byte, so a port number of 200 becomes -56.
        hostAdapter_ = int8_t(device_->portNumber());
        targetId_ = int8_t(device_->targetId());
        lun_ = int8_t(device_->lun());
        return;
    }
    // When the binding did not succeed, the location, the namespace sizes and the device pointer
    // are reset.
    hostAdapter_ = targetId_ = lun_ = 0;
    ns1Size_ = ns1Capacity_ = 0;
    device_ = nullptr;
}

} // namespace mp
