// The controller family: one object is bound to one storage device and turns
// every controller operation into one NVMe command carried by the device's
// transport. The chain NVMeSsdHba -> KV5100 -> KV5100DL -> KV5130DL ->
// KV5150DL -> KV5170DL -> KV5190DL differs only in how a generation
// recognises its controller and in one raw flash command's encoding.
//
// Every command operation answers with a CmdResult (controller/CmdResult.h):
// ok() on success, else the transport's system error or the drive's NVMe
// status, kept apart.
#pragma once

#include "controller/CmdResult.h"
#include "device/StorageDevice.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace mp {

// Control codes of the maker's storage miniport.
namespace kvrctrl {
constexpr uint32_t Location = 0xE0001C00;
constexpr uint32_t Wake = 0xE0001C14;
constexpr uint32_t PciIdentity = 0xE0001C28;
} // namespace kvrctrl

// A 64-byte command laid out like a submission entry. Vendor commands carry
// only dword 0, the namespace id and dwords 10..15 from it.
struct NvmeCommand {
    std::array<uint8_t, 64> bytes{};

    static NvmeCommand make(uint8_t opcode, uint32_t nsid = 0);
    NvmeCommand& cdw(int n, uint32_t v);
    uint8_t opcode() const { return bytes[0]; }
    uint32_t cdwValue(int n) const;
};

// Vendor command with CDW10 = data length in dwords and the sub-opcode in
// CDW12.
NvmeCommand vendorCommand(uint8_t opcode, uint32_t length, uint32_t cdw12, uint32_t cdw13 = 0,
                          uint32_t cdw14 = 0);

class NVMeSsdHba {
public:
    NVMeSsdHba() = default;
    // Polymorphic base: objects are destroyed through it.
    virtual ~NVMeSsdHba() = default;
    NVMeSsdHba(const NVMeSsdHba&) = delete;
    NVMeSsdHba& operator=(const NVMeSsdHba&) = delete;

    // Binds to an opened storage device and recognises the controller.
    virtual bool Attach(StorageDevice* device) = 0;
    void Detach();
    bool IsAttached() const { return attached_; }
    StorageDevice* device() const { return device_; }

    uint64_t GetCapacitySectors() const { return device_ ? device_->capacitySectors() : 0; }
    std::string GetDeviceName() const;
    void GetSerialNumber(std::span<char> out) const;
    void GetModelNumber(std::span<char> out) const;
    void GetFirmwareRevision(std::span<char> out) const;
    uint32_t GetDeviceFlags() const { return device_ ? device_->kindBits() : 0; }
    bool GetDeviceLocationRecord(LocationRecord& out) const;
    void SetCommandTimeout(uint32_t seconds);

    // Identity texts as the fields hold them (up to the first NUL).
    std::string serialText() const;
    std::string modelText() const;
    std::string firmwareText() const;
    uint64_t ns1Capacity() const { return ns1Capacity_; }
    uint64_t ns1Size() const { return ns1Size_; }
    std::span<const uint8_t, 8> eui64() const { return eui64_; }
    std::span<const uint8_t, 4> pciIds() const { return pciIds_; }
    int32_t hostAdapter() const { return hostAdapter_; }
    int32_t targetId() const { return targetId_; }
    int32_t lun() const { return lun_; }
    uint16_t lastStatusCode() const { return lastStatusCode_; }
    uint16_t lastStatusType() const { return lastStatusType_; }
    std::span<const uint8_t, 16> lastCompletion() const { return lastCompletion_; }

    // --- Command primitives --------------------------------------------------
    // Vendor and raw commands count status type 7 code C0h as success too.
    CmdResult IssueVendorCommand(std::span<uint8_t> buffer, uint32_t length, const NvmeCommand& command);
    CmdResult IssueRawCommand(std::span<uint8_t> buffer, uint32_t length, const NvmeCommand& command,
                              bool adminFlag);
    // A control request to the maker's miniport is judged by its delivery
    // alone; the completion is recorded but carries no verdict.
    CmdResult KvrCtrlRequest(std::span<uint8_t> buffer, uint32_t length, uint32_t controlCode);
    CmdResult IdentifyController(std::span<uint8_t, 4096> buffer);
    CmdResult IdentifyNamespace(std::span<uint8_t, 4096> buffer, uint32_t nsid);
    CmdResult GetLogPage(std::span<uint8_t> buffer, uint8_t logId, uint8_t logSpecific, uint32_t length,
                         uint32_t nsid, uint32_t offsetLow, uint32_t offsetHigh);
    uint32_t GetPortLocation();

    // --- Standard admin commands ----------------------------------------------
    CmdResult FormatNvm(uint32_t nsid);
    CmdResult FormatAllNamespaces();
    CmdResult DetachNamespace(uint32_t nsid);
    CmdResult AttachNamespace(uint32_t nsid);
    CmdResult DeleteAllNamespaces();
    CmdResult CreateNamespace(uint32_t nsid, std::span<const uint8_t, 4096> data);

protected:
    // Sends one command block and records its completion. `wholeCommand`
    // carries all 64 command bytes instead of the vendor subset.
    CmdResult send(std::span<uint8_t> buffer, uint32_t length, const NvmeCommand& command, bool admin,
                   bool allowVendorSuccess, bool wholeCommand);
    // The transport failed: the object notes status type 7 as it always has.
    CmdResult transportFailed(uint32_t systemError);
    void recordCompletion(const class NvmeRequestBlock& block);
    void clearIdentity();
    void takeDeviceName();
    void finishAttach();

    StorageDevice* device_ = nullptr;
    uint64_t ns1Capacity_ = 0;
    uint64_t ns1Size_ = 0;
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
    std::array<uint8_t, 16> lastCompletion_{};
};

} // namespace mp
