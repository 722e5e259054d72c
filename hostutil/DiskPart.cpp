/*
 * Cleans or formats a drive by writing a diskpart script. cleanScript and formatScript build the
 * text with CR LF line ends. CleanDisk and FormatDisk reject bad input before any file exists,
 * then pass the text and a per-port file name to runDiskPartScript. That function writes the file,
 * runs diskpart elevated and hidden with a bounded wait, and deletes the file.
 */
#include "hostutil/DiskPart.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "platform/WinIoctl.h"

#include <array>

namespace mp {

namespace {

constexpr int kSwHide = 0;
// These are indexed by kFileSystemFat32, kFileSystemNtfs and kFileSystemExFat, so the order must
// match them.
constexpr std::array<const char*, 3> kFileSystemWords = {"fat32", "ntfs", "exfat"};

// Only ASCII letters pass, in either case.
bool isDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Runs one script file through diskpart and deletes it again.
bool runDiskPartScript(Os& os, const std::string& name, std::string_view script) {
    const std::string path = joinPath(programFolder(), name);
    // The path goes into diskpart's command line in quotes (the program
    // folder may hold blanks); a quote inside it could not be passed.
    if (path.find('"') != std::string::npos) return false;
    // When the write fails, diskpart is never started.
    if (!writeFileAtomic(path, script)) return false;

    ShellExecuteInfo info;
    info.mask = kSeeMaskNoCloseProcess;
    // The "runas" verb asks the system for elevation.
    info.verb = "runas";
    info.file = "diskpart.exe";
    info.parameters = "/s \"" + path + "\"";
    info.show = kSwHide;
    OsHandle process = kInvalidOsHandle;
    bool ended = false;
    // ended is true only if the wait returns kWaitObject0, so a timeout or a failed start leaves
    // it false. The handle is closed either way.
    if (os.shellExecute(info, process).ok && process != kInvalidOsHandle) {
        ended = os.waitForProcess(process, kDiskPartTimeoutMs) == win::kWaitObject0;
        os.closeHandle(process);
    }
    // The script is deleted on every path after it was written, whether diskpart ran, failed to
    // start or timed out.
    deleteFile(path);
    return ended;
}

} // namespace

// Characters are dropped, not replaced: "My\"Disk" becomes "MyDisk". Bytes 0x80 and above are
// kept.
std::string scriptLabel(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (char c : label) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || u < 0x20 || u == 0x7F) continue;
        out += c;
    }
    return out;
}

std::string volumeLabelProblem(std::string_view label) {
    // Each dropped character shortens the result, so an equal length means nothing was dropped.
    // For example, "A\nB" has length 3 but filters to 2, so it is refused.
    return scriptLabel(label).size() == label.size() ? std::string() : std::string(kVolumeLabelRefused);
}

std::string cleanScript(int diskNumber) {
    return format("Select disk %d\r\n", diskNumber) + "Clean\r\n";
}

std::optional<std::string> formatScript(int diskNumber, int fileSystem, std::string_view label, char letter) {
    // The range is checked before the array is indexed, so a bad number never reads past the end.
    if (fileSystem < 0 || fileSystem >= int(kFileSystemWords.size())) return std::nullopt;
    const char* fs = kFileSystemWords[size_t(fileSystem)];
    std::string s = cleanScript(diskNumber);
    s += "convert mbr\r\n";
    s += "create partition primary\r\n";
    const std::string word = scriptLabel(label);
    // A label that filters to nothing, such as "\"\"", leaves out the label= clause altogether.
    if (word.empty())
        s += format("format quick fs=%s\r\n", fs);
    else
        s += format("format quick fs=%s label=\"%s\"\r\n", fs, word.c_str());
    // OR with 0x20 lowercases an ASCII capital: 'E' becomes 'e', and a lowercase letter is
    // unchanged.
    if (isDriveLetter(letter)) s += format("assign letter=%c\r\n", char(letter | 0x20));
    return s;
}

std::string cleanScriptName(int portIndex) {
    return format("Port%d_clean.txt", portIndex);
}

std::string formatScriptName(int portIndex) {
    return format("Port%d_format.txt", portIndex);
}

bool CleanDisk(Os& os, int diskNumber, int portIndex) {
    // A negative disk number returns before any file name or script is made.
    if (diskNumber < 0) return false;
    return runDiskPartScript(os, cleanScriptName(portIndex), cleanScript(diskNumber));
}

bool FormatDisk(Os& os, int diskNumber, int fileSystem, std::string_view label, int portIndex, char letter) {
    if (diskNumber < 0) return false;
    const auto script = formatScript(diskNumber, fileSystem, label, letter);
    if (!script) return false;
    return runDiskPartScript(os, formatScriptName(portIndex), *script);
}

} // namespace mp
