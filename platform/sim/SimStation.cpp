/*
 * Implements the simulated Windows host behind the Os interface. It turns device paths into handle
 * records, routes I/O controls to per-kind handlers on Station, answers interface enumeration and
 * devnode queries from the node list, and maps Windows paths into a host folder. Shared station
 * state is guarded by Station::m, and each drive's or board's power state by its own io mutex;
 * powerCycle takes io before m. Scaled waits sleep only part of the asked time and add the rest to
 * skipped-time counters, which ticks and localTime add back. Fixture power is written to
 * hostStateFile by saveHostState and restored by loadHostState, which discards a file from another
 * rig.
 */
#include "platform/sim/SimStation.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "platform/WinIoctl.h"
#include "platform/sim/SimModel.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

namespace mp::sim {

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
    // Compares uppercased forms, so "disk0" and "DISK0" are the same key in any container ordered
    // by this.
    return toUpper(a) < toUpper(b);
}

std::string upper(std::string_view s) {
    return toUpper(s);
}

// Each input byte becomes the low byte of one two-byte code unit with a zero high byte, so the
// text is treated as ASCII: "AB" gives 41 00 42 00. No terminator is appended.
std::vector<uint8_t> utf16le(std::string_view ascii) {
    std::vector<uint8_t> out;
    out.reserve(ascii.size() * 2);
    for (char c : ascii) {
        out.push_back(uint8_t(c));
        out.push_back(0);
    }
    return out;
}

