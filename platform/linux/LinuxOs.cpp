#include "platform/linux/LinuxOs.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "platform/DevNodeTree.h"
#include "platform/NvmeOpcodes.h"
#include "platform/WinIoctl.h"
#include "platform/linux/LinuxDiskPart.h"
#include "platform/linux/LinuxHost.h"

#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace mp::lnx {

using namespace mp::win;

namespace {

constexpr uint32_t kMaxTransfer = 2u << 20;
constexpr size_t kAlign = 4096;
constexpr uint32_t kDefaultScsiTimeoutS = 60;
constexpr const char* kInterfacePrefix = "\\\\?\\linux#disk#";
constexpr const char* kHubClassSuffix = "#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

IoctlResult ioOk(uint32_t n) {
    return {true, n, 0};
}
IoctlResult ioFail(uint32_t e) {
    return {false, 0, e};
}
bool fits(size_t off, size_t len, size_t size) {
    return off <= size && len <= size - off;
}

bool startsNoCase(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && equalsNoCase(s.substr(0, p.size()), p);
}

// A page-aligned buffer for direct I/O and pass-through data.
struct Aligned {
    uint8_t* p = nullptr;
    size_t n = 0;
    explicit Aligned(size_t bytes) : n(bytes) {
        const size_t rounded = std::max<size_t>(kAlign, (bytes + kAlign - 1) / kAlign * kAlign);
        p = static_cast<uint8_t*>(std::aligned_alloc(kAlign, rounded));
        if (p) std::memset(p, 0, rounded);
    }
    ~Aligned() { std::free(p); }
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
};

// Requests sent "in and out" through one buffer are worked on in a copy and
// handed back whole, as the I/O manager's system buffer.
struct Work {
    std::vector<uint8_t> buf;
    std::span<uint8_t> out;
    Work(std::span<const uint8_t> in, std::span<uint8_t> o) : buf(std::max(in.size(), o.size()), 0), out(o) {
        std::copy(in.begin(), in.end(), buf.begin());
    }
    void finish() { std::copy_n(buf.begin(), out.size(), out.begin()); }
};

std::string utf16(std::string_view s) {
    std::string o;
    for (char c : s) {
        o.push_back(c);
        o.push_back('\0');
    }
    return o;
}

void putUtf16(std::span<uint8_t> dst, size_t at, std::string_view s) {
    const std::string w = utf16(s);
    const size_t n = std::min(w.size(), dst.size() > at + 2 ? dst.size() - at - 2 : 0);
    std::memcpy(dst.data() + at, w.data(), n);
}

std::string hubSymbolicName(const UsbDevice& u) {
    if (u.rootHub) return format("USB#ROOT_HUB30#%d", u.busnum) + kHubClassSuffix;
    return format("USB#VID_%04X&PID_%04X#%d-%s", u.vendor, u.product, u.busnum, u.devpath.c_str()) +
           kHubClassSuffix;
}

std::string usbInstanceId(const UsbDevice& u) {
    if (u.rootHub) return format("USB\\ROOT_HUB30\\%d", u.busnum);
    return format("USB\\VID_%04X&PID_%04X\\%d-%s", u.vendor, u.product, u.busnum, u.devpath.c_str());
}

std::string pciHardwareId(const PciFunction& f) {
    return format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", f.vendor, f.device, f.subsystemDevice,
                  f.subsystemVendor, f.revision);
}

// Fixed-format sense data.
std::array<uint8_t, 18> sense(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
    std::array<uint8_t, 18> s{};
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

struct ScsiAnswer {
    uint8_t status = kScsiStatusGood;
    uint32_t transferred = 0;
    std::vector<uint8_t> sense;
    bool failed = false;
    uint32_t error = 0;
};

ScsiAnswer checkCondition(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
    ScsiAnswer a;
    a.status = kScsiStatusCheckCondition;
    const auto s = sense(key, asc, ascq);
    a.sense.assign(s.begin(), s.end());
    return a;
}

uint64_t getBe64(const uint8_t* p) {
    return uint64_t(getBe32(p)) << 32 | getBe32(p + 4);
}
void putBe64(uint8_t* p, uint64_t v) {
    putBe32(p, uint32_t(v >> 32));
    putBe32(p + 4, uint32_t(v));
}

std::string padded(std::string_view s, size_t n) {
    std::string o(s.substr(0, n));
    o.resize(n, ' ');
    return o;
}

} // namespace

// Files of /proc report no size: read them to their end.
std::string readProcFile(const std::string& path) {
    std::ifstream in(path);
    return in ? std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())
              : std::string();
}

bool processHasPassThroughRights() {
    if (geteuid() == 0) return true;
    // CapEff of /proc/self/status: CAP_SYS_RAWIO is bit 17, CAP_SYS_ADMIN bit 21.
    const std::string status = readProcFile("/proc/self/status");
    const size_t at = status.find("CapEff:");
    if (at == std::string::npos) return false;
    const auto mask = hexNumber64(trim(status.substr(at + 7, status.find('\n', at) - at - 7)));
    constexpr uint64_t kNeeded = (1ull << 17) | (1ull << 21);
    return mask && (*mask & kNeeded) == kNeeded;
}

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

enum class HandleKind { Disk, ScsiPort, Hcd, Hub, Process };

struct Handle {
    HandleKind kind = HandleKind::Disk;
    int fd = -1;
    int directFd = -1;
    bool write = false;
    HostDisk disk;
    NvmeController ctrl;
    UsbDevice usb; // Hcd: its root hub; Hub: the hub
    uint32_t exitCode = 0;
};

using mp::DevNode;

struct LinuxOs::State {
    LinuxOsOptions options;
    mutable std::mutex m;
    bool loaded = false;
    HostSnapshot host;
    std::vector<HostDisk> ports;             // disk number = index
    std::vector<NvmeController> controllers; // the ones that may be reached as "\\.\ScsiN:"
    std::vector<DevNode> nodes;              // devInst = index + 1
    std::map<std::string, uint32_t> nodeByKey;
    std::map<std::string, uint32_t> diskNode; // disk name -> devInst
    std::map<OsHandle, Handle> handles;
    OsHandle nextHandle = 1;
    std::string cwd;
    std::string diskPartOutput;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    bool rights() const {
        return options.hasRights >= 0 ? options.hasRights != 0 : processHasPassThroughRights();
    }

    std::string readTable(const std::string& path) const { return readProcFile(path); }

    // A fresh look at the host: disks, mounts, swap. Caller holds m.
    HostSnapshot look() const {
        HostSnapshot h = readHost(options.sysRoot);
        markSystemDisks(h, options.sysRoot, parseMountInfo(readTable(options.mountInfo)),
                        parseSwaps(readTable(options.swaps)));
        return h;
    }

    uint32_t node(const std::string& key, uint32_t parent, std::string desc, std::string hwid,
                  std::string loc, std::string id) {
        if (auto it = nodeByKey.find(key); it != nodeByKey.end()) return it->second;
        nodes.push_back({parent, std::move(id), std::move(hwid), std::move(loc), std::move(desc)});
        return nodeByKey[key] = uint32_t(nodes.size());
    }

    uint32_t pciNode(const PciFunction& f, std::string_view desc) {
        return node("pci:" + f.name, 0, std::string(desc), pciHardwareId(f), pciLocationText(f.address),
                    pciHardwareId(f) + "\\" + f.name);
    }

