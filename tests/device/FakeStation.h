// A small hand-written Os for the device and controller tests: a few NVMe
// drives behind the maker's miniport, each a physical drive with its own
// SCSI port, answering exactly the requests the device layer sends. Every
// I/O control is recorded so tests can check the bytes that cross.
#pragma once

#include "common/ByteOrder.h"
#include "platform/Os.h"
#include "platform/WinIoctl.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mp::test {

// A fake drive answers through four path forms and describes its capacity, identify strings,
// vendor status block and completion codes for the miniport fake. Setting gone makes both opening
// the drive and every I/O control on it fail.
struct FakeDrive {
    int disk = 0;     // PHYSICALDRIVE number
    int scsiPort = 1; // \\.\Scsi<port>:
    char letter = 0;  // volume letter, 0 for none
    // The default last LBA is 1999999, so the drive reports 2,000,000 sectors, which is the value
    // the Identify namespace answer returns as lastLba + 1.
    uint64_t lastLba = 2000000 - 1;
    uint32_t blockLength = 512;
    // This value is copied into byte 4 of the 2048-byte status block.
    uint8_t runMode = 0;
    std::string modelId = "KV5190"; // at byte 576 of the status block
    bool rdtInDriveInfo = false;
    uint32_t location = 0x00030001; // miniport location reply (bytes 0 and 2 used)
    std::string serial = "SN0001", model = "KV5190 TEST DRIVE", firmware = "FW01";
    bool gone = false;                                // stops answering at all
    bool failFlashId = false;                         // status block read fails with a status
    size_t flashIdAnswerBytes = 2048;                 // fewer: the rest of the data stays zero
    uint8_t statusCode = 0, statusType = 0;           // completion of vendor commands
    bool doNotRetry = false;                          // DNR bit of every completion
    uint32_t miniportError = 0;                       // nonzero: the miniport request fails with it
    uint8_t adminStatusCode = 0, adminStatusType = 0; // completion of standard commands
};

// Implements Os in memory for the tests. Handles map to the path they were opened with, each I/O
// control is logged in calls before the drive is looked up, and answers come from the matching
// FakeDrive. Service, process and configuration-manager calls all fail, so code that depends on
// them sees no driver and no device parent.
class FakeStation : public Os {
public:
    struct Call {
        std::string path;
        uint32_t code;
        std::vector<uint8_t> in;
        // Only the sizes of the output and direct buffers are recorded, not their contents after
        // the call.
        size_t outSize;
        size_t directSize;
    };

    std::vector<FakeDrive> drives;
    std::vector<Call> calls;
    uint32_t majorVersion = 10;
    uint32_t ioctlError = win::kErrorGenFailure;
    // Optional override of pass-through answers: return true when handled.
    std::function<bool(std::span<uint8_t> sptd, std::span<uint8_t> data, IoctlResult& r)> passThrough;
    // This counts each successful open per path and is never decremented. openHandles, by
    // contrast, goes down on each close, so it reads 0 when every open was closed exactly once.
    std::map<std::string, int> openCount;
    int openHandles = 0;

    // Each drive is tested in order against its physical-drive path, its SCSI port path, a
    // six-character volume path such as \\.\e: matched without regard to case, and the "disk#N"
    // interface path returned by enumerateInterfaces. The first drive that matches wins.
    FakeDrive* driveByPath(const std::string& p) {
        for (auto& d : drives) {
            if (p == "\\\\.\\PHYSICALDRIVE" + std::to_string(d.disk)) return &d;
            if (p == "\\\\.\\Scsi" + std::to_string(d.scsiPort) + ":") return &d;
            if (d.letter && p.size() == 6 && p.rfind("\\\\.\\", 0) == 0 && p[5] == ':' &&
                std::tolower(static_cast<unsigned char>(p[4])) ==
                    std::tolower(static_cast<unsigned char>(d.letter)))
                return &d;
            if (p == "disk#" + std::to_string(d.disk)) return &d;
        }
        return nullptr;
    }

