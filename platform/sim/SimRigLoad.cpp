// Loading a rig file: the station's host (system disk, USB host controller,
// fixture) and one disk per drive section, built from the rig's keys.
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "platform/WinIoctl.h"
#include "platform/sim/SimModel.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace mp::sim {

namespace {

using namespace mp::win;

// "VVVV:PPPP" as written in the rig.
bool parseVidPid(std::string_view text, uint16_t& vid, uint16_t& pid) {
    // The part before the first colon is the vendor id and the part after it is the product id,
    // each read by hexNumber32 with a limit of 4. For example, "1E4B:9190" gives vid 0x1E4B and
    // pid 0x9190. A text with no colon, or with either half unreadable, returns false and leaves
    // vid and pid as they were.
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    auto v = hexNumber32(text.substr(0, colon), 4);
    auto p = hexNumber32(text.substr(colon + 1), 4);
    if (!v || !p) return false;
    vid = uint16_t(*v);
    pid = uint16_t(*p);
    return true;
}

// Items are trimmed and empty ones are dropped, so "a, ,b," gives {"a", "b"} and an empty text
// gives an empty list. The `<=` in the loop lets the text after the last comma be read before the
// npos break ends the loop.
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

// Appended to a hub's instance id to form the symbolic name kept in UsbNode::symbolicName.
constexpr const char* kHubInterfaceGuid = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

// Each backslash becomes '#', so "USB\ROOT_HUB30\4&2B1B3A7&0&0" becomes
// "USB#ROOT_HUB30#4&2B1B3A7&0&0#" followed by the GUID.
std::string hubSymbolicName(const std::string& instanceId) {
    std::string p = instanceId;
    std::replace(p.begin(), p.end(), '\\', '#');
    return p + "#" + kHubInterfaceGuid;
}

// Ports and hubs are zero-padded to four digits: port 3 on hub 2 gives "Port_#0003.Hub_#0002".
std::string portLocationText(int port, int hub) {
    return format("Port_#%04d.Hub_#%04d", port, hub);
}
std::string pciLocationText(int bus, int dev, int fn) {
    return format("PCI bus %d, device %d, function %d", bus, dev, fn);
}

// A section name that can name a file of its own in the state folder.
bool plainFileName(std::string_view name) {
    // Only letters, digits, '_', '-' and '.' pass, and "." and ".." are refused. A section such as
    // "Drive 1" or "a/b" therefore gets no state file, and the name cannot point outside State/.
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

// OpenSSL hashes the whole rig text into n bytes, and each byte becomes two lower-case hex digits,
// high nibble first (0x3c gives "3c"). A failing digest returns an empty string. The result
// becomes rigFingerprint, which ties the kept host state to this exact rig text.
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

// Builds the station's topology in place. Each step that meets a bad rig value writes `error` and
// returns false (plug returns -1), and run() stops at the first such failure. nextHubNumber and
// testerHubs carry state from one step to the next.
struct Builder {
    Builder(Station& st, std::string& err) : s(st), error(err) {}
    Station& s;
    std::string& error;

    // Returns the new node's index in s.usb. Hubs' children lists and Disk::usbNode refer to nodes
    // by this index.
    int addUsb(UsbNode n) {
        s.usb.push_back(std::move(n));
        return int(s.usb.size()) - 1;
    }

    // Plugs a device or hub into a hub port and gives it its devnode.
    int plug(int hub, int port, UsbNode n, const std::string& serial) {
        UsbNode& h = s.usb[size_t(hub)];
        // Ports are numbered from 1, so a hub with 4 ports accepts ports 1 through 4.
        if (port < 1 || port > h.ports) {
            error = format("USB port %d does not exist on a hub with %d ports", port, h.ports);
            return -1;
        }
        // A child slot of -1 is free. Plugging a second node into a used port is a rig error.
        if (h.children[size_t(port - 1)] >= 0) {
            error = format("USB port %d of hub %d is taken twice", port, h.hubNumber);
            return -1;
        }
        n.parent = hub;
        n.parentPort = port;
        // The device inherits the host controller of the hub it is plugged into.
        n.hcd = h.hcd;
        std::string vidpid = format("VID_%04X&PID_%04X", n.vid, n.pid);
        std::string inst = "USB\\" + vidpid + "\\" + serial;
        // The devnode is a child of the hub's devnode, and its location text names the port and
        // the hub's number.
        n.devnode =
            s.addNode(h.devnode, inst, "USB\\" + vidpid + "&REV_0100", portLocationText(port, h.hubNumber),
                      n.hub ? "Generic USB Hub" : "USB Mass Storage Device");
        // A plugged hub starts with every port free. It takes the next hub number, so later plug
        // calls can address its ports.
        if (n.hub) {
            n.children.assign(size_t(n.ports), -1);
            n.symbolicName = hubSymbolicName(inst);
            n.hubNumber = nextHubNumber++;
        }
        int idx = addUsb(std::move(n));
        // The hub is looked up again rather than through `h`, because push_back in addUsb may
        // reallocate s.usb and leave `h` dangling.
        s.usb[size_t(hub)].children[size_t(port - 1)] = idx;
        return idx;
    }

    // Hub numbers are handed out in creation order. The root hub built by hostController takes 1,
    // and tester hubs follow in plug order.
    int nextHubNumber = 1;

    // The controller devnode hangs from the root (parent 0), and the root hub's devnode hangs from
    // the controller's. root.hcd is set to s.hcds.size() before `hc` is pushed, so it equals the
    // index `hc` gets when it is pushed last.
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

    // Each disk's scsiPort is its index in s.disks at creation, so ports are distinct and follow
    // creation order. That same order later sets the drive numbers.
    std::shared_ptr<Disk> newDisk(Attach a) {
        auto d = std::make_shared<Disk>();
        d->attach = a;
        d->scsiPort = int(s.disks.size());
        s.disks.push_back(d);
        return d;
    }

    // run() calls this first, so the system disk gets scsiPort 0 and its letter is taken before
    // any drive section asks for one. 500 * 10^9 bytes / 512 gives exactly 976,562,500 blocks for
    // READ CAPACITY.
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

    // "none" or an empty Fault leaves the default fault and skips the other keys. FaultAt below 1
    // becomes 1, and FaultHangSeconds below 0 becomes 0. FaultOpcode goes through hexNumber32 with
    // a limit of 2; when absent, the opcode stays -1 and every command counts toward FaultAt.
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

    // Only the first character is used, upper-cased, so "e:" gives 'E'. Because the system disk is
    // built first, diskByLetter also refuses its letter, as well as letters of earlier drives. A
    // disk given a letter is shown as formatted NTFS.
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
        // The default attach depends on the fixture: "socket" when the fixture is usb, "nvme"
        // otherwise. "nvme" and "miniport" both mean Attach::Miniport.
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

        // Empty=1 leaves the disk without a SimDrive. The disk is still added to s.drives, so the
        // rig order is kept, but only the socket path accepts such a disk.
        bool present = !s.rig.readBool(sec, "Empty", false);
        if (present) {
            std::string why;
            DriveContext ctx;
            ctx.baseFolder = s.baseFolder;
            Station* st = &s;
            // The drive sleeps and reads time through the station, so TimeScalePercent and each
            // thread's skipped waits apply to it.
            ctx.sleepMs = [st](uint64_t ms) { st->waitScaled(ms); };
            ctx.nowMs = [st] { return st->ticks(); };
            // A section whose name is no plain file name does not keep its state.
            if (s.keepDriveState && plainFileName(sec)) {
                ctx.stateFile = s.baseFolder + "State/" + sec + ".state";
                ctx.controllerFile = s.baseFolder + "State/" + sec + ".ram";
            }
            // A missing factory gives the same error as a factory returning null. When the factory
            // leaves `why` empty, a generic message is used.
            auto drv = s.factory ? s.factory(s.rig, sec, ctx, why) : nullptr;
            if (!drv) {
                error = "[" + sec + "] " + (why.empty() ? "the drive could not be built" : why);
                return false;
            }
            d->drive = std::move(drv);
        }
        s.drives.push_back(d);
        DriveIdentity id = d->drive ? d->drive->identity() : DriveIdentity{};
        // The tag is derived from the drive index as 8 upper-case hex digits, so each drive gets
        // its own. It becomes the USB serial or the instance-id part.
        std::string serialTag = format("%08X", 0x5190000u + uint32_t(index));

        if (a == Attach::Socket) return socket(*d, sec, present, serialTag);
        if (!present) {
            error = "[" + sec + "] Empty=1 is for sockets only";
            return false;
        }
        // The RAID bus type is chosen only for Attach::Inbox with BusType=raid (compared without
        // case). Miniport disks always report the NVMe bus type.
        d->busType = a == Attach::Inbox && equalsNoCase(rigText(s.rig, sec, "BusType", "nvme"), "raid")
                         ? kBusTypeRaid
                         : kBusTypeNvme;
        // Under the pcie fixture, Board defaults to 0 and Slot to the drive index plus one, and
        // both are range-checked. Under any other fixture they default to -1 and are not checked.
        d->board = s.rig.readInteger(sec, "Board", s.fixture == "pcie" ? 0 : -1);
        d->slot = s.rig.readInteger(sec, "Slot", s.fixture == "pcie" ? index + 1 : -1);
        if (s.fixture == "pcie" &&
            (d->board < 0 || d->board > 2 || d->slot < 1 || d->slot > kBoardRecordMaxSlot)) {
            error = "[" + sec + "] Board must be 0..2 and Slot 1..12";
            return false;
        }
        // For pcie, the default bus is 0x10 * (board + 1) + slot, so board 1, slot 3 gives 0x23.
        // Otherwise it is 3 + index, so drive 2 gets bus 5. Rig keys override the default before
        // the range check.
        int defBus = s.fixture == "pcie" ? 0x10 * (d->board + 1) + d->slot : 3 + index;
        d->pciBus = s.rig.readInteger(sec, "PciBus", defBus);
        d->pciDevice = s.rig.readInteger(sec, "PciDevice", 0);
        d->pciFunction = s.rig.readInteger(sec, "PciFunction", 0);
        if (d->pciBus < 0 || d->pciBus > 255 || d->pciDevice < 0 || d->pciDevice > 31 || d->pciFunction < 0 ||
            d->pciFunction > 7) {
            error = "[" + sec + "] PCI location out of range";
            return false;
        }
        // This runs only when a drive is present, so `id` comes from the drive's own identity.
        std::string ven = format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_00", id.pciVendor, id.pciDevice,
                                 id.subsystemDevice, id.subsystemVendor);
        d->parentNode = s.addNode(0, ven + format("\\4&%X&0&00E4", 0x2F1A000u + uint32_t(index)), ven,
                                  pciLocationText(d->pciBus, d->pciDevice, d->pciFunction),
                                  "Standard NVM Express Controller");
        // The model is trimmed, upper-cased, and spaces become underscores, so "Model X 1TB" gives
        // "MODEL_X_1TB" in the disk's instance and hardware ids.
        std::string prod = upper(trim(id.model));
        std::replace(prod.begin(), prod.end(), ' ', '_');
        d->devnode =
            s.addNode(d->parentNode, "SCSI\\DISK&VEN_NVME&PROD_" + prod + "\\5&" + serialTag + "&0&000000",
                      "SCSI\\DiskNVMe____" + prod, "Bus Number 0, Target Id 0, LUN 0", "Disk drive");
        return true;
    }

