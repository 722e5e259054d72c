#include "platform/sim/SimStation.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "platform/WinIoctl.h"
#include "platform/sim/SimModel.h"

#include <openssl/evp.h>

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
    return toUpper(a) < toUpper(b);
}

std::string upper(std::string_view s) {
    return toUpper(s);
}

std::vector<uint8_t> utf16le(std::string_view ascii) {
    std::vector<uint8_t> out;
    out.reserve(ascii.size() * 2);
    for (char c : ascii) {
        out.push_back(uint8_t(c));
        out.push_back(0);
    }
    return out;
}

IoctlResult ioFail(uint32_t error) {
    return IoctlResult{false, 0, error};
}
IoctlResult ioOk(uint32_t bytes) {
    return IoctlResult{true, bytes, 0};
}

namespace {

using namespace mp::win;

uint64_t steadyMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// "VVVV:PPPP" as written in the rig.
bool parseVidPid(std::string_view text, uint16_t& vid, uint16_t& pid) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    auto v = hexNumber32(text.substr(0, colon), 4);
    auto p = hexNumber32(text.substr(colon + 1), 4);
    if (!v || !p) return false;
    vid = uint16_t(*v);
    pid = uint16_t(*p);
    return true;
}

std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item =
            trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        if (!item.empty()) out.push_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// The disk interface's symbolic link for a devnode instance id.
std::string diskInterfacePath(const std::string& instanceId) {
    std::string p = "\\\\?\\" + toLower(instanceId);
    for (size_t i = 4; i < p.size(); ++i)
        if (p[i] == '\\') p[i] = '#';
    return p + "#" + toLower(kGuidDevInterfaceDisk);
}

std::string usbInterfacePath(const std::string& instanceId) {
    std::string p = "\\\\?\\" + instanceId;
    for (size_t i = 4; i < p.size(); ++i)
        if (p[i] == '\\') p[i] = '#';
    return p + "#" + toLower(kGuidDevInterfaceUsbDevice);
}

constexpr const char* kHubInterfaceGuid = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

std::string hubSymbolicName(const std::string& instanceId) {
    std::string p = instanceId;
    std::replace(p.begin(), p.end(), '\\', '#');
    return p + "#" + kHubInterfaceGuid;
}

std::string portLocationText(int port, int hub) {
    return format("Port_#%04d.Hub_#%04d", port, hub);
}
std::string pciLocationText(int bus, int dev, int fn) {
    return format("PCI bus %d, device %d, function %d", bus, dev, fn);
}

// A section name that can name a file of its own in the state folder.
bool plainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

std::string sha256Hex(std::string_view text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr) != 1) return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// Text of a rig key, trimmed.
std::string rigText(const IniFile& rig, std::string_view section, std::string_view key,
                    std::string_view def = {}) {
    return trim(rig.readString(section, key, def));
}