    // Handle numbers start at 10 and only increase, so a closed handle is never handed out again
    // and a stale one stays detectable.
    OsHandle createFile(std::string_view path, uint32_t, uint32_t, uint32_t& error) override {
        const std::string p(path);
        FakeDrive* d = driveByPath(p);
        if (!d || d->gone) {
            error = win::kErrorFileNotFound;
            return kInvalidOsHandle;
        }
        handles_[next_] = p;
        ++openCount[p];
        ++openHandles;
        return next_++;
    }
    bool closeHandle(OsHandle h) override {
        // Closing an unknown or already closed handle returns false and leaves openHandles
        // unchanged.
        if (!handles_.erase(h)) return false;
        --openHandles;
        return true;
    }

    IoctlResult deviceIoControl(OsHandle h, uint32_t code, std::span<const uint8_t> in,
                                std::span<uint8_t> out, std::span<uint8_t> direct = {}) override {
        const auto it = handles_.find(h);
        // Calls on unknown handles are rejected before being logged, so they never appear in
        // calls.
        if (it == handles_.end()) return {false, 0, win::kErrorInvalidHandle};
        calls.push_back(
            {it->second, code, std::vector<uint8_t>(in.begin(), in.end()), out.size(), direct.size()});
        FakeDrive* d = driveByPath(it->second);
        if (!d || d->gone) return {false, 0, win::kErrorDeviceNotConnected};
        // The miniport fake needs a mutable copy of the request, because the input span is const.
        std::vector<uint8_t> input(in.begin(), in.end());
        switch (code) {
        case win::kIoctlStorageGetDeviceNumber:
            // The fixed-offset writes here assume the caller's output buffer is large enough for
            // the field.
            putLe32(&out[win::devnum::kDeviceNumber], uint32_t(d->disk));
            return ok(out.size());
        case win::kIoctlStorageQueryProperty:
            putLe32(&out[win::devdesc::kBusType], win::kBusTypeNvme);
            return ok(out.size());
        case win::kIoctlScsiGetAddress:
            out[win::scsiaddr::kPortNumber] = uint8_t(d->scsiPort);
            return ok(8);
        case win::kIoctlVolumeGetVolumeDiskExtents:
            putLe32(&out[0], 1);
            putLe32(&out[win::extents::kDiskNumber], uint32_t(d->disk));
            return ok(32);
        case win::kFsctlLockVolume:
        case win::kFsctlUnlockVolume:
        case win::kFsctlDismountVolume:
        case win::kFsctlIsVolumeMounted:
            return ok(0);
        // For a direct pass-through the output buffer is the header that the device layer both
        // sends and reads back, so it is handed to scsi as the header.
        case win::kIoctlScsiPassThroughDirect:
            return scsi(*d, out, direct);
        case win::kIoctlScsiMiniport:
            return miniport(*d, input, out);
        default:
            return {false, 0, win::kErrorInvalidFunction};
        }
    }

