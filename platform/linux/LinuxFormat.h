// Partitioning and formatting a port's disk with the system's own tools,
// where the Windows host runs diskpart: sfdisk writes an MBR with one
// primary partition over the whole disk, mkfs.vfat / mkfs.ntfs / mkfs.exfat
// put the file system with its label on it. No drive letter is given: the
// volume is not mounted.
//
// Every step looks at the disk first (the caller's check, then an exclusive
// open that the kernel refuses while anything holds the disk); the tools get
// their arguments as a vector, never through a shell.
#pragma once

#include "platform/linux/LinuxHost.h"

#include <optional>
#include <string>
#include <string_view>

namespace mp::lnx {

struct FileSystemRequest {
    std::string fs;    // "fat32", "ntfs" or "exfat"
    std::string label; // may be empty
};

// "format quick fs=ntfs label="KVR Disk"" as the format script writes it;
// empty when the line is not one.
std::optional<FileSystemRequest> parseFormatLine(std::string_view line);

// Why a volume label cannot be given to the tools, or empty: at most 32
// printable characters, no double quote.
std::string labelProblem(std::string_view label);

// The node of the disk's first partition ("/dev/nvme0n1p1", "/dev/sdb1").
std::string firstPartitionNode(const HostDisk& disk);

// False with the reason when anything holds the disk or a partition of it.
bool nobodyHolds(const HostDisk& disk, std::string& why);

// The MBR partition type for a file system ("c" FAT32, "7" NTFS and exFAT).
std::string partitionType(std::string_view fs);
bool partitionDisk(const HostDisk& disk, std::string_view type, std::string& why);
bool makeFileSystem(const HostDisk& disk, const FileSystemRequest& request, std::string& why);

} // namespace mp::lnx
