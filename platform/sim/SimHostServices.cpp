// The host's service manager, the PCI check driver and the helper programs
// the tool launches (diskpart, the driver installer, the companion tool, the
// Parvex editor). The stand-ins act on the simulated host and record what
// they were given.
#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "platform/WinIoctl.h"
#include "platform/sim/SimModel.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace mp::sim {

using namespace mp::win;

// ---------------------------------------------------------------------------
// PCI check driver
// ---------------------------------------------------------------------------

IoctlResult Station::pciCheckIoctl(uint32_t code, std::span<const uint8_t>, std::span<uint8_t> out) {
    // The table is rebuilt under the lock on every call. It holds each NVMe disk that is on the
    // bus and has a drive, with address bus<<16 | device<<8 | function and id device id<<16 |
    // vendor id. For example, bus 2, device 0, function 0 gives address 0x00020000.
    std::lock_guard lock(m);
    std::vector<std::pair<uint32_t, uint32_t>> table; // PCI address, PCI id
    for (auto& d : disks) {
        if (!d->isNvme() || !d->onBus || !d->drive) continue;
        DriveIdentity id = d->drive->identity();
        table.emplace_back(uint32_t(d->pciBus) << 16 | uint32_t(d->pciDevice) << 8 | uint32_t(d->pciFunction),
                           uint32_t(id.pciDevice) << 16 | id.pciVendor);
    }
    // A nonzero board id adds one more entry, so the device count includes it.
    if (boardId) table.emplace_back(0x00010000u, boardId);
    switch (code) {
    case kIoctlPciCheckRefresh:
        // Refresh changes nothing, since every request builds the table anew.
        return ioOk(0);
    case kIoctlPciCheckDeviceCount:
        if (out.size() < 4) return ioFail(kErrorInsufficientBuffer);
        putLe32(out.data(), uint32_t(table.size()));
        return ioOk(4);
    case kIoctlPciCheckBoardId:
        if (out.size() < 4) return ioFail(kErrorInsufficientBuffer);
        putLe32(out.data(), boardId);
        return ioOk(4);
    case kIoctlPciCheckDeviceTable: {
        if (out.size() < kPciCheckDeviceEntryBytes) return ioFail(kErrorInsufficientBuffer);
        // Entries that do not fit are dropped. For example, a buffer of 2.5 entries takes 2, and
        // the zeroed remainder stays zero.
        size_t n = std::min(table.size(), out.size() / kPciCheckDeviceEntryBytes);
        std::fill(out.begin(), out.end(), 0);
        for (size_t i = 0; i < n; ++i) {
            putLe32(&out[i * kPciCheckDeviceEntryBytes], table[i].first);
            putLe32(&out[i * kPciCheckDeviceEntryBytes + 4], table[i].second);
        }
        return ioOk(uint32_t(n * kPciCheckDeviceEntryBytes));
    }
    case kIoctlPciCheckTesterDisable:
    case kIoctlPciCheckTesterEnable:
        // Only the flag changes; this function does not read it.
        testerEnabled = code == kIoctlPciCheckTesterEnable;
        return ioOk(0);
    case kIoctlPciCheckBoardInfo: {
        if (out.size() < kPciCheckBoardRecordBytes) return ioFail(kErrorInsufficientBuffer);
        std::vector<uint8_t> info(kPciCheckBoardInfoBytes, 0);
        // Boards exist only in the "pcie" fixture. The count is the larger of the number of tester
        // controllers and the highest drive board plus one, and the loop below writes at most
        // three records.
        int boards = fixture == "pcie" ? int(testerCtrls.size()) : 0;
        for (auto& d : drives)
            if (fixture == "pcie" && d->board >= 0) boards = std::max(boards, d->board + 1);
        for (int b = 0; b < boards && b < 3; ++b) {
            // A board that was taken away has no record.
            if (size_t(b) < testerCtrls.size() && testerCtrls[size_t(b)]->unplugged) continue;
            uint8_t* rec = &info[size_t(b) * kPciCheckBoardRecordBytes];
            putLe32(rec, uint32_t(b));
            putLe32(rec + 4, 1);
            uint32_t links = 0;
            for (auto& d : drives) {
                if (d->board != b || d->slot < 1 || !d->onBus) continue;
                // Slot 1 sets bit 0. A drive counts in the link mask even when its slot entry
                // below does not fit.
                links |= 1u << (d->slot - 1);
                // Slot entries are placed by slot number from the record's base, and one that
                // would run past the record is not written.
                uint8_t* slot = rec + kBoardRecordSlotBase + kBoardRecordSlotBytes * size_t(d->slot);
                if (slot + kBoardRecordSlotBytes > rec + kPciCheckBoardRecordBytes) continue;
                // The low byte packs device<<3 | function and the next byte holds the bus. For
                // example, bus 3, device 0, function 1 gives 0x0301.
                putLe32(slot, uint32_t(d->slot));
                // The word GetPortLocation gives for the drive in this slot.
                putLe32(slot + 4, uint32_t((d->pciDevice << 3 | d->pciFunction) & 0xFF) |
                                      uint32_t(d->pciBus & 0xFF) << 8);
            }
            putLe32(rec + kBoardRecordLinkMaskOffset, links);
        }
        // The output only has to hold one record; what does not fit is cut.
        size_t n = std::min(out.size(), info.size());
        std::memcpy(out.data(), info.data(), n);
        return ioOk(uint32_t(n));
    }
    default:
        return ioFail(kErrorInvalidFunction);
    }
}

