// SCSI commands on Linux: SG_IO on a SCSI disk's node, and on an NVMe
// namespace the few commands the tool sends, carried out as block I/O.
#include "platform/linux/LinuxScsi.h"

#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "platform/WinIoctl.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>

namespace mp::lnx {

using namespace mp::win;
using winreq::ScsiCall;
using winreq::ScsiExchange;

namespace {

// Used by sgIo when a call carries no time-out of its own; it is multiplied to milliseconds there.
constexpr uint32_t kDefaultScsiTimeoutS = 60;

// For failures before the command reaches the device: no SCSI status, only a Windows error code.
ScsiExchange notDelivered(uint32_t error) {
    ScsiExchange a;
    a.delivered = false;
    a.error = error;
    return a;
}

// Fixed-format sense data with a CHECK CONDITION.
ScsiExchange checkCondition(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
    ScsiExchange a;
    a.status = kScsiStatusCheckCondition;
    a.sense.assign(18, 0);
    // 0x70 marks current-error fixed format. An additional length of 10 gives 8 + 10 = 18 bytes,
    // with the sense key in byte 2 and ASC/ASCQ in bytes 12 and 13.
    a.sense[0] = 0x70;
    a.sense[2] = key;
    a.sense[7] = 10;
    a.sense[12] = asc;
    a.sense[13] = ascq;
    return a;
}

// The high 32 bits are read first, as SCSI big-endian order requires.
uint64_t getBe64(const uint8_t* p) {
    return uint64_t(getBe32(p)) << 32 | getBe32(p + 4);
}
void putBe64(uint8_t* p, uint64_t v) {
    putBe32(p, uint32_t(v >> 32));
    putBe32(p + 4, uint32_t(v));
}

// Cuts to n characters or pads with spaces, the form of the fixed-width INQUIRY text fields.
std::string padded(std::string_view s, size_t n) {
    std::string o(s.substr(0, n));
    o.resize(n, ' ');
    return o;
}

ScsiExchange inquiry(const HostDisk& d, const ScsiCall& c) {
    // The EVPD bit asks for a vital product data page, which is not answered here. The result is
    // ILLEGAL REQUEST with ASC 0x24, invalid field in CDB.
    if (c.cdb.size() < 6 || (c.cdb[1] & 1)) return checkCondition(kSenseIllegalRequest, 0x24);
    std::array<uint8_t, 36> inq{};
    // Response data format 2 with an additional length of 31 makes 36 bytes. The vendor (8),
    // product (16) and revision (4) text fields fill bytes 8..35.
    inq[2] = 6;
    inq[3] = 2;
    inq[4] = 31;
    const std::string text = padded("NVMe", 8) + padded(d.model, 16) + padded(d.firmware, 4);
    std::memcpy(&inq[8], text.data(), 28);
    ScsiExchange a;
    // A shorter buffer receives only the leading bytes, and transferred says how many.
    a.transferred = uint32_t(std::min(c.data.size(), inq.size()));
    std::memcpy(c.data.data(), inq.data(), a.transferred);
    return a;
}

ScsiExchange readCapacity(const ScsiCall& c, uint64_t blocks, uint32_t block) {
    ScsiExchange a;
    if (c.cdb[0] == scsiop::kReadCapacity10) {
        if (c.data.size() < 8) return checkCondition(kSenseIllegalRequest, 0x24);
        // READ CAPACITY reports the last LBA, not the block count: 1000 blocks report 999. A last
        // LBA above 32 bits is capped at 0xFFFFFFFF, which sends the caller to the 16-byte form.
        const uint64_t last = blocks == 0 ? 0 : blocks - 1;
        putBe32(&c.data[0], last > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(last));
        putBe32(&c.data[4], block);
        a.transferred = 8;
        return a;
    }
    // The 16-byte form must carry service action 0x10 in the low five bits of byte 1. Anything
    // else gets ASC 0x20, invalid command operation code.
    if (c.cdb.size() < 16 || (c.cdb[1] & 0x1F) != 0x10) return checkCondition(kSenseIllegalRequest, 0x20);
    std::array<uint8_t, 32> cap{};
    putBe64(&cap[0], blocks == 0 ? 0 : blocks - 1);
    putBe32(&cap[8], block);
    a.transferred = uint32_t(std::min(c.data.size(), cap.size()));
    std::memcpy(c.data.data(), cap.data(), a.transferred);
    return a;
}

// A page-aligned buffer for the transfer: the caller's own when it is one,
// else the handle's, kept for the next transfer.
uint8_t* transferBuffer(NamespaceState& st, std::span<uint8_t> data, uint64_t bytes) {
    constexpr uintptr_t kPage = 4096;
    // O_DIRECT needs an aligned buffer. The bounce buffer is replaced only when it is too small. A
    // failed allocation sets bounceBytes to 0 and returns nullptr.
    if (reinterpret_cast<uintptr_t>(data.data()) % kPage == 0) return data.data();
    if (!st.bounce || st.bounceBytes < bytes) {
        st.bounce = std::make_unique<AlignedBuffer>(bytes);
        st.bounceBytes = *st.bounce ? bytes : 0;
    }
    return *st.bounce ? st.bounce->data() : nullptr;
}

// READ/WRITE (10 and 16) through the namespace node opened for direct I/O.
ScsiExchange readWrite(NamespaceIo& io, const ScsiCall& c, uint32_t block) {
    const bool sixteen = c.cdb[0] == scsiop::kRead16 || c.cdb[0] == scsiop::kWrite16;
    const bool write = c.cdb[0] == scsiop::kWrite10 || c.cdb[0] == scsiop::kWrite16;
    // The direction must match the opcode: a WRITE that claims to read data in is refused.
    if (c.cdb.size() < (sixteen ? 16u : 10u) || write == c.dataIn) return checkCondition(kSenseIllegalRequest, 0x24);
    const uint64_t lba = sixteen ? getBe64(&c.cdb[2]) : getBe32(&c.cdb[2]);
    const uint64_t count = sixteen ? getBe32(&c.cdb[10]) : getBe16(&c.cdb[7]);
    // Beyond the size last read: the namespace may have grown since.
    uint64_t blocks = io.state.sectors * 512 / block;
    // Written as count > blocks - lba so that lba + count cannot overflow. For example, with 100
    // blocks, lba 90 and count 20, 20 > 10, so the size is read again.
    if (lba > blocks || count > blocks - lba) {
        io.state.sectors = currentSectors(io);
        blocks = io.state.sectors * 512 / block;
    }
    // Still outside the namespace after the re-read: ASC 0x21, LBA out of range.
    if (lba > blocks || count > blocks - lba) return checkCondition(kSenseIllegalRequest, 0x21);
    // For example, 8 blocks of 4096 bytes make 32768 bytes, which must fit both the caller's
    // buffer and winreq::kMaxTransfer.
    const uint64_t bytes = count * block;
    if (bytes > c.data.size() || bytes > winreq::kMaxTransfer) return checkCondition(kSenseIllegalRequest, 0x24);
    int& fd = io.state.directFd;
    // Opened once and kept in the namespace state for later transfers. It is read-write only when
    // the handle was opened for writing.
    if (fd < 0) fd = ::open(io.disk.devNode.c_str(), (io.write ? O_RDWR : O_RDONLY) | O_DIRECT | O_CLOEXEC);
    if (fd < 0) return notDelivered(winErrorFromErrno(errno));
    uint8_t* buf = transferBuffer(io.state, c.data, bytes);
    if (!buf) return notDelivered(kErrorNotEnoughMemory);
    if (write && buf != c.data.data()) std::memcpy(buf, c.data.data(), bytes);
    // Loops over partial transfers. EINTR retries, ENODEV/ENXIO means the device is gone, and any
    // other failure or a zero-length result becomes a MEDIUM ERROR (ASC 0x0C for a write, 0x11 for
    // a read).
    for (uint64_t done = 0; done < bytes;) {
        const off_t at = off_t(lba * block + done);
        const ssize_t n = write ? ::pwrite(fd, buf + done, bytes - done, at) : ::pread(fd, buf + done, bytes - done, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ENODEV || errno == ENXIO)) return notDelivered(kErrorNoSuchDevice);
        if (n <= 0) return checkCondition(kSenseMediumError, write ? 0x0C : 0x11);
        done += uint64_t(n);
    }
    if (!write && buf != c.data.data()) std::memcpy(c.data.data(), buf, bytes);
    ScsiExchange a;
    a.transferred = uint32_t(bytes);
    return a;
}

} // namespace