// A failure always reports zero bytes moved; ioOk always reports error 0.
IoctlResult ioFail(uint32_t error) {
    return IoctlResult{false, 0, error};
}
IoctlResult ioOk(uint32_t bytes) {
    return IoctlResult{true, bytes, 0};
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    // The size test comes first, so substr is never asked for more than s holds.
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// Powers ports 1 through testerPorts and leaves port 0 and any higher port off; every result
// becomes -1, meaning none. With testerPorts 4 and nine ports, ports 1–4 are on and 0, 5–8 off.
void boardAtPowerOn(Disk& board) {
    for (size_t p = 0; p < board.portPower.size(); ++p) {
        board.portPower[p] = p >= 1 && int(p) <= board.testerPorts;
        board.portResult[p] = -1;
    }
}

namespace {

using namespace mp::win;

// Monotonic milliseconds with an unspecified epoch, so only differences between values mean
// anything.
uint64_t steadyMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The disk interface's symbolic link for a devnode instance id.
std::string diskInterfacePath(const std::string& instanceId) {
    std::string p = "\\\\?\\" + toLower(instanceId);
    for (size_t i = 4; i < p.size(); ++i)
        if (p[i] == '\\') p[i] = '#';
    return p + "#" + toLower(kGuidDevInterfaceDisk);
}

// Same shape as the disk path, but the instance id keeps its case; only the GUID is lowercased.
std::string usbInterfacePath(const std::string& instanceId) {
    std::string p = "\\\\?\\" + instanceId;
    for (size_t i = 4; i < p.size(); ++i)
        if (p[i] == '\\') p[i] = '#';
    return p + "#" + toLower(kGuidDevInterfaceUsbDevice);
}

} // namespace

// ---------------------------------------------------------------------------
// Station helpers
// ---------------------------------------------------------------------------

uint32_t Station::addNode(uint32_t parent, std::string instanceId, std::string hardwareId,
                          std::string location, std::string description) {
    nodes.push_back(DevNode{parent, std::move(instanceId), std::move(hardwareId), std::move(location),
                            std::move(description)});
    // Devnode numbers are the 1-based position in nodes, which is why lookups read nodes[devnode -
    // 1].
    return uint32_t(nodes.size());
}

// Disks off the bus are never found; the first match in disks order wins.
std::shared_ptr<Disk> Station::diskByNumber(int n) const {
    for (auto& d : disks)
        if (d->onBus && d->number == n) return d;
    return nullptr;
}

std::shared_ptr<Disk> Station::diskByLetter(char letter) const {
    // Only the query is uppercased, so a disk is found only if its stored letter is uppercase.
    char up = char(std::toupper(uint8_t(letter)));
    for (auto& d : disks)
        if (d->onBus && d->letter == up) return d;
    return nullptr;
}

std::shared_ptr<Disk> Station::diskByScsiPort(int port) const {
    for (auto& d : disks)
        if (d->onBus && d->scsiPort == port) return d;
    return nullptr;
}

int Station::lowestFreeDiskNumber() const {
    // Ends because only finitely many disks are on the bus: numbers 0, 1 and 3 in use return 2.
    for (int n = 0;; ++n)
        if (!diskByNumber(n)) return n;
}

// Callers hold m. A disk already in the requested state keeps its number; leaving the bus clears
// it to -1.
void Station::setOnBus(Disk& d, bool on) {
    if (d.onBus == on) return;
    if (!on) {
        d.onBus = false;
        d.number = -1;
        return;
    }
    // Windows hands a returning disk the lowest free drive number.
    d.number = lowestFreeDiskNumber();
    d.onBus = true;
}

namespace {
// Time skipped by this thread's own waits only; skippedMs sums the skips of all threads.
thread_local uint64_t t_skippedMs = 0;
} // namespace

uint64_t Station::ticks() const {
    return steadyMs() + uint64_t(skippedMs.load());
}

uint64_t Station::threadTicks() const {
    return steadyMs() + t_skippedMs;
}

void Station::waitScaled(uint64_t ms) {
    if (ms == 0) return;
    auto real = uint64_t(double(ms) * timeScale);
    if (real < ms) {
        skippedMs += int64_t(ms - real);
        t_skippedMs += ms - real;
    }
    if (real > 0) std::this_thread::sleep_for(std::chrono::milliseconds(real));
}

std::string Station::hostPath(std::string_view windowsPath) const {
    // "d:\\x\\y" resolves "x\\y" against hostRoot + "D/"; the letter is uppercased and leading
    // separators are dropped so the rest is relative to that drive's folder. Paths without a
    // letter resolve against the C folder.
    if (windowsPath.size() >= 2 && windowsPath[1] == ':') {
        char drive = char(std::toupper(uint8_t(windowsPath[0])));
        std::string_view rest = windowsPath.substr(2);
        while (!rest.empty() && (rest[0] == '\\' || rest[0] == '/'))
            rest.remove_prefix(1);
        return resolvePath(rest, hostRoot + std::string(1, drive) + "/");
    }
    return resolvePath(windowsPath, hostRoot + "C/");
}

// Only tester-controller and NVMe disks of that board are taken. unplugged makes powerCycle skip
// them, so they stay away, and it is not saved.
void Station::takeBoardAway(int board) {
    std::lock_guard lock(m);
    for (auto& d : disks) {
        if (d->board != board || !(d->attach == Attach::TesterCtrl || d->isNvme())) continue;
        d->unplugged = true;
        setOnBus(*d, false);
    }
}

// The fixture's power as a few lines of text:
//   Rig=<SHA-256 of the rig text>
//   <section>=<power 0/1>,<on the bus 0/1>         (each drive)
//   <Board n>=<power of ports 0..8>,<results of ports 0..8>
// A drive or board taken away by a rig fault is not part of it: faults count
// from the load, so the next process finds it back.
void Station::saveHostStateLocked() {
    // With no state file configured, nothing is kept.
    if (hostStateFile.empty()) return;
    std::string t = "Rig=" + rigFingerprint + "\n";
    for (auto& d : drives)
        t += d->section + "=" + (d->socketPower ? "1" : "0") + "," + (d->detached ? "0" : "1") + "\n";
    for (auto& b : testerCtrls) {
        t += b->section + "=";
        for (size_t p = 0; p < b->portPower.size(); ++p)
            t += format(p ? " %d" : "%d", b->portPower[p] ? 1 : 0);
        t += ",";
        for (size_t p = 0; p < b->portResult.size(); ++p)
            t += format(p ? " %d" : "%d", b->portResult[p].load());
        t += "\n";
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // Creates the folder and sets it to owner-only access. Errors land in ec and are not checked;
    // the write below decides whether state is kept.
    fs::create_directories(fs::path(hostStateFile).parent_path(), ec);
    fs::permissions(fs::path(hostStateFile).parent_path(), fs::perms::owner_all, fs::perm_options::replace,
                    ec);
    // A state that cannot be written is simply not kept, as a drive's flash.
    if (!writeFileAtomic(hostStateFile, t)) deleteFile(hostStateFile);
}

void Station::saveHostState() {
    std::lock_guard lock(m);
    saveHostStateLocked();
}

void Station::loadHostState() {
    std::string text;
    // A missing or unreadable file, read with a limit of 65536, leaves the station as the rig
    // built it.
    if (hostStateFile.empty() || !readTextFile(hostStateFile, text, 1u << 16)) return;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != "Rig=" + rigFingerprint) {
        // Written for another rig: the station starts from this one.
        deleteFile(hostStateFile);
        return;
    }
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        const size_t comma = line.find(',');
        // Lines without '=' or ',', or with the first comma before the '=', are skipped.
        if (eq == std::string::npos || comma == std::string::npos || comma < eq) continue;
        const std::string name = line.substr(0, eq);
        const std::string first = line.substr(eq + 1, comma - eq - 1);
        const std::string second = line.substr(comma + 1);
        // The name is checked against both drives and boards, so one line can set either.
        for (auto& d : drives) {
            if (d->section != name) continue;
            const bool power = first == "1";
            // A saved 0 powers the drive down; a saved 1 does not power it on here.
            if (!power && d->drive) d->drive->powerOff();
            d->socketPower = power;
            // A drive in a slot or removed by the installer stays off the
            // bus until a rescan; a socket's bridge stays on it.
            if (d->isNvme() && second != "1") {
                d->onBus = false;
                d->detached = true;
            }
        }
        for (auto& b : testerCtrls) {
            if (b->section != name) continue;
            std::istringstream power(first), results(second);
            // Values are read one per port in order. A missing value leaves that port and the
            // later ones as they were, and extra values are ignored.
            for (size_t p = 0; p < b->portPower.size(); ++p) {
                int v = 0;
                if (power >> v) b->portPower[p] = v != 0;
                if (results >> v) b->portResult[p] = v;
            }
        }
    }
}

