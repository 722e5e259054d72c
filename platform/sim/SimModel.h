// Inside of the simulated station: the host's objects and the state the
// simulated drivers keep. Only platform/sim includes this.
#pragma once

#include "common/IniFile.h"
#include "platform/DevNodeTree.h"
#include "platform/Os.h"
#include "platform/sim/SimDrive.h"
#include "platform/sim/SimStation.h"
#include "platform/sim/SimTrace.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mp::sim {

// How a disk reaches the host.
enum class Attach {
    System,     // the station's own SATA disk (C:)
    Miniport,   // NVMe through the maker's storage miniport on its SCSI port
    Inbox,      // NVMe through the Windows inbox driver
    Socket,     // NVMe behind a USB tester socket (bridge with GPIO protocol)
    TesterCtrl, // a PCIe tester board's controller, a USB SCSI target
};

enum class FaultKind { None, Gone, Silent, Hang };

struct Fault {
    FaultKind kind = FaultKind::None;
    uint64_t at = 0; // 1-based count of matching commands
    int opcode = -1; // -1: every command counts
    uint32_t hangSeconds = 0;
    uint64_t seen = 0;  // matching commands so far
    bool fired = false; // gone/silent: from `at` on
};

// What the transport decided for one command before it reaches the drive.
enum class Gate { Pass, Gone, TimedOut };

struct Disk {
    int driveIndex = -1; // rig order; -1 for the system disk and tester controllers
    std::string section;
    Attach attach = Attach::Miniport;
    uint32_t busType = 17;
    int number = -1; // physical drive number, -1 while off the bus
    int scsiPort = 0, pathId = 0, targetId = 0, lun = 0;
    char letter = 0; // upper case, 0 none
    bool formatted = false;
    std::string fileSystem, label;
    std::shared_ptr<SimDrive> drive;
    int pciBus = 0, pciDevice = 0, pciFunction = 0;
    int board = -1, slot = -1; // PCIe tester slot (slot from 1)
    int usbNode = -1;          // USB device node of a socket bridge or tester controller
    uint32_t devnode = 0;      // the disk's devnode
    uint32_t parentNode = 0;   // its parent (controller or USB device)
    std::atomic<bool> onBus{true};
    // Taken away with its tester board ([Station] BoardGone): no rescan and
    // no power brings it back in this process.
    std::atomic<bool> unplugged{false};
    // Off the bus by a power step (its slot switched off, the installer's
    // remove) until a PCI rescan brings it back.
    std::atomic<bool> detached{false};
    bool miniportAsleep = false;

    // Transport state, under `io`.
    std::mutex io;
    Fault fault;
    uint32_t latencyMs = 0;
    OsHandle lockedBy = kInvalidOsHandle;
    bool dismounted = false;

    // USB tester socket bridge; for a drive on a PCIe tester the power of
    // its slot.
    std::atomic<bool> socketPower{true};
    bool drivePresent = true; // a drive sits in the socket
    struct Pending {
        bool valid = false;
        bool gpio = false;
        uint8_t code = 0;
        std::array<uint8_t, 64> sqe{};
        uint32_t timeout = 0;
    } pending;
    std::array<uint8_t, 24> status{}; // last NVMe status buffer
    std::string socketText;
    uint32_t socketLocation = 0;  // GPIO 6 bytes 4..7
    uint32_t socketPortWord = 0;  // GPIO 6 bytes 12..15, 0 = no "PORT"
    bool reattachOnPower = false; // the bridge is found anew when its socket comes on
    std::string bridgeVendor = "KVR", bridgeProduct = "USB NVMe Bridge", bridgeRevision = "0100";

    // PCIe tester controller; `section` names it "Board<b>".
    std::string testerModel;
    int testerPorts = 0;
    std::array<std::atomic<bool>, 9> portPower{};
    std::array<std::atomic<int>, 9> portResult{}; // -1 until the tool shows one

    // System disk: no drive behind it; capacity for READ CAPACITY.
    uint64_t systemBlocks = 0;

    bool isNvme() const { return attach == Attach::Miniport || attach == Attach::Inbox; }
};

using mp::DevNode;

struct UsbNode {
    bool hub = false;
    bool root = false;
    bool tester = false;
    uint16_t vid = 0, pid = 0;
    std::string manufacturer, product, serial;
    int ports = 0;
    std::vector<int> children; // per port (index port-1): node or -1
    int parent = -1, parentPort = 0;
    int hcd = 0;
    int hubNumber = 0;
    uint32_t devnode = 0;
    std::string symbolicName; // hubs: "USB#...#{guid}"
};

struct Hcd {
    int pciBus = 0, pciDevice = 20, pciFunction = 0;
    int rootHub = -1;
    uint32_t devnode = 0;
    std::string driverKey;
};

enum class HandleKind { Disk, Volume, ScsiPort, Hcd, Hub, PciCheck, Scm, Service, Process };

struct Handle {
    HandleKind kind = HandleKind::Disk;
    std::string path;
    std::shared_ptr<Disk> disk; // Disk, Volume, ScsiPort (null: a port without a KV miniport)
    int scsiPort = -1;
    int index = -1; // Hcd: hcd index; Hub: usb node; Process: process index
    std::string service;
    bool write = false;
};

struct Service {
    ServiceConfig config;
    uint32_t state = kServiceStopped;
    bool markedForDelete = false;
    int handles = 0;
};

struct Process {
    LaunchRecord record;
    uint64_t endTick = 0;
};

struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct Station {
    IniFile rig;
    std::string baseFolder, hostRoot;
    DriveFactory factory;
    bool keepDriveState = false;         // drives keep flash and RAM in "State/" beside the rig
    std::unique_ptr<CommandTrace> trace; // null: [Station] Trace is off

    mutable std::mutex m;                      // topology, handles, services, processes, records
    std::vector<std::shared_ptr<Disk>> disks;  // every disk the host has
    std::vector<std::shared_ptr<Disk>> drives; // rig drives in order
    std::vector<std::shared_ptr<Disk>> testerCtrls;
    std::vector<DevNode> nodes; // devInst = index + 1
    std::vector<UsbNode> usb;
    std::vector<Hcd> hcds;
    std::map<OsHandle, Handle> handles;
    OsHandle nextHandle = 0x100;
    std::map<std::string, Service, NoCaseLess> services;
    std::vector<Process> processes;
    std::vector<LaunchRecord> launches;
    std::string cwd = "C:\\";

    std::string fixture = "none";
    uint32_t boardId = 0;
    // [Station] BoardGone / BoardGoneAt: the board leaves at the n-th command
    // that reaches one of its drives.
    int boardGone = -1;
    uint64_t boardGoneAt = 1;
    std::atomic<uint64_t> boardGoneSeen{0};
    // [Station] InstallerFault / InstallerFaultAt.
    std::string installerFault = "none";
    int installerFaultAt = 1;
    int installerLaunches = 0;
    // Power of the fixture kept beside the rig ("State/Station.state"),
    // valid only for the rig text it was written for; empty: not kept.
    std::string hostStateFile;
    std::string rigFingerprint;
    bool testerEnabled = true;
    char systemLetter = 'C';
    uint32_t windowsMajor = 10;
    bool wow64 = false;
    uint32_t processMs = 200;
    double timeScale = 1.0;
    std::atomic<int64_t> skippedMs{0};

    // --- helpers (SimStation.cpp) ---
    uint32_t addNode(uint32_t parent, std::string instanceId, std::string hardwareId, std::string location,
                     std::string description);
    std::shared_ptr<Disk> diskByNumber(int n) const;
    std::shared_ptr<Disk> diskByLetter(char letter) const;
    std::shared_ptr<Disk> diskByScsiPort(int port) const;
    int lowestFreeDiskNumber() const;
    void setOnBus(Disk& d, bool on); // caller holds m
    void waitScaled(uint64_t ms);
    uint64_t ticks() const;
    // The clock as the calling thread has lived it: real time plus the waits
    // this thread skipped. A command's duration is measured on it, so that
    // on a scaled-down clock the waits of other drives (another port's
    // pretest) never count against this command's time-out.
    uint64_t threadTicks() const;
    // A drive that completes a command only after the caller's time-out has
    // lost the host: the command fails as timed out. 0 means no limit.
    bool overran(uint64_t startThreadTicks, uint32_t timeoutSeconds) const {
        return timeoutSeconds != 0 && threadTicks() - startThreadTicks >= uint64_t(timeoutSeconds) * 1000;
    }
    std::string hostPath(std::string_view windowsPath) const;

    // --- transports (SimStorage.cpp) ---
    IoctlResult diskIoctl(Handle& h, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                          std::span<uint8_t> direct);
    IoctlResult scsiPortIoctl(Handle& h, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out);
    Gate gate(Disk& d, int opcode, uint32_t timeoutSeconds);
    // One NVMe command through the gate to the drive, traced when the trace
    // is on. `dir` says which way `data` crosses. A command that does not
    // come back (gone, no answer, too late) sets g and gives an empty
    // completion.
    NvmeCompletion runNvme(Disk& d, bool admin, std::span<const uint8_t, 64> sqe, std::span<uint8_t> data,
                           TraceDir dir, uint32_t timeoutSeconds, Gate& g);

    // --- SCSI targets (SimScsi.cpp) ---
    struct ScsiOutcome {
        uint8_t scsiStatus = 0;
        std::array<uint8_t, 32> sense{};
        uint32_t transferred = 0;
        bool timedOut = false;
        bool gone = false;
    };
    ScsiOutcome executeCdb(Disk& d, std::span<const uint8_t> cdb, std::span<uint8_t> data, bool dataIn,
                           uint32_t timeoutSeconds);

    // --- USB (SimUsb.cpp) ---
    IoctlResult hcdIoctl(Handle& h, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out);
    IoctlResult hubIoctl(Handle& h, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out);

    // --- PCI check driver, services, programs (SimHostServices.cpp) ---
    IoctlResult pciCheckIoctl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out);
    void runProgram(LaunchRecord& rec); // caller holds m
    void pciRescan();                   // caller holds m
    void removeNvme();                  // caller holds m

    // --- fixture state (SimStation.cpp) ---
    // A board leaves with its drives (caller holds neither m nor other io).
    void takeBoardAway(int board);
    // Writes the fixture's power state when it is kept; the first form takes
    // m itself, the second expects the caller to hold it.
    void saveHostState();
    void saveHostStateLocked();
    void loadHostState();
};

// Small helpers shared by the files.
std::string upper(std::string_view s);
std::vector<uint8_t> utf16le(std::string_view ascii);
IoctlResult ioFail(uint32_t error);
IoctlResult ioOk(uint32_t bytes);
bool startsWithNoCase(std::string_view s, std::string_view prefix);
// A tester board as it comes up: it powers its slots and shows no result.
void boardAtPowerOn(Disk& board);

} // namespace mp::sim
