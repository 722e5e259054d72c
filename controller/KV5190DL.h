// The controller object: bound to one storage device, it carries the
// commands of controller/Commands.h to the drive through the device's
// transport and keeps what the drive told about itself. Twelve exist, one per
// port; each is a KV5190DL unless built for an older generation, which
// differs only in a row of controller/Generations.h.
//
// Every command operation answers with a CmdResult (controller/CmdResult.h):
// ok() on success, else the transport's system error or the drive's NVMe
// status, kept apart. The vendor operations are one line each: the builder
// of the same name, then Send.
#pragma once

#include "controller/CmdResult.h"
#include "controller/Commands.h"
#include "controller/Generations.h"
#include "device/StorageDevice.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mp {

class NvmeRequestBlock;

class KV5190DL {
public:
    KV5190DL();
    explicit KV5190DL(Generation generation);
    KV5190DL(const KV5190DL&) = delete;
    KV5190DL& operator=(const KV5190DL&) = delete;

    // --- Binding ---------------------------------------------------------------------
    // Binds to a storage device and recognises the controller the way the
    // generation does.
    bool Attach(StorageDevice* device);
    void Detach();
    bool IsAttached() const { return attached_; }
    StorageDevice* device() const { return device_; }

    // --- What the device and the drive told ------------------------------------------
    uint64_t GetCapacitySectors() const { return device_ ? device_->capacitySectors() : 0; }
    std::string GetDeviceName() const;
    void SetCommandTimeout(uint32_t seconds);

    // Identity texts as the fields hold them (up to the first NUL).
    std::string serialText() const;
    std::string modelText() const;
    std::string firmwareText() const;
    std::span<const uint8_t, 8> eui64() const { return eui64_; }
    std::span<const uint8_t, 4> pciIds() const { return pciIds_; }
    int32_t hostAdapter() const { return hostAdapter_; }
    int32_t targetId() const { return targetId_; }
    int32_t lun() const { return lun_; }
    uint16_t lastStatusCode() const { return lastStatusCode_; }
    uint16_t lastStatusType() const { return lastStatusType_; }

    std::string_view modelId() const { return traits_->modelId; }
    std::string_view altModelId() const { return traits_->altModelId; }
    // Taken at attach by the generations that read the identity.
    uint32_t testerPortInfo() const { return testerPortInfo_; }
    uint32_t portLocation() const { return portLocation_; }
    std::string idSerialText() const;
    std::string idModelText() const;

    // --- Sending -------------------------------------------------------------------------
    // Carries one built command: the buffer gives the data going out or takes
    // the data coming back (only on success). A buffer that disagrees with
    // the request's length sends nothing.
    CmdResult Send(std::span<uint8_t> buffer, const CmdRequest& request);
    // A caller's own entry, as a vendor command (its vendor subset) or whole.
    CmdResult IssueVendorCommand(std::span<uint8_t> buffer, uint32_t length, const NvmeCommand& command);
    // A control request to the maker's miniport is judged by its delivery
    // alone; the completion is recorded but carries no verdict.
    CmdResult KvrCtrlRequest(std::span<uint8_t> buffer, uint32_t length, uint32_t controlCode);
    uint32_t GetPortLocation();

    // --- Standard admin commands -----------------------------------------------------------
    CmdResult IdentifyController(std::span<uint8_t, 4096> buffer);
    CmdResult IdentifyNamespace(std::span<uint8_t, 4096> buffer, uint32_t nsid);
    CmdResult GetLogPage(std::span<uint8_t> buffer, uint8_t logId, uint8_t logSpecific, uint32_t length,
                         uint32_t nsid, uint32_t offsetLow, uint32_t offsetHigh);
    CmdResult FormatNvm(uint32_t nsid);
    CmdResult FormatAllNamespaces();
    CmdResult DetachNamespace(uint32_t nsid);
    CmdResult AttachNamespace(uint32_t nsid);
    CmdResult DeleteAllNamespaces();
    CmdResult CreateNamespace(uint32_t nsid, std::span<const uint8_t, 4096> data);

    // --- Vendor commands without data (C0h, F0h) ---------------------------------------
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

    // --- Vendor reads (C2h) ---------------------------------------------------------------
    CmdResult ReadFlashId(std::span<uint8_t> buffer, uint32_t length, uint8_t selector);
    CmdResult ReadFlashUid(std::span<uint8_t> buffer, uint32_t length);
    // Raw page read; the address bytes are encoded as the generation does.
    CmdResult ReadFlashPage(std::span<uint8_t> buffer, uint32_t length, uint16_t block, uint16_t page,
                            uint8_t addr0, uint8_t addr1, uint8_t addr2, uint8_t addr3, uint8_t mode);
    CmdResult ReadFlashPageDL(std::span<uint8_t> buffer, uint32_t length, uint16_t block, uint16_t page,
                              uint8_t plane, uint8_t reserved, uint8_t ce, uint8_t ch, uint8_t lun,
                              uint8_t mode);
    CmdResult ReadParvexMpInfo(std::span<uint8_t> buffer, uint32_t length);
    CmdResult ReadDriveInfo(std::span<uint8_t> buffer, uint32_t length);
    CmdResult ReadDebugInfo(std::span<uint8_t> buffer, uint32_t length);
    CmdResult DoPretest(std::span<uint8_t> buffer, uint32_t length);
    CmdResult ReadRdt(std::span<uint8_t> buffer, uint32_t length, uint8_t type, uint8_t offset);
    CmdResult ReadLockStatus(std::span<uint8_t> buffer, uint32_t sectors);

    // --- Vendor writes (C1h) ---------------------------------------------------------------
    CmdResult WriteFlashPage(std::span<uint8_t> buffer, uint32_t length, uint16_t block, uint16_t page,
                             uint8_t addr0, uint8_t addr1, uint8_t mode);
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

private:
    // The transport failed: the object notes status type 7 as it always has.
    CmdResult transportFailed(uint32_t systemError);
    void recordCompletion(const NvmeRequestBlock& block);
    void clearIdentity();
    void takeDeviceName();
    void finishAttach();
    // The recognisers of controller/Generations.h.
    bool attachByModelId(StorageDevice* device);
    bool attachWithIdentity(StorageDevice* device);
    bool acceptsModelIdOf(std::span<const uint8_t> status) const;
    void readIdentity();

    const GenerationTraits* traits_;
    StorageDevice* device_ = nullptr;
    bool attached_ = false;
    std::array<char, 32> serialNumber_{};
    std::array<char, 64> modelNumber_{};
    std::array<char, 16> firmwareRevision_{};
    std::array<char, 50> deviceName_{};
    std::array<uint8_t, 4> pciIds_{};
    std::array<uint8_t, 8> eui64_{};
    int32_t hostAdapter_ = 0;
    int32_t targetId_ = 0;
    int32_t lun_ = 0;
    uint16_t lastStatusCode_ = 0;
    uint16_t lastStatusType_ = 0;
    uint32_t testerPortInfo_ = 0;
    uint32_t portLocation_ = 0;
    std::array<char, 20> idSerial_{};
    std::array<char, 40> idModel_{};
};

} // namespace mp
