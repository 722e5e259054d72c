// One storage target as the operating system shows it (a physical drive, a
// volume letter or a SCSI port): opening and volume locking, SCSI requests
// through the pass-through, capacity and identity. The kind bits filled by
// discovery choose the NVMe transport.
#pragma once

#include "device/Location.h"
#include "device/ScsiRequest.h"
#include "platform/Os.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mp {

namespace kind {
constexpr uint32_t PhysicalDrive = 0x00000001;
constexpr uint32_t Volume = 0x00000002;
constexpr uint32_t Inquired = 0x00000004;
constexpr uint32_t ScsiPort = 0x00000008;
constexpr uint32_t TesterSocket = 0x00000010;
constexpr uint32_t PcieTester = 0x02000000;
constexpr uint32_t VolumeLocked = 0x04000000;
constexpr uint32_t InboxNvme = 0x20000000;
constexpr uint32_t MiniportNvme = 0x40000000;
} // namespace kind

constexpr uint32_t kDefaultTimeoutSeconds = 65536;
constexpr int32_t kUnknownPort = 255;

// INQUIRY answer split into its fields.
struct InquiryData {
    int deviceType = -1; // byte 0 & 1Fh, -1 on failure
    bool removable = false;
    std::string vendor, product, revision;
};

class StorageDevice {
public:
    explicit StorageDevice(Os& os);
    ~StorageDevice();
    StorageDevice(const StorageDevice&) = delete;
    StorageDevice& operator=(const StorageDevice&) = delete;

    Os& os() const { return *os_; }

    // --- Opening -----------------------------------------------------------
    bool OpenPhysicalDrive(int n);
    bool OpenVolume(char letter);
    bool OpenScsiPort(int n);
    bool OpenForCommands(bool tolerateLockFailure);
    bool OpenScsiPortForCommands() { return OpenScsiPort(portNumber_); }
    void Close();
    bool IsOpen() const { return handle_ != kInvalidOsHandle; }
    bool IsPassThroughCapable() const { return kind_ & (kind::PhysicalDrive | kind::Volume); }
    OsHandle handle() const { return handle_; }
    // System error of the last open, I/O control or SCSI pass-through on this
    // device that failed since ClearLastError (0 when none did), so that a
    // caller can say why a request never reached the drive.
    uint32_t lastError() const { return lastError_; }
    void ClearLastError() { lastError_ = 0; }

    bool LockVolume();
    void UnlockVolume();

    // Bus type and SCSI address; portNumber 255 when unknown.
    bool QueryAddress();
    // Disk number of a volume's first extent, -1 on failure.
    int GetVolumeDiskNumber(char letter);

    // --- SCSI requests -----------------------------------------------------
    void ExecuteSrb(ScsiRequest& request, bool tolerateLockFailure = false);
    bool Inquiry(std::span<uint8_t, 56> out);
    InquiryData InquiryFields();
    bool ReadCapacity16(std::span<uint8_t, 32> out);
    bool ReadCapacity10(std::span<uint8_t, 8> out);
    bool Read10(std::span<uint8_t> out, uint32_t lba, uint16_t count);
    bool ReadBuffer(std::span<uint8_t> out, uint8_t mode, uint8_t bufferId, uint32_t offset,
                    uint32_t sectors);
    bool WriteBuffer(std::span<uint8_t> in, uint8_t mode, uint8_t bufferId, uint32_t offset,
                     uint32_t sectors);
    bool Read16(std::span<uint8_t> out, uint32_t lbaLow, uint32_t lbaHigh, uint32_t count);
    bool Write16(std::span<uint8_t> in, uint32_t lbaLow, uint32_t lbaHigh, uint32_t count);
    bool SecurityProtocolIn(std::span<uint8_t> out, uint8_t protocol, uint16_t specific, uint32_t length);
    bool SecurityProtocolOut(std::span<uint8_t> in, uint8_t protocol, uint16_t specific, uint32_t length);

