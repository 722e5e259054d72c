// SCSI commands on Linux: SG_IO on a SCSI disk, and on an NVMe namespace
// READ/WRITE (10 and 16) as direct block I/O with READ CAPACITY, INQUIRY
// and TEST UNIT READY answered from what the kernel knows; any other
// command is refused with ILLEGAL REQUEST, as a drive refuses an unknown
// command.
#pragma once

#include "platform/WinRequests.h"
#include "platform/linux/LinuxHost.h"

#include <string>

namespace mp::lnx {

// One namespace as a disk handle reaches it.
struct NamespaceIo {
    const HostDisk& disk;
    bool write = false;
    int& directFd;        // opened with O_DIRECT on first use, closed with the handle
    std::string sizeFile; // the kernel's size of the namespace now ("<sys>/block/<name>/size")
};

// The namespace's size in 512-byte sectors as the kernel has it now.
uint64_t currentSectors(const NamespaceIo& io);

winreq::ScsiExchange namespaceCdb(NamespaceIo& io, const winreq::ScsiCall& c);
winreq::ScsiExchange sgIo(int fd, const winreq::ScsiCall& c);

} // namespace mp::lnx