// Takes no lock itself; its shown caller reaches it from shellExecute, which holds m. A disk
// returns to the bus only with a drive, socket power, not unplugged and without a fired Gone
// fault.
void Station::pciRescan() {
    for (auto& d : disks)
        if (d->isNvme() && d->drive && d->socketPower && !d->unplugged &&
            !(d->fault.fired && d->fault.kind == FaultKind::Gone)) {
            setOnBus(*d, true);
            d->detached = false;
        }
    saveHostStateLocked();
}

// Removes every NVMe disk from the bus whatever its power, and marks it detached until a rescan
// puts it back.
void Station::removeNvme() {
    for (auto& d : disks)
        if (d->isNvme()) {
            setOnBus(*d, false);
            d->detached = true;
        }
    saveHostStateLocked();
}

// ---------------------------------------------------------------------------
// Services
// ---------------------------------------------------------------------------

namespace {

// Returns null when the handle is unknown, is not a service handle, or names a service no longer
// in the table.
Service* serviceOf(Station& s, OsHandle h) {
    auto it = s.handles.find(h);
    if (it == s.handles.end() || it->second.kind != HandleKind::Service) return nullptr;
    auto svc = s.services.find(it->second.service);
    return svc == s.services.end() ? nullptr : &svc->second;
}

// Handle ids only grow and are never reused; callers hold m.
OsHandle newHandle(Station& s, Handle h) {
    OsHandle id = s.nextHandle++;
    s.handles[id] = std::move(h);
    return id;
}

} // namespace

OsHandle SimStation::openSCManager(uint32_t, uint32_t& error) {
    std::lock_guard lock(s_->m);
    // The rig's Station/Elevated key defaults to true; false refuses every service manager open.
    if (!s_->rig.readBool("Station", "Elevated", true)) {
        error = kErrorAccessDenied;
        return kInvalidOsHandle;
    }
    error = 0;
    Handle h;
    h.kind = HandleKind::Scm;
    h.path = "SCM";
    return newHandle(*s_, h);
}

OsHandle SimStation::openService(OsHandle scm, std::string_view name, uint32_t, uint32_t& error) {
    std::lock_guard lock(s_->m);
    auto it = s_->handles.find(scm);
    if (it == s_->handles.end() || it->second.kind != HandleKind::Scm) {
        error = kErrorInvalidHandle;
        return kInvalidOsHandle;
    }
    auto svc = s_->services.find(std::string(name));
    if (svc == s_->services.end()) {
        error = kErrorServiceDoesNotExist;
        return kInvalidOsHandle;
    }
    // Counts the open handles on this service.
    ++svc->second.handles;
    error = 0;
    Handle h;
    h.kind = HandleKind::Service;
    h.service = svc->first;
    h.path = "service " + svc->first;
    return newHandle(*s_, h);
}

OsHandle SimStation::createService(OsHandle scm, const ServiceConfig& config, uint32_t, uint32_t& error) {
    std::lock_guard lock(s_->m);
    auto it = s_->handles.find(scm);
    if (it == s_->handles.end() || it->second.kind != HandleKind::Scm) {
        error = kErrorInvalidHandle;
        return kInvalidOsHandle;
    }
    if (config.name.empty() || config.binaryPath.empty()) {
        error = kErrorInvalidParameter;
        return kInvalidOsHandle;
    }
    auto svc = s_->services.find(config.name);
    if (svc != s_->services.end()) {
        // A name still in the table is refused, and a service marked for delete reports its own
        // error.
        error = svc->second.markedForDelete ? kErrorServiceMarkedForDelete : kErrorServiceExists;
        return kInvalidOsHandle;
    }
    Service fresh;
    fresh.config = config;
    // The handle returned below is the service's first.
    fresh.handles = 1;
    s_->services[config.name] = fresh;
    error = 0;
    Handle h;
    h.kind = HandleKind::Service;
    h.service = config.name;
    h.path = "service " + config.name;
    return newHandle(*s_, h);
}

