/*
 * Runs a small diskpart-style script against Linux block disks. runDiskPart feeds it line by line
 * to a ScriptRun, which keeps the selected disk and whether a partition is pending, stops at the
 * first failing line, and collects output and an exit code. Before each step that changes a disk,
 * the disk is checked again through the target. The target's wipe, partition and format hooks are
 * used when set, and the local functions otherwise. wipeDisk zeroes the disk's first and last
 * megabyte and asks the kernel to reread the partition table.
 */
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

// One MiB is zeroed at each end of the disk.
constexpr uint64_t kWipeBytes = 1u << 20;

// Writes in 64 KiB chunks and retries on EINTR. It advances by the count actually written, so a
// short write continues, while a zero-byte write or an error gives false.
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

// Accepts "/s path" or "/s \"quoted path\"" with any case of the switch, and returns an empty
// string for anything else. An unclosed quote also gives an empty string.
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
    // EBUSY gets its own message because the open fails that way when the disk is held.
    if (fd < 0) {
        why = disk.devNode + ": " +
              (errno == EBUSY ? std::string("in use by the system") : std::strerror(errno));
        return false;
    }
    // Example: 8 sectors give 4096 bytes, fewer than kWipeBytes, so only those 4096 bytes are
    // zeroed.
    const uint64_t size = disk.sectors * 512;
    bool ok = writeZeros(fd, 0, std::min(size, kWipeBytes));
    // The tail is wiped only past 2 MiB, so the two ranges never overlap. A 3 MiB disk has 0 to 1
    // MiB and 2 to 3 MiB zeroed.
    if (ok && size > 2 * kWipeBytes) ok = writeZeros(fd, size - kWipeBytes, kWipeBytes);
    if (ok) ok = ::fsync(fd) == 0;
    // errno still holds the error from the pwrite or fsync that failed.
    if (!ok) why = disk.devNode + ": " + std::strerror(errno);
    // The reread result is ignored, so a wipe counts as done once the zeros are synced.
    if (ok) ::ioctl(fd, BLKRRPART);
    ::close(fd);
    return ok;
}

namespace {

// One script run: the selected disk and what the lines asked so far.
class ScriptRun {
public:
    explicit ScriptRun(const DiskPartTarget& t) : t_(t) {}

    // False once a line failed; the output says why.
    bool line(const std::string& text) {
        // Matching is done on the lowered form, while the format line is parsed from the original
        // text.
        const std::string cmd = toLower(trim(text));
        if (cmd.empty()) return true;
        if (cmd.rfind("select disk", 0) == 0) return select(trim(cmd.substr(11)));
        if (cmd == "clean") return clean();
        if (cmd == "convert mbr") return needsDisk() && say("The disk takes an MBR partition table.");
        // The assignment yields true, so the line succeeds, and the partition is only recorded as
        // pending.
        if (cmd == "create partition primary") return needsDisk() && (pendingPartition_ = true);
        if (const auto fs = parseFormatLine(text)) return format(*fs);
        if (cmd.rfind("assign", 0) == 0)
            return needsDisk() && say("No drive letters on Linux: the volume is left unmounted.");
        // Any other command fails the script.
        return fail("Not carried out on Linux: " + trim(text) + ".");
    }
    // A partition asked for and never formatted is still made.
    bool end() {
        // A pending partition is made with the NTFS type when the script ends without a format.
        if (!pendingPartition_) return true;
        return partition(partitionType("ntfs"));
    }
    DiskPartResult result() const { return r_; }

private:
    bool say(const std::string& text) {
        r_.output += text + "\n";
        return true;
    }
    bool fail(const std::string& text) {
        r_.output += text + "\n";
        r_.exitCode = 1;
        return false;
    }
    bool needsDisk() { return selected_ ? true : fail("No disk is selected."); }
    // The selected disk looked at once more right before a step changes it.
    std::optional<HostDisk> fresh() {
        std::string why;
        // A refusal is written to the output here, so callers only need to return false.
        auto now = t_.check(selected_->name, why);
        if (!now) fail("Refused: " + why + ".");
        return now;
    }
    bool select(const std::string& number) {
        const auto n = parseInteger(number);
        const std::string name = n ? t_.diskName(int(*n)) : std::string();
        if (name.empty()) return fail("There is no disk " + number + ".");
        std::string why;
        selected_ = t_.check(name, why);
        if (!selected_) return fail("Refused: " + why + ".");
        return say("Disk " + number + " is /dev/" + name + ".");
    }
    bool clean() {
        if (!needsDisk()) return false;
        const auto now = fresh();
        if (!now) return false;
        std::string why;
        const bool wiped = t_.wipe ? t_.wipe(*now, why) : wipeDisk(*now, why);
        return wiped ? say("The disk is clean.") : fail("Clean failed: " + why + ".");
    }
    bool partition(const std::string& type) {
        // Cleared first, so a failed attempt is not repeated by end().
        pendingPartition_ = false;
        const auto now = fresh();
        if (!now) return false;
        std::string why;
        const bool made = t_.partition ? t_.partition(*now, type, why) : partitionDisk(*now, type, why);
        return made ? say("The partition is made.") : fail("Create partition failed: " + why + ".");
    }
    bool format(const FileSystemRequest& fs) {
        if (!needsDisk()) return false;
        if (const std::string problem = labelProblem(fs.label); !problem.empty())
            return fail("Format refused: " + problem + ".");
        // A pending partition is created with the type for the requested file system before
        // formatting.
        if (pendingPartition_ && !partition(partitionType(fs.fs))) return false;
        const auto now = fresh();
        if (!now) return false;
        std::string why;
        const bool made = t_.format ? t_.format(*now, fs, why) : makeFileSystem(*now, fs, why);
        return made ? say("The volume is formatted (" + fs.fs + ").") : fail("Format failed: " + why + ".");
    }

    const DiskPartTarget& t_;
    DiskPartResult r_;
    std::optional<HostDisk> selected_;
    bool pendingPartition_ = false;
};

} // namespace

DiskPartResult runDiskPart(std::string_view script, const DiskPartTarget& target) {
    ScriptRun run(target);
    std::istringstream in{std::string(script)};
    std::string line;
    bool ok = true;
    // Reading stops at the first failing line, and end() runs only when every line passed.
    while (ok && std::getline(in, line))
        ok = run.line(line);
    if (ok) run.end();
    return run.result();
}

} // namespace mp::lnx
