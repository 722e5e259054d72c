#include "platform/linux/LinuxHost.h"

#include "common/NumberUtil.h"
#include "platform/WinIoctl.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace mp::lnx {

namespace fs = std::filesystem;

namespace {

std::string readAttr(const fs::path& p) {
    std::ifstream in(p);
    if (!in) return {};
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return trim(s);
}

uint64_t readNumber(const fs::path& p, uint64_t def = 0) {
    const auto v = parseInteger(readAttr(p));
    return v && *v >= 0 ? uint64_t(*v) : def;
}

uint32_t readHex(const fs::path& p) {
    std::string s = readAttr(p);
    if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) s = s.substr(2);
    return hexNumber32(s).value_or(0);
}

bool isDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "nvme3" -> 3.
std::optional<int> nvmeInstance(std::string_view name) {
    if (name.rfind("nvme", 0) != 0 || !isDigits(name.substr(4))) return std::nullopt;
    return int(leadingDecimalOr(name.substr(4), 0));
}

// "nvme0n1" -> {0, 1}; partitions ("nvme0n1p1") and controller nodes do not match.
bool isNvmeNamespace(std::string_view name, uint32_t& nsid) {
    if (name.rfind("nvme", 0) != 0) return false;
    const size_t n = name.find('n', 4);
    if (n == std::string_view::npos || !isDigits(name.substr(4, n - 4)) || !isDigits(name.substr(n + 1)))
        return false;
    nsid = uint32_t(leadingDecimalOr(name.substr(n + 1), 0));
    return true;
}

bool isScsiDisk(std::string_view name) {
    return name.size() > 2 && name.rfind("sd", 0) == 0 &&
           std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// "6:0:0:0" -> four numbers.
bool parseHctl(std::string_view s, int (&v)[4]) {
    std::string_view rest = s;
    for (int i = 0; i < 4; ++i) {
        const size_t c = rest.find(':');
        std::string_view part = i < 3 ? rest.substr(0, c) : rest;
        if (!isDigits(part) || (i < 3 && c == std::string_view::npos)) return false;
        v[i] = int(leadingDecimalOr(part, 0));
        if (i < 3) rest = rest.substr(c + 1);
    }
    return true;
}

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::canonical(p, ec);
    return ec ? p : r;
}

std::optional<PciFunction> readPci(const fs::path& dir) {
    const auto a = parsePciAddress(dir.filename().string());
    if (!a) return std::nullopt;
    PciFunction f;
    f.address = *a;
    f.name = dir.filename().string();
    f.vendor = uint16_t(readHex(dir / "vendor"));
    f.device = uint16_t(readHex(dir / "device"));
    f.subsystemVendor = uint16_t(readHex(dir / "subsystem_vendor"));
    f.subsystemDevice = uint16_t(readHex(dir / "subsystem_device"));
    f.revision = uint8_t(readHex(dir / "revision"));
    f.classCode = readHex(dir / "class");
    return f;
}

// The nearest PCI function at or above `p`.
std::optional<PciFunction> pciAbove(fs::path p) {
    for (; !p.empty() && p != p.root_path(); p = p.parent_path())
        if (auto f = readPci(p)) return f;
    return std::nullopt;
}

UsbDevice readUsb(const fs::path& dir) {
    UsbDevice u;
    u.name = dir.filename().string();
    u.busnum = int(readNumber(dir / "busnum"));
    u.devnum = int(readNumber(dir / "devnum"));
    u.devpath = readAttr(dir / "devpath");
    u.rootHub = u.name.rfind("usb", 0) == 0;
    const size_t dot = u.devpath.rfind('.');
    u.port = u.rootHub
                 ? 0
                 : int(leadingDecimalOr(dot == std::string::npos ? u.devpath : u.devpath.substr(dot + 1), 0));
    u.vendor = uint16_t(readHex(dir / "idVendor"));
    u.product = uint16_t(readHex(dir / "idProduct"));
    u.bcdDevice = uint16_t(readHex(dir / "bcdDevice"));
    u.productText = readAttr(dir / "product");
    u.manufacturerText = readAttr(dir / "manufacturer");
    u.serialText = readAttr(dir / "serial");
    u.maxchild = int(readNumber(dir / "maxchild"));
    u.isHub = readHex(dir / "bDeviceClass") == 9 || u.rootHub;
    if (u.rootHub) u.hostController = readPci(dir.parent_path());
    return u;
}