OsResult SimStation::startService(OsHandle service) {
    std::lock_guard lock(s_->m);
    Service* svc = serviceOf(*s_, service);
    if (!svc) return OsResult::failure(kErrorInvalidHandle);
    if (svc->markedForDelete) return OsResult::failure(kErrorServiceMarkedForDelete);
    if (svc->state == kServiceRunning) return OsResult::failure(kErrorServiceAlreadyRunning);
    // A kernel driver loads from its image file.
    if (!fileExists(s_->hostPath(svc->config.binaryPath)) ||
        fileSize(s_->hostPath(svc->config.binaryPath)) == 0)
        return OsResult::failure(kErrorFileNotFound);
    // The state changes only after the image file has been checked.
    svc->state = kServiceRunning;
    return OsResult::success();
}

OsResult SimStation::controlService(OsHandle service, uint32_t control, uint32_t& currentState) {
    std::lock_guard lock(s_->m);
    Service* svc = serviceOf(*s_, service);
    if (!svc) return OsResult::failure(kErrorInvalidHandle);
    // Set before the checks, so the caller sees the current state even when the request fails.
    currentState = svc->state;
    // Stop is the only control accepted.
    if (control != kServiceControlStop) return OsResult::failure(kErrorInvalidParameter);
    if (svc->state != kServiceRunning) return OsResult::failure(kErrorServiceNotActive);
    svc->state = kServiceStopped;
    currentState = svc->state;
    return OsResult::success();
}

OsResult SimStation::queryServiceConfig(OsHandle service, ServiceConfig& config) {
    std::lock_guard lock(s_->m);
    Service* svc = serviceOf(*s_, service);
    if (!svc) return OsResult::failure(kErrorInvalidHandle);
    config = svc->config;
    return OsResult::success();
}

OsResult SimStation::deleteService(OsHandle service) {
    std::lock_guard lock(s_->m);
    Service* svc = serviceOf(*s_, service);
    if (!svc) return OsResult::failure(kErrorInvalidHandle);
    if (svc->markedForDelete) return OsResult::failure(kErrorServiceMarkedForDelete);
    // The entry goes when the service is stopped and its last handle closed.
    svc->markedForDelete = true;
    return OsResult::success();
}

bool SimStation::closeServiceHandle(OsHandle handle) {
    {
        std::lock_guard lock(s_->m);
        auto it = s_->handles.find(handle);
        // Only service manager and service handles are closed this way; the lock is released
        // before closeHandle is called.
        if (it == s_->handles.end() ||
            (it->second.kind != HandleKind::Scm && it->second.kind != HandleKind::Service))
            return false;
    }
    return closeHandle(handle);
}

// ---------------------------------------------------------------------------
// Helper programs
// ---------------------------------------------------------------------------

namespace {

// The file's name part, lowercased, so "C:\Tools\DiskPart.EXE" gives "diskpart.exe".
std::string programName(std::string_view file) {
    return toLower(fileNamePart(file));
}

// Where a launched file lies on this machine: host paths for "C:\...",
// local absolute paths as they are, relative ones from the working directory.
std::string localFile(Station& s, std::string_view file) {
    if (file.size() >= 2 && file[1] == ':') return s.hostPath(file);
    if (!file.empty() && file[0] == '/') return std::string(file);
    // A working directory with a drive letter is mapped to its host path first, and a '/' is added
    // so the relative file resolves inside it.
    std::string base = s.cwd.size() >= 2 && s.cwd[1] == ':' ? s.hostPath(s.cwd) : s.cwd;
    if (!base.empty() && base.back() != '/') base += '/';
    return resolvePath(file, base);
}

// First argument after a switch; quotes removed.
std::string argumentAfter(std::string_view params, std::string_view sw) {
    // The match ignores case. The offset found in the lowercased copy is applied to the original
    // text, which relies on lowercasing keeping the length.
    std::string lower = toLower(params);
    size_t at = lower.find(toLower(sw));
    if (at == std::string::npos) return {};
    std::string_view rest = params.substr(at + sw.size());
    while (!rest.empty() && rest[0] == ' ')
        rest.remove_prefix(1);
    // A quoted argument runs to the closing quote, or to the end if there is none.
    if (!rest.empty() && rest[0] == '"') {
        size_t end = rest.find('"', 1);
        return std::string(rest.substr(1, end == std::string_view::npos ? rest.npos : end - 1));
    }
    // Unquoted, the whole rest is returned trimmed. For example, "fs=ntfs label=Data" after "fs="
    // gives "ntfs label=Data", which is why formatLine cuts at the space.
    return trim(rest);
}

// Runs one script line by line, keeping the selected disk and whether a partition was created
// since that selection. A line returning false ends the script.
struct DiskPart {
    DiskPart(Station& st, LaunchRecord& r) : s(st), rec(r) {}
    Station& s;
    LaunchRecord& rec;
    std::shared_ptr<Disk> selected;
    bool partition = false;