SimStation::SimStation(std::unique_ptr<Station> s) : s_(std::move(s)) {}
SimStation::~SimStation() = default;

// The lambda holds its own copy of hostRoot and maps a letter the same way hostPath does.
void SimStation::installDriveMapper() {
    std::string root = s_->hostRoot;
    setDriveMapper(
        [root](char drive) { return root + std::string(1, char(std::toupper(uint8_t(drive)))) + "/"; });
}

// Drives are handled in rig order, so each returning NVMe drive takes the lowest free number in
// that order. The host state is saved once all drives and boards are reset.
void SimStation::powerCycle() {
    Station& s = *s_;
    for (auto& dp : s.drives) {
        Disk& d = *dp;
        std::lock_guard lock(d.io);
        if (d.unplugged) continue;
        if (d.drive) {
            d.drive->powerOff();
            d.drive->powerOn();
        }
        d.socketPower = true;
        d.drivePresent = d.drive != nullptr;
        // Only a fault that has already fired is cleared; one still pending stays armed.
        if (d.fault.fired) d.fault.kind = FaultKind::None;
        if (!d.isNvme()) continue;
        // Taken inside the drive's io lock, the order the rest of the code must keep to avoid a
        // deadlock.
        std::lock_guard top(s.m);
        s.setOnBus(d, true);
        d.detached = false;
    }
    for (auto& b : s.testerCtrls) {
        std::lock_guard lock(b->io);
        boardAtPowerOn(*b);
    }
    s.saveHostState();
}

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------

