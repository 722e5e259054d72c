#include "platform/linux/LinuxNamespaces.h"

#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "platform/linux/LinuxNvme.h"

#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>
#include <thread>

namespace mp::lnx {

namespace {

constexpr uint8_t kCnsNamespace = 0x00;
constexpr uint8_t kCnsActiveList = 0x02;
constexpr uint32_t kIdentifyTimeoutS = 3;
constexpr size_t kMaxNamespaces = 64;
constexpr auto kRescanPoll = std::chrono::milliseconds(100);
constexpr int kUnchangedLooks = 3;

// Identify Namespace fields.
constexpr size_t kNsze = 0;
constexpr size_t kFlbas = 26;
constexpr size_t kLbaFormats = 128;
constexpr size_t kEui64 = 120;

std::string hexText(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += format("%02X", p[i]);
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; }) ? std::string() : s;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::optional<std::vector<DriveNamespace>> driveNamespaces(int fd) {
    const auto list = identify(fd, kCnsActiveList, 0, kIdentifyTimeoutS);
    if (!list) return std::nullopt;
    std::vector<DriveNamespace> out;
    for (size_t i = 0; i < kMaxNamespaces; ++i) {
        const uint32_t nsid = getLe32(&(*list)[4 * i]);
        if (nsid == 0) break;
        const auto id = identify(fd, kCnsNamespace, nsid, kIdentifyTimeoutS);
        if (!id) return std::nullopt;
        const uint8_t format = (*id)[kFlbas] & 0x0F;
        const uint8_t lbads = (*id)[kLbaFormats + 4 * size_t(format) + 2];
        const uint64_t blocks = getLe64(&(*id)[kNsze]);
        if (blocks == 0 || lbads < 9 || lbads > 16) continue;
        out.push_back({nsid, blocks << (lbads - 9), hexText(&(*id)[kEui64], 8)});
    }
    return out;
}

std::vector<DriveNamespace> kernelView(const HostSnapshot& host, const std::string& controller) {
    std::vector<DriveNamespace> out;
    for (const HostDisk& d : host.disks)
        if (d.bus == DiskBus::Nvme && d.controller == controller) out.push_back({d.nsid, d.sectors, d.eui64});
    return out;
}

bool kernelAgrees(const HostSnapshot& host, const std::string& controller,
                  const std::vector<DriveNamespace>& drive) {
    return sameNamespaces(kernelView(host, controller), drive);
}

bool sameNamespaces(std::vector<DriveNamespace> a, std::vector<DriveNamespace> b) {
    auto byId = [](const DriveNamespace& x, const DriveNamespace& y) { return x.nsid < y.nsid; };
    std::sort(a.begin(), a.end(), byId);
    std::sort(b.begin(), b.end(), byId);
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const DriveNamespace& x, const DriveNamespace& y) {
                          return x.nsid == y.nsid && x.sectors == y.sectors && x.eui64 == y.eui64;
                      });
}

namespace {

// Asks the kernel to look again until it agrees, gives up when its view
// stays put over several looks (it refuses the namespace, e.g. because
// another drive reports the same identifiers) or the time is up.
void rescanUntilAgreed(int fd, const std::string& controller, const std::vector<DriveNamespace>& drive,
                       HostSnapshot now, const std::function<HostSnapshot()>& look,
                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<DriveNamespace> last = kernelView(now, controller);
    int unchanged = 0;
    while (!sameNamespaces(last, drive) && unchanged < kUnchangedLooks &&
           std::chrono::steady_clock::now() < deadline) {
        ::ioctl(fd, NVME_IOCTL_RESCAN);
        std::this_thread::sleep_for(kRescanPoll);
        std::vector<DriveNamespace> seen = kernelView(look(), controller);
        unchanged = sameNamespaces(seen, last) ? unchanged + 1 : 0;
        last = std::move(seen);
    }
}

} // namespace

bool refreshNamespaces(const HostSnapshot& host, const std::function<HostSnapshot()>& look,
                       std::chrono::milliseconds limit) {
    bool asked = false;
    for (const NvmeController& c : host.controllers) {
        if (!c.systemReason.empty()) continue;
        const Fd fd(::open(c.devNode.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) continue;
        const auto drive = driveNamespaces(fd.get());
        if (!drive || kernelAgrees(host, c.name, *drive)) continue;
        asked = true;
        rescanUntilAgreed(fd.get(), c.name, *drive, host, look, limit);
    }
    return asked;
}

} // namespace mp::lnx