    // Records the message and the exit code, and returns false so the script stops.
    bool fail(std::string msg, uint32_t code) {
        rec.output += msg + "\r\n";
        rec.exitCode = code;
        return false;
    }
    void said(std::string msg) { rec.output += msg + "\r\n"; }

    bool line(std::string_view raw) {
        std::string l = toLower(trim(raw));
        // Blank lines and lines starting with "#" or "rem" are skipped.
        if (l.empty() || l[0] == '#' || l.rfind("rem", 0) == 0) return true;
        if (l.rfind("select disk", 0) == 0) {
            // 11 is the length of "select disk". A bad or unknown number fails with exit code 2.
            auto n = parseInteger(trim(l.substr(11)));
            selected = n ? s.diskByNumber(int(*n)) : nullptr;
            if (!selected) return fail("The disk you specified is not valid.", 2);
            // A new selection forgets any partition created on the previous disk.
            partition = false;
            said(format("Disk %d is now the selected disk.", int(*n)));
            return true;
        }
        if (!selected) return fail("There is no disk selected.", 2);
        Disk& d = *selected;
        if (l == "clean") {
            // A system disk and a locked disk are refused; otherwise clean drops the letter, file
            // system and label, then zeroes both ends.
            if (d.attach == Attach::System)
                return fail(
                    "Virtual Disk Service error:\r\nClean is not allowed on the disk containing the current "
                    "boot, system, pagefile, crashdump or hibernation volume.",
                    2);
            if (d.lockedBy != kInvalidOsHandle)
                return fail("Virtual Disk Service error:\r\nThe volume is in use.", 2);
            d.letter = 0;
            d.formatted = false;
            d.fileSystem.clear();
            d.label.clear();
            wipeEnds(d);
            said("DiskPart succeeded in cleaning the disk.");
            return true;
        }
        // Only the message is produced; the disk does not change.
        if (l == "convert mbr") {
            said("DiskPart successfully converted the selected disk to MBR format.");
            return true;
        }
        if (l == "create partition primary") {
            // Needs a drive with capacity, and sets the partition flag that format and assign
            // check.
            if (!d.drive || d.drive->capacityBlocks() == 0)
                return fail(
                    "Virtual Disk Service error:\r\nThere is not enough usable space for this operation.", 2);
            partition = true;
            said("DiskPart succeeded in creating the specified partition.");
            return true;
        }
        // The raw trimmed line is passed on so the label keeps its case.
        if (l.rfind("format", 0) == 0) return formatLine(d, trim(raw));
        if (l.rfind("assign", 0) == 0) {
            // The letter is taken from the lowercased line and uppercased below; it must be
            // exactly one letter.
            std::string letter = argumentAfter(l, "letter=");
            if (letter.size() != 1 || !std::isalpha(uint8_t(letter[0])))
                return fail("The arguments specified for this command are not valid.", 2);
            char c = char(std::toupper(uint8_t(letter[0])));
            // Needs a partition created in this script, or a disk that is already formatted.
            if (!partition && !d.formatted) return fail("There is no volume selected.", 2);
            // A and B are never given out, nor a letter another disk already holds.
            if (c < 'C' || s.diskByLetter(c))
                return fail("The specified drive letter is not free to be assigned.", 2);
            d.letter = c;
            said("DiskPart successfully assigned the drive letter or mount point.");
            return true;
        }
        // An unknown command ends with exit code 1; the refusals above use 2.
        return fail("The command is not valid: " + std::string(trim(raw)), 1);
    }

