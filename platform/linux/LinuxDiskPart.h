// The diskpart scripts (clean: "select disk N", "clean"; format: those,
// then "convert mbr", "create partition primary", "format quick fs=..
// label=..", "assign letter=..") as the Linux backend carries them out.
// Before anything touches a disk it is looked at afresh: a disk holding a
// mounted file system or swap is refused, and every step opens the disk
// exclusively first, so the kernel refuses it too while anything holds it.
// Partitions and file systems are made by the system's tools
// (platform/linux/LinuxFormat.h); Linux gives no drive letters, so the
// assign line is answered and nothing is mounted.
#pragma once

#include "platform/linux/LinuxFormat.h"
#include "platform/linux/LinuxHost.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mp::lnx {

struct DiskPartTarget {
    // Disk name ("nvme0n1") of a disk number, empty when there is none.
    std::function<std::string(int)> diskName;
    // The disk as it stands now, or empty with the reason it may not be touched.
    std::function<std::optional<HostDisk>(const std::string&, std::string& why)> check;
    // Clears the partition table; empty = wipeDisk.
    std::function<bool(const HostDisk&, std::string& why)> wipe;
    // One primary partition of an MBR type over the whole disk; empty = partitionDisk.
    std::function<bool(const HostDisk&, std::string_view type, std::string& why)> partition;
    // A file system on the first partition; empty = makeFileSystem.
    std::function<bool(const HostDisk&, const FileSystemRequest&, std::string& why)> format;
};

struct DiskPartResult {
    uint32_t exitCode = 0; // 0 = every line done
    std::string output;    // one line per step, the refusal's reason included
};

DiskPartResult runDiskPart(std::string_view script, const DiskPartTarget& target);

// The script path of diskpart's parameters `/s "path"` (or `/s path`).
std::string diskPartScriptPath(std::string_view parameters);

// Zeroes the first and last MiB of the disk through an exclusive open and
// has the kernel read the (now empty) partition table again.
bool wipeDisk(const HostDisk& disk, std::string& why);

} // namespace mp::lnx