// USB devices from the disk's folder up to its root hub, root hub first.
std::vector<UsbDevice> usbChainAbove(fs::path p) {
    std::vector<UsbDevice> chain;
    for (; !p.empty() && p != p.root_path(); p = p.parent_path())
        if (fs::exists(p / "idVendor") && fs::exists(p / "devpath")) chain.insert(chain.begin(), readUsb(p));
    return chain;
}

void readPartitions(const fs::path& dir, HostDisk& d) {
    std::error_code ec;
    std::vector<std::pair<std::string, std::string>> parts;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (fs::exists(e.path() / "partition"))
            parts.emplace_back(e.path().filename().string(), readAttr(e.path() / "dev"));
    std::sort(parts.begin(), parts.end());
    for (auto& [n, dev] : parts) {
        d.partitions.push_back(n);
        d.partitionDevs.push_back(dev);
    }
}

bool diskOrder(const HostDisk& a, const HostDisk& b) {
    const bool an = a.bus == DiskBus::Nvme, bn = b.bus == DiskBus::Nvme;
    if (an != bn) return an;
    if (an)
        return std::tie(a.controllerInstance, a.nsid, a.name) <
               std::tie(b.controllerInstance, b.nsid, b.name);
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
}

} // namespace

std::optional<PciAddress> parsePciAddress(std::string_view s) {
    // DDDD:BB:DD.F
    if (s.size() != 12 || s[4] != ':' || s[7] != ':' || s[10] != '.') return std::nullopt;
    const auto dom = hexNumber32(s.substr(0, 4), 4);
    const auto bus = hexNumber32(s.substr(5, 2), 2);
    const auto dev = hexNumber32(s.substr(8, 2), 2);
    const auto fn = hexNumber32(s.substr(11, 1), 1);
    if (!dom || !bus || !dev || !fn || *dev > 31 || *fn > 7) return std::nullopt;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
    return PciAddress{*dom, *bus, *dev, *fn};
}

std::string pciLocationText(const PciAddress& a) {
    return format("PCI bus %u, device %u, function %u", a.bus, a.device, a.function);
}

std::string usbLocationText(int port, int hubNumber) {
    return format("Port_#%04d.Hub_#%04d", port, hubNumber);
}

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::vector<std::string> w;
        std::string word;
        while (f >> word)
            w.push_back(word);
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        const auto dash = std::find(w.begin(), w.end(), "-");
        if (w.size() < 6 || dash == w.end() || dash - w.begin() < 6 || w.end() - dash < 3) continue;
        if (w[2].find(':') == std::string::npos) continue;
        MountEntry m;
        m.dev = w[2];
        m.mountPoint = w[4];
        m.fsType = *(dash + 1);
        m.source = *(dash + 2);
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<std::string> parseSwaps(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string name, type;
        if (!(f >> name >> type) || name == "Filename" || type != "partition") continue;
        out.push_back(name);
    }
    return out;
}

namespace {

// The controller's own attributes (model, serial, transport, PCI function).
void readController(const fs::path& ctrl, NvmeController& c) {
    c.name = ctrl.filename().string();
    c.instance = nvmeInstance(c.name).value_or(-1);
    c.devNode = "/dev/" + c.name;
    c.model = readAttr(ctrl / "model");
    c.serial = readAttr(ctrl / "serial");
    c.firmware = readAttr(ctrl / "firmware_rev");
    c.transport = readAttr(ctrl / "transport");
    c.transportAddress = readAttr(ctrl / "address");
    c.pci = pciAbove(resolved(ctrl / "device"));
    if (!c.pci) c.pci = pciAbove(ctrl);
}

// The namespace's controller: its parent, or the first controller of its
// subsystem when the kernel shares namespaces among controllers.
std::optional<fs::path> controllerOf(const fs::path& nsDir) {
    fs::path ctrl = nsDir.parent_path();
    if (nvmeInstance(ctrl.filename().string())) return ctrl;
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& c : fs::directory_iterator(ctrl, ec))
        if (nvmeInstance(c.path().filename().string())) names.push_back(c.path().filename().string());
    std::sort(names.begin(), names.end());
    if (names.empty()) return std::nullopt;
    return resolved(ctrl / names.front());
}