    uint32_t usbNode(const std::vector<UsbDevice>& chain, size_t i) {
        const UsbDevice& u = chain[i];
        uint32_t parent = 0;
        if (i > 0)
            parent = usbNode(chain, i - 1);
        else if (u.hostController)
            parent = pciNode(*u.hostController, "USB host controller");
        const int hubNumber = i > 0 ? chain[i - 1].devnum : 0;
        return node("usb:" + u.name, parent, u.productText.empty() ? "USB device" : u.productText,
                    format("USB\\VID_%04X&PID_%04X&REV_%04X", u.vendor, u.product, u.bcdDevice),
                    u.rootHub ? std::string() : usbLocationText(u.port, hubNumber), usbInstanceId(u));
    }

    void reload() {
        host = look();
        ports.clear();
        for (const HostDisk* d : portDisks(host))
            ports.push_back(*d);
        controllers.clear();
        for (const NvmeController& c : host.controllers)
            if (c.systemReason.empty()) controllers.push_back(c);
        nodes.clear();
        nodeByKey.clear();
        diskNode.clear();
        for (const HostDisk& d : ports) {
            uint32_t parent = 0;
            if (d.bus == DiskBus::Usb && !d.usbChain.empty())
                parent = usbNode(d.usbChain, d.usbChain.size() - 1);
            else if (d.pci)
                parent =
                    pciNode(*d.pci, d.bus == DiskBus::Nvme ? "NVM Express controller" : "Storage controller");
            const std::string prefix = d.bus == DiskBus::Nvme  ? "NVME"
                                       : d.bus == DiskBus::Usb ? "USBSTOR"
                                                               : "SCSI";
            diskNode[d.name] = node("disk:" + d.name, parent, d.model.empty() ? "Disk drive" : d.model,
                                    prefix + "\\Disk" + toUpper(d.vendor) + "_" + toUpper(d.model), "",
                                    prefix + "\\DISK\\" + toUpper(d.name));
        }
        loaded = true;
    }

    void ensureLoaded() {
        if (!loaded) reload();
    }

    // The last scan's disks marked by the mount and swap tables as they
    // stand now (cheaper than a fresh look: every command opens its disk).
    HostSnapshot remarked() const {
        HostSnapshot now = host;
        for (HostDisk& d : now.disks)
            d.systemReason.clear();
        for (NvmeController& c : now.controllers)
            c.systemReason.clear();
        markSystemDisks(now, options.sysRoot, parseMountInfo(readTable(options.mountInfo)),
                        parseSwaps(readTable(options.swaps)));
        return now;
    }

    // The disk as it stands now: still not the station's own.
    std::optional<HostDisk> current(const std::string& name, uint32_t& error) const {
        const HostSnapshot now = remarked();
        for (const HostDisk& d : now.disks) {
            if (d.name != name) continue;
            if (!d.systemReason.empty()) {
                error = kErrorAccessDenied;
                return std::nullopt;
            }
            return d;
        }
        error = kErrorFileNotFound;
        return std::nullopt;
    }

    OsHandle add(Handle h) {
        const OsHandle id = nextHandle++;
        handles[id] = std::move(h);
        return id;
    }

    std::optional<UsbDevice> usbByName(std::string_view symbolic) const {
        for (const UsbDevice& u : host.usbDevices)
            if (u.isHub && equalsNoCase(hubSymbolicName(u), symbolic)) return u;
        return std::nullopt;
    }
    std::vector<UsbDevice> rootHubs() const {
        std::vector<UsbDevice> out;
        for (const UsbDevice& u : host.usbDevices)
            if (u.rootHub) out.push_back(u);
        return out;
    }
    std::optional<UsbDevice> childAt(const UsbDevice& hub, int port) const {
        for (const UsbDevice& u : host.usbDevices) {
            if (u.rootHub || u.busnum != hub.busnum) continue;
            const size_t dot = u.devpath.rfind('.');
            const std::string parentPath = dot == std::string::npos ? "0" : u.devpath.substr(0, dot);
            if (parentPath == hub.devpath && u.port == port) return u;
        }
        return std::nullopt;
    }
};

// ---------------------------------------------------------------------------
// NVMe pass-through
// ---------------------------------------------------------------------------