    // --- Identity and capacity ---------------------------------------------
    bool ReadCapacity(uint64_t& outSectors, uint32_t& outBlockLength);
    bool ReadCapacityBy10(uint64_t& outSectors, uint32_t& outBlockLength);
    void FillIdentity();

    // --- Accessors and discovery setters -----------------------------------
    int32_t portNumber() const { return portNumber_; }
    int32_t targetId() const { return targetId_; }
    int32_t lun() const { return lun_; }
    int32_t pathId() const { return pathId_; }
    int32_t locationValue() const { return locationValue_; }
    uint32_t letterMask() const { return letterMask_; }
    uint32_t kindBits() const { return kind_; }
    int32_t blockUnits() const { return blockUnits_; }
    uint32_t options() const { return options_; }
    int32_t busType() const { return busType_; }
    const std::string& devicePath() const { return devicePath_; }
    const std::string& displayName() const { return displayName_; }
    int32_t deviceNumber() const { return deviceNumber_; }
    int32_t interfaceNumber() const { return interfaceNumber_; }
    uint64_t capacitySectors() const { return capacitySectors_; }
    uint32_t timeoutSeconds() const { return timeoutSeconds_; }
    std::string serial() const;
    std::string model() const;
    const LocationRecord& locationRecord() const { return locationRecord_; }
    uint32_t GetScsiAddressWord() const;

    void SetTimeout(uint32_t seconds) { timeoutSeconds_ = seconds == 0 ? kDefaultTimeoutSeconds : seconds; }
    void SetNoLock(bool flag) { options_ = flag ? (options_ | 1u) : (options_ & ~1u); }
    void SetPathId(int32_t v) { pathId_ = v; }
    void SetTargetId(int32_t v) { targetId_ = v; }
    void SetLocationValue(int32_t v) { locationValue_ = v; }
    void SetLocationRecord(const LocationRecord& r) { locationRecord_ = r; }
    void Reset();

    // Discovery fills these.
    void SetKind(uint32_t k) { kind_ = k; }
    void AddKind(uint32_t k) { kind_ |= k; }
    void ClearKind(uint32_t k) { kind_ &= ~k; }
    void SetPortNumber(int32_t v) { portNumber_ = v; }
    void SetLun(int32_t v) { lun_ = v; }
    void SetLetterMask(uint32_t m) { letterMask_ = m; }
    void SetDeviceNumber(int32_t n) { deviceNumber_ = n; }
    // The drive came back under another disk number (a USB bridge after its
    // socket's power cycle): a device reached by its physical drive number
    // is reached by the new one from now on, so no later command goes to
    // whatever disk took the old number.
    void FollowDiskNumber(int32_t n);
    void SetInterfaceNumber(int32_t n) { interfaceNumber_ = n; }
    void SetCapacitySectors(uint64_t s) { capacitySectors_ = s; }
    void SetDisplayName(std::string_view s) { displayName_ = std::string(s.substr(0, 49)); }

private:
    bool openPath(const std::string& path);
    bool simpleRequest(ScsiRequest& r, std::span<uint8_t> buffer, bool zeroFirst);
    bool ioctl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out);

    Os* os_;
    int32_t portNumber_ = kUnknownPort;
    int32_t targetId_ = 0;
    int32_t lun_ = 0;
    int32_t pathId_ = 0;
    int32_t locationValue_ = 0;
    uint32_t letterMask_ = 0;
    uint32_t kind_ = 0;
    int32_t blockUnits_ = 1;
    uint32_t options_ = 0;
    int32_t busType_ = 127;
    OsHandle handle_ = kInvalidOsHandle;
    uint32_t lastError_ = 0;
    LocationRecord locationRecord_;
    std::string devicePath_;
    std::string displayName_;
    int32_t deviceNumber_ = 0;
    int32_t interfaceNumber_ = 0;
    uint64_t capacitySectors_ = 0;
    uint32_t osMajorVersion_ = 0;
    uint32_t timeoutSeconds_ = kDefaultTimeoutSeconds;
    std::array<char, 21> serial_{};
    std::array<char, 41> model_{};
};

} // namespace mp
