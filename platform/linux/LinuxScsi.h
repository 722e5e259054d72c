// SCSI commands on Linux: SG_IO on a SCSI disk, and on an NVMe namespace
// READ/WRITE (10 and 16) as direct block I/O with READ CAPACITY, INQUIRY
// and TEST UNIT READY answered from what the kernel knows; any other
// command is refused with ILLEGAL REQUEST, as a drive refuses an unknown
// command.
#pragma once

#include "platform/WinRequests.h"
#include "platform/linux/LinuxHost.h"
#include "platform/linux/LinuxNvme.h"

#include <memory>

#include <string>

namespace mp::lnx {

// What a disk handle keeps between its transfers: the node opened for
// direct I/O, the namespace's size as last read, and a page-aligned buffer
// for callers whose own buffer is not.
struct NamespaceState {
    int directFd = -1; // opened with O_DIRECT on first use, closed with the handle
    uint64_t sectors = 0;
    std::unique_ptr<AlignedBuffer> bounce;
    size_t bounceBytes = 0;
};

// One namespace as a disk handle reaches it.
struct NamespaceIo {
    const HostDisk& disk;
    bool write = false;
    NamespaceState& state;
    std::string sizeFile; // the kernel's size of the namespace now ("<sys>/block/<name>/size")
};

// The namespace's size in 512-byte sectors as the kernel has it now.
uint64_t currentSectors(const NamespaceIo& io);

winreq::ScsiExchange namespaceCdb(NamespaceIo& io, const winreq::ScsiCall& c);
winreq::ScsiExchange sgIo(int fd, const winreq::ScsiCall& c);

} // namespace mp::lnx
