/*
 * Drives one storage target through an Os handle: drives, volume letters and SCSI ports are opened
 * by path, volumes are locked and dismounted before commands, and failed opens and control calls
 * leave their system error in lastError_. ExecuteSrb turns a ScsiRequest into a direct SCSI
 * pass-through buffer, and opens and closes the device around the call when the caller had not
 * opened it. The typed commands build a CDB and go through simpleRequest, which takes target and
 * LUN from QueryAddress or discovery. ReadCapacity and ReadCapacityBy10 set blockUnits_, which
 * Read10, Read16 and Write16 put into their CDBs, so capacity is read first.
 */
#include "device/StorageDevice.h"

#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "device/NvmeTransport.h"
#include "platform/WinIoctl.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mp {

namespace {

constexpr uint32_t kReadWrite = win::kGenericRead | win::kGenericWrite;
constexpr uint32_t kShareReadWrite = win::kFileShareRead | win::kFileShareWrite;

// Stops at the first NUL or after n bytes, whichever comes first, and strnlen never reads past n:
// the bytes A, B, NUL, C with n = 4 give "AB". A field with no NUL keeps all n bytes, padding
// spaces included.
std::string terminated(const char* p, size_t n) {
    return std::string(p, strnlen(p, n));
}

// Gives an empty string when the field would end past the data, so a short answer yields empty
// text instead of a read out of range; vendor at offset 8, length 8 needs at least 16 bytes.
std::string fieldText(std::span<const uint8_t> data, size_t off, size_t n) {
    if (data.size() < off + n) return {};
    return terminated(reinterpret_cast<const char*>(data.data() + off), n);
}

} // namespace

StorageDevice::StorageDevice(Os& os) : os_(&os), osMajorVersion_(os.windowsMajorVersion()) {}

StorageDevice::~StorageDevice() {
    Close();
}

// Any handle already held is closed first, so reopening never leaks one. lastError_ is written
// only on failure, so a success keeps an earlier error until ClearLastError.
bool StorageDevice::openPath(const std::string& path) {
    if (IsOpen()) Close();
    uint32_t error = 0;
    handle_ = os_->createFile(path, kReadWrite, kShareReadWrite, error);
    if (!IsOpen()) lastError_ = error;
    return IsOpen();
}

bool StorageDevice::ioctl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) {
    if (!IsOpen()) return false;
    const auto r = os_->deviceIoControl(handle_, code, in, out);
    if (!r.ok) lastError_ = r.error;
    return r.ok;
}

bool StorageDevice::OpenPhysicalDrive(int n) {
    devicePath_ = format("\\\\.\\PHYSICALDRIVE%d", n);
    displayName_ = format("PHYSICALDRIVE%d", n);
    return openPath(devicePath_);
}

// The number is always recorded, but the path is rewritten only for a device found as a physical
// drive and not as a volume. An open handle to the old disk is closed and not reopened, so the
// next ExecuteSrb opens the new path itself.
void StorageDevice::FollowDiskNumber(int32_t n) {
    deviceNumber_ = n;
    if (!(kind_ & kind::PhysicalDrive) || (kind_ & kind::Volume)) return;
    if (IsOpen()) Close();
    devicePath_ = format("\\\\.\\PHYSICALDRIVE%d", n);
    displayName_ = format("PHYSICALDRIVE%d", n);
}

bool StorageDevice::OpenVolume(char letter) {
    devicePath_ = format("\\\\.\\%c:", letter);
    displayName_ = format("%c:", letter);
    return openPath(devicePath_);
}

// Only the handle changes: devicePath_ keeps whatever it held, so a later OpenForCommands opens
// that stored path and not this port. For n = 1 the path opened is \\.\Scsi1:.
bool StorageDevice::OpenScsiPort(int n) {
    return openPath(format("%s%d:", "\\\\.\\Scsi", n));
}

// Reopens the stored path, then takes the lock for a volume unless bit 0 of options_ (SetNoLock)
// is set. A failed lock closes the handle and reports failure, unless the caller tolerates it, in
// which case commands go to an unlocked volume.
bool StorageDevice::OpenForCommands(bool tolerateLockFailure) {
    if (devicePath_.empty() || !openPath(devicePath_)) return false;
    if ((kind_ & kind::Volume) && !(options_ & 1u)) {
        if (!LockVolume() && !tolerateLockFailure) {
            os_->closeHandle(handle_);
            handle_ = kInvalidOsHandle;
            return false;
        }
    }
    return true;
}

// The unlock is sent through the handle, so it must come before the close. A device with no handle
// returns at once, and its lock bit is left as it is.
void StorageDevice::Close() {
    if (!IsOpen()) return;
    if (kind_ & kind::VolumeLocked) UnlockVolume();
    os_->closeHandle(handle_);
    handle_ = kInvalidOsHandle;
}