uint64_t currentSectors(const NamespaceIo& io) {
    // The kernel updates a namespace's size when the drive changes it (after
    // a rescan); the size of the scan before may be stale by then.
    std::ifstream in(io.sizeFile);
    uint64_t sectors = 0;
    // The size file counts 512-byte sectors. A missing or unparsable file falls back to the size
    // from the scan.
    if (!io.sizeFile.empty() && in >> sectors) return sectors;
    return io.disk.sectors;
}

ScsiExchange namespaceCdb(NamespaceIo& io, const ScsiCall& c) {
    // At least 512, so the block counts below never divide by zero. Example: 8 sectors * 512 /
    // 4096 gives 1 block.
    const uint32_t block = std::max<uint32_t>(io.disk.logicalBlock, 512);
    switch (c.cdb[0]) {
    case scsiop::kTestUnitReady:
        return {};
    case scsiop::kInquiry:
        return inquiry(io.disk, c);
    case scsiop::kReadCapacity10:
    case scsiop::kServiceActionIn16:
        // Re-read on every capacity request, so a resized namespace reports its new size.
        io.state.sectors = currentSectors(io);
        return readCapacity(c, io.state.sectors * 512 / block, block);
    case scsiop::kRead10:
    case scsiop::kWrite10:
    case scsiop::kRead16:
    case scsiop::kWrite16:
        return readWrite(io, c, block);
    default:
        // Any other opcode gets ASC 0x20, invalid command operation code.
        return checkCondition(kSenseIllegalRequest, 0x20);
    }
}

