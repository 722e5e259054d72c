/*
 * Builds each controller command as a CmdRequest without touching a device. NvmeCommand::make and
 * cdw lay the opcode, namespace id and command dwords into the 64-byte entry, and the helpers
 * below choose the rule that judges the answer. standard and raw wrap an entry built by hand.
 * vendor goes through vendorCommand, and noData, read and write fix its opcode to the vendor
 * no-data, read or write command. Every request built here goes to the admin queue; each cmd
 * builder only adds the fields its command needs.
 */
#include "controller/Commands.h"

#include "common/ByteOrder.h"

namespace mp {

// Starts from an all-zero entry, so every dword a builder leaves alone is sent as zero. The opcode
// is byte 0 and the namespace id fills bytes 4..7.
NvmeCommand NvmeCommand::make(uint8_t opcode, uint32_t nsid) {
    NvmeCommand c;
    c.bytes[0] = opcode;
    putLe32(&c.bytes[4], nsid);
    return c;
}

// Dword n occupies bytes n*4..n*4+3, so cdw(10, v) writes bytes 40..43. It returns the command
// itself so calls can chain, as vendorCommand does.
NvmeCommand& NvmeCommand::cdw(int n, uint32_t v) {
    putLe32(&bytes[size_t(n) * 4], v);
    return *this;
}

// CDW10 takes the length in dwords: 4096 bytes give 1024 and a zero length gives 0. CDW11 and
// CDW15 stay zero.
NvmeCommand vendorCommand(uint8_t opcode, uint32_t length, uint32_t cdw12, uint32_t cdw13, uint32_t cdw14) {
    NvmeCommand c = NvmeCommand::make(opcode);
    c.cdw(10, length / 4).cdw(12, cdw12).cdw(13, cdw13).cdw(14, cdw14);
    return c;
}

namespace {

constexpr uint32_t kPageBytes = 4096; // Identify data, a namespace page
constexpr uint32_t kSectorBytes = 512;
// The NVMe broadcast namespace id, which names every namespace at once.
constexpr uint32_t kAllNamespaces = 0xFFFFFFFF;

// Standard counts only a clean completion as success. Raw below sends the same whole entry but
// also accepts status type 7 code C0h.
CmdRequest standard(NvmeCommand c, uint32_t length) {
    return {c, length, CmdRule::Standard, true};
}

CmdRequest raw(NvmeCommand c, uint32_t length) {
    return {c, length, CmdRule::Raw, true};
}

// The length goes into CDW10 through vendorCommand and also into the request, so the sender moves
// exactly the amount the command announces.
CmdRequest vendor(uint8_t opcode, uint32_t length, uint32_t sub, uint32_t cdw13 = 0, uint32_t cdw14 = 0) {
    return {vendorCommand(opcode, length, sub, cdw13, cdw14), length, CmdRule::Vendor, true};
}

CmdRequest noData(uint32_t sub, uint32_t cdw13 = 0, uint32_t cdw14 = 0) {
    return vendor(nvmeop::VendorNoData, 0, sub, cdw13, cdw14);
}

CmdRequest read(uint32_t length, uint32_t sub, uint32_t cdw13 = 0, uint32_t cdw14 = 0) {
    return vendor(nvmeop::VendorRead, length, sub, cdw13, cdw14);
}

CmdRequest write(uint32_t length, uint32_t sub, uint32_t cdw13 = 0, uint32_t cdw14 = 0) {
    return vendor(nvmeop::VendorWrite, length, sub, cdw13, cdw14);
}

// A sub-opcode with its mode byte in bits 8..15.
uint32_t withMode(uint32_t sub, uint8_t mode) {
    return sub | (uint32_t(mode) << vendorsub::ParamShift);
}

// The block fills the low half and the page the high half: block 0x12 and page 3 give 0x00030012.
uint32_t blockAndPage(uint16_t block, uint16_t page) {
    return block | (uint32_t(page) << 16);
}

} // namespace

namespace cmd {

// --- Standard admin commands ----------------------------------------------------

CmdRequest identifyController() {
    // CNS 1 in CDW10 asks for the controller's Identify data, with namespace id 0.
    return standard(NvmeCommand::make(nvmeop::Identify, 0).cdw(10, 1), kPageBytes);
}

CmdRequest identifyNamespace(uint32_t nsid) {
    // CDW10 stays 0 (CNS 0), which asks for the Identify data of namespace nsid.
    return standard(NvmeCommand::make(nvmeop::Identify, nsid), kPageBytes);
}

CmdRequest getLogPage(uint8_t logId, uint8_t logSpecific, uint32_t length, uint32_t nsid, uint32_t offsetLow,
                      uint32_t offsetHigh) {
    // NUMD counts dwords from zero, so length is expected to be at least 4. Its low 16 bits go to
    // CDW10 bits 16..31 and the rest to CDW11. A length of 4096 gives numd 1023, so CDW10 becomes
    // 0x03FF0000 with the log-specific byte in bits 8..15 and the log id in bits 0..7.
    const uint32_t numd = length / 4 - 1;
    NvmeCommand c = NvmeCommand::make(nvmeop::GetLogPage, nsid);
    c.cdw(10, ((numd & 0xFFFF) << 16) | (uint32_t(logSpecific) << 8) | logId)
        .cdw(11, (numd >> 16) & 0xFFFF)
        .cdw(12, offsetLow)
        .cdw(13, offsetHigh);
    return standard(c, length);
}

CmdRequest formatNvm(uint32_t nsid) {
    // No data moves, and CDW10 is left at zero.
    return raw(NvmeCommand::make(nvmeop::FormatNvm, nsid), 0);
}

CmdRequest detachNamespace(uint32_t nsid) {
    // CDW10 is 1 here and 0 in attachNamespace, which is the only difference between the two
    // builders.
    return raw(NvmeCommand::make(nvmeop::NamespaceAttachment, nsid).cdw(10, 1), kPageBytes);
}

CmdRequest attachNamespace(uint32_t nsid) {
    return raw(NvmeCommand::make(nvmeop::NamespaceAttachment, nsid).cdw(10, 0), kPageBytes);
}

CmdRequest deleteAllNamespaces() {
    // CDW10 1 deletes and 0 creates. With the broadcast id, the delete reaches every namespace.
    return raw(NvmeCommand::make(nvmeop::NamespaceManagement, kAllNamespaces).cdw(10, 1), kPageBytes);
}

CmdRequest createNamespace(uint32_t nsid) {
    return raw(NvmeCommand::make(nvmeop::NamespaceManagement, nsid).cdw(10, 0), kPageBytes);
}

// --- Vendor commands without data ---------------------------------------------------

CmdRequest resetCpu(bool forceRom) {
    // CDW13 is 1 to force ROM, else 0.
    return noData(vendorsub::ResetCpu, forceRom ? 1 : 0);
}

CmdRequest eraseSystemBlock(uint16_t block, uint8_t ceCh, uint8_t plane, uint8_t mode) {
    // The block number goes in CDW13. CDW14 carries ceCh in bits 0..7 and the plane in bits 8..15.
    return noData(withMode(vendorsub::EraseSystemBlock, mode), block, ceCh | (uint32_t(plane) << 8));
}

CmdRequest writeIndexBlock() {
    return noData(vendorsub::WriteIndexBlock);
}

CmdRequest programEFuse() {
    return noData(vendorsub::ProgramEFuse);
}

CmdRequest clearSmart() {
    return noData(vendorsub::ClearSmart);
}

CmdRequest setSlcPercentage(uint32_t percent) {
    // noData leaves CDW10 at 0, meaning no data; the next line overwrites it.
    CmdRequest r = noData(vendorsub::SetSlcPercentage);
    r.command.cdw(10, percent); // the percentage, not a length: no data moves
    return r;
}

CmdRequest revokeKey(uint32_t k) {
    // The key number k takes the place other commands give to a mode byte, shifted the way
    // withMode shifts a mode.
    return noData((k << vendorsub::ParamShift) | vendorsub::RevokeKey);
}

CmdRequest programSignFwCheckFlag() {
    return noData(vendorsub::ProgramSignFwCheckFlag);
}

CmdRequest programFwAesFlag() {
    return noData(vendorsub::ProgramFwAesFlag);
}

CmdRequest programKeyManifestEnable() {
    return noData(vendorsub::ProgramKeyManifestEnable);
}

CmdRequest writeProductionFlag() {
    // Uses its own flag opcode rather than the no-data one, and still moves no data.
    return vendor(nvmeop::VendorFlag, 0, vendorsub::WriteProductionFlag);
}

// --- Vendor reads -----------------------------------------------------------------------

CmdRequest readFlashId(uint32_t length, uint8_t selector) {
    return read(length, vendorsub::ReadFlashId, selector);
}

CmdRequest readFlashUid(uint32_t length) {
    return read(length, vendorsub::ReadFlashUid);
}

CmdRequest readFlashPage(PageAddressing addressing, uint32_t length, uint16_t block, uint16_t page,
                         uint8_t addr0, uint8_t addr1, uint8_t addr2, uint8_t addr3, uint8_t mode) {
    const uint32_t sub = withMode(vendorsub::ReadFlashPage, mode);
    // addr0..addr2 fill bits 0..23 of the value that both encodings put in CDW14. Only addr3
    // moves: Base puts it in bits 24..31 of CDW12 beside the sub-opcode, DL in bits 24..31 of
    // CDW14.
    const uint32_t low = addr0 | (addr1 << 8) | (uint32_t(addr2) << 16);
    if (addressing == PageAddressing::Base)
        return read(length, sub | (uint32_t(addr3) << 24), blockAndPage(block, page), low);
    return read(length, sub, blockAndPage(block, page), low | (uint32_t(addr3) << 24));
}

CmdRequest readFlashPageDL(uint32_t length, uint16_t block, uint16_t page, uint8_t plane, uint8_t reserved,
                           uint8_t ce, uint8_t ch, uint8_t lun, uint8_t mode) {
    // ce and ch share byte 0 as nibbles, so values above 15 lose their high bits; ce 2 and ch 3
    // give 0x32. plane, reserved and lun take bytes 1, 2 and 3.
    const uint32_t cdw14 = (ce & 0x0Fu) | ((ch & 0x0Fu) << 4) | (uint32_t(plane) << 8) |
                           (uint32_t(reserved) << 16) | (uint32_t(lun) << 24);
    return read(length, withMode(vendorsub::ReadFlashPage, mode), blockAndPage(block, page), cdw14);
}

CmdRequest readParvexMpInfo(uint32_t length) {
    return read(length, vendorsub::ReadParvexMpInfo);
}

CmdRequest readDriveInfo(uint32_t length) {
    return read(length, vendorsub::ReadDriveInfo);
}

CmdRequest readDebugInfo(uint32_t length) {
    return read(length, vendorsub::ReadDebugInfo);
}

CmdRequest doPretest(uint32_t length) {
    return read(length, vendorsub::DoPretest);
}

CmdRequest readRdt(uint32_t length, uint8_t type, uint8_t offset) {
    return read(length, vendorsub::ReadRdt, type, offset);
}

CmdRequest readLockStatus(uint32_t sectors) {
    // Counted in 512-byte sectors: 2 sectors read 1024 bytes.
    return read(sectors * kSectorBytes, vendorsub::ReadLockStatus);
}

// --- Vendor writes ----------------------------------------------------------------------

CmdRequest writeFlashPage(uint32_t length, uint16_t block, uint16_t page, uint8_t addr0, uint8_t addr1,
                          uint8_t mode) {
    // Like the raw page read, but with only two address bytes, in CDW14 bits 0..15.
    return write(length, withMode(vendorsub::WriteFlashPage, mode), blockAndPage(block, page),
                 addr0 | (addr1 << 8));
}

CmdRequest writeMemory(uint32_t length, uint32_t target) {
    // CDW13 is the target and CDW14 the length in sectors: 4096 bytes give 8.
    return write(length, vendorsub::WriteMemory, target, length / kSectorBytes);
}

CmdRequest downloadEFuseKey(uint32_t length) {
    return write(length, vendorsub::DownloadEFuseKey);
}

CmdRequest downloadMpIsp(uint32_t length, uint32_t offset, bool last) {
    // The last-piece flag is ORed into the same CDW13 that holds the offset.
    return write(length, vendorsub::DownloadMpIsp, offset | (last ? vendorsub::MpIspLastPiece : 0u));
}

CmdRequest programSpi(uint32_t length) {
    // The length appears twice: in dwords in CDW10 and in bytes in CDW13.
    return write(length, vendorsub::ProgramSpi, length);
}

CmdRequest downloadBootIsp(uint32_t length) {
    return write(length, vendorsub::DownloadBootIsp);
}

CmdRequest downloadIspChunk(uint32_t length, uint32_t index) {
    return write(length, vendorsub::DownloadIspChunk, index);
}

CmdRequest writeMpInfo(uint32_t length) {
    return write(length, vendorsub::WriteMpInfo);
}

CmdRequest writePsidMsid(uint32_t length) {
    return write(length, vendorsub::WritePsidMsid);
}

CmdRequest writeUnlockResponse(uint32_t sectors) {
    // 2 sectors write 1024 bytes.
    return write(sectors * kSectorBytes, vendorsub::WriteUnlockResponse);
}

CmdRequest writePsidMsidV2(uint32_t length) {
    return write(length, vendorsub::WritePsidMsidV2);
}

} // namespace cmd

} // namespace mp