// If the dismount fails, the lock is released again, so the volume is not left locked by a call
// that reports failure. VolumeLocked is set only when every step succeeded, and that bit is what
// makes Close unlock.
bool StorageDevice::LockVolume() {
    if (!ioctl(win::kFsctlLockVolume, {}, {})) return false;
    // Before Vista a locked volume could be written without dismounting it.
    if (osMajorVersion_ >= 6) {
        if (!ioctl(win::kFsctlDismountVolume, {}, {})) {
            ioctl(win::kFsctlUnlockVolume, {}, {});
            return false;
        }
    }
    kind_ |= kind::VolumeLocked;
    return true;
}

// The answer to the mounted query is ignored. The lock bit is cleared even when the unlock failed,
// so Close does not try again.
void StorageDevice::UnlockVolume() {
    if (ioctl(win::kFsctlUnlockVolume, {}, {}) && osMajorVersion_ >= 6)
        ioctl(win::kFsctlIsVolumeMounted, {}, {});
    kind_ &= ~kind::VolumeLocked;
}

// Learns the bus type from the standard device property, then asks for the SCSI address. A USB
// device stops after the first step with success and an unknown port, keeping its old path, target
// and LUN. Any failed control call sets the port to unknown and returns false.
bool StorageDevice::QueryAddress() {
    std::array<uint8_t, win::query::kStandardQueryBytes> query{};
    putLe32(&query[win::query::kPropertyId], win::query::kStorageDeviceProperty);
    putLe32(&query[win::query::kQueryType], win::query::kPropertyStandardQuery);
    std::vector<uint8_t> answer(win::devdesc::kAnswerBytes, 0);
    if (!ioctl(win::kIoctlStorageQueryProperty, query, answer)) {
        portNumber_ = kUnknownPort;
        return false;
    }
    busType_ = int32_t(getLe32(&answer[win::devdesc::kBusType]));
    if (busType_ == int32_t(win::kBusTypeUsb)) {
        portNumber_ = kUnknownPort;
        return true;
    }
    std::array<uint8_t, win::scsiaddr::kBytes> addr{};
    if (!ioctl(win::kIoctlScsiGetAddress, {}, addr)) {
        portNumber_ = kUnknownPort;
        return false;
    }
    portNumber_ = addr[win::scsiaddr::kPortNumber];
    pathId_ = addr[win::scsiaddr::kPathId];
    targetId_ = addr[win::scsiaddr::kTargetId];
    lun_ = addr[win::scsiaddr::kLun];
    return true;
}

// Uses a handle of its own and closes it before checking the result, so handle_ and lastError_
// stay untouched. Only the first extent's disk number is returned, and zero extents gives -1, as a
// failed open or call does.
int StorageDevice::GetVolumeDiskNumber(char letter) {
    uint32_t error = 0;
    const OsHandle h = os_->createFile(format("\\\\.\\%c:", letter), kReadWrite, kShareReadWrite, error);
    if (h == kInvalidOsHandle) return -1;
    std::array<uint8_t, win::extents::kBytes> ext{};
    const auto r = os_->deviceIoControl(h, win::kIoctlVolumeGetVolumeDiskExtents, {}, ext);
    os_->closeHandle(h);
    if (!r.ok || getLe32(&ext[win::extents::kNumberOfDiskExtents]) == 0) return -1;
    return int(getLe32(&ext[win::extents::kDiskNumber]));
}

