// Inside of the Linux backend, shared by its source files: the open
// handles, the host as the last scan saw it, and the device tree built from
// it. Only platform/linux includes this.
#pragma once

#include "platform/DevNodeTree.h"
#include "platform/linux/LinuxHost.h"
#include "platform/linux/LinuxOs.h"
#include "platform/linux/LinuxScsi.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mp::lnx {

enum class HandleKind { Disk, ScsiPort, Hcd, Hub, Process };

struct Handle {
    HandleKind kind = HandleKind::Disk;
    int fd = -1;
    bool write = false;
    HostDisk disk;
    std::string sizeFile; // where the kernel keeps the disk's size now
    NamespaceState io;    // a namespace's direct I/O
    NvmeController ctrl;
    UsbDevice usb; // Hcd: its root hub; Hub: the hub
    uint32_t exitCode = 0;
};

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

    bool rights() const;
    // Whether the kernel is asked to look at the drives' namespaces again.
    bool refreshesNamespaces() const;
    // A fresh look at the host: disks, mounts, swap. Caller holds m.
    HostSnapshot look() const;
    // The last scan's disks marked by the mount and swap tables as they
    // stand now (cheaper than a fresh look: every command opens its disk).
    HostSnapshot remarked() const;
    // The disk as it stands now: still not the station's own.
    std::optional<HostDisk> current(const std::string& name, uint32_t& error) const;
    // Every scan starts here; the device tree is rebuilt.
    void reload();
    void ensureLoaded();
    OsHandle add(Handle h);

    std::optional<UsbDevice> usbByName(std::string_view symbolic) const;
    std::vector<UsbDevice> rootHubs() const;
    std::optional<UsbDevice> childAt(const UsbDevice& hub, int port) const;

private:
    uint32_t node(const std::string& key, uint32_t parent, std::string desc, std::string hwid,
                  std::string loc, std::string id);
    uint32_t pciNode(const PciFunction& f, std::string_view desc);
    uint32_t fabricsNode(const HostDisk& d);
    uint32_t usbNode(const std::vector<UsbDevice>& chain, size_t i);
};

// A host path of the tool ("C:\\Windows\\...") below the data folder.
std::string hostPathOf(const LinuxOs::State& s, std::string_view windowsPath);

// Files of /proc report no size: read them to their end.
std::string readProcFile(const std::string& path);

// The requests on each kind of handle (LinuxRequests.cpp, LinuxUsbRequests.cpp).
IoctlResult diskIoctl(Handle& h, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                      std::span<uint8_t> direct, uint32_t diskNumber);
IoctlResult miniportIoctl(Handle& h, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out);
IoctlResult usbIoctl(const LinuxOs::State& s, const Handle& h, uint32_t code, std::span<const uint8_t> in,
                     std::span<uint8_t> out);

// The helper programs the tool launches, carried out here
// (LinuxHelpers.cpp): diskpart's scripts, and the driver installer's
// "rescan" and "remove \"NVM Express\"" as the ports' power.
OsResult runDiskPartScript(LinuxOs::State& s, const std::string& parameters, uint32_t& exitCode);
OsResult runInstaller(LinuxOs::State& s, const std::string& parameters, uint32_t& exitCode);

// Names the USB tree is walked by.
std::string hubSymbolicName(const UsbDevice& u);
std::string usbInstanceId(const UsbDevice& u);

// The miniport's location word of a controller: its PCI function's, or,
// for a controller on a fabrics transport, one of its own per controller
// (bus FFh, the controller's number as device and function), so that ports
// follow the controllers' order and two never share a place.
uint32_t controllerLocationWord(const NvmeController& c);

} // namespace mp::lnx