    std::vector<DeviceInterfaceInfo> enumerateInterfaces(std::string_view guid) override {
        std::vector<DeviceInterfaceInfo> v;
        if (guid != win::kGuidDevInterfaceDisk) return v;
        for (auto& d : drives)
            v.push_back({"disk#" + std::to_string(d.disk), uint32_t(100 + d.disk)});
        return v;
    }
    uint32_t cmGetParent(uint32_t, uint32_t&) override { return win::kCrNoSuchDevNode; }
    uint32_t cmGetDevNodeProperty(uint32_t, uint32_t, std::string&) override { return win::kCrNoSuchValue; }
    uint32_t cmGetDeviceId(uint32_t, std::string&) override { return win::kCrNoSuchDevNode; }
    bool enablePrivilege(std::string_view) override { return true; }
    uint32_t logicalDrives() override {
        uint32_t m = 0;
        for (auto& d : drives)
            if (d.letter) m |= 1u << (std::tolower(d.letter) - 'a');
        return m;
    }
    std::string systemDirectory() override { return "C:\\Windows\\system32"; }
    uint32_t windowsMajorVersion() override { return majorVersion; }
    bool isWow64Process() override { return false; }
    OsHandle openSCManager(uint32_t, uint32_t& e) override { return e = 5, kInvalidOsHandle; }
    OsHandle openService(OsHandle, std::string_view, uint32_t, uint32_t& e) override {
        return e = 5, kInvalidOsHandle;
    }
    OsHandle createService(OsHandle, const ServiceConfig&, uint32_t, uint32_t& e) override {
        return e = 5, kInvalidOsHandle;
    }
    OsResult startService(OsHandle) override { return OsResult::failure(5); }
    OsResult controlService(OsHandle, uint32_t, uint32_t&) override { return OsResult::failure(5); }
    OsResult queryServiceConfig(OsHandle, ServiceConfig&) override { return OsResult::failure(5); }
    OsResult deleteService(OsHandle) override { return OsResult::failure(5); }
    bool closeServiceHandle(OsHandle) override { return false; }
    OsResult shellExecute(const ShellExecuteInfo&, OsHandle&) override { return OsResult::failure(5); }
    uint32_t waitForProcess(OsHandle, uint32_t) override { return win::kWaitFailed; }
    bool processExitCode(OsHandle, uint32_t&) override { return false; }
    std::string currentDirectory() override { return "C:\\"; }
    bool setCurrentDirectory(std::string_view) override { return false; }
    // The first three characters of the path are dropped, such as a drive prefix like C:\, and the
    // rest is appended to hostFolder.
    std::string hostPath(std::string_view p) override { return hostFolder + std::string(p.substr(3)); }
    SystemTime localTime() override { return {}; }
    // No real waiting takes place: the requested time is only added to slept so tests can check
    // how long code would have paused.
    void sleep(uint32_t ms) override { slept += ms; }
    uint64_t tickCount() override { return 0; }

    std::string hostFolder = "/nonexistent/";
    uint64_t slept = 0;

    // Calls with the given code, in order.
    std::vector<Call> callsOf(uint32_t code) const {
        std::vector<Call> v;
        for (auto& c : calls)
            if (c.code == code) v.push_back(c);
        return v;
    }

private:
    static IoctlResult ok(size_t n) { return {true, uint32_t(n), 0}; }

    // An installed override gets the first say. Otherwise every command completes with SCSI status
    // 0, and only READ CAPACITY(16) (0x9E) with at least 12 data bytes fills data, with the last
    // LBA big-endian in bytes 0 to 7 and the block length in bytes 8 to 11. Other commands, such
    // as INQUIRY, leave the data buffer as the caller gave it.
    IoctlResult scsi(FakeDrive& d, std::span<uint8_t> sptd, std::span<uint8_t> data) {
        IoctlResult r;
        if (passThrough && passThrough(sptd, data, r)) return r;
        const uint8_t op = sptd[win::sptd::kCdb];
        sptd[win::sptd::kScsiStatus] = 0;
        if (op == 0x9E && data.size() >= 12) {
            putBe32(&data[0], uint32_t(d.lastLba >> 32));
            putBe32(&data[4], uint32_t(d.lastLba));
            putBe32(&data[8], d.blockLength);
        }
        return ok(sptd.size());
    }