// A tester board as it comes up: it powers its slots and shows no result.
void boardAtPowerOn(Disk& board) {
    for (size_t p = 0; p < board.portPower.size(); ++p) {
        board.portPower[p] = p >= 1 && int(p) <= board.testerPorts;
        board.portResult[p] = -1;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Station helpers
// ---------------------------------------------------------------------------

uint32_t Station::addNode(uint32_t parent, std::string instanceId, std::string hardwareId,
                          std::string location, std::string description) {
    nodes.push_back(DevNode{parent, std::move(instanceId), std::move(hardwareId), std::move(location),
                            std::move(description)});
    return uint32_t(nodes.size());
}

std::shared_ptr<Disk> Station::diskByNumber(int n) const {
    for (auto& d : disks)
        if (d->onBus && d->number == n) return d;
    return nullptr;
}

std::shared_ptr<Disk> Station::diskByLetter(char letter) const {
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
    for (int n = 0;; ++n)
        if (!diskByNumber(n)) return n;
}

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
    if (windowsPath.size() >= 2 && windowsPath[1] == ':') {
        char drive = char(std::toupper(uint8_t(windowsPath[0])));
        std::string_view rest = windowsPath.substr(2);
        while (!rest.empty() && (rest[0] == '\\' || rest[0] == '/'))
            rest.remove_prefix(1);
        return resolvePath(rest, hostRoot + std::string(1, drive) + "/");
    }
    return resolvePath(windowsPath, hostRoot + "C/");
}

int Station::usbHubNumberOf(int node) const {
    return node >= 0 ? usb[size_t(node)].hubNumber : 0;
}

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
        if (eq == std::string::npos || comma == std::string::npos || comma < eq) continue;
        const std::string name = line.substr(0, eq);
        const std::string first = line.substr(eq + 1, comma - eq - 1);
        const std::string second = line.substr(comma + 1);
        for (auto& d : drives) {
            if (d->section != name) continue;
            const bool power = first == "1";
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
            for (size_t p = 0; p < b->portPower.size(); ++p) {
                int v = 0;
                if (power >> v) b->portPower[p] = v != 0;
                if (results >> v) b->portResult[p] = v;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Loading the rig
// ---------------------------------------------------------------------------

namespace {

struct Builder {
    Builder(Station& st, std::string& err) : s(st), error(err) {}
    Station& s;
    std::string& error;

    int addUsb(UsbNode n) {
        s.usb.push_back(std::move(n));
        return int(s.usb.size()) - 1;
    }

    // Plugs a device or hub into a hub port and gives it its devnode.
    int plug(int hub, int port, UsbNode n, const std::string& serial) {
        UsbNode& h = s.usb[size_t(hub)];
        if (port < 1 || port > h.ports) {
            error = format("USB port %d does not exist on a hub with %d ports", port, h.ports);
            return -1;
        }
        if (h.children[size_t(port - 1)] >= 0) {
            error = format("USB port %d of hub %d is taken twice", port, h.hubNumber);
            return -1;
        }
        n.parent = hub;
        n.parentPort = port;
        n.hcd = h.hcd;
        std::string vidpid = format("VID_%04X&PID_%04X", n.vid, n.pid);
        std::string inst = "USB\\" + vidpid + "\\" + serial;
        n.devnode =
            s.addNode(h.devnode, inst, "USB\\" + vidpid + "&REV_0100", portLocationText(port, h.hubNumber),
                      n.hub ? "Generic USB Hub" : "USB Mass Storage Device");
        if (n.hub) {
            n.children.assign(size_t(n.ports), -1);
            n.symbolicName = hubSymbolicName(inst);
            n.hubNumber = nextHubNumber++;
        }
        int idx = addUsb(std::move(n));
        s.usb[size_t(hub)].children[size_t(port - 1)] = idx;
        return idx;
    }

    int nextHubNumber = 1;

    void hostController(int ports) {
        Hcd hc;
        hc.driverKey = "{36fc9e60-c465-11cf-8056-444553540000}\\0001";
        hc.devnode = s.addNode(0, "PCI\\VEN_8086&DEV_A36D&SUBSYS_86941043&REV_10\\3&11583659&0&A0",
                               "PCI\\VEN_8086&DEV_A36D&SUBSYS_86941043&REV_10",
                               pciLocationText(hc.pciBus, hc.pciDevice, hc.pciFunction),
                               "USB xHCI Compliant Host Controller");
        UsbNode root;
        root.hub = root.root = true;
        root.vid = 0x8086;
        root.pid = 0xA36D;
        root.ports = ports;
        root.children.assign(size_t(ports), -1);
        root.hcd = int(s.hcds.size());
        std::string inst = "USB\\ROOT_HUB30\\4&2B1B3A7&0&0";
        root.devnode = s.addNode(hc.devnode, inst, "USB\\ROOT_HUB30", "", "USB Root Hub (USB 3.0)");
        root.symbolicName = hubSymbolicName(inst);
        root.hubNumber = nextHubNumber++;
        hc.rootHub = addUsb(std::move(root));
        s.hcds.push_back(hc);
    }

    std::shared_ptr<Disk> newDisk(Attach a) {
        auto d = std::make_shared<Disk>();
        d->attach = a;
        d->scsiPort = int(s.disks.size());
        s.disks.push_back(d);
        return d;
    }

    void systemDisk() {
        auto d = newDisk(Attach::System);
        d->busType = kBusTypeSata;
        d->letter = s.systemLetter;
        d->formatted = true;
        d->fileSystem = "NTFS";
        d->systemBlocks = 500ull * 1000 * 1000 * 1000 / 512;
        uint32_t ctrl = s.addNode(0, "PCI\\VEN_8086&DEV_A352&SUBSYS_86941043&REV_10\\3&11583659&0&B8",
                                  "PCI\\VEN_8086&DEV_A352&SUBSYS_86941043&REV_10", pciLocationText(0, 23, 0),
                                  "Standard SATA AHCI Controller");
        d->parentNode = ctrl;
        d->devnode = s.addNode(ctrl, "SCSI\\DISK&VEN_&PROD_STATION_SSD\\4&1D1B1F9C&0&000000",
                               "SCSI\\DiskSTATION_SSD", "Bus Number 0, Target Id 0, LUN 0", "Disk drive");
    }

    bool faultFromRig(Disk& d, const std::string& sec) {
        std::string kind = toLower(rigText(s.rig, sec, "Fault", "none"));
        if (kind == "none" || kind.empty()) return true;
        if (kind == "gone")
            d.fault.kind = FaultKind::Gone;
        else if (kind == "silent")
            d.fault.kind = FaultKind::Silent;
        else if (kind == "hang")
            d.fault.kind = FaultKind::Hang;
        else {
            error = "[" + sec + "] Fault: unknown kind \"" + kind + "\" (none, gone, silent, hang)";
            return false;
        }
        d.fault.at = uint64_t(std::max(1, s.rig.readInteger(sec, "FaultAt", 1)));
        std::string op = rigText(s.rig, sec, "FaultOpcode");
        if (!op.empty()) {
            auto v = hexNumber32(op, 2);
            if (!v) {
                error = "[" + sec + "] FaultOpcode: not a hex opcode";
                return false;
            }
            d.fault.opcode = int(*v);
        }
        d.fault.hangSeconds = uint32_t(std::max(0, s.rig.readInteger(sec, "FaultHangSeconds", 0)));
        return true;
    }

    bool letterFromRig(Disk& d, const std::string& sec) {
        std::string l = rigText(s.rig, sec, "Letter");
        if (l.empty()) return true;
        char c = char(std::toupper(uint8_t(l[0])));
        if (c < 'D' || c > 'Z' || s.diskByLetter(c)) {
            error = "[" + sec + "] Letter: " + l + " is not a free letter from D to Z";
            return false;
        }
        d.letter = c;
        d.formatted = true;
        d.fileSystem = "NTFS";
        return true;
    }

    bool drive(const std::string& sec, int index) {
        std::string attach = toLower(rigText(s.rig, sec, "Attach", s.fixture == "usb" ? "socket" : "nvme"));
        Attach a;
        if (attach == "nvme" || attach == "miniport")
            a = Attach::Miniport;
        else if (attach == "inbox")
            a = Attach::Inbox;
        else if (attach == "socket")
            a = Attach::Socket;
        else {
            error = "[" + sec + "] Attach: unknown \"" + attach + "\" (nvme, inbox, socket)";
            return false;
        }
        if (a == Attach::Socket && s.fixture != "usb") {
            error = "[" + sec + "] a socket drive needs [Station] Fixture=usb";
            return false;
        }
        auto d = newDisk(a);
        d->driveIndex = index;
        d->section = sec;
        d->latencyMs = uint32_t(std::max(0, s.rig.readInteger(sec, "LatencyMs", 0)));
        d->miniportAsleep = s.rig.readBool(sec, "MiniportAsleep", false);
        if (!faultFromRig(*d, sec) || !letterFromRig(*d, sec)) return false;

        bool present = !s.rig.readBool(sec, "Empty", false);
        if (present) {
            std::string why;
            DriveContext ctx;
            ctx.baseFolder = s.baseFolder;
            Station* st = &s;
            ctx.sleepMs = [st](uint64_t ms) { st->waitScaled(ms); };
            ctx.nowMs = [st] { return st->ticks(); };
            // A section whose name is no plain file name does not keep its state.
            if (s.keepDriveState && plainFileName(sec)) {
                ctx.stateFile = s.baseFolder + "State/" + sec + ".state";
                ctx.controllerFile = s.baseFolder + "State/" + sec + ".ram";
            }
            auto drv = s.factory ? s.factory(s.rig, sec, ctx, why) : nullptr;
            if (!drv) {
                error = "[" + sec + "] " + (why.empty() ? "the drive could not be built" : why);
                return false;
            }
            d->drive = std::move(drv);
        }
        s.drives.push_back(d);
        DriveIdentity id = d->drive ? d->drive->identity() : DriveIdentity{};
        std::string serialTag = format("%08X", 0x5190000u + uint32_t(index));

        if (a == Attach::Socket) return socket(*d, sec, present, serialTag);
        if (!present) {
            error = "[" + sec + "] Empty=1 is for sockets only";
            return false;
        }
        d->busType = a == Attach::Inbox && equalsNoCase(rigText(s.rig, sec, "BusType", "nvme"), "raid")
                         ? kBusTypeRaid
                         : kBusTypeNvme;
        d->board = s.rig.readInteger(sec, "Board", s.fixture == "pcie" ? 0 : -1);
        d->slot = s.rig.readInteger(sec, "Slot", s.fixture == "pcie" ? index + 1 : -1);
        if (s.fixture == "pcie" &&
            (d->board < 0 || d->board > 2 || d->slot < 1 || d->slot > kBoardRecordMaxSlot)) {
            error = "[" + sec + "] Board must be 0..2 and Slot 1..12";
            return false;
        }
        int defBus = s.fixture == "pcie" ? 0x10 * (d->board + 1) + d->slot : 3 + index;
        d->pciBus = s.rig.readInteger(sec, "PciBus", defBus);
        d->pciDevice = s.rig.readInteger(sec, "PciDevice", 0);
        d->pciFunction = s.rig.readInteger(sec, "PciFunction", 0);
        if (d->pciBus < 0 || d->pciBus > 255 || d->pciDevice < 0 || d->pciDevice > 31 || d->pciFunction < 0 ||
            d->pciFunction > 7) {
            error = "[" + sec + "] PCI location out of range";
            return false;
        }
        std::string ven = format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_00", id.pciVendor, id.pciDevice,
                                 id.subsystemDevice, id.subsystemVendor);
        d->parentNode = s.addNode(0, ven + format("\\4&%X&0&00E4", 0x2F1A000u + uint32_t(index)), ven,
                                  pciLocationText(d->pciBus, d->pciDevice, d->pciFunction),
                                  "Standard NVM Express Controller");
        std::string prod = upper(trim(id.model));
        std::replace(prod.begin(), prod.end(), ' ', '_');
        d->devnode =
            s.addNode(d->parentNode, "SCSI\\DISK&VEN_NVME&PROD_" + prod + "\\5&" + serialTag + "&0&000000",
                      "SCSI\\DiskNVMe____" + prod, "Bus Number 0, Target Id 0, LUN 0", "Disk drive");
        return true;
    }

    bool socket(Disk& d, const std::string& sec, bool present, const std::string& serialTag) {
        d.busType = kBusTypeUsb;
        d.drivePresent = present;
        int hub = s.rig.readInteger(sec, "Hub", 0);
        int port = s.rig.readInteger(sec, "Port", d.driveIndex + 1);
        if (hub < 0 || hub >= int(testerHubs.size())) {
            error = "[" + sec + "] Hub: no tester hub " + std::to_string(hub);
            return false;
        }
        UsbNode n;
        if (!parseVidPid(rigText(s.rig, "Station", "BridgeId", "1E4B:9190"), n.vid, n.pid)) {
            error = "[Station] BridgeId: expected VVVV:PPPP";
            return false;
        }
        n.manufacturer = "KVR";
        n.product = rigText(s.rig, sec, "BridgeProduct", "KVR USB NVMe Socket");
        n.serial = serialTag;
        int node = plug(testerHubs[size_t(hub)], port, n, serialTag);
        if (node < 0) {
            error = "[" + sec + "] " + error;
            return false;
        }
        d.usbNode = node;
        d.parentNode = s.usb[size_t(node)].devnode;
        // A bridge that reports another port in its location information
        // (two sockets claiming one place).
        const int reported = s.rig.readInteger(sec, "LocationPort", port);
        if (reported != port)
            s.nodes[d.parentNode - 1].location =
                portLocationText(reported, s.usb[size_t(testerHubs[size_t(hub)])].hubNumber);
        d.devnode = s.addNode(d.parentNode,
                              "USBSTOR\\DISK&VEN_KVR&PROD_USB_NVME_BRIDGE&REV_0100\\" + serialTag + "&0",
                              "USBSTOR\\DiskKVR_____USB_NVME_BRIDGE_0100", "", "Disk drive");
        d.socketText = rigText(s.rig, sec, "SocketText", format("KVR SOCKET H%d P%d", hub, port));
        d.socketLocation = uint32_t(hub) | uint32_t(port) << 8;
        d.reattachOnPower = s.rig.readBool(sec, "Reattach", false);
        bool portInfo = s.rig.readBool("Station", "SocketPortInfo", true);
        int hubPorts = s.usb[size_t(testerHubs[size_t(hub)])].ports;
        d.socketPortWord =
            portInfo ? 0x80000000u | uint32_t(0xA5 + hub) << 16 | uint32_t(hubPorts) << 8 | uint32_t(port)
                     : 0;
        return true;
    }

    std::vector<int> testerHubs;

    bool usbFixture() {
        int hubs = s.rig.readInteger("Station", "TesterHubs", 1);
        int ports = s.rig.readInteger("Station", "HubPorts", 4);
        if (hubs < 1 || hubs > 3 || ports < 1 || ports > 15) {
            error = "[Station] TesterHubs must be 1..3 and HubPorts 1..15";
            return false;
        }
        UsbNode hub;
        hub.hub = true;
        hub.tester = true;
        hub.ports = ports;
        if (!parseVidPid(rigText(s.rig, "Station", "TesterHubId", "05E3:0610"), hub.vid, hub.pid)) {
            error = "[Station] TesterHubId: expected VVVV:PPPP";
            return false;
        }
        hub.manufacturer = "GenesysLogic";
        hub.product = "USB2.1 Hub";
        for (int i = 0; i < hubs; ++i) {
            int node = plug(s.hcds[0].rootHub, i + 1, hub, format("5&1A2B3C4D&0&%d", i + 1));
            if (node < 0) return false;
            testerHubs.push_back(node);
        }
        return true;
    }

    bool pcieFixture() {
        auto models = splitList(rigText(s.rig, "Station", "TesterBoards", "KV734"));
        if (models.size() > 3) {
            error = "[Station] TesterBoards: at most three tester controllers";
            return false;
        }
        int i = 0;
        for (const auto& m : models) {
            auto d = newDisk(Attach::TesterCtrl);
            d->busType = kBusTypeUsb;
            d->testerModel = upper(m);
            d->testerPorts = d->testerModel == "KV733" ? 8 : 4;
            d->board = i;
            d->section = format("Board%d", i);
            boardAtPowerOn(*d);
            std::string serialTag = format("734%05X", uint32_t(i));
            UsbNode n;
            n.vid = 0x1E4B;
            n.pid = 0x0734;
            n.manufacturer = "KVR";
            n.product = "KVRPCIE TESTER";
            n.serial = serialTag;
            int node = plug(s.hcds[0].rootHub, 8 - i, n, serialTag);
            if (node < 0) return false;
            d->usbNode = node;
            d->parentNode = s.usb[size_t(node)].devnode;
            d->devnode = s.addNode(d->parentNode,
                                   "USBSTOR\\DISK&VEN_KVRPCIE&PROD_TESTER&REV_0100\\" + serialTag + "&0",
                                   "USBSTOR\\DiskKVRPCIE_TESTER__________0100", "", "Disk drive");
            s.testerCtrls.push_back(d);
            ++i;
        }
        return true;
    }

    bool run() {
        s.fixture = toLower(rigText(s.rig, "Station", "Fixture", "none"));
        if (s.fixture != "none" && s.fixture != "pcie" && s.fixture != "usb") {
            error = "[Station] Fixture: unknown \"" + s.fixture + "\" (none, pcie, usb)";
            return false;
        }
        std::string sys = rigText(s.rig, "Station", "SystemDrive", "C");
        s.systemLetter = char(std::toupper(uint8_t(sys.empty() ? 'C' : sys[0])));
        if (s.systemLetter < 'C' || s.systemLetter > 'Z') {
            error = "[Station] SystemDrive: a letter from C to Z";
            return false;
        }
        s.windowsMajor = uint32_t(s.rig.readInteger("Station", "WindowsMajor", 10));
        s.wow64 = s.rig.readBool("Station", "Wow64", false);
        s.processMs = uint32_t(std::max(0, s.rig.readInteger("Station", "ProcessMs", 200)));
        auto scale = leadingDecimal(rigText(s.rig, "Station", "TimeScalePercent", "100"));
        s.timeScale = scale && *scale >= 0 ? double(*scale) / 100.0 : 1.0;
        std::string board = rigText(s.rig, "Station", "BoardId", s.fixture == "pcie" ? "874810B5" : "0");
        auto id = hexNumber32(board);
        if (!id) {
            error = "[Station] BoardId: expected 8 hex digits";
            return false;
        }
        s.boardId = *id;
        s.boardGone = s.rig.readInteger("Station", "BoardGone", -1);
        s.boardGoneAt = uint64_t(std::max(1, s.rig.readInteger("Station", "BoardGoneAt", 1)));
        s.installerFault = toLower(rigText(s.rig, "Station", "InstallerFault", "none"));
        if (s.installerFault != "none" && s.installerFault != "fail" && s.installerFault != "hang" &&
            s.installerFault != "refuse") {
            error =
                "[Station] InstallerFault: unknown \"" + s.installerFault + "\" (none, fail, hang, refuse)";
            return false;
        }
        s.installerFaultAt = std::max(1, s.rig.readInteger("Station", "InstallerFaultAt", 1));

        systemDisk();
        hostController(10);
        if (s.fixture == "usb" && !usbFixture()) return false;
        if (s.fixture == "pcie" && !pcieFixture()) return false;

        std::vector<std::string> sections;
        std::string list = rigText(s.rig, "Station", "Drives");
        if (!list.empty())
            sections = splitList(list);
        else
            for (const auto& sec : s.rig.sections())
                if (startsWithNoCase(sec, "Drive")) sections.push_back(sec);
        if (sections.size() > 64) {
            error = "the rig names more than 64 drives";
            return false;
        }
        for (size_t i = 0; i < sections.size(); ++i) {
            if (!s.rig.sectionExists(sections[i])) {
                error = "[Station] Drives: no section [" + sections[i] + "]";
                return false;
            }
            if (!drive(sections[i], int(i))) return false;
        }
        // What the fixture's power steps left in an earlier process.
        s.loadHostState();
        // Drive numbers in the order the host found the disks.
        int n = 0;
        for (auto& d : s.disks)
            d->number = d->onBus ? n++ : -1;

        if (s.rig.readBool("Station", "PciCheckLoaded", false)) {
            Service svc;
            svc.config = ServiceConfig{"PciCheck", "PciCheck", "C:\\Windows\\PciCheck.sys"};
            svc.state = kServiceRunning;
            s.services["PciCheck"] = svc;
        }
        return true;
    }
};

} // namespace

std::unique_ptr<SimStation> SimStation::load(const std::string& rigPath, std::string& error,
                                             DriveFactory factory) {
    std::string text;
    if (!readTextFile(rigPath, text, 4u << 20)) {
        error = "cannot read the rig file " + rigPath;
        return nullptr;
    }
    std::string folder = rigPath;
    auto slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string("./") : folder.substr(0, slash + 1);
    LoadOptions options;
    options.keepDriveState = true;
    return loadText(text, folder, error, std::move(factory), options);
}

std::unique_ptr<SimStation> SimStation::loadText(std::string_view rigText_, const std::string& baseFolder,
                                                 std::string& error, DriveFactory factory,
                                                 LoadOptions options) {
    auto s = std::make_unique<Station>();
    s->rig.loadText(rigText_);
    s->baseFolder = baseFolder.empty() || baseFolder.back() == '/' ? baseFolder : baseFolder + "/";
    s->factory = std::move(factory);
    s->keepDriveState = options.keepDriveState;
    if (options.keepDriveState) {
        s->hostStateFile = s->baseFolder + "State/Station.state";
        s->rigFingerprint = sha256Hex(rigText_);
    }
    std::string host = rigText(s->rig, "Station", "HostFolder", "Host");
    s->hostRoot = isAbsolutePath(host) ? host : s->baseFolder + host;
    if (s->hostRoot.back() != '/') s->hostRoot += '/';
    Builder b(*s, error);
    if (!b.run()) return nullptr;
    std::string sys = s->hostRoot + std::string(1, s->systemLetter) + "/";
    if (!createFolder(sys + "Windows/System32")) {
        error = "cannot create the host folder " + sys;
        return nullptr;
    }
    // A trace file that cannot be opened leaves the station without a trace,
    // as a state folder that cannot be written leaves the drives without
    // their state: the tool above sees the same station either way.
    if (s->rig.readBool("Station", "Trace", false))
        s->trace = CommandTrace::open(s->baseFolder + "Trace.jsonl");
    return std::unique_ptr<SimStation>(new SimStation(std::move(s)));
}

SimStation::SimStation(std::unique_ptr<Station> s) : s_(std::move(s)) {}
SimStation::~SimStation() = default;

void SimStation::installDriveMapper() {
    std::string root = s_->hostRoot;
    setDriveMapper(
        [root](char drive) { return root + std::string(1, char(std::toupper(uint8_t(drive)))) + "/"; });
}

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
        if (d.fault.fired) d.fault.kind = FaultKind::None;
        if (!d.isNvme()) continue;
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
    std::lock_guard lock(s_->m);
    Handle h;
    h.path = std::string(path);
    h.write = (access & kGenericWrite) != 0;
    error = kErrorFileNotFound;
    auto rest = [&](std::string_view prefix) { return path.substr(prefix.size()); };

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
        for (auto& d : s_->disks)
            if (d->onBus && equalsNoCase(path, diskInterfacePath(s_->nodes[d->devnode - 1].instanceId)))
                h.disk = d;
        if (!h.disk) return kInvalidOsHandle;
        h.kind = HandleKind::Disk;
    } else if (startsWithNoCase(path, "\\\\.\\")) {
        std::string_view name = rest("\\\\.\\");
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
    OsHandle id = s_->nextHandle++;
    s_->handles[id] = std::move(h);
    return id;
}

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
    s_->cwd = std::string(windowsPath);
    return true;
}