// "00 12 ab 00 00 00 00 02" (the kernel's form) -> "0012AB0000000002".
std::string euiText(std::string_view s) {
    std::string out;
    for (char c : s)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    return out.size() == 16 ? out : std::string();
}

bool readNamespace(const fs::path& dir, HostDisk& d, std::map<std::string, NvmeController>& controllers) {
    d.bus = DiskBus::Nvme;
    if (const uint64_t ns = readNumber(dir / "nsid"); ns) d.nsid = uint32_t(ns);
    const auto ctrlDir = controllerOf(dir);
    if (!ctrlDir) return false;
    NvmeController& c = controllers[ctrlDir->filename().string()];
    if (c.name.empty()) readController(*ctrlDir, c);
    d.controller = c.name;
    d.controllerInstance = c.instance;
    d.model = c.model;
    d.serial = c.serial;
    d.firmware = c.firmware;
    d.pci = c.pci;
    d.transport = c.transport;
    d.transportAddress = c.transportAddress;
    d.eui64 = euiText(readAttr(dir / "eui"));
    c.namespaces.push_back(d.name);
    c.nsids.push_back(d.nsid);
    return true;
}

// .../host6/target6:0:0/6:0:0:0/block/sda
bool readScsiDisk(const fs::path& dir, HostDisk& d) {
    const fs::path sdev = dir.parent_path().parent_path();
    int hctl[4] = {0, 0, 0, 0};
    if (!parseHctl(sdev.filename().string(), hctl)) return false;
    d.scsiHost = hctl[0];
    d.scsiChannel = hctl[1];
    d.scsiTarget = hctl[2];
    d.scsiLun = hctl[3];
    d.vendor = readAttr(sdev / "vendor");
    d.model = readAttr(sdev / "model");
    d.firmware = readAttr(sdev / "rev");
    std::error_code ec;
    for (const auto& g : fs::directory_iterator(sdev / "scsi_generic", ec))
        d.sgNode = "/dev/" + g.path().filename().string();
    d.usbChain = usbChainAbove(sdev);
    d.pci = pciAbove(sdev);
    if (!d.usbChain.empty()) {
        d.bus = DiskBus::Usb;
        d.serial = d.usbChain.back().serialText;
    } else {
        d.bus = dir.string().find("/ata") != std::string::npos ? DiskBus::Sata : DiskBus::Scsi;
    }
    return true;
}

std::vector<UsbDevice> readUsbDevices(const fs::path& root) {
    std::vector<UsbDevice> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "bus" / "usb" / "devices", ec)) {
        const fs::path dir = resolved(e.path());
        if (!fs::exists(dir / "devpath")) continue; // interfaces ("2-1:1.0")
        out.push_back(readUsb(dir));
    }
    std::sort(out.begin(), out.end(), [](const UsbDevice& a, const UsbDevice& b) {
        return std::tie(a.busnum, a.devpath) < std::tie(b.busnum, b.devpath);
    });
    return out;
}

} // namespace

HostSnapshot readHost(const std::string& sysRoot) {
    HostSnapshot host;
    std::error_code ec;
    const fs::path root(sysRoot);
    std::map<std::string, NvmeController> controllers;
    for (const auto& e : fs::directory_iterator(root / "block", ec)) {
        HostDisk d;
        d.name = e.path().filename().string();
        d.devNode = "/dev/" + d.name;
        const fs::path dir = resolved(e.path());
        const bool found = isNvmeNamespace(d.name, d.nsid) ? readNamespace(dir, d, controllers)
                           : isScsiDisk(d.name)            ? readScsiDisk(dir, d)
                                                           : false;
        if (!found) continue;
        d.dev = readAttr(dir / "dev");
        d.sectors = readNumber(dir / "size");
        d.logicalBlock = uint32_t(readNumber(dir / "queue" / "logical_block_size", 512));
        readPartitions(dir, d);
        host.disks.push_back(std::move(d));
    }
    std::sort(host.disks.begin(), host.disks.end(), diskOrder);
    // Controllers without a namespace (a drive before its first format
    // answers on its controller node only).
    for (const auto& e : fs::directory_iterator(root / "class" / "nvme", ec)) {
        const std::string name = e.path().filename().string();
        if (nvmeInstance(name) && !controllers.count(name))
            readController(resolved(e.path()), controllers[name]);
    }
    for (auto& [n, c] : controllers)
        host.controllers.push_back(std::move(c));
    std::sort(host.controllers.begin(), host.controllers.end(),
              [](const NvmeController& a, const NvmeController& b) { return a.instance < b.instance; });
    host.usbDevices = readUsbDevices(root);
    return host;
}