void StorageDevice::ExecuteSrb(ScsiRequest& r, bool tolerateLockFailure) {
    // A device reached only through its SCSI port has no pass-through path;
    // say so without troubling the OS.
    if (r.command == srbcmd::ExecuteScsi && !IsPassThroughCapable()) {
        r.status = srbstatus::NoDevice;
        return;
    }
    // With no handle open, the device is opened (and a volume locked) just for this request and
    // closed again at the end, which also unlocks it. A caller that opened it keeps its handle and
    // lock.
    const bool openedHere = !IsOpen();
    if (openedHere && !OpenForCommands(tolerateLockFailure)) {
        r.status = srbstatus::Error;
        return;
    }

    switch (r.command) {
    case srbcmd::AdapterInquiry:
    case srbcmd::ResetDevice:
        r.status = srbstatus::Completed;
        break;
    case srbcmd::ExecuteScsi: {
        r.status = srbstatus::Pending;
        // Lengths are clamped so the copies stay inside the buffer's CDB and sense areas: a
        // request asking for a 20-byte CDB sends only its first 16 bytes.
        const uint8_t senseLength = std::min<uint8_t>(r.senseLength, kSenseLength);
        const uint8_t cdbLength = std::min<uint8_t>(r.cdbLength, 16);
        std::array<uint8_t, win::sptd::kBufferBytes> sptd{};
        putLe16(&sptd[win::sptd::kLength], win::sptd::kStructLength);
        sptd[win::sptd::kTargetId] = r.target;
        sptd[win::sptd::kLun] = r.lun;
        sptd[win::sptd::kCdbLength] = cdbLength;
        sptd[win::sptd::kSenseInfoLength] = senseLength;
        sptd[win::sptd::kDataIn] = (r.flags & srbflag::DataIn) ? 1 : 0;
        putLe32(&sptd[win::sptd::kDataTransferLength], r.dataLength);
        putLe32(&sptd[win::sptd::kTimeOutValue], timeoutSeconds_);
        // The sense offset points inside the same buffer, so the drive's sense bytes come back in
        // sptd and are read from there with the clamped length.
        putLe32(&sptd[win::sptd::kSenseInfoOffset], uint32_t(win::sptd::kSense));
        std::copy_n(r.cdb.begin(), cdbLength, sptd.begin() + win::sptd::kCdb);
        const auto res =
            os_->deviceIoControl(handle_, win::kIoctlScsiPassThroughDirect, sptd, sptd, r.dataSpan());
        if (!res.ok) {
            lastError_ = res.error;
            applyPassThroughFailure(r, res.error);
        } else {
            applyPassThroughResult(r, sptd[win::sptd::kScsiStatus],
                                   std::span(sptd).subspan(win::sptd::kSense, senseLength));
        }
        break;
    }
    default:
        r.status = srbstatus::Error;
        break;
    }
    if (openedHere) Close();
}

// Shared tail of the typed commands: each one built its CDB into r, and this fills in the command,
// address and sense length. Target and LUN always come from targetId_ and lun_, overwriting any
// LUN already in r.
bool StorageDevice::simpleRequest(ScsiRequest& r, std::span<uint8_t> buffer, bool zeroFirst) {
    // The request never reaches past the caller's buffer.
    if (r.dataLength > buffer.size()) return false;
    // Reads clear the bytes they ask for, so anything the drive does not return reads as zero.
    // Writes pass false to keep the caller's data.
    if (zeroFirst) std::fill_n(buffer.begin(), r.dataLength, uint8_t(0));
    r.command = srbcmd::ExecuteScsi;
    r.target = uint8_t(targetId_);
    r.lun = uint8_t(lun_);
    r.senseLength = kSenseLength;
    r.data = r.dataLength ? buffer.data() : nullptr;
    ExecuteSrb(r);
    return r.status == srbstatus::Completed;
}

bool StorageDevice::Inquiry(std::span<uint8_t, 56> out) {
    ScsiRequest r;
    r.lun = uint8_t(lun_);
    cdb::inquiry(r);
    return simpleRequest(r, out, true);
}

// On a failed INQUIRY the result keeps deviceType -1 and empty strings. Otherwise the type is the
// low five bits of byte 0 (0x05 gives 5), removable is bit 7 of byte 1, and vendor, product and
// revision are bytes 8-15, 16-31 and 32-35.
InquiryData StorageDevice::InquiryFields() {
    std::array<uint8_t, 56> d{};
    InquiryData f;
    if (!Inquiry(d)) return f;
    f.deviceType = d[0] & 0x1F;
    f.removable = (d[1] & 0x80) != 0;
    f.vendor = fieldText(d, 8, 8);
    f.product = fieldText(d, 16, 16);
    f.revision = fieldText(d, 32, 4);
    return f;
}

bool StorageDevice::ReadCapacity16(std::span<uint8_t, 32> out) {
    ScsiRequest r;
    cdb::readCapacity16(r);
    return simpleRequest(r, out, true);
}

bool StorageDevice::ReadCapacity10(std::span<uint8_t, 8> out) {
    ScsiRequest r;
    cdb::readCapacity10(r);
    return simpleRequest(r, out, true);
}

bool StorageDevice::Read10(std::span<uint8_t> out, uint32_t lba, uint16_t count) {
    ScsiRequest r;
    cdb::read10(r, lba, count, uint32_t(blockUnits_));
    return simpleRequest(r, out, true);
}

bool StorageDevice::ReadBuffer(std::span<uint8_t> out, uint8_t mode, uint8_t id, uint32_t offset,
                               uint32_t sectors) {
    ScsiRequest r;
    cdb::readBuffer(r, mode, id, offset, sectors);
    return simpleRequest(r, out, true);
}

bool StorageDevice::WriteBuffer(std::span<uint8_t> in, uint8_t mode, uint8_t id, uint32_t offset,
                                uint32_t sectors) {
    ScsiRequest r;
    cdb::writeBuffer(r, mode, id, offset, sectors);
    return simpleRequest(r, in, false);
}