ScsiExchange sgIo(int fd, const ScsiCall& c) {
    std::array<uint8_t, 32> senseBuf{};
    std::array<uint8_t, 16> cdbCopy{};
    std::memcpy(cdbCopy.data(), c.cdb.data(), c.cdb.size());
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = uint8_t(c.cdb.size());
    io.cmdp = cdbCopy.data();
    io.mx_sb_len = uint8_t(senseBuf.size());
    io.sbp = senseBuf.data();
    io.dxfer_len = uint32_t(c.data.size());
    io.dxferp = c.data.empty() ? nullptr : c.data.data();
    io.dxfer_direction = c.data.empty() ? SG_DXFER_NONE : c.dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    // sg_io_hdr takes the time-out in milliseconds: the default of 60 s becomes 60000.
    io.timeout = (c.timeoutSeconds ? c.timeoutSeconds : kDefaultScsiTimeoutS) * 1000;
    // A failed ioctl means the command never reached the device, so errno is mapped to a Windows
    // error.
    if (::ioctl(fd, SG_IO, &io) < 0) return notDelivered(winErrorFromErrno(errno));
    constexpr uint16_t kDidNoConnect = 0x01, kDidTimeOut = 0x03, kDidBadTarget = 0x04;
    constexpr uint16_t kDriverTimeout = 0x06;
    // A time-out is reported by either the host status or the low nibble of the driver status.
    // Both are mapped to a semaphore time-out, before the no-connect and bad-target checks.
    if (io.host_status == kDidTimeOut || (io.driver_status & 0x0F) == kDriverTimeout)
        return notDelivered(kErrorSemTimeout);
    if (io.host_status == kDidNoConnect || io.host_status == kDidBadTarget)
        return notDelivered(kErrorNoSuchDevice);
    if (io.host_status != 0) return notDelivered(kErrorIoDevice);
    ScsiExchange a;
    a.status = io.status;
    // Requested length minus the kernel's residual count, floored at zero.
    a.transferred = uint32_t(std::max(0, int(c.data.size()) - io.resid));
    // Copies only as many sense bytes as the kernel wrote.
    if (io.sb_len_wr) a.sense.assign(senseBuf.begin(), senseBuf.begin() + io.sb_len_wr);
    return a;
}

} // namespace mp::lnx