namespace {

struct NvmeOutcome {
    bool sent = false;
    uint32_t error = 0;
    std::array<uint8_t, 16> completion{};
    bool ok() const { return sent && (getLe32(&completion[12]) >> 17) == 0; }
};

// Sends one command; `data` is both ways (the opcode's direction bits say
// which way it moves). The time-out is in seconds, 0 = the driver's own.
NvmeOutcome runNvme(int fd, bool admin, std::span<const uint8_t, 64> sqe, std::span<uint8_t> data,
                    uint32_t timeoutSeconds) {
    NvmeOutcome o;
    Aligned buf(data.size());
    if (!buf.p) {
        o.error = kErrorNotEnoughMemory;
        return o;
    }
    std::memcpy(buf.p, data.data(), data.size());
    nvme_passthru_cmd cmd{};
    cmd.opcode = sqe[sqe::kOpcode];
    cmd.nsid = getLe32(&sqe[sqe::kNsid]);
    cmd.cdw2 = getLe32(&sqe[8]);
    cmd.cdw3 = getLe32(&sqe[12]);
    cmd.cdw10 = getLe32(&sqe[sqe::kCdw10]);
    cmd.cdw11 = getLe32(&sqe[sqe::kCdw11]);
    cmd.cdw12 = getLe32(&sqe[sqe::kCdw12]);
    cmd.cdw13 = getLe32(&sqe[sqe::kCdw13]);
    cmd.cdw14 = getLe32(&sqe[sqe::kCdw14]);
    cmd.cdw15 = getLe32(&sqe[sqe::kCdw15]);
    cmd.addr = data.empty() ? 0 : uint64_t(reinterpret_cast<uintptr_t>(buf.p));
    cmd.data_len = uint32_t(data.size());
    cmd.timeout_ms = timeoutSeconds > 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu : timeoutSeconds * 1000;
    const int r = ::ioctl(fd, admin ? NVME_IOCTL_ADMIN_CMD : NVME_IOCTL_IO_CMD, &cmd);
    if (r < 0) {
        o.error = winErrorFromErrno(errno);
        return o;
    }
    o.sent = true;
    putLe32(&o.completion[0], cmd.result);
    putLe16(&o.completion[12], getLe16(&sqe[2])); // command id
    putLe32(&o.completion[12], getLe32(&o.completion[12]) | completionDw3FromStatus(uint32_t(r)));
    if (cmd.opcode & 2) std::memcpy(data.data(), buf.p, data.size());
    return o;
}

IoctlResult nvmeFailure(const NvmeOutcome& o) {
    return ioFail(o.error ? o.error : kErrorIoDevice);
}

IoctlResult protocolCommand(int fd, std::span<const uint8_t> in, std::span<uint8_t> out) {
    using namespace protocmd;
    if (in.size() < kData || out.size() < kData) return ioFail(kErrorInvalidParameter);
    if (getLe32(&in[kVersion]) != kVersionValue || getLe32(&in[kLength]) != kLengthValue ||
        getLe32(&in[kProtocolType]) != query::kProtocolTypeNvme || getLe32(&in[kCommandLength]) != 64)
        return ioFail(kErrorInvalidParameter);
    const uint32_t toLen = getLe32(&in[kDataToDeviceTransferLength]);
    const uint32_t fromLen = getLe32(&in[kDataFromDeviceTransferLength]);
    const uint32_t toOff = getLe32(&in[kDataToDeviceBufferOffset]);
    const uint32_t fromOff = getLe32(&in[kDataFromDeviceBufferOffset]);
    const uint32_t errOff = getLe32(&in[kErrorInfoOffset]);
    const uint32_t errLen = getLe32(&in[kErrorInfoLength]);
    const uint32_t specific = getLe32(&in[kCommandSpecific]);
    if ((toLen && fromLen) || toLen > kMaxTransfer || fromLen > kMaxTransfer ||
        (toLen && !fits(toOff, toLen, in.size())) || (fromLen && !fits(fromOff, fromLen, out.size())) ||
        (errLen && !fits(errOff, errLen, out.size())) ||
        (specific != kCommandSpecificAdmin && specific != kCommandSpecificIo))
        return ioFail(kErrorInvalidParameter);
    Work w(in, out);
    std::array<uint8_t, 64> sqe{};
    std::memcpy(sqe.data(), &w.buf[kCommand], 64);
    std::span<uint8_t> data = toLen     ? std::span(w.buf).subspan(toOff, toLen)
                              : fromLen ? std::span(w.buf).subspan(fromOff, fromLen)
                                        : std::span<uint8_t>{};
    const NvmeOutcome o =
        runNvme(fd, specific == kCommandSpecificAdmin, sqe, data, getLe32(&in[kTimeOutValue]));
    if (!o.sent) return nvmeFailure(o);
    if (errLen) std::memcpy(&w.buf[errOff], o.completion.data(), std::min<size_t>(errLen, 16));
    putLe32(&w.buf[kReturnStatus], o.ok() ? kStatusSuccess : kStatusError);
    putLe32(&w.buf[kFixedProtocolReturnData], getLe32(o.completion.data()));
    w.finish();
    return ioOk(uint32_t(out.size()));
}

IoctlResult protocolQuery(int fd, std::span<const uint8_t> in, std::span<uint8_t> out) {
    using namespace query;
    if (in.size() < kData) return ioFail(kErrorInvalidParameter);
    const uint32_t property = getLe32(&in[kPropertyId]);
    const uint32_t dataType = getLe32(&in[kDataType]);
    const uint32_t value = getLe32(&in[kRequestValue]);
    const uint32_t sub = getLe32(&in[kRequestSubValue]);
    const uint32_t offset = getLe32(&in[kProtocolDataOffset]);
    const uint32_t length = getLe32(&in[kProtocolDataLength]);
    if (getLe32(&in[kProtocolType]) != kProtocolTypeNvme || offset < kProtocolDataOffsetValue ||
        length == 0 || length > kMaxTransfer || !fits(8 + size_t(offset), length, out.size()))
        return ioFail(kErrorInvalidParameter);
    std::array<uint8_t, 64> sqe{};
    if (dataType == kNvmeDataTypeIdentify) {
        sqe[0] = nvmeop::Identify;
        putLe32(&sqe[sqe::kNsid], sub);
        putLe32(&sqe[sqe::kCdw10], value);
    } else if (dataType == kNvmeDataTypeLogPage) {
        if (length % 4) return ioFail(kErrorInvalidParameter);
        sqe[0] = nvmeop::GetLogPage;
        const uint32_t numd = length / 4 - 1;
        putLe32(&sqe[sqe::kCdw10], (value & 0xFF) | (numd & 0xFFFF) << 16);
        putLe32(&sqe[sqe::kCdw11], numd >> 16);
        putLe32(&sqe[sqe::kNsid], property == kStorageDeviceProtocolSpecificProperty ? sub : 0xFFFFFFFFu);
    } else {
        return ioFail(kErrorInvalidParameter);
    }
    Work w(in, out);
    const NvmeOutcome o = runNvme(fd, true, sqe, std::span(w.buf).subspan(8 + offset, length), 0);
    if (!o.sent) return nvmeFailure(o);
    if (!o.ok()) return ioFail(kErrorIoDevice);
    putLe32(&w.buf[0], 48);
    putLe32(&w.buf[4], 48);
    w.finish();
    return ioOk(uint32_t(8 + offset + length));
}

IoctlResult firmwareRequest(int fd, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) {
    std::array<uint8_t, 64> sqe{};
    std::vector<uint8_t> image;
    if (code == kIoctlStorageFirmwareGetInfo) {
        if (in.size() < fw::kQueryBytes || getLe32(&in[fw::kVersion]) != fw::kQueryVersion)
            return ioFail(kErrorInvalidParameter);
        if (out.size() < fw::kInfoAnswerBytes) return ioFail(kErrorInsufficientBuffer);
        // Slot count and the read-only first slot from the controller's identify data.
        std::vector<uint8_t> id(4096, 0);
        sqe[0] = nvmeop::Identify;
        putLe32(&sqe[sqe::kCdw10], 1);
        const NvmeOutcome o = runNvme(fd, true, sqe, id, 0);
        if (!o.sent) return nvmeFailure(o);
        if (!o.ok()) return ioFail(kErrorIoDevice);
        std::fill(out.begin(), out.begin() + fw::kInfoAnswerBytes, 0);
        putLe32(&out[fw::kVersion], 24);
        putLe32(&out[fw::kSize], uint32_t(fw::kInfoAnswerBytes));
        out[fw::kInfoSupportUpgrade] = 1;
        out[fw::kInfoSlotCount] = uint8_t(std::max((id[260] >> 1) & 7, 1));
        out[fw::kInfoActiveSlot] = 1;
        out[fw::kInfoPendingActivateSlot] = 0xFF;
        putLe32(&out[fw::kInfoImagePayloadAlignment], 4);
        putLe32(&out[fw::kInfoImagePayloadMaxSize], 0x20000);
        return ioOk(uint32_t(fw::kInfoAnswerBytes));
    }
    if (code == kIoctlStorageFirmwareDownload) {
        if (in.size() < fw::kImage || getLe32(&in[fw::kVersion]) != fw::kDownloadVersion)
            return ioFail(kErrorInvalidParameter);
        const uint64_t offset = getLe64(&in[fw::kOffset]);
        const uint64_t size = getLe64(&in[fw::kBufferSize]);
        if (size == 0 || size % 4 || offset % 4 || size > kMaxTransfer || !fits(fw::kImage, size, in.size()))
            return ioFail(kErrorInvalidParameter);
        image.assign(in.begin() + fw::kImage, in.begin() + fw::kImage + size);
        sqe[0] = nvmeop::FirmwareImageDownload;
        putLe32(&sqe[sqe::kCdw10], uint32_t(size / 4 - 1));
        putLe32(&sqe[sqe::kCdw11], uint32_t(offset / 4));
    } else {
        if (in.size() < fw::kActivateBytes || getLe32(&in[fw::kVersion]) != fw::kQueryVersion)
            return ioFail(kErrorInvalidParameter);
        const uint8_t slot = in[fw::kSlot];
        if (slot < 1 || slot > 7) return ioFail(kErrorInvalidParameter);
        sqe[0] = nvmeop::FirmwareCommit;
        putLe32(&sqe[sqe::kCdw10], uint32_t(slot) | 1u << 3);
    }
    const NvmeOutcome o = runNvme(fd, true, sqe, image, 0);
    if (!o.sent) return nvmeFailure(o);
    return o.ok() ? ioOk(0) : ioFail(kErrorIoDevice);
}

IoctlResult deviceDescriptor(const HostDisk& d, std::span<uint8_t> out) {
    if (out.size() < 8) return ioFail(kErrorInsufficientBuffer);
    const std::string vendor = d.bus == DiskBus::Nvme ? "NVMe" : d.vendor;
    std::vector<uint8_t> full(40 + vendor.size() + d.model.size() + d.firmware.size() + d.serial.size() + 4,
                              0);
    size_t at = 40;
    auto put = [&](const std::string& text) -> uint32_t {
        if (text.empty()) return 0;
        const uint32_t off = uint32_t(at);
        std::memcpy(full.data() + at, text.data(), text.size());
        at += text.size() + 1;
        return off;
    };
    putLe32(&full[devdesc::kVendorIdOffset], put(vendor));
    putLe32(&full[devdesc::kProductIdOffset], put(d.model));
    putLe32(&full[devdesc::kProductRevisionOffset], put(d.firmware));
    putLe32(&full[devdesc::kSerialNumberOffset], put(d.serial));
    putLe32(&full[devdesc::kVersion], 40);
    putLe32(&full[devdesc::kSize], uint32_t(full.size()));
    full[devdesc::kRemovableMedia] = d.bus == DiskBus::Usb ? 1 : 0;
    const uint32_t bus = d.bus == DiskBus::Nvme   ? kBusTypeNvme
                         : d.bus == DiskBus::Usb  ? kBusTypeUsb
                         : d.bus == DiskBus::Sata ? kBusTypeSata
                                                  : kBusTypeScsi;
    putLe32(&full[devdesc::kBusType], bus);
    const size_t n = std::min(out.size(), full.size());
    std::memcpy(out.data(), full.data(), n);
    return ioOk(uint32_t(n));
}

// SCSI port number of a disk: NVMe namespaces answer with their controller's
// instance ("\\.\Scsi3:" is /dev/nvme3); SCSI hosts are counted from 128 so
// that the two never meet.
int scsiPortOf(const HostDisk& d) {
    return d.bus == DiskBus::Nvme ? d.controllerInstance : std::min(128 + d.scsiHost, 254);
}

// READ/WRITE (10 and 16), READ CAPACITY, INQUIRY and TEST UNIT READY on an
// NVMe namespace, carried out as block I/O; anything else is refused as a
// drive refuses an unknown command.
ScsiAnswer namespaceCdb(Handle& h, std::span<const uint8_t> cdb, std::span<uint8_t> data, bool dataIn) {
    const HostDisk& d = h.disk;
    const uint32_t block = std::max<uint32_t>(d.logicalBlock, 512);
    const uint64_t blocks = d.sectors * 512 / block;
    ScsiAnswer a;
    switch (cdb[0]) {
    case scsiop::kTestUnitReady:
        return a;
    case scsiop::kInquiry: {
        if (cdb.size() < 6 || (cdb[1] & 1)) return checkCondition(kSenseIllegalRequest, 0x24);
        std::array<uint8_t, 36> inq{};
        inq[2] = 6;
        inq[3] = 2;
        inq[4] = 31;
        const std::string text = padded("NVMe", 8) + padded(d.model, 16) + padded(d.firmware, 4);
        std::memcpy(&inq[8], text.data(), 28);
        a.transferred = uint32_t(std::min(data.size(), inq.size()));
        std::memcpy(data.data(), inq.data(), a.transferred);
        return a;
    }
    case scsiop::kReadCapacity10: {
        if (data.size() < 8) return checkCondition(kSenseIllegalRequest, 0x24);
        putBe32(&data[0], blocks == 0 ? 0 : blocks - 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(blocks - 1));
        putBe32(&data[4], block);
        a.transferred = 8;
        return a;
    }
    case scsiop::kServiceActionIn16: {
        if (cdb.size() < 16 || (cdb[1] & 0x1F) != 0x10) return checkCondition(kSenseIllegalRequest, 0x20);
        std::array<uint8_t, 32> cap{};
        putBe64(&cap[0], blocks == 0 ? 0 : blocks - 1);
        putBe32(&cap[8], block);
        a.transferred = uint32_t(std::min(data.size(), cap.size()));
        std::memcpy(data.data(), cap.data(), a.transferred);
        return a;
    }
    case scsiop::kRead10:
    case scsiop::kWrite10:
    case scsiop::kRead16:
    case scsiop::kWrite16: {
        const bool sixteen = cdb[0] == scsiop::kRead16 || cdb[0] == scsiop::kWrite16;
        const bool write = cdb[0] == scsiop::kWrite10 || cdb[0] == scsiop::kWrite16;
        if (cdb.size() < (sixteen ? 16u : 10u)) return checkCondition(kSenseIllegalRequest, 0x24);
        const uint64_t lba = sixteen ? getBe64(&cdb[2]) : getBe32(&cdb[2]);
        const uint64_t count = sixteen ? getBe32(&cdb[10]) : getBe16(&cdb[7]);
        if (write == dataIn) return checkCondition(kSenseIllegalRequest, 0x24);
        if (lba > blocks || count > blocks - lba) return checkCondition(kSenseIllegalRequest, 0x21);
        const uint64_t bytes = count * block;
        if (bytes > data.size() || bytes > kMaxTransfer) return checkCondition(kSenseIllegalRequest, 0x24);
        if (h.directFd < 0) {
            h.directFd = ::open(d.devNode.c_str(), (h.write ? O_RDWR : O_RDONLY) | O_DIRECT | O_CLOEXEC);
            if (h.directFd < 0) {
                a.failed = true;
                a.error = winErrorFromErrno(errno);
                return a;
            }
        }
        Aligned buf(bytes);
        if (!buf.p) {
            a.failed = true;
            a.error = kErrorNotEnoughMemory;
            return a;
        }
        if (write) std::memcpy(buf.p, data.data(), bytes);
        uint64_t done = 0;
        while (done < bytes) {
            const off_t at = off_t(lba * block + done);
            const ssize_t n = write ? ::pwrite(h.directFd, buf.p + done, bytes - done, at)
                                    : ::pread(h.directFd, buf.p + done, bytes - done, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == ENODEV || errno == ENXIO)) {
                a.failed = true;
                a.error = kErrorNoSuchDevice;
                return a;
            }
            if (n <= 0) return checkCondition(kSenseMediumError, write ? 0x0C : 0x11);
            done += uint64_t(n);
        }
        if (!write) std::memcpy(data.data(), buf.p, bytes);
        a.transferred = uint32_t(bytes);
        return a;
    }
    default:
        return checkCondition(kSenseIllegalRequest, 0x20);
    }
}