std::string SimStation::hostPath(std::string_view windowsPath) {
    return s_->hostPath(windowsPath);
}

SystemTime SimStation::localTime() {
    using namespace std::chrono;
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

SimDrive* SimStation::drive(int index) {
    if (index < 0 || index >= driveCount()) return nullptr;
    return s_->drives[size_t(index)]->drive.get();
}

std::string SimStation::driveSection(int index) const {
    return index >= 0 && index < driveCount() ? s_->drives[size_t(index)]->section : std::string();
}

int SimStation::drivePhysicalNumber(int index) const {
    std::lock_guard lock(s_->m);
    return index >= 0 && index < driveCount() ? s_->drives[size_t(index)]->number : -1;
}

bool SimStation::driveOnBus(int index) const {
    std::lock_guard lock(s_->m);
    return index >= 0 && index < driveCount() && s_->drives[size_t(index)]->onBus;
}

uint64_t SimStation::driveCommandCount(int index) const {
    if (index < 0 || index >= driveCount()) return 0;
    auto& d = *s_->drives[size_t(index)];
    std::lock_guard lock(d.io);
    return d.commands;
}

bool SimStation::socketPowered(int index) const {
    if (index < 0 || index >= driveCount()) return false;
    auto& d = *s_->drives[size_t(index)];
    std::lock_guard lock(d.io);
    return d.socketPower;
}

int SimStation::testerPortResult(int board, int port) const {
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
    std::lock_guard lock(s_->m);
    return s_->launches;
}

std::vector<DriverRequestRecord> SimStation::driverRequests() const {
    std::lock_guard lock(s_->m);
    return s_->driverRequests;
}

std::vector<std::string> SimStation::openHandles() const {
    std::lock_guard lock(s_->m);
    std::vector<std::string> out;
    for (auto& [id, h] : s_->handles)
        out.push_back(h.path);
    return out;
}

std::string SimStation::hostRoot() const {
    return s_->hostRoot;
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
    return d && d->formatted ? d->letter : 0;
}

} // namespace mp::sim
