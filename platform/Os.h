// The operating-system calls the tool makes, shaped like the Win32 calls of
// the original so that the device code reads the same: open a path to a
// handle, send I/O controls, close; the SetupDi/CM subset for discovery;
// services; elevated launches; time. Nothing above platform/ includes an OS
// header. Every call is thread-safe: the twelve workers use it at once, each
// on its own handles.
//
// Results carry the system error code instead of a per-thread last error, so
// a caller never reads an error that another call left behind.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

using OsHandle = int64_t;
inline constexpr OsHandle kInvalidOsHandle = -1;

// Outcome of a call: ok, else a system error code (platform/WinIoctl.h).
struct OsResult {
    bool ok = false;
    uint32_t error = 0;
    static OsResult success() { return {true, 0}; }
    static OsResult failure(uint32_t e) { return {false, e}; }
};

struct IoctlResult {
    bool ok = false;
    uint32_t bytesReturned = 0;
    uint32_t error = 0; // 0 when ok (ERROR_MORE_DATA may come with ok = false and data)
};

// One device interface of a class (SetupDiEnumDeviceInterfaces +
// SetupDiGetDeviceInterfaceDetailA + the devnode it belongs to).
struct DeviceInterfaceInfo {
    std::string devicePath; // the symbolic link, opened with createFile
    uint32_t devInst = 0;   // devnode handle for the cm* calls
};

// GetLocalTime.
struct SystemTime {
    uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0;
    uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// Service configuration (CreateServiceA arguments / QueryServiceConfigA).
struct ServiceConfig {
    std::string name;
    std::string displayName;
    std::string binaryPath;
    uint32_t serviceType = 1;  // SERVICE_KERNEL_DRIVER
    uint32_t startType = 3;    // SERVICE_DEMAND_START
    uint32_t errorControl = 1; // SERVICE_ERROR_NORMAL
};
inline constexpr uint32_t kServiceKernelDriver = 1;
inline constexpr uint32_t kServiceDemandStart = 3;
inline constexpr uint32_t kServiceErrorNormal = 1;
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kScManagerAllAccess = 0xF003F;
inline constexpr uint32_t kServiceAllAccess = 0xF01FF;

// ShellExecuteExA (SHELLEXECUTEINFOA subset).
struct ShellExecuteInfo {
    uint32_t mask = 0; // 40h = SEE_MASK_NOCLOSEPROCESS: keep the process handle
    std::string verb;  // "runas" or empty
    std::string file;  // Windows path
    std::string parameters;
    std::string directory; // empty = the current directory
    int show = 0;          // SW_HIDE 0, SW_SHOWNORMAL 1
};
inline constexpr uint32_t kSeeMaskNoCloseProcess = 0x40;

class Os {
public:
    virtual ~Os();

    // --- Files and devices -------------------------------------------------
    // CreateFileA(path, access, share, OPEN_EXISTING). Paths: "\\.\PHYSICALDRIVE3",
    // "\\.\E:", "\\.\Scsi2:", "\\.\HCD0", "\\.\<hub name>", "\??\PciCheckDev",
    // or a disk interface path from enumerateInterfaces.
    virtual OsHandle createFile(std::string_view path, uint32_t access, uint32_t share, uint32_t& error) = 0;
    virtual bool closeHandle(OsHandle handle) = 0;
    // DeviceIoControl. `in` and `out` may be the same memory (requests sent
    // "in and out"): the input is taken before anything is written. `direct`
    // is the data buffer a SCSI_PASS_THROUGH_DIRECT's DataBuffer points at.
    virtual IoctlResult deviceIoControl(OsHandle handle, uint32_t code, std::span<const uint8_t> in,
                                        std::span<uint8_t> out, std::span<uint8_t> direct = {}) = 0;

    // --- Device enumeration (SetupDi / CM subset) --------------------------
    // Present interfaces of a class GUID ("{53F56307-...}"), in system order.
    virtual std::vector<DeviceInterfaceInfo> enumerateInterfaces(std::string_view classGuid) = 0;
    // CM_Get_Parent; CONFIGRET result.
    virtual uint32_t cmGetParent(uint32_t devInst, uint32_t& parent) = 0;
    // CM_Get_DevNode_Registry_PropertyA for kCmDrpDeviceDesc, kCmDrpHardwareId
    // (the first string of the list), kCmDrpLocationInformation.
    virtual uint32_t cmGetDevNodeProperty(uint32_t devInst, uint32_t property, std::string& value) = 0;
    // CM_Get_Device_IDA: the device instance id.
    virtual uint32_t cmGetDeviceId(uint32_t devInst, std::string& id) = 0;
    // Enables a privilege of the process ("SeLoadDriverPrivilege").
    virtual bool enablePrivilege(std::string_view name) = 0;

    // --- System ------------------------------------------------------------
    virtual uint32_t logicalDrives() = 0;       // GetLogicalDrives: bit 0 = A:
    virtual std::string systemDirectory() = 0;  // GetSystemDirectoryA: "C:\Windows\system32"
    virtual uint32_t windowsMajorVersion() = 0; // GetVersionExA
    virtual bool isWow64Process() = 0;          // IsWow64Process (false when missing)

    // --- Services ----------------------------------------------------------
    virtual OsHandle openSCManager(uint32_t access, uint32_t& error) = 0;
    virtual OsHandle openService(OsHandle scm, std::string_view name, uint32_t access, uint32_t& error) = 0;
    virtual OsHandle createService(OsHandle scm, const ServiceConfig& config, uint32_t access,
                                   uint32_t& error) = 0;
    virtual OsResult startService(OsHandle service) = 0;
    // ControlService; currentState receives the state after the control.
    virtual OsResult controlService(OsHandle service, uint32_t control, uint32_t& currentState) = 0;
    virtual OsResult queryServiceConfig(OsHandle service, ServiceConfig& config) = 0;
    virtual OsResult deleteService(OsHandle service) = 0;
    virtual bool closeServiceHandle(OsHandle handle) = 0;

    // --- Processes ---------------------------------------------------------
    // ShellExecuteExA; with kSeeMaskNoCloseProcess `process` receives a handle
    // to wait on and close with closeHandle.
    virtual OsResult shellExecute(const ShellExecuteInfo& info, OsHandle& process) = 0;
    // WaitForSingleObject on a process handle: kWaitObject0, kWaitTimeout or kWaitFailed.
    virtual uint32_t waitForProcess(OsHandle process, uint32_t timeoutMs) = 0;
    virtual bool processExitCode(OsHandle process, uint32_t& code) = 0;
    virtual std::string currentDirectory() = 0; // Windows path
    virtual bool setCurrentDirectory(std::string_view windowsPath) = 0;

    // --- Host files --------------------------------------------------------
    // Local path of a host Windows path ("C:\FixUsbPort.set").
    virtual std::string hostPath(std::string_view windowsPath) = 0;

    // --- Time --------------------------------------------------------------
    virtual SystemTime localTime() = 0;
    virtual void sleep(uint32_t milliseconds) = 0;
    virtual uint64_t tickCount() = 0; // GetTickCount64

    // --- Operator notice ---------------------------------------------------
    // A sentence the scan shows once when the platform cannot reach drives
    // (missing rights); empty when all is well.
    virtual std::string scanNotice() { return {}; }
};

} // namespace mp
