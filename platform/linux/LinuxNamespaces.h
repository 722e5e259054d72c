// The kernel's view of a controller's namespaces kept in line with what the
// drive reports. A KV5190DL changes its namespaces when it changes its
// firmware (ROM, MPISP, ISP) and when the namespace commands run; the kernel
// learns that only when it looks again, and a namespace whose identifiers
// changed it even drops at one look and takes back at the next. Before a
// scan counts the disks, every controller that may be a port is asked what
// it offers, and the kernel is asked to rescan it until it agrees.
#pragma once

#include "platform/linux/LinuxHost.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mp::lnx {

struct DriveNamespace {
    uint32_t nsid = 0;
    uint64_t sectors = 0; // 512-byte units
    std::string eui64;    // 16 hex digits, upper case; empty when the drive reports none
};

// The active namespaces the controller behind an open node reports
// (Identify 02h, then Identify Namespace of each); empty when it does not
// answer them.
std::optional<std::vector<DriveNamespace>> driveNamespaces(int fd);

// The namespaces the kernel shows for a controller (its disks).
std::vector<DriveNamespace> kernelView(const HostSnapshot& host, const std::string& controller);
// Same namespaces, sizes and EUI-64s, in any order.
bool sameNamespaces(std::vector<DriveNamespace> a, std::vector<DriveNamespace> b);
// Whether the kernel's disks of the controller are exactly these namespaces.
bool kernelAgrees(const HostSnapshot& host, const std::string& controller,
                  const std::vector<DriveNamespace>& drive);

// Brings every controller that may be a port in line; `look` reads the host
// afresh. True when the kernel was asked to rescan any controller.
bool refreshNamespaces(const HostSnapshot& host, const std::function<HostSnapshot()>& look,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

} // namespace mp::lnx