OsHandle SimStation::createFile(std::string_view path, uint32_t access, uint32_t share, uint32_t& error) {
    // The whole open runs under m. A recognized prefix that names nothing fails with
    // file-not-found; an unrecognized path fails with path-not-found.
    std::lock_guard lock(s_->m);
    Handle h;
    h.path = std::string(path);
    h.write = (access & kGenericWrite) != 0;
    error = kErrorFileNotFound;
    auto rest = [&](std::string_view prefix) { return path.substr(prefix.size()); };

    // "\\.\PHYSICALDRIVE3" opens the on-bus disk numbered 3. The specific prefixes are tested
    // before the generic "\\.\" hub branch, which would otherwise take them.
    if (startsWithNoCase(path, "\\\\.\\PHYSICALDRIVE")) {
        auto n = parseInteger(rest("\\\\.\\PHYSICALDRIVE"));
        if (!n || *n < 0) return kInvalidOsHandle;
        h.disk = s_->diskByNumber(int(*n));
        if (!h.disk) return kInvalidOsHandle;
        h.kind = HandleKind::Disk;
    } else if (path.size() == 6 && startsWithNoCase(path, "\\\\.\\") && path[5] == ':') {
        h.disk = s_->diskByLetter(path[4]);
        if (!h.disk || !h.disk->formatted) return kInvalidOsHandle;
        // A locked volume refuses every other open.
        if (h.disk->lockedBy != kInvalidOsHandle) {
            error = kErrorAccessDenied;
            return kInvalidOsHandle;
        }
        h.kind = HandleKind::Volume;
    } else if (startsWithNoCase(path, "\\\\.\\Scsi") && path.back() == ':') {
        // "\\.\Scsi2:" drops the 8-character prefix and the trailing colon, leaving "2".
        auto n = parseInteger(path.substr(8, path.size() - 9));
        if (!n || *n < 0) return kInvalidOsHandle;
        auto d = s_->diskByScsiPort(int(*n));
        if (!d) return kInvalidOsHandle;
        h.kind = HandleKind::ScsiPort;
        h.scsiPort = int(*n);
        h.disk = d;
    } else if (startsWithNoCase(path, "\\\\.\\HCD")) {
        auto n = parseInteger(rest("\\\\.\\HCD"));
        if (!n || *n < 0 || *n >= int64_t(s_->hcds.size())) return kInvalidOsHandle;
        h.kind = HandleKind::Hcd;
        h.index = int(*n);
    } else if (equalsNoCase(path, "\\??\\PciCheckDev") || equalsNoCase(path, "\\\\.\\PciCheckDev")) {
        auto it = s_->services.find("PciCheck");
        if (it == s_->services.end() || it->second.state != kServiceRunning) return kInvalidOsHandle;
        h.kind = HandleKind::PciCheck;
    } else if (startsWithNoCase(path, "\\\\?\\")) {
        // Each on-bus disk's interface path is compared case-insensitively; the last match wins.
        for (auto& d : s_->disks)
            if (d->onBus && equalsNoCase(path, diskInterfacePath(s_->nodes[d->devnode - 1].instanceId)))
                h.disk = d;
        if (!h.disk) return kInvalidOsHandle;
        h.kind = HandleKind::Disk;
    } else if (startsWithNoCase(path, "\\\\.\\")) {
        std::string_view name = rest("\\\\.\\");
        // Only entries flagged as hubs are matched against the name after the prefix; the last
        // match wins.
        for (size_t i = 0; i < s_->usb.size(); ++i)
            if (s_->usb[i].hub && equalsNoCase(name, s_->usb[i].symbolicName)) {
                h.kind = HandleKind::Hub;
                h.index = int(i);
            }
        if (h.index < 0) return kInvalidOsHandle;
    } else {
        error = kErrorPathNotFound;
        return kInvalidOsHandle;
    }
    error = kErrorSuccess;
    // Ids come from an ever-increasing counter, so this code never reuses one.
    OsHandle id = s_->nextHandle++;
    s_->handles[id] = std::move(h);
    return id;
}

// Returns false for an unknown handle. Closing also drops the handle's volume lock and releases a
// service once its last handle goes while it is stopped and marked for delete.
bool SimStation::closeHandle(OsHandle handle) {
    std::lock_guard lock(s_->m);
    auto it = s_->handles.find(handle);
    if (it == s_->handles.end()) return false;
    // Closing a volume handle ends its lock, as the file system does.
    if (it->second.disk && it->second.disk->lockedBy == handle) {
        it->second.disk->lockedBy = kInvalidOsHandle;
        it->second.disk->dismounted = false;
    }
    if (it->second.kind == HandleKind::Service) {
        auto svc = s_->services.find(it->second.service);
        if (svc != s_->services.end() && --svc->second.handles <= 0 && svc->second.markedForDelete &&
            svc->second.state == kServiceStopped)
            s_->services.erase(svc);
    }
    s_->handles.erase(it);
    return true;
}

