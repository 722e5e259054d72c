// The simulated station: a Windows host with its disks, volumes, SCSI ports,
// USB hub tree, PCI check driver, services and helper programs, and behind
// it the drives of the rig file, each with its emulated controller firmware.
// It is the tool's default platform when the program folder holds
// "Sim\Rig.ini" and the test bed of every layer above the Os.
#pragma once

#include "platform/Os.h"
#include "platform/sim/SimDrive.h"

#include <memory>
#include <string>
#include <vector>

namespace mp::sim {

struct Station;

// One program launched through shellExecute, as the stand-in saw it.
struct LaunchRecord {
    std::string program;    // "diskpart", "drvinstall", "companion", "parvex"
    std::string file;       // as given
    std::string parameters; // as given
    std::string verb;
    std::string directory; // working directory at the launch (Windows form)
    int show = 0;
    std::string input; // diskpart script / companion hand-over file, as read at launch
    uint32_t exitCode = 0;
    std::string output; // what the stand-in reported (diskpart's messages)
};

struct LoadOptions {
    // Each drive keeps what its flash holds in "State/<section>.state"
    // below the base folder, so that the next process finds it programmed,
    // and what its controller runs and holds in RAM in
    // "State/<section>.ram", until the power cycles.
    bool keepDriveState = false;
};

class SimStation : public Os {
public:
    // Loads a rig file. The station's host drive C: is the folder named by
    // [Station] HostFolder (default "Host" beside the rig file). The drives
    // keep their flash and their controllers' RAM beside the rig file (in
    // "State/").
    static std::unique_ptr<SimStation> load(const std::string& rigPath, std::string& error,
                                            DriveFactory factory = firmwareDriveFactory());
    // Same from text; relative folders are taken below baseFolder. The
    // drives start from the rig every time unless the options say otherwise.
    static std::unique_ptr<SimStation> loadText(std::string_view rigText, const std::string& baseFolder,
                                                std::string& error,
                                                DriveFactory factory = firmwareDriveFactory(),
                                                LoadOptions options = {});
    ~SimStation() override;
    SimStation(const SimStation&) = delete;
    SimStation& operator=(const SimStation&) = delete;

    // Makes "C:\..." paths of the tool land in this station's host folder.
    void installDriveMapper();

    // --- Os ----------------------------------------------------------------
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

    // The station switched off and on at its mains, as nothing the tool does
    // can: every drive loses its controller's RAM and boots what its flash
    // holds, every slot and socket is powered, no board shows a result, and
    // the drives are back on the bus (those a fault took away included; a
    // tester board taken away stays away). Kept like any power step.
    void powerCycle();

    // --- Looking inside (tests, the demo station) ---------------------------
    int driveCount() const;
    SimDrive* drive(int index); // rig order ([Drive0] ... as listed)
    std::string driveSection(int index) const;
    int drivePhysicalNumber(int index) const; // -1 while off the bus
    bool driveOnBus(int index) const;
    bool socketPowered(int index) const;
    int testerPortResult(int board, int port) const; // last F0h/43h value, -1 none
    bool testerPortPowered(int board, int port) const;
    std::vector<LaunchRecord> launches() const;
    std::vector<std::string> openHandles() const; // paths of handles still open
    bool serviceExists(std::string_view name) const;
    bool serviceRunning(std::string_view name) const;
    char volumeLetterOfDisk(int diskNumber) const; // 0 = none

private:
    explicit SimStation(std::unique_ptr<Station> s);
    std::unique_ptr<Station> s_;
};

} // namespace mp::sim
