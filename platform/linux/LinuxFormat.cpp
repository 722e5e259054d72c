#include "platform/linux/LinuxFormat.h"

#include "common/NumberUtil.h"
#include "platform/linux/SystemTool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>

namespace mp::lnx {

namespace {

using namespace std::chrono_literals;

constexpr auto kPartitionTimeout = 60s;
constexpr auto kFormatTimeout = 600s;
constexpr auto kPartitionAppears = std::chrono::milliseconds(10000);
constexpr size_t kMaxLabel = 32;

// MBR partition types: FAT32 with LBA, and the one NTFS and exFAT share.
constexpr const char* kTypeFat32 = "c";
constexpr const char* kTypeNtfsExfat = "7";

// The tool's output, tidied for one line of the script's report.
std::string tail(const std::string& output) {
    std::string t = trim(output);
    std::replace(t.begin(), t.end(), '\n', ' ');
    if (t.size() > 300) t = "..." + t.substr(t.size() - 300);
    return t;
}

bool run(const std::string& tool, std::vector<std::string> args, std::string_view input,
         std::chrono::seconds timeout, std::string& why) {
    const std::string path = findSystemTool(tool);
    if (path.empty()) {
        why = tool + " is not installed";
        return false;
    }
    args.insert(args.begin(), tool);
    const ToolRun r = runSystemTool(path, args, input, timeout);
    if (r.ok()) return true;
    why = r.timedOut   ? tool + " did not end within " + std::to_string(timeout.count()) + " s"
          : !r.started ? tool + " could not be started"
                       : tool + " failed (exit " + std::to_string(r.exitCode) + "): " + tail(r.output);
    return false;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The kernel adds the partition's node once it has read the new table.
bool waitForNode(const std::string& node, std::string& why) {
    const auto deadline = std::chrono::steady_clock::now() + kPartitionAppears;
    while (!exists(node)) {
        if (std::chrono::steady_clock::now() > deadline) {
            why = node + " did not appear after partitioning";
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

} // namespace

std::optional<FileSystemRequest> parseFormatLine(std::string_view line) {
    const std::string text = trim(line);
    const std::string lower = toLower(text);
    if (lower.rfind("format ", 0) != 0) return std::nullopt;
    FileSystemRequest r;
    const size_t fs = lower.find("fs=");
    if (fs == std::string::npos) return std::nullopt;
    const size_t fsEnd = lower.find(' ', fs);
    r.fs = lower.substr(fs + 3, fsEnd == std::string::npos ? std::string::npos : fsEnd - fs - 3);
    if (r.fs != "fat32" && r.fs != "ntfs" && r.fs != "exfat") return std::nullopt;
    const size_t label = lower.find("label=\"");
    if (label != std::string::npos) {
        const size_t end = text.find('"', label + 7);
        if (end == std::string::npos) return std::nullopt;
        r.label = text.substr(label + 7, end - label - 7);
    }
    return r;
}

std::string labelProblem(std::string_view label) {
    if (label.size() > kMaxLabel) return "the volume label is longer than 32 characters";
    for (char c : label)
        if (c == '"' || !std::isprint(static_cast<unsigned char>(c)))
            return "the volume label holds a double quote or a control character";
    return {};
}

std::string firstPartitionNode(const HostDisk& disk) {
    const bool endsInDigit =
        !disk.devNode.empty() && std::isdigit(static_cast<unsigned char>(disk.devNode.back()));
    return disk.devNode + (endsInDigit ? "p1" : "1");
}

bool nobodyHolds(const HostDisk& disk, std::string& why) {
    // O_EXCL on a block device: the kernel refuses while a file system, a
    // device mapper or another exclusive user holds the disk or a partition.
    const int fd = ::open(disk.devNode.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
        why = disk.devNode + ": " +
              (errno == EBUSY ? std::string("in use by the system") : std::strerror(errno));
        return false;
    }
    ::close(fd);
    return true;
}

std::string partitionType(std::string_view fs) {
    return fs == "fat32" ? kTypeFat32 : kTypeNtfsExfat;
}

bool partitionDisk(const HostDisk& disk, std::string_view type, std::string& why) {
    if (!nobodyHolds(disk, why)) return false;
    const std::string table = "label: dos\n,," + std::string(type) + "\n";
    if (!run("sfdisk", {"--quiet", "--wipe", "always", disk.devNode}, table, kPartitionTimeout, why))
        return false;
    return waitForNode(firstPartitionNode(disk), why);
}

bool makeFileSystem(const HostDisk& disk, const FileSystemRequest& request, std::string& why) {
    if (const std::string problem = labelProblem(request.label); !problem.empty()) {
        why = problem;
        return false;
    }
    const std::string part = firstPartitionNode(disk);
    if (!exists(part)) {
        why = disk.devNode + " has no partition to format";
        return false;
    }
    if (!nobodyHolds(disk, why)) return false;
    std::vector<std::string> args;
    std::string tool;
    if (request.fs == "fat32") {
        tool = "mkfs.vfat";
        args = {"-F", "32"};
        if (!request.label.empty()) args.insert(args.end(), {"-n", request.label});
    } else if (request.fs == "ntfs") {
        tool = "mkfs.ntfs";
        args = {"--quick"};
        if (!request.label.empty()) args.insert(args.end(), {"--label", request.label});
    } else {
        tool = "mkfs.exfat";
        if (!request.label.empty()) args = {"-L", request.label};
    }
    args.push_back(part);
    return run(tool, args, "", kFormatTimeout, why);
}

} // namespace mp::lnx
