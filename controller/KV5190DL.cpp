/*
 * Binds a controller object to a storage device and sends standard NVMe admin commands and vendor
 * commands through it. Attach picks a recognition rule from the generation's traits. It reads the
 * controller status block with ReadFlashId and compares a model id at the traits' offset, and in
 * one rule it also reads identify data and the port location. finishAttach then keeps the device's
 * adapter, target and lun, or drops the device. Every command built by cmd:: goes through Send,
 * which checks the buffer, loads the entry and outgoing data into a request block, sends it,
 * records the completion status and copies incoming data back only on success; KvrCtrlRequest is a
 * separate path for control codes.
 */
#include "controller/KV5190DL.h"

#include "common/ByteOrder.h"
#include "device/Gpio.h"
#include "device/NvmeRequest.h"
#include "device/NvmeTransport.h"
#include "platform/WinIoctl.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mp {

namespace {

// Reads at most n bytes and stops at the first zero, so a field filled to its full size with no
// terminator still yields all n characters.
std::string fieldText(const char* p, size_t n) {
    return std::string(p, strnlen(p, n));
}

// Disagreement is either of two mismatches. A nonzero length with no buffer is one. A buffer given
// with a zero length is the other. Example: length 512 with a null span is true, length 0 with a
// non-null span is true, and length 0 with an empty default span is false.
bool bufferDisagrees(std::span<uint8_t> buffer, uint32_t length) {
    const bool hasBuffer = buffer.data() != nullptr;
    // A buffer shorter than the length would let the command read or write
    // past it; that is the same disagreement.
    return (length != 0) != hasBuffer || buffer.size() < length;
}

// An all-zero status is success under every rule; any rule other than Standard also accepts the
// vendor success code/type pair.
bool isSuccess(const NvmeRequestBlock& block, CmdRule rule) {
    const uint8_t code = block.statusCode();
    const uint8_t type = block.statusType();
    if (code == 0 && type == 0) return true;
    return rule != CmdRule::Standard && code == nvmestatus::VendorSuccessCode &&
           type == nvmestatus::VendorSuccessType;
}

// Puts the request's entry, and the data going out, into the block.
void load(NvmeRequestBlock& block, const CmdRequest& request, std::span<const uint8_t> buffer) {
    // For the Vendor rule only bytes 0–7 and 40–63 of the entry are copied, so bytes 8–39 of the
    // block's command are not written from the entry; outgoing data is copied only for requests
    // toward the drive with a nonzero length, which Send has already checked the buffer can hold.
    const auto& entry = request.command.bytes;
    auto out = block.command();
    if (request.rule == CmdRule::Vendor) {
        std::copy_n(entry.begin(), 8, out.begin());
        std::copy_n(entry.begin() + 40, 24, out.begin() + 40);
    } else {
        std::copy(entry.begin(), entry.end(), out.begin());
    }
    if (request.toDrive() && request.length)
        std::copy_n(buffer.begin(), request.length, block.data().begin());
}

bool isSocket(const StorageDevice& d) {
    return (d.kindBits() & kind::TesterSocket) != 0;
}

bool servedByCommandPath(const StorageDevice& d) {
    return (d.kindBits() & (kind::MiniportNvme | kind::InboxNvme | kind::TesterSocket)) != 0;
}

// Inbox-driver and tester-socket devices open through their own path (a
// refused volume lock is tolerated), any other through its SCSI port.
bool openForAttach(StorageDevice& d) {
    if (d.kindBits() & (kind::InboxNvme | kind::TesterSocket)) return d.OpenForCommands(true);
    return d.OpenScsiPortForCommands();
}

// An empty id never matches, and the size check keeps the compare inside the buffer: at offset 576
// a six-character id needs at least 582 bytes, which the 2048-byte status block has.
bool idAt(std::span<const uint8_t> status, size_t offset, std::string_view id) {
    if (id.empty() || status.size() < offset + id.size()) return false;
    return std::memcmp(status.data() + offset, id.data(), id.size()) == 0;
}

// Builds a controller list page: a little-endian count of 1 at bytes 0–1, one controller id at
// bytes 2–3, and zeros after.
std::array<uint8_t, 4096> controllerList(uint16_t controllerId) {
    std::array<uint8_t, 4096> d{};
    putLe16(&d[0], 1);
    putLe16(&d[2], controllerId);
    return d;
}

} // namespace