// SG_IO on the disk's block node.
ScsiAnswer sgIo(int fd, std::span<const uint8_t> cdb, std::span<uint8_t> data, bool dataIn,
                uint32_t timeoutS) {
    ScsiAnswer a;
    std::array<uint8_t, 32> senseBuf{};
    std::array<uint8_t, 16> cdbCopy{};
    std::memcpy(cdbCopy.data(), cdb.data(), cdb.size());
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = uint8_t(cdb.size());
    io.cmdp = cdbCopy.data();
    io.mx_sb_len = uint8_t(senseBuf.size());
    io.sbp = senseBuf.data();
    io.dxfer_len = uint32_t(data.size());
    io.dxferp = data.empty() ? nullptr : data.data();
    io.dxfer_direction = data.empty() ? SG_DXFER_NONE : dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    io.timeout = (timeoutS ? timeoutS : kDefaultScsiTimeoutS) * 1000;
    if (::ioctl(fd, SG_IO, &io) < 0) {
        a.failed = true;
        a.error = winErrorFromErrno(errno);
        return a;
    }
    constexpr uint16_t kDidNoConnect = 0x01, kDidTimeOut = 0x03, kDidBadTarget = 0x04;
    constexpr uint16_t kDriverTimeout = 0x06;
    if (io.host_status == kDidTimeOut || (io.driver_status & 0x0F) == kDriverTimeout) {
        a.failed = true;
        a.error = kErrorSemTimeout;
        return a;
    }
    if (io.host_status == kDidNoConnect || io.host_status == kDidBadTarget) {
        a.failed = true;
        a.error = kErrorNoSuchDevice;
        return a;
    }
    if (io.host_status != 0) {
        a.failed = true;
        a.error = kErrorIoDevice;
        return a;
    }
    a.status = io.status;
    a.transferred = uint32_t(std::max(0, int(data.size()) - io.resid));
    if (io.sb_len_wr) a.sense.assign(senseBuf.begin(), senseBuf.begin() + io.sb_len_wr);
    return a;
}