// The handle is copied under m and the lock released before dispatch, so the handlers work on a
// snapshot without holding m.
IoctlResult SimStation::deviceIoControl(OsHandle handle, uint32_t code, std::span<const uint8_t> in,
                                        std::span<uint8_t> out, std::span<uint8_t> direct) {
    Handle h;
    {
        std::lock_guard lock(s_->m);
        auto it = s_->handles.find(handle);
        if (it == s_->handles.end()) return ioFail(kErrorInvalidHandle);
        h = it->second;
        if (h.kind == HandleKind::Scm || h.kind == HandleKind::Service || h.kind == HandleKind::Process)
            return ioFail(kErrorInvalidHandle);
        if (h.disk && !h.disk->onBus) return ioFail(kErrorNoSuchDevice);
        // The access an I/O control demands is coded in bits 14..15.
        uint32_t needs = (code >> 14) & 3;
        // Only the write bit is checked: access 3 or 2 needs a write handle, while 1 or 0 passes
        // on any handle.
        if ((needs & 2) && !h.write) return ioFail(kErrorAccessDenied);
    }
    // Remember the handle's own id for volume locks.
    h.index = h.kind == HandleKind::Volume || h.kind == HandleKind::Disk ? int(handle) : h.index;
    switch (h.kind) {
    case HandleKind::Disk:
    case HandleKind::Volume:
        return s_->diskIoctl(h, code, in, out, direct);
    case HandleKind::ScsiPort:
        return s_->scsiPortIoctl(h, code, in, out);
    case HandleKind::Hcd:
        return s_->hcdIoctl(h, code, in, out);
    case HandleKind::Hub:
        return s_->hubIoctl(h, code, in, out);
    case HandleKind::PciCheck:
        return s_->pciCheckIoctl(code, in, out);
    default:
        return ioFail(kErrorInvalidFunction);
    }
}

// ---------------------------------------------------------------------------
// Enumeration
// ---------------------------------------------------------------------------

std::vector<DeviceInterfaceInfo> SimStation::enumerateInterfaces(std::string_view classGuid) {
    std::lock_guard lock(s_->m);
    std::vector<DeviceInterfaceInfo> out;
    if (equalsNoCase(classGuid, kGuidDevInterfaceDisk)) {
        for (auto& d : s_->disks)
            if (d->onBus)
                out.push_back({diskInterfacePath(s_->nodes[d->devnode - 1].instanceId), d->devnode});
    } else if (equalsNoCase(classGuid, kGuidDevInterfaceUsbDevice)) {
        for (auto& n : s_->usb)
            if (!n.root) out.push_back({usbInterfacePath(s_->nodes[n.devnode - 1].instanceId), n.devnode});
    }
    return out;
}

// These three wrap the devnode helpers under m; devInst is the 1-based node number.
uint32_t SimStation::cmGetParent(uint32_t devInst, uint32_t& parent) {
    std::lock_guard lock(s_->m);
    return devNodeParent(s_->nodes, devInst, parent);
}

uint32_t SimStation::cmGetDevNodeProperty(uint32_t devInst, uint32_t property, std::string& value) {
    std::lock_guard lock(s_->m);
    return devNodeProperty(s_->nodes, devInst, property, value);
}

uint32_t SimStation::cmGetDeviceId(uint32_t devInst, std::string& id) {
    std::lock_guard lock(s_->m);
    return devNodeId(s_->nodes, devInst, id);
}

// Every privilege request succeeds.
bool SimStation::enablePrivilege(std::string_view) {
    return true;
}

// ---------------------------------------------------------------------------
// System, files, time
// ---------------------------------------------------------------------------

uint32_t SimStation::logicalDrives() {
    std::lock_guard lock(s_->m);
    uint32_t mask = 0;
    for (auto& d : s_->disks)
        if (d->onBus && d->letter && d->formatted) mask |= 1u << (d->letter - 'A');
    return mask;
}

std::string SimStation::systemDirectory() {
    return std::string(1, s_->systemLetter) + ":\\Windows\\system32";
}
uint32_t SimStation::windowsMajorVersion() {
    return s_->windowsMajor;
}
bool SimStation::isWow64Process() {
    return s_->wow64;
}

std::string SimStation::currentDirectory() {
    std::lock_guard lock(s_->m);
    return s_->cwd;
}

bool SimStation::setCurrentDirectory(std::string_view windowsPath) {
    // The tool's own folders are local paths; host folders are Windows ones.
    std::string local = isAbsolutePath(windowsPath) && windowsPath[0] != '/' ? s_->hostPath(windowsPath)
                                                                             : std::string(windowsPath);
    if (!folderExists(local)) return false;
    std::lock_guard lock(s_->m);
    // The Windows form is stored, not the mapped one.
    s_->cwd = std::string(windowsPath);
    return true;
}