KV5190DL::KV5190DL() : KV5190DL(Generation::KV5190DL) {}

// The object keeps the address of the traits entry, so that entry must outlive it.
KV5190DL::KV5190DL(Generation generation) : traits_(&traitsOf(generation)) {}

// --- Binding -----------------------------------------------------------------------------

bool KV5190DL::Attach(StorageDevice* device) {
    // A value outside these three cases returns false without calling finishAttach, so attached_
    // and device_ keep their previous values.
    switch (traits_->recognition) {
    case Recognition::ServedKindsModelId:
        // Changes nothing on a device the command path does not serve.
        if (!device || !servedByCommandPath(*device)) return false;
        return attachByModelId(device);
    // No kind check here; attachByModelId itself handles a null device.
    case Recognition::ModelId:
        return attachByModelId(device);
    case Recognition::ModelIdAndIdentity:
        return attachWithIdentity(device);
    }
    return false;
}

// The primary and alternate ids are both compared at the same traits offset.
bool KV5190DL::acceptsModelIdOf(std::span<const uint8_t> status) const {
    return idAt(status, traits_->modelIdAt, modelId()) || idAt(status, traits_->modelIdAt, altModelId());
}

bool KV5190DL::attachByModelId(StorageDevice* device) {
    attached_ = false;
    // device_ is set before the read because Send goes through device_; finishAttach drops it
    // again if recognition fails.
    device_ = device;
    if (device) {
        // A device already open is used as it is and left open; only one opened here is closed
        // afterwards.
        const bool openedHere = !device->IsOpen();
        // If the open fails nothing is read and attached_ stays false.
        if (!openedHere || openForAttach(*device)) {
            std::vector<uint8_t> status(flashid::Bytes, 0);
            if (ReadFlashId(status, flashid::Bytes, 0).ok())
                attached_ = acceptsModelIdOf(status);
            else
                attached_ = isSocket(*device); // a socket whose drive does not answer still holds its slot
            if (attached_) takeDeviceName();
            if (openedHere) device->Close();
        }
    }
    // Runs on every path, including a null device, so the adapter fields always match the outcome.
    finishAttach();
    return attached_;
}

// Unlike attachByModelId, this opens through openForAttach and closes afterwards whether or not
// the device was already open.
bool KV5190DL::attachWithIdentity(StorageDevice* device) {
    attached_ = false;
    device_ = device;
    // Nothing of a previous binding may leak into this one's port mapping.
    testerPortInfo_ = 0;
    portLocation_ = 0;
    if (device && openForAttach(*device)) {
        std::vector<uint8_t> status(flashid::Bytes, 0);
        const bool read = ReadFlashId(status, flashid::Bytes, 0).ok();
        const bool socket = isSocket(*device);
        // A failed read on a non-socket device, or a read whose model id matches neither id,
        // leaves attached_ false.
        if (!read && socket) {
            // A socket whose drive does not answer still occupies its object,
            // with no identity.
            attached_ = true;
            takeDeviceName();
            clearIdentity();
        } else if (read && acceptsModelIdOf(status)) {
            attached_ = true;
            takeDeviceName();
            // Runs while the device is still open, before the Close below.
            readIdentity();
        }
        // The tester port word is read for every socket, attached or not, and falls back to 0.
        if (socket) testerPortInfo_ = ReadTesterPortWord(*device).value_or(0);
        device->Close();
    }
    finishAttach();
    return attached_;
}

void KV5190DL::readIdentity() {
    // One 4096-byte buffer serves both identify commands.
    std::vector<uint8_t> id(4096, 0);
    std::span<uint8_t, 4096> idSpan(id.data(), 4096);
    // A drive that will not identify still attaches; its identity copies
    // then stay empty.
    (void)IdentifyNamespace(idSpan, 1);
    // Zeroing between the two commands means a failed IdentifyController leaves zeros in idSerial_
    // and idModel_ rather than namespace data.
    std::fill(id.begin(), id.end(), uint8_t(0));
    (void)IdentifyController(idSpan);
    std::memcpy(idSerial_.data(), &id[4], 20);
    std::memcpy(idModel_.data(), &id[24], 40);
    std::array<uint8_t, 4> v{};
    // A failed location request gives 0; otherwise the dword is converted with
    // miniportLocationWord for every device kind.
    portLocation_ = KvrCtrlRequest(v, 4, kvrctrl::Location) ? miniportLocationWord(getLe32(v.data())) : 0;
}