IoctlResult passThrough(Handle& h, std::span<const uint8_t> in, std::span<uint8_t> out,
                        std::span<uint8_t> direct) {
    using namespace sptd;
    if (in.size() < kStructLength || out.size() < kStructLength) return ioFail(kErrorInvalidParameter);
    const uint8_t cdbLen = in[kCdbLength];
    const uint8_t senseLen = in[kSenseInfoLength];
    const uint8_t dataIn = in[kDataIn];
    const uint32_t len = getLe32(&in[kDataTransferLength]);
    const uint32_t senseOff = getLe32(&in[kSenseInfoOffset]);
    const uint32_t timeout = getLe32(&in[kTimeOutValue]);
    if (getLe16(&in[kLength]) != kStructLength || cdbLen == 0 || cdbLen > 16 || dataIn > kDataUnspecified ||
        len > kMaxTransfer || len > direct.size() || (senseLen && !fits(senseOff, senseLen, out.size())) ||
        (senseLen && senseOff < kStructLength))
        return ioFail(kErrorInvalidParameter);
    std::array<uint8_t, kStructLength> header{};
    std::memcpy(header.data(), in.data(), kStructLength);
    const std::span<const uint8_t> cdb(&in[kCdb], cdbLen);
    std::array<uint8_t, 16> cdbCopy{};
    std::memcpy(cdbCopy.data(), cdb.data(), cdbLen);
    const ScsiAnswer r = h.disk.bus == DiskBus::Nvme
                             ? namespaceCdb(h, std::span<const uint8_t>(cdbCopy.data(), cdbLen),
                                            direct.first(len), dataIn == kDataInFlag)
                             : sgIo(h.fd, std::span<const uint8_t>(cdbCopy.data(), cdbLen), direct.first(len),
                                    dataIn == kDataInFlag, timeout);
    if (r.failed) return ioFail(r.error);
    std::memcpy(out.data(), header.data(), kStructLength);
    out[kScsiStatus] = r.status;
    putLe32(&out[kDataTransferLength], r.transferred);
    uint32_t returned = kStructLength;
    if (r.status == kScsiStatusCheckCondition && senseLen && !r.sense.empty()) {
        const size_t n = std::min<size_t>(senseLen, r.sense.size());
        std::memcpy(&out[senseOff], r.sense.data(), n);
        out[kSenseInfoLength] = uint8_t(n);
        returned = uint32_t(senseOff + n);
    } else {
        out[kSenseInfoLength] = 0;
    }
    return ioOk(returned);
}

IoctlResult diskIoctl(Handle& h, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                      std::span<uint8_t> direct, uint32_t diskNumber) {
    const HostDisk& d = h.disk;
    const bool nvme = d.bus == DiskBus::Nvme;
    switch (code) {
    case kIoctlStorageQueryProperty: {
        if (in.size() < 8) return ioFail(kErrorInvalidParameter);
        const uint32_t property = getLe32(&in[query::kPropertyId]);
        const uint32_t type = getLe32(&in[query::kQueryType]);
        if (type > 1) return ioFail(kErrorInvalidParameter);
        if (property == query::kStorageDeviceProperty) return type == 1 ? ioOk(0) : deviceDescriptor(d, out);
        if ((property == query::kStorageAdapterProtocolSpecificProperty ||
             property == query::kStorageDeviceProtocolSpecificProperty) &&
            nvme)
            return protocolQuery(h.fd, in, out);
        return ioFail(kErrorNotSupported);
    }
    case kIoctlScsiGetAddress:
        if (out.size() < scsiaddr::kBytes) return ioFail(kErrorInsufficientBuffer);
        putLe32(&out[scsiaddr::kLength], scsiaddr::kBytes);
        out[scsiaddr::kPortNumber] = uint8_t(scsiPortOf(d));
        out[scsiaddr::kPathId] = uint8_t(nvme ? 0 : d.scsiChannel);
        out[scsiaddr::kTargetId] = uint8_t(nvme ? 0 : d.scsiTarget);
        out[scsiaddr::kLun] = uint8_t(nvme ? d.nsid - 1 : uint32_t(d.scsiLun));
        return ioOk(scsiaddr::kBytes);
    case kIoctlStorageGetDeviceNumber:
        if (out.size() < devnum::kBytes) return ioFail(kErrorInsufficientBuffer);
        putLe32(&out[devnum::kDeviceType], devnum::kFileDeviceDisk);
        putLe32(&out[devnum::kDeviceNumber], diskNumber);
        putLe32(&out[devnum::kPartitionNumber], 0);
        return ioOk(devnum::kBytes);
    case kIoctlScsiPassThroughDirect:
        return passThrough(h, in, out, direct);
    case kIoctlStorageProtocolCommand:
        return nvme ? protocolCommand(h.fd, in, out) : ioFail(kErrorInvalidFunction);
    case kIoctlStorageFirmwareGetInfo:
    case kIoctlStorageFirmwareDownload:
    case kIoctlStorageFirmwareActivate:
        return nvme ? firmwareRequest(h.fd, code, in, out) : ioFail(kErrorInvalidFunction);
    default:
        // No volumes: a port's disk carries no mounted file system here.
        return ioFail(kErrorInvalidFunction);
    }
}