std::string SimStation::hostPath(std::string_view windowsPath) {
    return s_->hostPath(windowsPath);
}

SystemTime SimStation::localTime() {
    using namespace std::chrono;
    // Wall time is shifted by all skipped time, so the simulated date moves with scaled waits.
    auto now = system_clock::now() + milliseconds(s_->skippedMs.load());
    std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    SystemTime st;
    st.year = uint16_t(tm.tm_year + 1900);
    st.month = uint16_t(tm.tm_mon + 1);
    st.dayOfWeek = uint16_t(tm.tm_wday);
    st.day = uint16_t(tm.tm_mday);
    st.hour = uint16_t(tm.tm_hour);
    st.minute = uint16_t(tm.tm_min);
    st.second = uint16_t(tm.tm_sec);
    st.milliseconds = uint16_t(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return st;
}

void SimStation::sleep(uint32_t milliseconds) {
    s_->waitScaled(milliseconds);
}
uint64_t SimStation::tickCount() {
    return s_->ticks();
}

// ---------------------------------------------------------------------------
// Looking inside
// ---------------------------------------------------------------------------

int SimStation::driveCount() const {
    return int(s_->drives.size());
}

// Null for an index out of range and for a slot without a drive object.
SimDrive* SimStation::drive(int index) {
    if (index < 0 || index >= driveCount()) return nullptr;
    return s_->drives[size_t(index)]->drive.get();
}

std::string SimStation::driveSection(int index) const {
    return index >= 0 && index < driveCount() ? s_->drives[size_t(index)]->section : std::string();
}

int SimStation::drivePhysicalNumber(int index) const {
    std::lock_guard lock(s_->m);
    // Read under m because the number changes with bus state; the section is fixed, so
    // driveSection reads it unlocked.
    return index >= 0 && index < driveCount() ? s_->drives[size_t(index)]->number : -1;
}

bool SimStation::driveOnBus(int index) const {
    std::lock_guard lock(s_->m);
    return index >= 0 && index < driveCount() && s_->drives[size_t(index)]->onBus;
}

bool SimStation::socketPowered(int index) const {
    if (index < 0 || index >= driveCount()) return false;
    auto& d = *s_->drives[size_t(index)];
    std::lock_guard lock(d.io);
    return d.socketPower;
}

int SimStation::testerPortResult(int board, int port) const {
    // Ports 0 through 8 are accepted, the nine entries each board keeps.
    if (board < 0 || board >= int(s_->testerCtrls.size()) || port < 0 || port > 8) return -1;
    auto& d = *s_->testerCtrls[size_t(board)];
    std::lock_guard lock(d.io);
    return d.portResult[size_t(port)];
}

bool SimStation::testerPortPowered(int board, int port) const {
    if (board < 0 || board >= int(s_->testerCtrls.size()) || port < 0 || port > 8) return false;
    auto& d = *s_->testerCtrls[size_t(board)];
    std::lock_guard lock(d.io);
    return d.portPower[size_t(port)];
}

std::vector<LaunchRecord> SimStation::launches() const {
    // Returns a copy, so the caller can read it while launches go on.
    std::lock_guard lock(s_->m);
    return s_->launches;
}

std::vector<std::string> SimStation::openHandles() const {
    std::lock_guard lock(s_->m);
    std::vector<std::string> out;
    for (auto& [id, h] : s_->handles)
        out.push_back(h.path);
    return out;
}

bool SimStation::serviceExists(std::string_view name) const {
    std::lock_guard lock(s_->m);
    return s_->services.count(std::string(name)) != 0;
}

bool SimStation::serviceRunning(std::string_view name) const {
    std::lock_guard lock(s_->m);
    auto it = s_->services.find(std::string(name));
    return it != s_->services.end() && it->second.state == kServiceRunning;
}

char SimStation::volumeLetterOfDisk(int diskNumber) const {
    std::lock_guard lock(s_->m);
    auto d = s_->diskByNumber(diskNumber);
    // 0 when no on-bus disk has that number or it is not formatted.
    return d && d->formatted ? d->letter : 0;
}

} // namespace mp::sim
