#include "platform/linux/LinuxNvme.h"

#include "common/ByteOrder.h"
#include "platform/NvmeOpcodes.h"
#include "platform/WinIoctl.h"
#include "platform/linux/LinuxHost.h"

#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mp::lnx {

namespace {
constexpr size_t kAlign = 4096;
}

AlignedBuffer::AlignedBuffer(size_t bytes) {
    const size_t rounded = std::max<size_t>(kAlign, (bytes + kAlign - 1) / kAlign * kAlign);
    p_ = static_cast<uint8_t*>(std::aligned_alloc(kAlign, rounded));
    if (p_) std::memset(p_, 0, rounded);
}

winreq::NvmeExchange runNvme(int fd, bool admin, std::span<const uint8_t, 64> sqe, std::span<uint8_t> data,
                             uint32_t timeoutSeconds) {
    using namespace mp::win;
    AlignedBuffer buf(data.size());
    if (!buf) return winreq::NvmeExchange::failed(kErrorNotEnoughMemory);
    std::memcpy(buf.data(), data.data(), data.size());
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
    cmd.addr = data.empty() ? 0 : uint64_t(reinterpret_cast<uintptr_t>(buf.data()));
    cmd.data_len = uint32_t(data.size());
    cmd.timeout_ms = timeoutSeconds > 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu : timeoutSeconds * 1000;
    const int r = ::ioctl(fd, admin ? NVME_IOCTL_ADMIN_CMD : NVME_IOCTL_IO_CMD, &cmd);
    if (r < 0) return winreq::NvmeExchange::failed(winErrorFromErrno(errno));
    winreq::NvmeExchange x;
    x.delivered = true;
    putLe32(&x.completion[0], cmd.result);
    putLe16(&x.completion[12], getLe16(&sqe[2])); // command id
    putLe32(&x.completion[12], getLe32(&x.completion[12]) | completionDw3FromStatus(uint32_t(r)));
    if (cmd.opcode & 2) std::memcpy(data.data(), buf.data(), data.size());
    return x;
}

std::optional<std::vector<uint8_t>> identify(int fd, uint8_t cns, uint32_t nsid, uint32_t timeoutSeconds) {
    std::array<uint8_t, 64> sqe{};
    sqe[0] = nvmeop::Identify;
    putLe32(&sqe[win::sqe::kNsid], nsid);
    putLe32(&sqe[win::sqe::kCdw10], cns);
    std::vector<uint8_t> data(4096, 0);
    if (!runNvme(fd, true, sqe, data, timeoutSeconds).ok()) return std::nullopt;
    return data;
}

} // namespace mp::lnx
