// The `linux` platform: the tool's Win32-shaped calls answered by the Linux
// kernel. Disks come from sysfs, NVMe commands go through the NVMe
// pass-through ioctls, SCSI commands through SG_IO, and READ/WRITE on an NVMe
// namespace become direct block I/O. The station's own disks (those holding
// a mounted file system or swap) are never shown to the tool.
//
// Path forms: "\\.\PHYSICALDRIVEn" (the n-th disk that may be a port),
// "\\.\ScsiN:" (NVMe controller node /dev/nvmeN), "\\.\HCDn" and hub names
// (the USB tree read from sysfs). Drive C: stands for the station's own
// file systems and is never opened as a volume; a data folder takes the
// host paths ("C:\..." -> <dataFolder>/C/...).
#pragma once

#include "platform/Os.h"

#include <memory>
#include <string>

namespace mp::lnx {

struct LinuxOsOptions {
    std::string sysRoot = "/sys";
    std::string mountInfo = "/proc/self/mountinfo";
    std::string swaps = "/proc/swaps";
    std::string dataFolder; // host drive letters live below it; empty = the program folder's "Host"
    // Overrides the rights check (tests); unset = asks the kernel.
    int hasRights = -1;
};

class LinuxOs : public Os {
public:
    explicit LinuxOs(LinuxOsOptions options = {});
    ~LinuxOs() override;
    LinuxOs(const LinuxOs&) = delete;
    LinuxOs& operator=(const LinuxOs&) = delete;

    OsHandle createFile(std::string_view path, uint32_t access, uint32_t share, uint32_t& error) override;
    bool closeHandle(OsHandle handle) override;
    IoctlResult deviceIoControl(OsHandle handle, uint32_t code, std::span<const uint8_t> in,
                                std::span<uint8_t> out, std::span<uint8_t> direct = {}) override;
    std::vector<DeviceInterfaceInfo> enumerateInterfaces(std::string_view classGuid) override;
    uint32_t cmGetParent(uint32_t devInst, uint32_t& parent) override;
    uint32_t cmGetDevNodeProperty(uint32_t devInst, uint32_t property, std::string& value) override;
    uint32_t cmGetDeviceId(uint32_t devInst, std::string& id) override;
    bool enablePrivilege(std::string_view name) override;
    uint32_t logicalDrives() override;
    std::string systemDirectory() override;
    uint32_t windowsMajorVersion() override;
    bool isWow64Process() override;
    OsHandle openSCManager(uint32_t access, uint32_t& error) override;
    OsHandle openService(OsHandle scm, std::string_view name, uint32_t access, uint32_t& error) override;
    OsHandle createService(OsHandle scm, const ServiceConfig& config, uint32_t access,
                           uint32_t& error) override;
    OsResult startService(OsHandle service) override;
    OsResult controlService(OsHandle service, uint32_t control, uint32_t& currentState) override;
    OsResult queryServiceConfig(OsHandle service, ServiceConfig& config) override;
    OsResult deleteService(OsHandle service) override;
    bool closeServiceHandle(OsHandle handle) override;
    OsResult shellExecute(const ShellExecuteInfo& info, OsHandle& process) override;
    uint32_t waitForProcess(OsHandle process, uint32_t timeoutMs) override;
    bool processExitCode(OsHandle process, uint32_t& code) override;
    std::string currentDirectory() override;
    bool setCurrentDirectory(std::string_view windowsPath) override;
    std::string hostPath(std::string_view windowsPath) override;
    SystemTime localTime() override;
    void sleep(uint32_t milliseconds) override;
    uint64_t tickCount() override;
    std::string scanNotice() override;

    // What the disk-cleaning stand-in printed last (tests, logs).
    std::string lastDiskPartOutput() const;

    struct State;

private:
    std::unique_ptr<State> s_;
};

// True when the process may send pass-through commands: root, or
// CAP_SYS_ADMIN (NVMe) and CAP_SYS_RAWIO (SG_IO) in its effective set.
bool processHasPassThroughRights();

inline constexpr const char* kNoRightsNotice =
    "This user may not send commands to drives: run the tool as root or give it the CAP_SYS_ADMIN and "
    "CAP_SYS_RAWIO capabilities. No drive is shown until then.";

} // namespace mp::lnx
