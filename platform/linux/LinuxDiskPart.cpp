#include "platform/linux/LinuxDiskPart.h"

#include "common/NumberUtil.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <vector>

namespace mp::lnx {

namespace {

constexpr uint64_t kWipeBytes = 1u << 20;

bool writeZeros(int fd, uint64_t at, uint64_t n) {
    std::vector<uint8_t> zeros(64 * 1024, 0);
    while (n) {
        const size_t step = size_t(std::min<uint64_t>(n, zeros.size()));
        const ssize_t w = ::pwrite(fd, zeros.data(), step, off_t(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        at += uint64_t(w);
        n -= uint64_t(w);
    }
    return true;
}

} // namespace

std::string diskPartScriptPath(std::string_view p) {
    std::string s = trim(p);
    if (s.size() < 3 || !equalsNoCase(s.substr(0, 2), "/s")) return {};
    s = trim(s.substr(2));
    if (!s.empty() && s.front() == '"') {
        const size_t end = s.find('"', 1);
        if (end == std::string::npos) return {};
        return s.substr(1, end - 1);
    }
    return s;
}

bool wipeDisk(const HostDisk& disk, std::string& why) {
    // O_EXCL on a block device: the kernel refuses while a file system, a
    // device mapper or another exclusive user holds the disk or a partition.
    const int fd = ::open(disk.devNode.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
        why = disk.devNode + ": " +
              (errno == EBUSY ? std::string("in use by the system") : std::strerror(errno));
        return false;
    }
    const uint64_t size = disk.sectors * 512;
    bool ok = writeZeros(fd, 0, std::min(size, kWipeBytes));
    if (ok && size > 2 * kWipeBytes) ok = writeZeros(fd, size - kWipeBytes, kWipeBytes);
    if (ok) ok = ::fsync(fd) == 0;
    if (!ok) why = disk.devNode + ": " + std::strerror(errno);
    if (ok) ::ioctl(fd, BLKRRPART);
    ::close(fd);
    return ok;
}

DiskPartResult runDiskPart(std::string_view script, const DiskPartTarget& target) {
    DiskPartResult r;
    std::istringstream in{std::string(script)};
    std::string line;
    std::optional<HostDisk> selected;
    auto fail = [&](const std::string& text) {
        r.output += text + "\n";
        r.exitCode = 1;
        return r;
    };
    while (std::getline(in, line)) {
        const std::string cmd = toLower(trim(line));
        if (cmd.empty()) continue;
        if (cmd.rfind("select disk", 0) == 0) {
            const auto n = parseInteger(trim(cmd.substr(11)));
            const std::string name = n ? target.diskName(int(*n)) : std::string();
            if (name.empty()) return fail("There is no disk " + trim(cmd.substr(11)) + ".");
            std::string why;
            selected = target.check(name, why);
            if (!selected) return fail("Refused: " + why + ".");
            r.output += "Disk " + trim(cmd.substr(11)) + " is /dev/" + name + ".\n";
        } else if (cmd == "clean") {
            if (!selected) return fail("No disk is selected.");
            // Looked at once more right before the wipe.
            std::string why;
            const auto now = target.check(selected->name, why);
            if (!now) return fail("Refused: " + why + ".");
            const bool wiped = target.wipe ? target.wipe(*now, why) : wipeDisk(*now, why);
            if (!wiped) return fail("Clean failed: " + why + ".");
            r.output += "The disk is clean.\n";
        } else {
            // Partitioning and formatting are left to the station's own tools.
            return fail("Not carried out on Linux: " + trim(line) + ".");
        }
    }
    return r;
}

} // namespace mp::lnx
