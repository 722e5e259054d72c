/*
 * Implements the first-generation controller and its DL variant. Attaching opens the device only
 * if it is not open already. It then either reads the 2048-byte status block with ReadFlashId and
 * compares the model id at the old offset, or, in AttachByPciId, asks the miniport for the PCI
 * identity and looks it up in a table. Either way finishAttach runs last, and a device opened here
 * is closed again. Every command method builds an entry with vendorCommand and passes it, with the
 * caller's buffer, to IssueVendorCommand, returning its CmdResult. KV5100DL keeps the same model
 * id but attaches on any device kind and puts the fourth page-address byte in CDW14.
 */
#include "controller/KV5100.h"

#include "common/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mp {

namespace {

// PCI identities (device id << 16 | vendor id) of drives built on the first
// generation; only the maker's own pair is known to this tool.
constexpr std::array<uint32_t, 11> kPciIdTable = {0x51007C5Fu, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Clears the field, then copies at most 51 characters, so the last byte always stays zero and a
// longer text is cut short.
void copyText(std::array<char, 52>& field, std::string_view s) {
    field.fill(0);
    std::memcpy(field.data(), s.data(), std::min(s.size(), field.size() - 1));
}

} // namespace

KV5100::KV5100() {
    // substr keeps the first six characters, KV5100.
    setModelId(std::string_view("KV5100AA").substr(0, 6));
    copyText(paramSignature_, "KV5100PARA");
    // Matches the ten characters of KV5100PARA copied just above.
    paramSignatureLength_ = 10;
    pciIdTable_ = kPciIdTable;
}

// The length is set to 6 whatever the size of id.
void KV5100::setModelId(std::string_view id) {
    copyText(modelId_, id);
    modelIdLength_ = 6;
}

// Returns false for an empty id or a block too short to hold it. A 6-character id at offset 496
// needs 502 bytes, which the 2048-byte block read at attach provides.
bool KV5100::modelIdAt(std::span<const uint8_t> status, size_t offset, std::string_view id) const {
    if (id.empty() || status.size() < offset + id.size()) return false;
    return std::memcmp(status.data() + offset, id.data(), id.size()) == 0;
}

// Only miniport NVMe, inbox NVMe and tester-socket devices are driven through the command path.
bool KV5100::servedByCommandPath(const StorageDevice& d) {
    const uint32_t k = d.kindBits();
    return (k & (kind::MiniportNvme | kind::InboxNvme | kind::TesterSocket)) != 0;
}

bool KV5100::openForAttach(StorageDevice& d) {
    // Inbox NVMe devices and sockets are opened for commands directly. Any other device, which
    // among the served kinds is the miniport one, goes through its SCSI port.
    if (d.kindBits() & (kind::InboxNvme | kind::TesterSocket)) return d.OpenForCommands(true);
    return d.OpenScsiPortForCommands();
}

bool KV5100::attachBasic(StorageDevice* device) {
    // Cleared first, so a null device, a failed open, or a failed read on a non-socket device all
    // leave the controller unattached. device_ is set even in those cases.
    attached_ = false;
    device_ = device;
    if (device) {
        // A device the caller already opened is used as it is and left open; only a device opened
        // here is closed afterwards.
        const bool openedHere = !device->IsOpen();
        if (!openedHere || openForAttach(*device)) {
            std::vector<uint8_t> status(flashid::Bytes, 0);
            const bool read = ReadFlashId(status, flashid::Bytes, 0).ok();
            if (read) {
                // When the read succeeds, the model id alone decides, even on a socket.
                attached_ = modelIdAt(status, flashid::ModelIdOld, modelId());
            } else {
                // A socket whose drive does not answer still holds its slot.
                attached_ = (device->kindBits() & kind::TesterSocket) != 0;
            }
            // The name is taken before a device opened here is closed.
            if (attached_) takeDeviceName();
            if (openedHere) device->Close();
        }
    }
    // Runs on every path, attached or not, including a null device.
    finishAttach();
    return attached_;
}

bool KV5100::Attach(StorageDevice* device) {
    // Refuses devices outside the served kinds before touching them; KV5100DL::Attach skips this
    // check.
    if (!device || !servedByCommandPath(*device)) return false;
    return attachBasic(device);
}

bool KV5100::AttachByPciId(StorageDevice* device) {
    if (!device || !servedByCommandPath(*device)) return false;
    attached_ = false;
    device_ = device;
    const bool openedHere = !device->IsOpen();
    if (!openedHere || openForAttach(*device)) {
        std::array<uint8_t, 8> ids{};
        // The answer is 8 bytes, and the first four hold the device id above the vendor id. If the
        // request fails, the controller stays unattached even on a socket, unlike in attachBasic.
        if (KvrCtrlRequest(ids, 8, kvrctrl::PciIdentity)) {
            const uint32_t id = getLe32(ids.data());
            attached_ =
                std::any_of(pciIdTable_.begin(), pciIdTable_.end(), [&](uint32_t e) { return e && e == id; });
            // A socket counts as attached even when its identity is not in the table.
            if (!attached_) attached_ = (device->kindBits() & kind::TesterSocket) != 0;
        }
        if (attached_) takeDeviceName();
        if (openedHere) device->Close();
    }
    finishAttach();
    return attached_;
}

CmdResult KV5100::ReadFlashPage(std::span<uint8_t> buffer, uint32_t length, uint16_t block, uint16_t page,
                                uint8_t addr0, uint8_t addr1, uint8_t addr2, uint8_t addr3, uint8_t mode) {
    // First-generation encoding. addr3 joins the mode and sub-opcode in CDW12 bits 24..31, the
    // block and page fill CDW13, and addr0..addr2 fill CDW14 bits 0..23. The opcode comes from the
    // opRead_ member.
    const auto c = vendorCommand(
        opRead_, length,
        vendorsub::ReadFlashPage | (uint32_t(mode) << vendorsub::ParamShift) | (uint32_t(addr3) << 24),
        block | (uint32_t(page) << 16), addr0 | (addr1 << 8) | (uint32_t(addr2) << 16));
    return IssueVendorCommand(buffer, length, c);
}

CmdResult KV5100::WriteFlashPage(std::span<uint8_t> buffer, uint32_t length, uint16_t block, uint16_t page,
                                 uint8_t addr0, uint8_t addr1, uint8_t mode) {
    // Only two address bytes, in CDW14 bits 0..15. The opcode comes from the opWrite_ member.
    const auto c =
        vendorCommand(opWrite_, length, vendorsub::WriteFlashPage | (uint32_t(mode) << vendorsub::ParamShift),
                      block | (uint32_t(page) << 16), addr0 | (addr1 << 8));
    return IssueVendorCommand(buffer, length, c);
}

// --- Vendor commands without data ---------------------------------------------

namespace {
// Helper fixed to the no-data opcode; readCommand and writeCommand below do the same for reads and
// writes.
NvmeCommand noDataCommand(uint32_t sub, uint32_t cdw13 = 0, uint32_t cdw14 = 0) {
    return vendorCommand(nvmeop::VendorNoData, 0, sub, cdw13, cdw14);
}
} // namespace

CmdResult KV5100::ResetCpu(bool forceRom) {
    // Sent with the opNoData2_ member opcode rather than through noDataCommand. CDW13 is 1 to
    // force ROM.
    return IssueVendorCommand({}, 0, vendorCommand(opNoData2_, 0, vendorsub::ResetCpu, forceRom ? 1 : 0));
}

CmdResult KV5100::EraseSystemBlock(uint16_t block, uint8_t ceCh, uint8_t plane, uint8_t mode) {
    // The mode goes above the sub-opcode by the parameter shift. The block goes in CDW13, and ceCh
    // and the plane take bytes 0 and 1 of CDW14.
    const uint32_t sub = vendorsub::EraseSystemBlock | (uint32_t(mode) << vendorsub::ParamShift);
    return IssueVendorCommand({}, 0, noDataCommand(sub, block, ceCh | (uint32_t(plane) << 8)));
}

CmdResult KV5100::WriteIndexBlock() {
    return IssueVendorCommand({}, 0, noDataCommand(vendorsub::WriteIndexBlock));
}
CmdResult KV5100::ProgramEFuse() {
    return IssueVendorCommand({}, 0, noDataCommand(vendorsub::ProgramEFuse));
}
CmdResult KV5100::ClearSmart() {
    return IssueVendorCommand({}, 0, noDataCommand(vendorsub::ClearSmart));
}

CmdResult KV5100::SetSlcPercentage(uint32_t percent) {
    auto c = noDataCommand(vendorsub::SetSlcPercentage);
    // Replaces the zero CDW10 that vendorCommand set for no data with the percentage.
    c.cdw(10, percent);
    return IssueVendorCommand({}, 0, c);
}

CmdResult KV5100::RevokeKey(uint32_t k) {
    // k sits where other commands put the mode byte.
    return IssueVendorCommand({}, 0, noDataCommand((k << vendorsub::ParamShift) | vendorsub::RevokeKey));
}

CmdResult KV5100::ProgramSignFwCheckFlag() {
    return IssueVendorCommand({}, 0, noDataCommand(vendorsub::ProgramSignFwCheckFlag));
}
CmdResult KV5100::ProgramFwAesFlag() {
    return IssueVendorCommand({}, 0, noDataCommand(vendorsub::ProgramFwAesFlag));
}
CmdResult KV5100::ProgramKeyManifestEnable() {
    return IssueVendorCommand({}, 0, noDataCommand(vendorsub::ProgramKeyManifestEnable));
}
CmdResult KV5100::WriteProductionFlag() {
    // Uses its own flag opcode, not noDataCommand's.
    return IssueVendorCommand({}, 0, vendorCommand(nvmeop::VendorFlag, 0, vendorsub::WriteProductionFlag));
}

// --- Vendor reads ------------------------------------------------------------

namespace {
NvmeCommand readCommand(uint32_t length, uint32_t sub, uint32_t cdw13 = 0, uint32_t cdw14 = 0) {
    return vendorCommand(nvmeop::VendorRead, length, sub, cdw13, cdw14);
}
} // namespace

CmdResult KV5100::ReadFlashId(std::span<uint8_t> buffer, uint32_t length, uint8_t selector) {
    // Uses the opRead2_ member opcode. attachBasic calls it with 2048 bytes and selector 0, and
    // the selector lands in CDW13.
    return IssueVendorCommand(buffer, length,
                              vendorCommand(opRead2_, length, vendorsub::ReadFlashId, selector));
}

CmdResult KV5100::ReadFlashUid(std::span<uint8_t> buffer, uint32_t length) {
    return IssueVendorCommand(buffer, length, readCommand(length, vendorsub::ReadFlashUid));
}

CmdResult KV5100::ReadFlashPageDL(std::span<uint8_t> buffer, uint32_t length, uint16_t block, uint16_t page,
                                  uint8_t plane, uint8_t reserved, uint8_t ce, uint8_t ch, uint8_t lun,
                                  uint8_t mode) {
    // ce and ch are nibbles of byte 0 (ce 2 and ch 3 give 0x32); plane, reserved and lun take
    // bytes 1 to 3.
    const uint32_t cdw14 = (ce & 0x0Fu) | ((ch & 0x0Fu) << 4) | (uint32_t(plane) << 8) |
                           (uint32_t(reserved) << 16) | (uint32_t(lun) << 24);
    const auto c = readCommand(length, vendorsub::ReadFlashPage | (uint32_t(mode) << vendorsub::ParamShift),
                               block | (uint32_t(page) << 16), cdw14);
    return IssueVendorCommand(buffer, length, c);
}

CmdResult KV5100::ReadParvexMpInfo(std::span<uint8_t> buffer, uint32_t length) {
    return IssueVendorCommand(buffer, length, readCommand(length, vendorsub::ReadParvexMpInfo));
}

CmdResult KV5100::ReadDriveInfo(std::span<uint8_t> buffer, uint32_t length) {
    return IssueVendorCommand(buffer, length, readCommand(length, vendorsub::ReadDriveInfo));
}

CmdResult KV5100::ReadDebugInfo(std::span<uint8_t> buffer, uint32_t length) {
    return IssueVendorCommand(buffer, length, readCommand(length, vendorsub::ReadDebugInfo));
}

CmdResult KV5100::DoPretest(std::span<uint8_t> buffer, uint32_t length) {
    return IssueVendorCommand(buffer, length, readCommand(length, vendorsub::DoPretest));
}

CmdResult KV5100::ReadRdt(std::span<uint8_t> buffer, uint32_t length, uint8_t type, uint8_t offset) {
    return IssueVendorCommand(buffer, length, readCommand(length, vendorsub::ReadRdt, type, offset));
}

CmdResult KV5100::ReadLockStatus(std::span<uint8_t> buffer, uint32_t sectors) {
    // 2 sectors read 1024 bytes.
    const uint32_t length = sectors * 512;
    return IssueVendorCommand(buffer, length, readCommand(length, vendorsub::ReadLockStatus));
}

// --- Vendor writes -------------------------------------------------------------

namespace {
NvmeCommand writeCommand(uint32_t length, uint32_t sub, uint32_t cdw13 = 0, uint32_t cdw14 = 0) {
    return vendorCommand(nvmeop::VendorWrite, length, sub, cdw13, cdw14);
}
} // namespace

CmdResult KV5100::WriteMemory(std::span<uint8_t> buffer, uint32_t length, uint32_t target) {
    // CDW14 carries the length in 512-byte sectors: 4096 bytes give 8.
    return IssueVendorCommand(buffer, length,
                              writeCommand(length, vendorsub::WriteMemory, target, length / 512));
}

CmdResult KV5100::DownloadEFuseKey(std::span<uint8_t> buffer, uint32_t length) {
    return IssueVendorCommand(buffer, length, writeCommand(length, vendorsub::DownloadEFuseKey));
}

CmdResult KV5100::DownloadMpIsp(std::span<uint8_t> buffer, uint32_t length, uint32_t offset, bool last) {
    // Sent with the opWrite2_ member opcode. The last-piece flag shares CDW13 with the offset.
    const uint32_t cdw13 = offset | (last ? vendorsub::MpIspLastPiece : 0u);
    return IssueVendorCommand(buffer, length,
                              vendorCommand(opWrite2_, length, vendorsub::DownloadMpIsp, cdw13, 0));
}

CmdResult KV5100::ProgramSpi(std::span<uint8_t> buffer, uint32_t length) {
    // The length goes in CDW10 as dwords and again in CDW13 as bytes.
    return IssueVendorCommand(buffer, length, writeCommand(length, vendorsub::ProgramSpi, length));
}

CmdResult KV5100::DownloadBootIsp(std::span<uint8_t> buffer, uint32_t length) {
    return IssueVendorCommand(buffer, length, writeCommand(length, vendorsub::DownloadBootIsp));
}

CmdResult KV5100::DownloadIspChunk(std::span<uint8_t> buffer, uint32_t length, uint32_t index) {
    return IssueVendorCommand(buffer, length, writeCommand(length, vendorsub::DownloadIspChunk, index));
}

CmdResult KV5100::WriteMpInfo(std::span<uint8_t> buffer, uint32_t length) {
    return IssueVendorCommand(buffer, length, writeCommand(length, vendorsub::WriteMpInfo));
}

CmdResult KV5100::WritePsidMsid(std::span<uint8_t> buffer, uint32_t length) {
    return IssueVendorCommand(buffer, length, writeCommand(length, vendorsub::WritePsidMsid));
}

CmdResult KV5100::WriteUnlockResponse(std::span<uint8_t> buffer, uint32_t sectors) {
    const uint32_t length = sectors * 512;
    return IssueVendorCommand(buffer, length, writeCommand(length, vendorsub::WriteUnlockResponse));
}

CmdResult KV5100::WritePsidMsidV2(std::span<uint8_t> buffer, uint32_t length) {
    return IssueVendorCommand(buffer, length, writeCommand(length, vendorsub::WritePsidMsidV2));
}

// --- KV5100DL ------------------------------------------------------------------

KV5100DL::KV5100DL() {
    // The same six-character id as KV5100.
    setModelId("KV5100");
}

bool KV5100DL::Attach(StorageDevice* device) {
    // No served-kind check, so a device of any kind is tried; attachBasic handles a null device.
    return attachBasic(device);
}

CmdResult KV5100DL::ReadFlashPage(std::span<uint8_t> buffer, uint32_t length, uint16_t block, uint16_t page,
                                  uint8_t addr0, uint8_t addr1, uint8_t addr2, uint8_t addr3, uint8_t mode) {
    // DL encoding: CDW12 holds only the mode and sub-opcode, and addr3 moves to CDW14 bits 24..31,
    // above addr0..addr2.
    const auto c =
        vendorCommand(opRead_, length, vendorsub::ReadFlashPage | (uint32_t(mode) << vendorsub::ParamShift),
                      block | (uint32_t(page) << 16),
                      addr0 | (addr1 << 8) | (uint32_t(addr2) << 16) | (uint32_t(addr3) << 24));
    return IssueVendorCommand(buffer, length, c);
}

} // namespace mp
