// What the controller is sent, apart from the sending: a builder turns an
// operation's arguments into one CmdRequest (the submission entry, how much
// data moves and by which rule the answer is judged); the controller object
// (controller/KV5190DL.h) carries it and answers with a CmdResult. A builder
// touches no device, so an encoding reads as one line and is checked without
// a drive.
//
// The opcodes and sub-opcodes come from platform/NvmeOpcodes.h, the names the
// emulated firmware answers by.
#pragma once

#include "platform/NvmeOpcodes.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace mp {

// Control codes of the maker's storage miniport.
namespace kvrctrl {
constexpr uint32_t Location = 0xE0001C00;
constexpr uint32_t Wake = 0xE0001C14;
constexpr uint32_t PciIdentity = 0xE0001C28;
} // namespace kvrctrl

// Byte offsets in the controller status block (ReadFlashId data).
namespace flashid {
constexpr size_t RunMode = 4;
constexpr size_t FlashIds = 48; // 4 x 4 entries of 8 bytes
constexpr size_t ModelIdOld = 496;
constexpr size_t ModelId5190 = 576;
constexpr uint32_t Bytes = 2048;
} // namespace flashid

namespace runmode {
constexpr uint8_t Rom = 0;
constexpr uint8_t MpIsp = 1;
constexpr uint8_t Isp = 2;
constexpr uint8_t Rdt = 4;
} // namespace runmode

// A 64-byte command laid out like a submission entry. Vendor commands carry
// only dword 0, the namespace id and dwords 10..15 from it.
struct NvmeCommand {
    std::array<uint8_t, 64> bytes{};

    static NvmeCommand make(uint8_t opcode, uint32_t nsid = 0);
    NvmeCommand& cdw(int n, uint32_t v);
    uint8_t opcode() const { return bytes[0]; }
};

// Vendor command with CDW10 = data length in dwords and the sub-opcode in
// CDW12.
NvmeCommand vendorCommand(uint8_t opcode, uint32_t length, uint32_t cdw12, uint32_t cdw13 = 0,
                          uint32_t cdw14 = 0);

// How much of the entry travels and which completions count as success.
enum class CmdRule : uint8_t {
    Vendor,   // dword 0, NSID and CDW10..15 travel; status type 7 code C0h counts as success too
    Raw,      // the whole entry travels; C0h/7 counts as success too
    Standard, // the whole entry travels; only a clean completion is success
};

// One command as the sender takes it. The opcode's two low bits give the
// data direction (bit 0 to the drive, bit 1 from it).
struct CmdRequest {
    NvmeCommand command;
    uint32_t length = 0; // data bytes moved
    CmdRule rule = CmdRule::Vendor;
    bool admin = true; // admin queue, else the I/O queue

    uint8_t opcode() const { return command.opcode(); }
    bool toDrive() const { return opcode() & 1; }
    bool fromDrive() const { return opcode() & 2; }
};

// The two encodings of the raw page read C2/4E: the first generation puts
// the fourth address byte into CDW12, the DL generations into CDW14.
enum class PageAddressing : uint8_t { Base, DL };

namespace cmd {

// --- Standard admin commands ----------------------------------------------------
CmdRequest identifyController();
CmdRequest identifyNamespace(uint32_t nsid);
CmdRequest getLogPage(uint8_t logId, uint8_t logSpecific, uint32_t length, uint32_t nsid, uint32_t offsetLow,
                      uint32_t offsetHigh);
CmdRequest formatNvm(uint32_t nsid);
// Namespace attachment and management carry a 4096-byte data page the
// caller fills (controller list, namespace data).
CmdRequest detachNamespace(uint32_t nsid);
CmdRequest attachNamespace(uint32_t nsid);
CmdRequest deleteAllNamespaces();
CmdRequest createNamespace(uint32_t nsid);

// --- Vendor commands without data (C0h, F0h) --------------------------------------
CmdRequest resetCpu(bool forceRom);
CmdRequest eraseSystemBlock(uint16_t block, uint8_t ceCh, uint8_t plane, uint8_t mode);
CmdRequest writeIndexBlock();
CmdRequest programEFuse();
CmdRequest clearSmart();
CmdRequest setSlcPercentage(uint32_t percent);
CmdRequest revokeKey(uint32_t k);
CmdRequest programSignFwCheckFlag();
CmdRequest programFwAesFlag();
CmdRequest programKeyManifestEnable();
CmdRequest writeProductionFlag();

// --- Vendor reads (C2h) -------------------------------------------------------------
CmdRequest readFlashId(uint32_t length, uint8_t selector);
CmdRequest readFlashUid(uint32_t length);
CmdRequest readFlashPage(PageAddressing addressing, uint32_t length, uint16_t block, uint16_t page,
                         uint8_t addr0, uint8_t addr1, uint8_t addr2, uint8_t addr3, uint8_t mode);
CmdRequest readFlashPageDL(uint32_t length, uint16_t block, uint16_t page, uint8_t plane, uint8_t reserved,
                           uint8_t ce, uint8_t ch, uint8_t lun, uint8_t mode);
CmdRequest readParvexMpInfo(uint32_t length);
CmdRequest readDriveInfo(uint32_t length);
CmdRequest readDebugInfo(uint32_t length);
CmdRequest doPretest(uint32_t length);
CmdRequest readRdt(uint32_t length, uint8_t type, uint8_t offset);
CmdRequest readLockStatus(uint32_t sectors);

// --- Vendor writes (C1h) ------------------------------------------------------------
CmdRequest writeFlashPage(uint32_t length, uint16_t block, uint16_t page, uint8_t addr0, uint8_t addr1,
                          uint8_t mode);
CmdRequest writeMemory(uint32_t length, uint32_t target);
CmdRequest downloadEFuseKey(uint32_t length);
CmdRequest downloadMpIsp(uint32_t length, uint32_t offset, bool last);
CmdRequest programSpi(uint32_t length);
CmdRequest downloadBootIsp(uint32_t length);
CmdRequest downloadIspChunk(uint32_t length, uint32_t index);
CmdRequest writeMpInfo(uint32_t length);
CmdRequest writePsidMsid(uint32_t length);
CmdRequest writeUnlockResponse(uint32_t sectors);
CmdRequest writePsidMsidV2(uint32_t length);

} // namespace cmd

} // namespace mp