// The maker's miniport request on a controller node: NVMe pass-through and
// the controller requests (location, PCI identity, wake).
IoctlResult miniportIoctl(Handle& h, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) {
    using namespace nvmeblk;
    if (code != kIoctlScsiMiniport) return ioFail(kErrorInvalidFunction);
    if (in.size() < kData || out.size() < kData || getLe32(&in[kHeaderLength]) != kSrbIoControlLength)
        return ioFail(kErrorInvalidParameter);
    const bool nvmePass = std::memcmp(&in[kSignature], kSignatureNvmeMini, 8) == 0;
    const bool ctrl = std::memcmp(&in[kSignature], kSignatureKvrCtrl, 8) == 0;
    if (!nvmePass && !ctrl) return ioFail(kErrorInvalidFunction);
    const uint32_t control = getLe32(&in[kControlCode]);
    const uint32_t direction = getLe32(&in[kDirection]);
    const uint32_t queue = getLe32(&in[kQueue]);
    const uint32_t dataLen = getLe32(&in[kDataBufferLength]);
    const bool toDevice = direction == kDirToDevice || direction == kDirBoth;
    const bool fromDevice = direction == kDirFromDevice || direction == kDirBoth;
    if (direction > kDirBoth || queue > kQueueIo || dataLen > kMaxTransfer ||
        (toDevice && !fits(kData, dataLen, in.size())) || (fromDevice && !fits(kData, dataLen, out.size())))
        return ioFail(kErrorInvalidParameter);
    Work w(in, out);
    if (ctrl) {
        uint8_t* data = &w.buf[kData];
        const auto& pci = h.ctrl.pci;
        switch (control) {
        case kMiniportLocation:
            if (dataLen < 4 || w.buf.size() < kData + 4) return ioFail(kErrorInvalidParameter);
            putLe32(data, pci ? uint32_t(pci->address.bus) << 16 | (pci->address.device << 3 & 0xF8) |
                                    (pci->address.function & 7)
                              : 0);
            break;
        case kMiniportPciIdentity:
            if (dataLen < 8 || !pci || w.buf.size() < kData + 8) return ioFail(kErrorInvalidParameter);
            putLe32(data, uint32_t(pci->vendor) | uint32_t(pci->device) << 16);
            putLe32(data + 4, uint32_t(pci->subsystemVendor) | uint32_t(pci->subsystemDevice) << 16);
            break;
        case kMiniportWake:
            break;
        default:
            putLe32(&w.buf[kReturnCode], 1);
            w.finish();
            return ioFail(kErrorInvalidFunction);
        }
        putLe32(&w.buf[kReturnCode], 0);
        w.finish();
        return ioOk(uint32_t(out.size()));
    }
    if (control != kMiniportNvmePassThrough) return ioFail(kErrorInvalidFunction);
    std::array<uint8_t, 64> sqe{};
    std::memcpy(sqe.data(), &w.buf[kSubmission], 64);
    const uint8_t op = sqe[0];
    const bool opTo = op & 1, opFrom = op & 2;
    if ((opTo && !toDevice) || (opFrom && !fromDevice) ||
        (!opTo && !opFrom && direction != kDirNone && dataLen))
        return ioFail(kErrorInvalidParameter);
    std::span<uint8_t> data =
        dataLen && direction != kDirNone ? std::span(w.buf).subspan(kData, dataLen) : std::span<uint8_t>{};
    // I/O commands go to the namespace's own node: the controller node
    // takes them only while the controller has exactly one namespace.
    int fd = h.fd, nsFd = -1;
    if (queue == kQueueIo) {
        const uint32_t nsid = getLe32(&sqe[sqe::kNsid]);
        for (size_t i = 0; i < h.ctrl.nsids.size() && i < h.ctrl.namespaces.size(); ++i)
            if (h.ctrl.nsids[i] == nsid)
                nsFd = ::open(("/dev/" + h.ctrl.namespaces[i]).c_str(), O_RDWR | O_CLOEXEC);
        if (nsFd >= 0) fd = nsFd;
    }
    const NvmeOutcome o = runNvme(fd, queue == kQueueAdmin, sqe, data, getLe32(&in[kTimeout]));
    if (nsFd >= 0) ::close(nsFd);
    if (!o.sent) return nvmeFailure(o);
    std::memcpy(&w.buf[kCompletion], o.completion.data(), 16);
    putLe32(&w.buf[kReturnCode], 0);
    w.finish();
    return ioOk(uint32_t(out.size()));
}

} // namespace

// ---------------------------------------------------------------------------
// The Os
// ---------------------------------------------------------------------------