    bool formatLine(Disk& d, std::string raw) {
        if (!partition) return fail("There is no volume selected.", 2);
        std::string fs = toLower(argumentAfter(raw, "fs="));
        if (auto sp = fs.find(' '); sp != std::string::npos) fs.resize(sp);
        if (fs != "fat32" && fs != "ntfs" && fs != "exfat")
            return fail("The arguments specified for this command are not valid.", 2);
        // This relies on a partition having been created, which required a drive with capacity.
        uint64_t bytes = d.drive->capacityBlocks() * d.drive->blockBytes();
        // FAT32 is limited to 32 GiB, which is 34359738368 bytes, so a 64 GiB drive is refused.
        if (fs == "fat32" && bytes > (32ull << 30))
            return fail("Virtual Disk Service error:\r\nThe volume size is too big.", 2);
        d.fileSystem = toUpper(fs);
        // The label comes from the raw line with its case kept, and is empty when "label=" is
        // absent.
        d.label = argumentAfter(raw, "label=");
        d.formatted = true;
        said("DiskPart successfully formatted the volume.");
        return true;
    }

    // Clean zeroes the first and the last megabyte of the disk.
    void wipeEnds(Disk& d) {
        if (!d.drive) return;
        uint32_t bb = d.drive->blockBytes();
        uint64_t cap = d.drive->capacityBlocks();
        if (!bb || !cap) return;
        // With 512-byte blocks this is 2048 blocks, the last write starting at cap - 2048. On a
        // disk smaller than that, both writes cover the whole disk.
        uint32_t blocks = uint32_t(std::min<uint64_t>(cap, (1u << 20) / bb));
        std::vector<uint8_t> zero(size_t(blocks) * bb, 0);
        d.drive->writeUser(0, blocks, zero);
        d.drive->writeUser(cap - blocks, blocks, zero);
    }
};

void runDiskPart(Station& s, LaunchRecord& rec) {
    // The script path follows "/s" and is read through localFile, up to 64 KiB.
    std::string script = argumentAfter(rec.parameters, "/s");
    std::string text;
    if (script.empty() || !readTextFile(localFile(s, script), text, 64u << 10)) {
        rec.output = "DiskPart could not open the script file.";
        rec.exitCode = 1;
        return;
    }
    // The record keeps the script text as the program's input.
    rec.input = text;
    DiskPart dp(s, rec);
    std::istringstream lines(text);
    std::string l;
    // Stops at the first failing line, leaving its exit code; later lines are not run.
    while (std::getline(lines, l))
        if (!dp.line(l)) return;
}

void runInstaller(Station& s, LaunchRecord& rec) {
    // Any verb other than runas gets access denied as its exit code.
    if (!equalsNoCase(rec.verb, "runas")) {
        rec.exitCode = kErrorAccessDenied; // it needs administrator rights
        return;
    }
    // A failing or hung installer does nothing of what it was asked.
    if (s.installerFault == "fail" && s.installerLaunches >= s.installerFaultAt) {
        rec.exitCode = 1;
        rec.output = "DrvInstall: the operation failed";
        return;
    }
    // shellExecute has already counted this launch, so a fault applies from launch number
    // installerFaultAt on. A hang does nothing here; shellExecute gives that process no end.
    if (s.installerFault == "hang" && s.installerLaunches >= s.installerFaultAt) return;
    // Commands are compared lowercased and trimmed; anything not matched below exits with 1.
    std::string p = toLower(trim(rec.parameters));
    if (p == "rescan" || p == "rescan -sync")
        s.pciRescan();
    else if (p.rfind("chgproperty ", 0) == 0 && argumentAfter(rec.parameters, "chgproperty").size() == 8)
        ;
    else if (p == "remove \"nvm express\"")
        s.removeNvme();
    else
        rec.exitCode = 1;
}

// A program that reads a hand-over file from its own folder.
void runWithHandOver(Station& s, LaunchRecord& rec, const std::string& handOver) {
    // The folder is the launched file's path up to and including its last '/'. The hand-over file
    // found there is read into rec.input, up to 1 MiB.
    std::string exe = localFile(s, rec.file);
    std::string folder = exe.substr(0, exe.find_last_of('/') + 1);
    readTextFile(resolvePath(handOver, folder), rec.input, 1u << 20);
}

} // namespace