void markSystemDisks(HostSnapshot& host, const std::string& sysRoot, const std::vector<MountEntry>& mounts,
                     const std::vector<std::string>& swaps) {
    const fs::path root(sysRoot);
    std::map<std::string, size_t> byDev, byName;
    for (size_t i = 0; i < host.disks.size(); ++i) {
        const HostDisk& d = host.disks[i];
        byName[d.name] = i;
        if (!d.dev.empty()) byDev[d.dev] = i;
        for (size_t p = 0; p < d.partitions.size(); ++p) {
            byName[d.partitions[p]] = i;
            if (!d.partitionDevs[p].empty()) byDev[d.partitionDevs[p]] = i;
        }
    }
    // Other block devices (device mapper, md, loop) by dev and name: their
    // slaves lead to the disks below them.
    std::map<std::string, std::string> otherByDev;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "block", ec)) {
        const std::string name = e.path().filename().string();
        if (!byName.count(name)) otherByDev[readAttr(e.path() / "dev")] = name;
    }

    std::function<void(const std::string&, const std::string&, int)> markName;
    auto mark = [&](size_t i, const std::string& reason) {
        if (host.disks[i].systemReason.empty()) host.disks[i].systemReason = reason;
    };
    markName = [&](const std::string& name, const std::string& reason, int depth) {
        if (depth > 8) return;
        if (auto it = byName.find(name); it != byName.end()) return mark(it->second, reason);
        for (const auto& s : fs::directory_iterator(root / "block" / name / "slaves", ec))
            markName(s.path().filename().string(), reason, depth + 1);
    };
    for (const MountEntry& m : mounts) {
        const std::string reason = "holds the mounted file system " + m.mountPoint;
        if (auto it = byDev.find(m.dev); it != byDev.end())
            mark(it->second, reason);
        else if (auto o = otherByDev.find(m.dev); o != otherByDev.end())
            markName(o->second, reason, 0);
        if (m.source.rfind("/dev/", 0) == 0) {
            fs::path src = m.source;
            if (fs::exists(src)) src = resolved(src);
            markName(src.filename().string(), reason, 0);
        }
    }
    for (const std::string& s : swaps) {
        fs::path p = s;
        if (fs::exists(p)) p = resolved(p);
        markName(p.filename().string(), "holds swap " + s, 0);
    }
    for (NvmeController& c : host.controllers)
        for (const std::string& ns : c.namespaces)
            if (auto it = byName.find(ns); it != byName.end() && !host.disks[it->second].systemReason.empty())
                c.systemReason = host.disks[it->second].systemReason;
}

std::vector<const HostDisk*> portDisks(const HostSnapshot& host) {
    std::vector<const HostDisk*> out;
    for (const HostDisk& d : host.disks) {
        if (!d.systemReason.empty()) continue;
        // A namespace whose controller also carries the station's own
        // namespace shares that controller: no port either.
        const bool sharedController =
            d.bus == DiskBus::Nvme &&
            std::any_of(host.controllers.begin(), host.controllers.end(), [&](const NvmeController& c) {
                return c.name == d.controller && !c.systemReason.empty();
            });
        if (!sharedController) out.push_back(&d);
    }
    return out;
}

uint32_t winErrorFromErrno(int e) {
    using namespace mp::win;
    switch (e) {
    case 0:
        return kErrorSuccess;
    case ENOENT:
        return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return kErrorAccessDenied;
    case EBUSY:
        return kErrorSharingViolation;
    case ENODEV:
    case ENXIO:
        return kErrorNoSuchDevice;
    case ETIMEDOUT:
    case EINTR:
        return kErrorSemTimeout;
    case EINVAL:
    case EFAULT:
        return kErrorInvalidParameter;
    case ENOTTY:
    case EOPNOTSUPP:
        return kErrorInvalidFunction;
    case ENOMEM:
        return kErrorNotEnoughMemory;
    case EBADF:
        return kErrorInvalidHandle;
    default:
        return kErrorIoDevice;
    }
}

} // namespace mp::lnx