LinuxOs::LinuxOs(LinuxOsOptions options) : s_(std::make_unique<State>()) {
    s_->options = std::move(options);
    if (s_->options.dataFolder.empty()) s_->options.dataFolder = joinPath(programFolder(), "Host");
    s_->cwd = programFolder();
    // The tool writes its helper files below C:\Windows; keep that folder at
    // hand, but only in a program folder that exists: a mistyped one is
    // reported by the window, not made.
    struct stat st {};
    if (::stat(programFolder().c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        createFolder(hostPath("C:\\Windows"));
}

LinuxOs::~LinuxOs() {
    for (auto& [id, h] : s_->handles) {
        if (h.fd >= 0) ::close(h.fd);
        if (h.directFd >= 0) ::close(h.directFd);
    }
}

std::string LinuxOs::scanNotice() {
    return s_->rights() ? std::string() : std::string(kNoRightsNotice);
}

std::string LinuxOs::lastDiskPartOutput() const {
    std::lock_guard lock(s_->m);
    return s_->diskPartOutput;
}

OsHandle LinuxOs::createFile(std::string_view path, uint32_t access, uint32_t, uint32_t& error) {
    std::lock_guard lock(s_->m);
    s_->ensureLoaded();
    error = kErrorFileNotFound;
    Handle h;
    h.write = (access & kGenericWrite) != 0;
    std::optional<std::string> diskName;
    if (startsNoCase(path, "\\\\.\\PHYSICALDRIVE")) {
        const auto n = parseInteger(path.substr(17));
        if (!n || *n < 0 || *n >= int64_t(s_->ports.size())) return kInvalidOsHandle;
        diskName = s_->ports[size_t(*n)].name;
    } else if (startsNoCase(path, kInterfacePrefix)) {
        diskName = std::string(path.substr(std::string_view(kInterfacePrefix).size()));
    } else if (startsNoCase(path, "\\\\.\\Scsi") && path.size() > 9 && path.back() == ':') {
        const auto n = parseInteger(path.substr(8, path.size() - 9));
        if (!n) return kInvalidOsHandle;
        auto it = std::find_if(s_->controllers.begin(), s_->controllers.end(),
                               [&](const NvmeController& c) { return c.instance == *n; });
        if (it == s_->controllers.end()) return kInvalidOsHandle;
        // Checked again now: a file system mounted since the scan closes the way.
        const HostSnapshot now = s_->remarked();
        for (const NvmeController& c : now.controllers)
            if (c.name == it->name && !c.systemReason.empty()) {
                error = kErrorAccessDenied;
                return kInvalidOsHandle;
            }
        h.kind = HandleKind::ScsiPort;
        h.ctrl = *it;
        h.fd = ::open(it->devNode.c_str(), O_RDWR | O_CLOEXEC);
    } else if (startsNoCase(path, "\\\\.\\HCD")) {
        const auto n = parseInteger(path.substr(7));
        const auto roots = s_->rootHubs();
        if (!n || *n < 0 || *n >= int64_t(roots.size())) return kInvalidOsHandle;
        h.kind = HandleKind::Hcd;
        h.usb = roots[size_t(*n)];
        error = kErrorSuccess;
        return s_->add(std::move(h));
    } else if (startsNoCase(path, "\\\\.\\")) {
        const auto hub = s_->usbByName(path.substr(4));
        if (!hub) return kInvalidOsHandle;
        h.kind = HandleKind::Hub;
        h.usb = *hub;
        error = kErrorSuccess;
        return s_->add(std::move(h));
    } else {
        error = kErrorPathNotFound;
        return kInvalidOsHandle;
    }
    if (diskName) {
        if (std::none_of(s_->ports.begin(), s_->ports.end(),
                         [&](const HostDisk& d) { return d.name == *diskName; }))
            return kInvalidOsHandle;
        // The station's own disks never open, even when they were mounted
        // after the scan.
        auto d = s_->current(*diskName, error);
        if (!d) return kInvalidOsHandle;
        h.kind = HandleKind::Disk;
        h.disk = *d;
        h.fd = ::open(d->devNode.c_str(), (h.write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
        if (h.fd < 0 && h.write && (errno == EACCES || errno == EROFS))
            h.fd = ::open(d->devNode.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    if (h.fd < 0) {
        error = winErrorFromErrno(errno);
        return kInvalidOsHandle;
    }
    error = kErrorSuccess;
    return s_->add(std::move(h));
}

bool LinuxOs::closeHandle(OsHandle handle) {
    std::lock_guard lock(s_->m);
    auto it = s_->handles.find(handle);
    if (it == s_->handles.end()) return false;
    if (it->second.fd >= 0) ::close(it->second.fd);
    if (it->second.directFd >= 0) ::close(it->second.directFd);
    s_->handles.erase(it);
    return true;
}

IoctlResult LinuxOs::deviceIoControl(OsHandle handle, uint32_t code, std::span<const uint8_t> in,
                                     std::span<uint8_t> out, std::span<uint8_t> direct) {
    // The handle's own state is used outside the lock so that the ports'
    // commands run side by side; each worker has its own handles.
    Handle* h = nullptr;
    uint32_t diskNumber = 0;
    {
        std::lock_guard lock(s_->m);
        auto it = s_->handles.find(handle);
        if (it == s_->handles.end()) return ioFail(kErrorInvalidHandle);
        h = &it->second;
        for (size_t i = 0; i < s_->ports.size(); ++i)
            if (s_->ports[i].name == h->disk.name) diskNumber = uint32_t(i);
        if (h->kind == HandleKind::Hcd || h->kind == HandleKind::Hub) {
            // USB tree requests read the snapshot; answered under the lock.
            using namespace usb;
            if (h->kind == HandleKind::Hcd) {
                if (code != kIoctlGetHcdDriverkeyName && code != kIoctlUsbGetRootHubName)
                    return ioFail(kErrorInvalidFunction);
                if (out.size() < kNameText + 2) return ioFail(kErrorInsufficientBuffer);
                const std::string name = code == kIoctlGetHcdDriverkeyName ? format("usb%d", h->usb.busnum)
                                                                           : hubSymbolicName(h->usb);
                std::fill(out.begin(), out.end(), 0);
                putLe32(&out[kNameActualLength], uint32_t(kNameText + 2 * name.size() + 2));
                putUtf16(out, kNameText, name);
                return ioOk(uint32_t(out.size()));
            }
            const UsbDevice& hub = h->usb;
            if (code == kIoctlUsbGetNodeInformation) {
                if (out.size() < kNodeInformationBytes) return ioFail(kErrorInsufficientBuffer);
                std::fill(out.begin(), out.begin() + kNodeInformationBytes, 0);
                out[kHubDescriptorLength] = 9;
                out[kHubDescriptorType] = 0x29;
                out[kHubNumberOfPorts] = uint8_t(hub.maxchild);
                return ioOk(uint32_t(kNodeInformationBytes));
            }
            if (in.size() < 4) return ioFail(kErrorInvalidParameter);
            const int port = int(getLe32(in.data()));
            const auto child = s_->childAt(hub, port);
            if (code == kIoctlUsbGetNodeConnectionInformation) {
                if (out.size() < kConnectionInformationBytes) return ioFail(kErrorInsufficientBuffer);
                std::fill(out.begin(), out.end(), 0);
                putLe32(&out[kConnectionIndex], uint32_t(port));
                if (!child) return ioOk(uint32_t(kConnectionInformationBytes));
                out[kDeviceDescriptor] = 18;
                out[kDeviceDescriptor + 1] = 1;
                putLe16(&out[kDdIdVendor], child->vendor);
                putLe16(&out[kDdIdProduct], child->product);
                putLe16(&out[kDdBcdDevice], child->bcdDevice);
                out[kDdIManufacturer] = child->manufacturerText.empty() ? 0 : 1;
                out[kDdIProduct] = child->productText.empty() ? 0 : 2;
                out[kDdISerialNumber] = child->serialText.empty() ? 0 : 3;
                out[kDeviceIsHub] = child->isHub ? 1 : 0;
                putLe16(&out[kDeviceAddress], uint16_t(child->devnum));
                putLe32(&out[kConnectionStatus], kDeviceConnected);
                return ioOk(uint32_t(kConnectionInformationBytes));
            }
            if (!child) return ioFail(kErrorDeviceNotConnected);
            if (code == kIoctlUsbGetDescriptorFromNodeConnection) {
                if (in.size() < kDrData || out.size() < kDrData + 4) return ioFail(kErrorInvalidParameter);
                const uint8_t index = in[kDrWValue];
                std::vector<uint8_t> desc;
                if (index == 0) {
                    desc = {4, kStringDescriptorType, 0x09, 0x04};
                } else {
                    const std::string& text = index == 1   ? child->manufacturerText
                                              : index == 2 ? child->productText
                                                           : child->serialText;
                    if (index > 3 || text.empty()) return ioFail(kErrorGenFailure);
                    const std::string w = utf16(text.substr(0, 126));
                    desc.push_back(uint8_t(2 + w.size()));
                    desc.push_back(kStringDescriptorType);
                    desc.insert(desc.end(), w.begin(), w.end());
                }
                Work w(in, out);
                const size_t n = std::min(desc.size(), w.buf.size() - kDrData);
                std::memcpy(&w.buf[kDrData], desc.data(), n);
                w.finish();
                return ioOk(uint32_t(kDrData + n));
            }
            if (code == kIoctlUsbGetNodeConnectionName) {
                if (out.size() < kCnNodeName + 2) return ioFail(kErrorInsufficientBuffer);
                std::fill(out.begin(), out.end(), 0);
                putLe32(&out[kCnConnectionIndex], uint32_t(port));
                if (!child->isHub) return ioOk(uint32_t(kCnNodeName + 2));
                const std::string name = hubSymbolicName(*child);
                putLe32(&out[kCnActualLength], uint32_t(kCnNodeName + 2 * name.size() + 2));
                putUtf16(out, kCnNodeName, name);
                return ioOk(uint32_t(out.size()));
            }
            return ioFail(kErrorInvalidFunction);
        }
        if (h->kind == HandleKind::Process) return ioFail(kErrorInvalidHandle);
    }
    if (h->kind == HandleKind::ScsiPort) return miniportIoctl(*h, code, in, out);
    return diskIoctl(*h, code, in, out, direct, diskNumber);
}

std::vector<DeviceInterfaceInfo> LinuxOs::enumerateInterfaces(std::string_view classGuid) {
    std::lock_guard lock(s_->m);
    std::vector<DeviceInterfaceInfo> out;
    if (equalsNoCase(classGuid, kGuidDevInterfaceDisk)) {
        // Every scan starts here: the host is read afresh.
        s_->reload();
        if (!s_->rights()) return out;
        for (const HostDisk& d : s_->ports)
            out.push_back({kInterfacePrefix + d.name, s_->diskNode[d.name]});
    } else if (equalsNoCase(classGuid, kGuidDevInterfaceUsbDevice)) {
        s_->reload();
        for (const UsbDevice& u : s_->host.usbDevices)
            if (!u.rootHub) out.push_back({"\\\\?\\" + hubSymbolicName(u), 0});
    }
    return out;
}

uint32_t LinuxOs::cmGetParent(uint32_t devInst, uint32_t& parent) {
    std::lock_guard lock(s_->m);
    return devNodeParent(s_->nodes, devInst, parent);
}

uint32_t LinuxOs::cmGetDevNodeProperty(uint32_t devInst, uint32_t property, std::string& value) {
    std::lock_guard lock(s_->m);
    return devNodeProperty(s_->nodes, devInst, property, value);
}

uint32_t LinuxOs::cmGetDeviceId(uint32_t devInst, std::string& id) {
    std::lock_guard lock(s_->m);
    return devNodeId(s_->nodes, devInst, id);
}

bool LinuxOs::enablePrivilege(std::string_view) {
    return s_->rights();
}

uint32_t LinuxOs::logicalDrives() {
    return 1u << ('C' - 'A'); // C: is the station's own file systems
}

std::string LinuxOs::systemDirectory() {
    return "C:\\Windows\\system32";
}
uint32_t LinuxOs::windowsMajorVersion() {
    return 10;
}
bool LinuxOs::isWow64Process() {
    return false;
}

// Services (the PCI check driver and its installer) have no counterpart here.
OsHandle LinuxOs::openSCManager(uint32_t, uint32_t& error) {
    error = kErrorNotSupported;
    return kInvalidOsHandle;
}
OsHandle LinuxOs::openService(OsHandle, std::string_view, uint32_t, uint32_t& error) {
    error = kErrorServiceDoesNotExist;
    return kInvalidOsHandle;
}
OsHandle LinuxOs::createService(OsHandle, const ServiceConfig&, uint32_t, uint32_t& error) {
    error = kErrorNotSupported;
    return kInvalidOsHandle;
}
OsResult LinuxOs::startService(OsHandle) {
    return OsResult::failure(kErrorNotSupported);
}
OsResult LinuxOs::controlService(OsHandle, uint32_t, uint32_t& currentState) {
    currentState = kServiceStopped;
    return OsResult::failure(kErrorNotSupported);
}
OsResult LinuxOs::queryServiceConfig(OsHandle, ServiceConfig&) {
    return OsResult::failure(kErrorNotSupported);
}
OsResult LinuxOs::deleteService(OsHandle) {
    return OsResult::failure(kErrorNotSupported);
}
bool LinuxOs::closeServiceHandle(OsHandle) {
    return false;
}

OsResult LinuxOs::shellExecute(const ShellExecuteInfo& info, OsHandle& process) {
    process = kInvalidOsHandle;
    std::string file = toLower(info.file);
    if (const size_t slash = file.find_last_of("\\/"); slash != std::string::npos)
        file = file.substr(slash + 1);
    Handle h;
    h.kind = HandleKind::Process;
    if (file == "diskpart.exe" || file == "diskpart") {
        // The disk-cleaning script runs here, against the disk numbers this
        // backend gave out.
        std::string script;
        const std::string path = diskPartScriptPath(info.parameters);
        if (path.empty() || !readTextFile(path, script, 1u << 20))
            return OsResult::failure(kErrorFileNotFound);
        std::vector<std::string> names;
        {
            std::lock_guard lock(s_->m);
            s_->ensureLoaded();
            for (const HostDisk& d : s_->ports)
                names.push_back(d.name);
        }
        DiskPartTarget target;
        target.diskName = [names](int n) {
            return n >= 0 && size_t(n) < names.size() ? names[size_t(n)] : std::string();
        };
        target.check = [this](const std::string& name, std::string& why) {
            std::lock_guard lock(s_->m);
            uint32_t error = 0;
            const HostSnapshot now = s_->look();
            for (const HostDisk& d : now.disks)
                if (d.name == name) {
                    if (!d.systemReason.empty()) {
                        why = "/dev/" + name + " " + d.systemReason;
                        return std::optional<HostDisk>();
                    }
                    return std::optional<HostDisk>(d);
                }
            why = "/dev/" + name + " is gone";
            (void)error;
            return std::optional<HostDisk>();
        };
        const DiskPartResult r = runDiskPart(script, target);
        {
            std::lock_guard lock(s_->m);
            s_->diskPartOutput = r.output;
        }
        // The script's callers judge the launch and the wait, not the exit
        // code: a refused or unfinished script must not pass for done.
        if (r.exitCode != 0)
            return OsResult::failure(r.output.find("Not carried out") != std::string::npos
                                         ? kErrorNotSupported
                                         : kErrorAccessDenied);
    } else if (file == "drvinstall.exe") {
        // The installer's rescan is the kernel's PCI rescan; its other
        // requests (the tester switch's property, removing the NVMe driver)
        // have no counterpart here.
        const std::string verb = toLower(trim(info.parameters));
        if (verb != "rescan" && verb != "rescan -sync") return OsResult::failure(kErrorNotSupported);
        const std::string rescan = s_->options.sysRoot + "/bus/pci/rescan";
        const int fd = ::open(rescan.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return OsResult::failure(errno == EACCES || errno == EPERM ? kErrorElevationRequired
                                                                       : winErrorFromErrno(errno));
        const bool written = ::write(fd, "1", 1) == 1;
        ::close(fd);
        h.exitCode = written ? 0 : 1;
    } else {
        // The companion tool and other Windows programs do not exist on Linux.
        return OsResult::failure(kErrorFileNotFound);
    }
    std::lock_guard lock(s_->m);
    const OsHandle id = s_->add(std::move(h));
    if (info.mask & kSeeMaskNoCloseProcess)
        process = id;
    else
        s_->handles.erase(id);
    return OsResult::success();
}

uint32_t LinuxOs::waitForProcess(OsHandle process, uint32_t) {
    std::lock_guard lock(s_->m);
    auto it = s_->handles.find(process);
    return it != s_->handles.end() && it->second.kind == HandleKind::Process ? kWaitObject0 : kWaitFailed;
}

bool LinuxOs::processExitCode(OsHandle process, uint32_t& code) {
    std::lock_guard lock(s_->m);
    auto it = s_->handles.find(process);
    if (it == s_->handles.end() || it->second.kind != HandleKind::Process) return false;
    code = it->second.exitCode;
    return true;
}

std::string LinuxOs::currentDirectory() {
    std::lock_guard lock(s_->m);
    return s_->cwd;
}

bool LinuxOs::setCurrentDirectory(std::string_view windowsPath) {
    const std::string local = isAbsolutePath(windowsPath) && windowsPath[0] != '/' ? hostPath(windowsPath)
                                                                                   : std::string(windowsPath);
    if (!folderExists(local)) return false;
    std::lock_guard lock(s_->m);
    s_->cwd = std::string(windowsPath);
    return true;
}

std::string LinuxOs::hostPath(std::string_view windowsPath) {
    // "C:\dir\file" -> <dataFolder>/C/dir/file
    if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::string(windowsPath);
    std::string rest(windowsPath.substr(2));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    while (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    return joinPath(
        joinPath(s_->options.dataFolder, std::string(1, char(std::toupper(uint8_t(windowsPath[0]))))), rest);
}

SystemTime LinuxOs::localTime() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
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

void LinuxOs::sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t LinuxOs::tickCount() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now() - s_->start).count());
}

} // namespace mp::lnx