void Station::runProgram(LaunchRecord& rec) {
    // Only these four programs act; any other launch is just recorded by shellExecute.
    if (rec.program == "diskpart")
        runDiskPart(*this, rec);
    else if (rec.program == "drvinstall")
        runInstaller(*this, rec);
    else if (rec.program == "companion")
        runWithHandOver(*this, rec, "AP_Setting.cfg");
    else if (rec.program == "parvex")
        runWithHandOver(*this, rec, "MPPX.ini");
}

OsResult SimStation::shellExecute(const ShellExecuteInfo& info, OsHandle& process) {
    process = kInvalidOsHandle;
    // The lock is held for the whole launch, including the program's effects on the station.
    std::lock_guard lock(s_->m);
    LaunchRecord rec;
    rec.file = info.file;
    rec.parameters = info.parameters;
    rec.verb = info.verb;
    rec.show = info.show;
    rec.directory = info.directory.empty() ? s_->cwd : info.directory;
    std::string name = programName(info.file);
    // Program names are matched lowercased; only diskpart is also known without ".exe".
    if (name == "diskpart.exe" || name == "diskpart")
        rec.program = "diskpart";
    else if (name == "drvinstall.exe")
        rec.program = "drvinstall";
    else if (name == "quillons_5190.exe")
        rec.program = "companion";
    else if (name == "rozeri.exe")
        rec.program = "parvex";
    else
        rec.program = name;
    // diskpart needs no file on disk; every other program must exist where localFile places it.
    if (rec.program != "diskpart" && !fileExists(localFile(*s_, info.file)))
        return OsResult::failure(kErrorFileNotFound);
    bool hangs = false;
    if (rec.program == "drvinstall") {
        // Every drvinstall launch counts, including ones then refused.
        const bool faulty = ++s_->installerLaunches >= s_->installerFaultAt;
        // The operator (or a policy) refused the elevation it asks for.
        if (faulty && s_->installerFault == "refuse") return OsResult::failure(kErrorCancelled);
        // A refused launch returns before anything is recorded or any process is created.
        hangs = faulty && s_->installerFault == "hang";
    }
    // The program acts at launch, so its effects are there before anyone waits for it.
    s_->runProgram(rec);
    s_->launches.push_back(rec);
    Process p;
    p.record = rec;
    // The process ends processMs ticks after launch; a hanging one never ends.
    p.endTick = hangs ? UINT64_MAX : s_->ticks() + s_->processMs;
    s_->processes.push_back(p);
    // A process handle is made only when the caller asks for one. It holds the index into
    // processes, which only grows.
    if (info.mask & kSeeMaskNoCloseProcess) {
        Handle h;
        h.kind = HandleKind::Process;
        h.index = int(s_->processes.size()) - 1;
        h.path = "process " + rec.program;
        process = newHandle(*s_, h);
    }
    return OsResult::success();
}

uint32_t SimStation::waitForProcess(OsHandle process, uint32_t timeoutMs) {
    uint64_t end = 0;
    {
        std::lock_guard lock(s_->m);
        auto it = s_->handles.find(process);
        if (it == s_->handles.end() || it->second.kind != HandleKind::Process) return kWaitFailed;
        // Only the end tick is read under the lock; the wait below runs without it.
        end = s_->processes[size_t(it->second.index)].endTick;
    }
    uint64_t now = s_->ticks();
    // For example, end 1500 and now 1000 leave 500. A 200 ms timeout waits 200 and times out,
    // while 1000 waits 500 and returns the object.
    uint64_t left = end > now ? end - now : 0;
    // A program that never ends: a wait without limit would hang the caller
    // for good; the station lets it fail as timed out instead.
    if (end == UINT64_MAX && timeoutMs == kInfinite) return kWaitTimeout;
    // A program that never ends gives a huge left, so any finite timeout waits that long and then
    // reports timeout.
    if (timeoutMs != kInfinite && timeoutMs < left) {
        s_->waitScaled(timeoutMs);
        return kWaitTimeout;
    }
    s_->waitScaled(left);
    return kWaitObject0;
}

bool SimStation::processExitCode(OsHandle process, uint32_t& code) {
    std::lock_guard lock(s_->m);
    auto it = s_->handles.find(process);
    if (it == s_->handles.end() || it->second.kind != HandleKind::Process) return false;
    const Process& p = s_->processes[size_t(it->second.index)];
    // 259 is reported until the process's end tick is reached, then the exit code its program
    // recorded.
    code = s_->ticks() >= p.endTick ? p.record.exitCode : 259; // STILL_ACTIVE
    return true;
}

} // namespace mp::sim
