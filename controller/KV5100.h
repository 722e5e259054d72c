// The first controller generation: the vendor command set and the two
// oldest recognisers.
#pragma once

#include "controller/NVMeSsdHba.h"
#include "platform/NvmeOpcodes.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace mp {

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

class KV5100 : public NVMeSsdHba {
public:
    KV5100();

    bool Attach(StorageDevice* device) override;
    // Recognises the controller by its PCI identity (kept for older drives).
    bool AttachByPciId(StorageDevice* device);
    // Raw page read (C2/4E); the encoding of the address bytes differs
    // between the first generation and the DL generations.
    virtual CmdResult ReadFlashPage(std::span<uint8_t> buffer, uint32_t length, uint16_t block, uint16_t page,
                                    uint8_t addr0, uint8_t addr1, uint8_t addr2, uint8_t addr3, uint8_t mode);
    CmdResult WriteFlashPage(std::span<uint8_t> buffer, uint32_t length, uint16_t block, uint16_t page,
                             uint8_t addr0, uint8_t addr1, uint8_t mode);

    std::string_view modelId() const { return {modelId_.data(), modelIdLength_}; }

    // --- Vendor commands without data (C0h, F0h) ---------------------------
    CmdResult ResetCpu(bool forceRom);
    CmdResult EraseSystemBlock(uint16_t block, uint8_t ceCh, uint8_t plane, uint8_t mode);
    CmdResult WriteIndexBlock();
    CmdResult ProgramEFuse();
    CmdResult ClearSmart();
    CmdResult SetSlcPercentage(uint32_t percent);
    CmdResult RevokeKey(uint32_t k);
    CmdResult ProgramSignFwCheckFlag();
    CmdResult ProgramFwAesFlag();
    CmdResult ProgramKeyManifestEnable();
    CmdResult WriteProductionFlag();

    // --- Vendor reads (C2h) -----------------------------------------------------
    CmdResult ReadFlashId(std::span<uint8_t> buffer, uint32_t length, uint8_t selector);
    CmdResult ReadFlashUid(std::span<uint8_t> buffer, uint32_t length);
    CmdResult ReadFlashPageDL(std::span<uint8_t> buffer, uint32_t length, uint16_t block, uint16_t page,
                              uint8_t plane, uint8_t reserved, uint8_t ce, uint8_t ch, uint8_t lun,
                              uint8_t mode);
    CmdResult ReadParvexMpInfo(std::span<uint8_t> buffer, uint32_t length);
    CmdResult ReadDriveInfo(std::span<uint8_t> buffer, uint32_t length);
    CmdResult ReadDebugInfo(std::span<uint8_t> buffer, uint32_t length);
    CmdResult DoPretest(std::span<uint8_t> buffer, uint32_t length);
    CmdResult ReadRdt(std::span<uint8_t> buffer, uint32_t length, uint8_t type, uint8_t offset);
    CmdResult ReadLockStatus(std::span<uint8_t> buffer, uint32_t sectors);

    // --- Vendor writes (C1h) ----------------------------------------------------
    CmdResult WriteMemory(std::span<uint8_t> buffer, uint32_t length, uint32_t target);
    CmdResult DownloadEFuseKey(std::span<uint8_t> buffer, uint32_t length);
    CmdResult DownloadMpIsp(std::span<uint8_t> buffer, uint32_t length, uint32_t offset, bool last);
    CmdResult ProgramSpi(std::span<uint8_t> buffer, uint32_t length);
    CmdResult DownloadBootIsp(std::span<uint8_t> buffer, uint32_t length);
    CmdResult DownloadIspChunk(std::span<uint8_t> buffer, uint32_t length, uint32_t index);
    CmdResult WriteMpInfo(std::span<uint8_t> buffer, uint32_t length);
    CmdResult WritePsidMsid(std::span<uint8_t> buffer, uint32_t length);
    CmdResult WriteUnlockResponse(std::span<uint8_t> buffer, uint32_t sectors);
    CmdResult WritePsidMsidV2(std::span<uint8_t> buffer, uint32_t length);

protected:
    // Sets the six-character model id a generation recognises.
    void setModelId(std::string_view id);
    // The open rule of the recognisers: inbox-driver and tester-socket
    // devices through their own path (lock failure tolerated), any other
    // through its SCSI port.
    static bool openForAttach(StorageDevice& device);
    static bool servedByCommandPath(const StorageDevice& device);
    // KV5100DL recogniser: status block model id at byte 496, no identity.
    bool attachBasic(StorageDevice* device);
    bool modelIdAt(std::span<const uint8_t> status, size_t offset, std::string_view id) const;

    uint8_t opNoData_ = nvmeop::VendorNoData, opWrite_ = nvmeop::VendorWrite, opRead_ = nvmeop::VendorRead;
    uint8_t opNoData2_ = nvmeop::VendorNoData, opWrite2_ = nvmeop::VendorWrite, opRead2_ = nvmeop::VendorRead;
    uint8_t opUnused1_ = 0xD2, opUnused2_ = 0xD1;
    std::array<char, 52> modelId_{};
    uint32_t modelIdLength_ = 6;
    std::array<char, 52> paramSignature_{};
    uint32_t paramSignatureLength_ = 10;
    std::array<uint32_t, 11> pciIdTable_{};
};

class KV5100DL : public KV5100 {
public:
    KV5100DL();
    bool Attach(StorageDevice* device) override;
    CmdResult ReadFlashPage(std::span<uint8_t> buffer, uint32_t length, uint16_t block, uint16_t page,
                            uint8_t addr0, uint8_t addr1, uint8_t addr2, uint8_t addr3,
                            uint8_t mode) override;
};

} // namespace mp