// Clears only the binding; identity copies and the adapter, target and lun fields keep their
// values.
void KV5190DL::Detach() {
    attached_ = false;
    device_ = nullptr;
}

void KV5190DL::clearIdentity() {
    // eui64_ is not among the fields cleared here.
    serialNumber_.fill(0);
    modelNumber_.fill(0);
    firmwareRevision_.fill(0);
    pciIds_.fill(0);
    idSerial_.fill(0);
    idModel_.fill(0);
}

void KV5190DL::takeDeviceName() {
    deviceName_.fill(0);
    if (!device_) return;
    const std::string& n = device_->displayName();
    // The field is zeroed first and at most its size minus one bytes are copied, so the name stays
    // zero-terminated; a longer display name is truncated.
    std::memcpy(deviceName_.data(), n.data(), std::min(n.size(), deviceName_.size() - 1));
}

void KV5190DL::finishAttach() {
    if (attached_ && device_) {
        // Port, target and lun are narrowed to int8_t.
        hostAdapter_ = int8_t(device_->portNumber());
        targetId_ = int8_t(device_->targetId());
        lun_ = int8_t(device_->lun());
        return;
    }
    hostAdapter_ = targetId_ = lun_ = 0;
    // A failed attach never keeps a device, so later commands return device-not-connected.
    device_ = nullptr;
}

// --- What the device and the drive told ----------------------------------------------

std::string KV5190DL::GetDeviceName() const {
    return fieldText(deviceName_.data(), deviceName_.size());
}

void KV5190DL::SetCommandTimeout(uint32_t seconds) {
    // With no bound device the timeout is ignored.
    if (device_) device_->SetTimeout(seconds);
}

std::string KV5190DL::serialText() const {
    return fieldText(serialNumber_.data(), serialNumber_.size());
}
std::string KV5190DL::modelText() const {
    return fieldText(modelNumber_.data(), modelNumber_.size());
}
std::string KV5190DL::firmwareText() const {
    return fieldText(firmwareRevision_.data(), firmwareRevision_.size());
}
std::string KV5190DL::idSerialText() const {
    return fieldText(idSerial_.data(), idSerial_.size());
}
std::string KV5190DL::idModelText() const {
    return fieldText(idModel_.data(), idModel_.size());
}

// --- Sending -----------------------------------------------------------------------------

void KV5190DL::recordCompletion(const NvmeRequestBlock& block) {
    // Called only after the transport has delivered the request.
    lastStatusCode_ = block.statusCode();
    lastStatusType_ = block.statusType();
}

CmdResult KV5190DL::transportFailed(uint32_t systemError) {
    // Sets lastStatusType_ to 7 while leaving lastStatusCode_ as the previous completion left it.
    lastStatusType_ = 7;
    return CmdResult::transport(systemError);
}

CmdResult KV5190DL::Send(std::span<uint8_t> buffer, const CmdRequest& request) {
    const uint32_t length = request.length;
    // The buffer check comes before the device check, so a bad buffer is reported even with no
    // device bound.
    if (bufferDisagrees(buffer, length)) return CmdResult::badBuffer();
    if (!device_) return transportFailed(win::kErrorDeviceNotConnected);
    // The block is sized to the request length.
    auto block = NvmeRequestBlock::create(length);
    if (!block) return CmdResult::noMemory();
    load(*block, request, buffer);
    if (const auto sent = SendNvmeRequest(*device_, *block, 0, request.admin, false); !sent)
        return transportFailed(sent.error);
    recordCompletion(*block);
    const bool good = isSuccess(*block, request.rule);
    // Incoming data is copied only on success, so after a failed command the caller's buffer keeps
    // its earlier contents.
    if (good && request.fromDrive() && length) std::copy_n(block->data().begin(), length, buffer.begin());
    // The completion carries the drive's status even when it is not a success.
    return CmdResult::completion(block->statusType(), block->statusCode(), block->doNotRetry(), good);
}