    // Hub indexes testerHubs (the tester hubs in plug order), not s.usb. Port defaults to the
    // drive index plus one. An error from plug gets the section name put in front of it.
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
        // The hub goes in the low byte and the port in the next one: hub 1, port 3 gives 0x0301.
        d.socketLocation = uint32_t(hub) | uint32_t(port) << 8;
        d.reattachOnPower = s.rig.readBool(sec, "Reattach", false);
        bool portInfo = s.rig.readBool("Station", "SocketPortInfo", true);
        int hubPorts = s.usb[size_t(testerHubs[size_t(hub)])].ports;
        // The top bit is set, byte 2 holds 0xA5 + hub, byte 1 holds the hub's port count and byte
        // 0 holds the port. Hub 0 with 4 ports, port 2 gives 0x80A50402. SocketPortInfo=0 leaves
        // the word 0.
        d.socketPortWord =
            portInfo ? 0x80000000u | uint32_t(0xA5 + hub) << 16 | uint32_t(hubPorts) << 8 | uint32_t(port)
                     : 0;
        return true;
    }

    // USB node indexes of the tester hubs, filled by usbFixture before any drive section reads
    // them.
    std::vector<int> testerHubs;

    // The same hub template is plugged into root ports 1 through `hubs`. plug takes it by value,
    // so each copy gets its own devnode, instance serial and hub number. The root hub has 10
    // ports, so up to three hubs always fit.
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
        // At most three boards are allowed. One model string gives 8 ports and every other gives
        // 4. Board i is plugged into root port 8 - i (ports 8, 7, 6) and gets section "Board<i>".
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
        // The fixture is parsed first because drive defaults (Attach, Board, Slot, PciBus) and
        // BoardId depend on it.
        s.fixture = toLower(rigText(s.rig, "Station", "Fixture", "none"));
        if (s.fixture != "none" && s.fixture != "pcie" && s.fixture != "usb") {
            error = "[Station] Fixture: unknown \"" + s.fixture + "\" (none, pcie, usb)";
            return false;
        }
        std::string sys = rigText(s.rig, "Station", "SystemDrive", "C");
        // Only the first character counts. An empty value gives 'C'.
        s.systemLetter = char(std::toupper(uint8_t(sys.empty() ? 'C' : sys[0])));
        if (s.systemLetter < 'C' || s.systemLetter > 'Z') {
            error = "[Station] SystemDrive: a letter from C to Z";
            return false;
        }
        s.windowsMajor = uint32_t(s.rig.readInteger("Station", "WindowsMajor", 10));
        s.wow64 = s.rig.readBool("Station", "Wow64", false);
        s.processMs = uint32_t(std::max(0, s.rig.readInteger("Station", "ProcessMs", 200)));
        // "50" gives a scale of 0.5. A negative or unreadable value gives 1.0, and "0" gives 0.0.
        auto scale = leadingDecimal(rigText(s.rig, "Station", "TimeScalePercent", "100"));
        s.timeScale = scale && *scale >= 0 ? double(*scale) / 100.0 : 1.0;
        std::string board = rigText(s.rig, "Station", "BoardId", s.fixture == "pcie" ? "874810B5" : "0");
        auto id = hexNumber32(board);
        if (!id) {
            error = "[Station] BoardId: expected 8 hex digits";
            return false;
        }
        s.boardId = *id;
        // BoardGoneAt below 1 becomes 1, so the earliest point is the first command.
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

        // The order matters: the system disk comes first to take port 0 and its letter, then the
        // host controller that fixtures plug into, then the tester hubs that socket drives need.
        systemDisk();
        hostController(10);
        if (s.fixture == "usb" && !usbFixture()) return false;
        if (s.fixture == "pcie" && !pcieFixture()) return false;

        std::vector<std::string> sections;
        // An explicit Drives list sets the order. Without one, sections starting with "Drive" (in
        // any case) are taken in the order sections() returns them. The position in the list
        // becomes driveIndex.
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
        // Numbering runs after loadHostState, so disks left off the bus get -1. For disks in
        // creation order on, on, off, on the numbers are 0, 1, -1, 2.
        for (auto& d : s.disks)
            d->number = d->onBus ? n++ : -1;

        // PciCheckLoaded=1 starts the station with the PciCheck service already running.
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

// The base folder is the rig's directory including its trailing '/'. A path with no '/' gives
// "./". Loading from a file always keeps drive and host state beside the rig.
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
    // A trailing '/' is added unless the folder is empty or already ends in one, so the "State/"
    // and "Trace.jsonl" paths can be joined directly.
    s->baseFolder = baseFolder.empty() || baseFolder.back() == '/' ? baseFolder : baseFolder + "/";
    s->factory = std::move(factory);
    s->keepDriveState = options.keepDriveState;
    // The state file and fingerprint are set only when state is kept. Otherwise hostStateFile
    // stays empty, meaning the host state is not kept.
    if (options.keepDriveState) {
        s->hostStateFile = s->baseFolder + "State/Station.state";
        s->rigFingerprint = sha256Hex(rigText_);
    }
    std::string host = rigText(s->rig, "Station", "HostFolder", "Host");
    // A relative HostFolder is taken under the base folder. With base "rigs/", "Host" and letter
    // C, the folder created is "rigs/Host/C/Windows/System32".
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
    // The trace is opened only after the build and the host folder succeed, so a failed load
    // leaves no trace file open.
    return std::unique_ptr<SimStation>(new SimStation(std::move(s)));
}

} // namespace mp::sim