    IoctlResult miniport(FakeDrive& d, std::vector<uint8_t>& block, std::span<uint8_t> out) {
        if (d.miniportError) return {false, 0, d.miniportError};
        const size_t dataLen = getLe32(&block[win::nvmeblk::kDataBufferLength]);
        // The reply starts as a copy of the request, so the header the caller built comes back
        // unchanged apart from the data and completion status written below.
        std::vector<uint8_t> reply(out.size(), 0);
        std::copy_n(block.begin(), std::min(block.size(), reply.size()), reply.begin());
        uint8_t* data = reply.size() > win::nvmeblk::kData ? &reply[win::nvmeblk::kData] : nullptr;
        const size_t room = reply.size() > win::nvmeblk::kData ? reply.size() - win::nvmeblk::kData : 0;
        // Data is limited both by the length the request declares and by the space after kData in
        // the output buffer. A header-only buffer gives n = 0 and a null data pointer.
        const size_t n = std::min(dataLen, room);
        if (std::memcmp(&block[4], "KvrCtrl ", 8) == 0) {
            // For a control request, only the location code is answered, and only when there is
            // room for the 4-byte reply.
            if (getLe32(&block[win::nvmeblk::kControlCode]) == win::kMiniportLocation && n >= 4)
                putLe32(data, d.location);
        } else {
            const uint8_t op = block[win::nvmeblk::kSubmission];
            // The NVMe submission entry carries CDW10 at byte 40 and CDW12 at byte 48.
            const uint32_t cdw10 = getLe32(&block[win::nvmeblk::kSubmission + 40]);
            const uint32_t cdw12 = getLe32(&block[win::nvmeblk::kSubmission + 48]);
            uint16_t status = 0;
            // This is Identify (0x06), which needs a full 4096-byte buffer. CNS bit 1 gives
            // controller data, with space-padded serial at byte 4, model at 24 and firmware at 64.
            // Otherwise it gives namespace size and capacity, both set to lastLba + 1.
            if (op == 0x06 && n >= 4096) {
                if (cdw10 & 1) {
                    std::memset(data + 4, ' ', 68);
                    std::memcpy(data + 4, d.serial.data(), std::min<size_t>(20, d.serial.size()));
                    std::memcpy(data + 24, d.model.data(), std::min<size_t>(40, d.model.size()));
                    std::memcpy(data + 64, d.firmware.data(), std::min<size_t>(8, d.firmware.size()));
                } else {
                    putLe64(data, d.lastLba + 1);
                    putLe64(data + 8, d.lastLba + 1);
                }
            } else if (op == 0xC2 && (cdw12 & 0xFF) == 0x40) {
                if (d.failFlashId) {
                    status = uint16_t(0x06 << 1); // internal error
                } else {
                    std::vector<uint8_t> s(2048, 0);
                    s[4] = d.runMode;
                    std::memcpy(&s[576], d.modelId.data(), std::min<size_t>(6, d.modelId.size()));
                    // The copy is cut to the smallest of the room, flashIdAnswerBytes and 2048, so
                    // a short answer leaves the rest of the data zero.
                    std::copy_n(s.begin(), std::min({n, d.flashIdAnswerBytes, s.size()}), data);
                }
            } else if (op == 0xC2 && (cdw12 & 0xFF) == 0x87 && n >= 521) {
                std::memcpy(data, "KV5190PARA", 10);
                if (d.rdtInDriveInfo) std::memcpy(data + 518, "RDT", 3);
            }
            // The status field has the status code in bits 1 to 8, the type in bits 9 and up, and
            // do-not-retry in bit 15. Opcodes 0xC0 and above use the vendor code and type, and
            // lower ones use the admin code and type. Both are OR-ed onto any failure status
            // already set.
            if (op >= 0xC0)
                status = uint16_t(status | (d.statusCode << 1) | (uint16_t(d.statusType) << 9));
            else
                status = uint16_t(status | (d.adminStatusCode << 1) | (uint16_t(d.adminStatusType) << 9));
            if (d.doNotRetry) status = uint16_t(status | 0x8000);
            // The status occupies bytes 14 and 15 of the completion entry.
            putLe16(&reply[win::nvmeblk::kCompletion + 14], status);
        }
        std::copy(reply.begin(), reply.end(), out.begin());
        return ok(out.size());
    }

    std::map<OsHandle, std::string> handles_;
    OsHandle next_ = 10;
};

} // namespace mp::test
