// NVMe commands through the kernel's pass-through ioctls
// (NVME_IOCTL_ADMIN_CMD / NVME_IOCTL_IO_CMD), with the completion entry
// rebuilt where the device layer reads it.
#pragma once

#include "platform/WinRequests.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

namespace mp::lnx {

// A page-aligned, zero-filled buffer for direct I/O and pass-through data.
class AlignedBuffer {
public:
    explicit AlignedBuffer(size_t bytes);
    ~AlignedBuffer() { std::free(p_); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    uint8_t* data() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    uint8_t* p_ = nullptr;
};

// Sends one command on an NVMe controller or namespace node. `data` is the
// whole transfer both ways (the opcode's direction bits say which way it
// moves). The time-out is in seconds, 0 = the driver's own.
winreq::NvmeExchange runNvme(int fd, bool admin, std::span<const uint8_t, 64> sqe, std::span<uint8_t> data,
                             uint32_t timeoutSeconds);

// Identify (4096 bytes) through a controller node; empty when the command
// was not delivered or failed.
std::optional<std::vector<uint8_t>> identify(int fd, uint8_t cns, uint32_t nsid, uint32_t timeoutSeconds);

} // namespace mp::lnx
