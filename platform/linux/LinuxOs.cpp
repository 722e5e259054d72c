#include "platform/linux/LinuxOs.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "platform/WinIoctl.h"
#include "platform/linux/LinuxDiskPart.h"
#include "platform/linux/LinuxNamespaces.h"
#include "platform/linux/LinuxState.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <thread>

namespace mp::lnx {

using namespace mp::win;

namespace {

constexpr const char* kInterfacePrefix = "\\\\?\\linux#disk#";

bool startsNoCase(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && equalsNoCase(s.substr(0, p.size()), p);
}

std::string pciHardwareId(const PciFunction& f) {
    return format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", f.vendor, f.device, f.subsystemDevice,
                  f.subsystemVendor, f.revision);
}

} // namespace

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

bool LinuxOs::State::rights() const {
    return options.hasRights >= 0 ? options.hasRights != 0 : processHasPassThroughRights();
}

bool LinuxOs::State::refreshesNamespaces() const {
    // The device nodes belong to the real sysfs only, not to a tree a test made.
    return rights() && options.sysRoot == "/sys";
}

HostSnapshot LinuxOs::State::look() const {
    HostSnapshot h = readHost(options.sysRoot);
    markSystemDisks(h, options.sysRoot, parseMountInfo(readProcFile(options.mountInfo)),
                    parseSwaps(readProcFile(options.swaps)));
    return h;
}

uint32_t LinuxOs::State::node(const std::string& key, uint32_t parent, std::string desc, std::string hwid,
                              std::string loc, std::string id) {
    if (auto it = nodeByKey.find(key); it != nodeByKey.end()) return it->second;
    nodes.push_back({parent, std::move(id), std::move(hwid), std::move(loc), std::move(desc)});
    return nodeByKey[key] = uint32_t(nodes.size());
}

uint32_t LinuxOs::State::pciNode(const PciFunction& f, std::string_view desc) {
    return node("pci:" + f.name, 0, std::string(desc), pciHardwareId(f), pciLocationText(f.address),
                pciHardwareId(f) + "\\" + f.name);
}

// A controller on a fabrics transport: its transport address stands where
// a PCI function's location would.
uint32_t LinuxOs::State::fabricsNode(const HostDisk& d) {
    const std::string transport = toUpper(d.transport.empty() ? "fabrics" : d.transport);
    return node("nvmf:" + d.controller, 0, "NVMe over " + transport + " controller", "NVMEOF\\" + transport,
                d.transportAddress, "NVMEOF\\" + transport + "\\" + toUpper(d.controller));
}

uint32_t LinuxOs::State::usbNode(const std::vector<UsbDevice>& chain, size_t i) {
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

void LinuxOs::State::reload() {
    host = look();
    // A drive that changed its firmware changed its namespaces too: the
    // kernel is asked to look again until it sees what the drive reports.
    if (refreshesNamespaces() && refreshNamespaces(host, [this] { return look(); })) host = look();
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
        else if (d.bus == DiskBus::Nvme)
            parent = fabricsNode(d);
        const std::string prefix = d.bus == DiskBus::Nvme  ? "NVME"
                                   : d.bus == DiskBus::Usb ? "USBSTOR"
                                                           : "SCSI";
        diskNode[d.name] = node("disk:" + d.name, parent, d.model.empty() ? "Disk drive" : d.model,
                                prefix + "\\Disk" + toUpper(d.vendor) + "_" + toUpper(d.model), "",
                                prefix + "\\DISK\\" + toUpper(d.name));
    }
    loaded = true;
}

void LinuxOs::State::ensureLoaded() {
    if (!loaded) reload();
}

HostSnapshot LinuxOs::State::remarked() const {
    HostSnapshot now = host;
    for (HostDisk& d : now.disks)
        d.systemReason.clear();
    for (NvmeController& c : now.controllers)
        c.systemReason.clear();
    markSystemDisks(now, options.sysRoot, parseMountInfo(readProcFile(options.mountInfo)),
                    parseSwaps(readProcFile(options.swaps)));
    return now;
}

std::optional<HostDisk> LinuxOs::State::current(const std::string& name, uint32_t& error) const {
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

OsHandle LinuxOs::State::add(Handle h) {
    const OsHandle id = nextHandle++;
    handles[id] = std::move(h);
    return id;
}

std::optional<UsbDevice> LinuxOs::State::usbByName(std::string_view symbolic) const {
    for (const UsbDevice& u : host.usbDevices)
        if (u.isHub && equalsNoCase(hubSymbolicName(u), symbolic)) return u;
    return std::nullopt;
}

std::vector<UsbDevice> LinuxOs::State::rootHubs() const {
    std::vector<UsbDevice> out;
    for (const UsbDevice& u : host.usbDevices)
        if (u.rootHub) out.push_back(u);
    return out;
}

std::optional<UsbDevice> LinuxOs::State::childAt(const UsbDevice& hub, int port) const {
    for (const UsbDevice& u : host.usbDevices) {
        if (u.rootHub || u.busnum != hub.busnum) continue;
        const size_t dot = u.devpath.rfind('.');
        const std::string parentPath = dot == std::string::npos ? "0" : u.devpath.substr(0, dot);
        if (parentPath == hub.devpath && u.port == port) return u;
    }
    return std::nullopt;
}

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
        if (h.io.directFd >= 0) ::close(h.io.directFd);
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
        h.sizeFile = s_->options.sysRoot + "/block/" + d->name + "/size";
        h.io.sectors = d->sectors;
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
    if (it->second.io.directFd >= 0) ::close(it->second.io.directFd);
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
        if (it == s_->handles.end()) return {false, 0, kErrorInvalidHandle};
        h = &it->second;
        for (size_t i = 0; i < s_->ports.size(); ++i)
            if (s_->ports[i].name == h->disk.name) diskNumber = uint32_t(i);
        // USB tree requests read the snapshot; answered under the lock.
        if (h->kind == HandleKind::Hcd || h->kind == HandleKind::Hub) return usbIoctl(*s_, *h, code, in, out);
        if (h->kind == HandleKind::Process) return {false, 0, kErrorInvalidHandle};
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
    OsResult launched = OsResult::failure(kErrorFileNotFound);
    if (file == "diskpart.exe" || file == "diskpart")
        launched = runDiskPartScript(*s_, info.parameters, h.exitCode);
    else if (file == "drvinstall.exe")
        launched = runInstaller(*s_, info.parameters, h.exitCode);
    // The companion tool and other Windows programs do not exist on Linux.
    if (!launched.ok) return launched;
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

std::string hostPathOf(const LinuxOs::State& s, std::string_view windowsPath) {
    // "C:\dir\file" -> <dataFolder>/C/dir/file
    if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::string(windowsPath);
    std::string rest(windowsPath.substr(2));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    while (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    return joinPath(
        joinPath(s.options.dataFolder, std::string(1, char(std::toupper(uint8_t(windowsPath[0]))))), rest);
}

std::string LinuxOs::hostPath(std::string_view windowsPath) {
    return hostPathOf(*s_, windowsPath);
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