bool StorageDevice::Read16(std::span<uint8_t> out, uint32_t lbaLow, uint32_t lbaHigh, uint32_t count) {
    ScsiRequest r;
    cdb::read16(r, lbaLow, lbaHigh, count, uint32_t(blockUnits_));
    return simpleRequest(r, out, true);
}

bool StorageDevice::Write16(std::span<uint8_t> in, uint32_t lbaLow, uint32_t lbaHigh, uint32_t count) {
    ScsiRequest r;
    r.lun = uint8_t(lun_);
    cdb::write16(r, lbaLow, lbaHigh, count, uint32_t(blockUnits_));
    return simpleRequest(r, in, false);
}

bool StorageDevice::SecurityProtocolIn(std::span<uint8_t> out, uint8_t protocol, uint16_t specific,
                                       uint32_t length) {
    ScsiRequest r;
    cdb::securityProtocolIn(r, protocol, specific, length);
    return simpleRequest(r, out, true);
}

bool StorageDevice::SecurityProtocolOut(std::span<uint8_t> in, uint8_t protocol, uint16_t specific,
                                        uint32_t length) {
    ScsiRequest r;
    cdb::securityProtocolOut(r, protocol, specific, length);
    return simpleRequest(r, in, false);
}

// Both outputs are zeroed first, so a failure leaves 0 and 0. blockUnits_ is the block length in
// 512-byte units with a floor of 1: 4096 gives 8, 512 gives 1, and 256 gives 0, which is raised to
// 1.
bool StorageDevice::ReadCapacity(uint64_t& outSectors, uint32_t& outBlockLength) {
    std::array<uint8_t, 32> d{};
    outSectors = 0;
    outBlockLength = 0;
    if (!ReadCapacity16(d)) return false;
    const auto a = parseReadCapacity16(d);
    outSectors = a.sectors;
    outBlockLength = a.blockLength;
    blockUnits_ = a.blockLength / 512 ? int32_t(a.blockLength / 512) : 1;
    return true;
}

bool StorageDevice::ReadCapacityBy10(uint64_t& outSectors, uint32_t& outBlockLength) {
    std::array<uint8_t, 8> d{};
    outSectors = 0;
    outBlockLength = 0;
    if (!ReadCapacity10(d)) return false;
    const auto a = parseReadCapacity10(d);
    outSectors = a.sectors;
    outBlockLength = a.blockLength;
    blockUnits_ = a.blockLength / 512 ? int32_t(a.blockLength / 512) : 1;
    return true;
}

// Serial and model are cleared first, so a device of no NVMe kind, or one whose identify fails,
// reports both empty. The arrays are one byte longer than the 20- and 40-byte fields, so a copy
// with no NUL still ends in one.
void StorageDevice::FillIdentity() {
    serial_.fill(0);
    model_.fill(0);
    if (!(kind_ & (kind::MiniportNvme | kind::InboxNvme | kind::TesterSocket))) return;
    std::vector<uint8_t> id(4096, 0);
    if (!TransportIdentify(*this, std::span<uint8_t, 4096>(id.data(), 4096), 0, true)) return;
    std::memcpy(serial_.data(), &id[4], 20);
    std::memcpy(model_.data(), &id[24], 40);
}

std::string StorageDevice::serial() const {
    return terminated(serial_.data(), 20);
}
std::string StorageDevice::model() const {
    return terminated(model_.data(), 40);
}

// Packs the low byte of each field: LUN in bits 0-7, target in 8-15, port in 16-23 and path in
// 24-31. Port 2, path 0, target 1 and LUN 0 give 0x00020100, and an unknown port shows as 0xFF in
// bits 16-23.
uint32_t StorageDevice::GetScsiAddressWord() const {
    return (uint32_t(lun_) & 0xFF) | ((uint32_t(targetId_) & 0xFF) << 8) |
           ((uint32_t(portNumber_) & 0xFF) << 16) | ((uint32_t(pathId_) & 0xFF) << 24);
}

void StorageDevice::Reset() {
    // Runs while kind_ still carries VolumeLocked, so a locked volume gets unlocked; clearing
    // kind_ first would skip the unlock. os_ and osMajorVersion_ are kept.
    Close();
    // Back to the unbound state in full: a reused object must not carry the
    // previous disk's no-lock option, capacity or location into the next probe.
    portNumber_ = kUnknownPort;
    targetId_ = lun_ = pathId_ = 0;
    locationValue_ = 0;
    letterMask_ = 0;
    kind_ = 0;
    blockUnits_ = 1;
    options_ = 0;
    busType_ = 127;
    locationRecord_.clear();
    devicePath_.clear();
    displayName_.clear();
    deviceNumber_ = interfaceNumber_ = 0;
    capacitySectors_ = 0;
    timeoutSeconds_ = kDefaultTimeoutSeconds;
    lastError_ = 0;
    serial_.fill(0);
    model_.fill(0);
}

} // namespace mp