CmdResult KV5190DL::IssueVendorCommand(std::span<uint8_t> buffer, uint32_t length,
                                       const NvmeCommand& command) {
    // Vendor rule with admin set: only bytes 0–7 and 40–63 of the entry are loaded, and the vendor
    // success pair counts as success.
    return Send(buffer, {command, length, CmdRule::Vendor, true});
}

CmdResult KV5190DL::KvrCtrlRequest(std::span<uint8_t> buffer, uint32_t length, uint32_t code) {
    // Unlike bufferDisagrees, a buffer with zero length passes here.
    if ((length > 0 && buffer.data() == nullptr) || buffer.size() < length) return CmdResult::badBuffer();
    if (!device_) return CmdResult::transport(win::kErrorDeviceNotConnected);
    const uint32_t k = device_->kindBits();
    const bool inbox = k & kind::InboxNvme;
    const bool socket = k & kind::TesterSocket;
    // For inbox and socket devices the location is answered without sending anything to the drive.
    if (code == kvrctrl::Location && (inbox || socket)) {
        std::array<uint8_t, 4> v{};
        if (inbox) {
            putLe32(v.data(), uint32_t(device_->locationValue()));
        } else {
            device_->ClearLastError();
            const auto w = TesterLocation(*device_);
            if (!w) {
                const uint32_t e = device_->lastError();
                // The device's own last error is returned, or kErrorIoDevice when it reported
                // none.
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
    // The buffer travels both ways: it is loaded before sending and overwritten with the block's
    // data afterwards.
    if (length) std::copy_n(buffer.begin(), length, block->data().begin());
    if (const auto sent = SendNvmeRequest(*device_, *block, 0, true, false); !sent)
        return CmdResult::transport(sent.error);
    recordCompletion(*block);
    if (length) std::copy_n(block->data().begin(), length, buffer.begin());
    // Success is returned whatever the completion status; that status is only recorded.
    return CmdResult::success();
}

uint32_t KV5190DL::GetPortLocation() {
    std::array<uint8_t, 4> v{};
    // A failed request yields location 0.
    if (!KvrCtrlRequest(v, 4, kvrctrl::Location)) return 0;
    const uint32_t word = getLe32(v.data());
    // A socket's word is returned as read; for any other device it is converted by
    // miniportLocationWord.
    if (device_ && isSocket(*device_)) return word;
    return miniportLocationWord(word);
}

// --- Standard admin commands -------------------------------------------------------------

CmdResult KV5190DL::IdentifyController(std::span<uint8_t, 4096> buffer) {
    const CmdResult r = Send(buffer, cmd::identifyController());
    if (!r) return r;
    // The copies follow the Identify Controller layout: vendor and subsystem vendor ids in bytes
    // 0–3, serial 4–23, model 24–63, firmware revision 64–71; a failed command leaves the previous
    // copies.
    std::copy_n(buffer.begin(), 4, pciIds_.begin());
    std::memcpy(serialNumber_.data(), &buffer[4], 20);
    std::memcpy(modelNumber_.data(), &buffer[24], 40);
    std::memcpy(firmwareRevision_.data(), &buffer[64], 8);
    return r;
}

CmdResult KV5190DL::IdentifyNamespace(std::span<uint8_t, 4096> buffer, uint32_t nsid) {
    const CmdResult r = Send(buffer, cmd::identifyNamespace(nsid));
    if (!r) return r;
    // Bytes 120–127 of the Identify Namespace data are the EUI-64.
    std::copy_n(buffer.begin() + 120, 8, eui64_.begin());
    return r;
}

CmdResult KV5190DL::GetLogPage(std::span<uint8_t> buffer, uint8_t logId, uint8_t logSpecific, uint32_t length,
                               uint32_t nsid, uint32_t offsetLow, uint32_t offsetHigh) {
    // A length below one dword has no valid NUMD; treat it like a missing buffer.
    if (length < 4) return CmdResult::badBuffer();
    return Send(buffer, cmd::getLogPage(logId, logSpecific, length, nsid, offsetLow, offsetHigh));
}

CmdResult KV5190DL::FormatNvm(uint32_t nsid) {
    return Send({}, cmd::formatNvm(nsid));
}

CmdResult KV5190DL::FormatAllNamespaces() {
    // 0xFFFFFFFF is the NVMe broadcast namespace id, so the format covers every namespace.
    return FormatNvm(0xFFFFFFFF);
}

CmdResult KV5190DL::DetachNamespace(uint32_t nsid) {
    // Both namespace attachment commands send a one-entry controller list, with controller id 0
    // here and 1 in AttachNamespace.
    auto list = controllerList(0);
    return Send(list, cmd::detachNamespace(nsid));
}

CmdResult KV5190DL::AttachNamespace(uint32_t nsid) {
    auto list = controllerList(1);
    return Send(list, cmd::attachNamespace(nsid));
}

CmdResult KV5190DL::DeleteAllNamespaces() {
    std::array<uint8_t, 4096> zeros{};
    // The data page is all zeros.
    return Send(zeros, cmd::deleteAllNamespaces());
}

CmdResult KV5190DL::CreateNamespace(uint32_t nsid, std::span<const uint8_t, 4096> data) {
    // The caller's data is copied into a mutable page because Send takes a writable span; the
    // source is never changed.
    std::array<uint8_t, 4096> page;
    std::copy(data.begin(), data.end(), page.begin());
    return Send(page, cmd::createNamespace(nsid));
}

// --- Vendor commands: the builder, then the sending ------------------------------------

CmdResult KV5190DL::ResetCpu(bool forceRom) {
    // An empty span passes bufferDisagrees only when the builder sets the request length to zero.
    return Send({}, cmd::resetCpu(forceRom));
}
CmdResult KV5190DL::EraseSystemBlock(uint16_t block, uint8_t ceCh, uint8_t plane, uint8_t mode) {
    return Send({}, cmd::eraseSystemBlock(block, ceCh, plane, mode));
}
CmdResult KV5190DL::WriteIndexBlock() {
    return Send({}, cmd::writeIndexBlock());
}
CmdResult KV5190DL::ProgramEFuse() {
    return Send({}, cmd::programEFuse());
}
CmdResult KV5190DL::ClearSmart() {
    return Send({}, cmd::clearSmart());
}
CmdResult KV5190DL::SetSlcPercentage(uint32_t percent) {
    return Send({}, cmd::setSlcPercentage(percent));
}
CmdResult KV5190DL::RevokeKey(uint32_t k) {
    return Send({}, cmd::revokeKey(k));
}
CmdResult KV5190DL::ProgramSignFwCheckFlag() {
    return Send({}, cmd::programSignFwCheckFlag());
}
CmdResult KV5190DL::ProgramFwAesFlag() {
    return Send({}, cmd::programFwAesFlag());
}
CmdResult KV5190DL::ProgramKeyManifestEnable() {
    return Send({}, cmd::programKeyManifestEnable());
}
CmdResult KV5190DL::WriteProductionFlag() {
    return Send({}, cmd::writeProductionFlag());
}

CmdResult KV5190DL::ReadFlashId(std::span<uint8_t> buffer, uint32_t length, uint8_t selector) {
    // Attach calls this with selector 0 and flashid::Bytes to fetch the status block holding the
    // model id.
    return Send(buffer, cmd::readFlashId(length, selector));
}
CmdResult KV5190DL::ReadFlashUid(std::span<uint8_t> buffer, uint32_t length) {
    return Send(buffer, cmd::readFlashUid(length));
}
CmdResult KV5190DL::ReadFlashPage(std::span<uint8_t> buffer, uint32_t length, uint16_t block, uint16_t page,
                                  uint8_t addr0, uint8_t addr1, uint8_t addr2, uint8_t addr3, uint8_t mode) {
    // The traits' pageAddressing is passed on so that one method serves each generation's address
    // encoding.
    return Send(buffer, cmd::readFlashPage(traits_->pageAddressing, length, block, page, addr0, addr1, addr2,
                                           addr3, mode));
}
CmdResult KV5190DL::ReadFlashPageDL(std::span<uint8_t> buffer, uint32_t length, uint16_t block, uint16_t page,
                                    uint8_t plane, uint8_t reserved, uint8_t ce, uint8_t ch, uint8_t lun,
                                    uint8_t mode) {
    return Send(buffer, cmd::readFlashPageDL(length, block, page, plane, reserved, ce, ch, lun, mode));
}
CmdResult KV5190DL::ReadParvexMpInfo(std::span<uint8_t> buffer, uint32_t length) {
    return Send(buffer, cmd::readParvexMpInfo(length));
}
CmdResult KV5190DL::ReadDriveInfo(std::span<uint8_t> buffer, uint32_t length) {
    return Send(buffer, cmd::readDriveInfo(length));
}
CmdResult KV5190DL::ReadDebugInfo(std::span<uint8_t> buffer, uint32_t length) {
    return Send(buffer, cmd::readDebugInfo(length));
}
CmdResult KV5190DL::DoPretest(std::span<uint8_t> buffer, uint32_t length) {
    return Send(buffer, cmd::doPretest(length));
}
CmdResult KV5190DL::ReadRdt(std::span<uint8_t> buffer, uint32_t length, uint8_t type, uint8_t offset) {
    return Send(buffer, cmd::readRdt(length, type, offset));
}
CmdResult KV5190DL::ReadLockStatus(std::span<uint8_t> buffer, uint32_t sectors) {
    // The buffer must hold request.length bytes as the builder derives it from sectors, or Send
    // returns badBuffer.
    return Send(buffer, cmd::readLockStatus(sectors));
}

CmdResult KV5190DL::WriteFlashPage(std::span<uint8_t> buffer, uint32_t length, uint16_t block, uint16_t page,
                                   uint8_t addr0, uint8_t addr1, uint8_t mode) {
    return Send(buffer, cmd::writeFlashPage(length, block, page, addr0, addr1, mode));
}
CmdResult KV5190DL::WriteMemory(std::span<uint8_t> buffer, uint32_t length, uint32_t target) {
    // The target address goes only into the command entry; the buffer supplies the outgoing bytes.
    return Send(buffer, cmd::writeMemory(length, target));
}
CmdResult KV5190DL::DownloadEFuseKey(std::span<uint8_t> buffer, uint32_t length) {
    return Send(buffer, cmd::downloadEFuseKey(length));
}
CmdResult KV5190DL::DownloadMpIsp(std::span<uint8_t> buffer, uint32_t length, uint32_t offset, bool last) {
    // offset and last go into the command entry; the buffer check concerns only length.
    return Send(buffer, cmd::downloadMpIsp(length, offset, last));
}
CmdResult KV5190DL::ProgramSpi(std::span<uint8_t> buffer, uint32_t length) {
    return Send(buffer, cmd::programSpi(length));
}
CmdResult KV5190DL::DownloadBootIsp(std::span<uint8_t> buffer, uint32_t length) {
    return Send(buffer, cmd::downloadBootIsp(length));
}
CmdResult KV5190DL::DownloadIspChunk(std::span<uint8_t> buffer, uint32_t length, uint32_t index) {
    return Send(buffer, cmd::downloadIspChunk(length, index));
}
CmdResult KV5190DL::WriteMpInfo(std::span<uint8_t> buffer, uint32_t length) {
    return Send(buffer, cmd::writeMpInfo(length));
}
CmdResult KV5190DL::WritePsidMsid(std::span<uint8_t> buffer, uint32_t length) {
    return Send(buffer, cmd::writePsidMsid(length));
}
CmdResult KV5190DL::WriteUnlockResponse(std::span<uint8_t> buffer, uint32_t sectors) {
    // As with ReadLockStatus, the buffer must cover the byte length the builder derives from
    // sectors.
    return Send(buffer, cmd::writeUnlockResponse(sectors));
}
CmdResult KV5190DL::WritePsidMsidV2(std::span<uint8_t> buffer, uint32_t length) {
    return Send(buffer, cmd::writePsidMsidV2(length));
}

} // namespace mp
