#include "common/FileUtil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace mp {

uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return 0;
    auto n = fs::file_size(path, ec);
    return ec ? 0 : uint64_t(n);
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool folderExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

size_t readFileAt(const std::string& path, uint64_t offset, std::span<uint8_t> buf) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t total = 0;
    while (total < buf.size()) {
        ssize_t n = ::pread(fd, buf.data() + total, buf.size() - total, off_t(offset + total));
        if (n <= 0) break;
        total += size_t(n);
    }
    ::close(fd);
    return total;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes) {
    out.clear();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    uint64_t size = fs::file_size(path, ec);
    if (ec || size > maxBytes) return false;
    out.resize(size_t(size));
    return readFileAt(path, 0, out) == size;
}

bool readTextFile(const std::string& path, std::string& out, uint64_t maxBytes) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes, maxBytes)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

namespace {

bool writeAll(int fd, std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::mutex g_faultLock;
std::function<bool(const std::string&)> g_writeFault;

bool injectedWriteFault(const std::string& path) {
    std::lock_guard lock(g_faultLock);
    return g_writeFault && g_writeFault(path);
}

} // namespace

void setAtomicWriteFault(std::function<bool(const std::string& path)> fails) {
    std::lock_guard lock(g_faultLock);
    g_writeFault = std::move(fails);
}

namespace {

constexpr std::string_view kTempMark = ".tmp~";

bool allDigits(std::string_view s) {
    return !s.empty() && s.size() <= 18 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The mode a plain open(..., 0644) would give under this process's umask,
// read without changing the umask (umask() itself would race other threads).
mode_t sharedFileMode() {
    static const mode_t mode = [] {
        mode_t mask = 022;
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0) {
                mask = mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
                break;
            }
        }
        return mode_t(0644 & ~mask);
    }();
    return mode;
}

bool processGone(long pid) {
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Removes the temporaries that killed writers left in folder. Only our own
// naming is touched, and only for processes that no longer run: a live
// writer's temporary is about to be renamed.
void removeStaleTemporaries(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        long pid = 0;
        if (!isAtomicWriteTemporary(name, &pid) || pid == long(::getpid()) || !processGone(pid)) continue;
        std::error_code typeEc;
        if (it->is_regular_file(typeEc)) ::unlink(it->path().c_str());
    }
}

// False only when the disk reports an I/O error; a file system that cannot
// sync folders (EINVAL) has nothing more to give.
bool syncFolder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    bool ok = ::fsync(fd) == 0 || errno != EIO;
    ::close(fd);
    return ok;
}

// The temporary of one write, created exclusively: a file or link that
// already holds its name (a leftover of a killed writer whose pid came back,
// or one planted there) is removed first, never opened through.
int createTemporary(const std::string& tmp) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(tmp.c_str(), flags, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
    ::unlink(tmp.c_str());
    return ::open(tmp.c_str(), flags, 0600);
}

} // namespace

bool isAtomicWriteTemporary(std::string_view fileName, long* pid) {
    size_t mark = fileName.rfind(kTempMark);
    if (mark == std::string_view::npos || mark == 0) return false;
    std::string_view rest = fileName.substr(mark + kTempMark.size());
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view pidText = rest.substr(0, dot);
    if (!allDigits(pidText) || !allDigits(rest.substr(dot + 1))) return false;
    if (pid) *pid = std::stol(std::string(pidText));
    return true;
}

bool writeFileAtomic(const std::string& path, std::span<const uint8_t> data, FileAccess access) {
    fs::path target(path);
    fs::path folder = target.parent_path();
    std::error_code ec;
    if (!folder.empty()) fs::create_directories(folder, ec);
    removeStaleTemporaries(folder);
    // Unique per process and call, so two threads saving the same file never
    // share a temporary; the last rename wins with a complete file either way.
    static std::atomic<unsigned> serial{0};
    std::string tmp =
        path + std::string(kTempMark) + std::to_string(::getpid()) + "." + std::to_string(serial++);
    // Owner-only from creation: a secret is never readable by others, not
    // even for the moment between creating and narrowing it. fchmod sets
    // the final mode before any byte goes in.
    int fd = createTemporary(tmp);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, access == FileAccess::Shared ? sharedFileMode() : mode_t(0600)) == 0;
    ok = ok && writeAll(fd, data) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && injectedWriteFault(path)) ok = false;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename lives in the folder: until the folder is synced a power
    // loss can bring the old file back after the save reported success.
    return syncFolder(folder);
}

bool writeFileAtomic(const std::string& path, std::string_view text, FileAccess access) {
    return writeFileAtomic(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), access);
}

bool writeFileAtomicAtLinkTarget(const std::string& path, std::string_view text) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return writeFileAtomic(path, text);
    // The file the link names, through every link on the way; the
    // temporary is then made beside it, where the rename can reach.
    const fs::path target = fs::canonical(path, ec);
    if (ec) return false;
    return writeFileAtomic(target.string(), text);
}

OutputFile::OutputFile(const std::string& path, Mode mode) : path_(path) {
    // O_NONBLOCK only matters for a FIFO planted under the name: the open
    // then fails at once instead of waiting for a reader.
    const int how = mode == Mode::Append ? O_APPEND : O_TRUNC;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | how | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error_ = errno == ELOOP ? path + " is a symbolic link; the tool does not write through links"
                                : "cannot open " + path + ": " + std::strerror(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        error_ = path + " is not a regular file; the tool does not write into it";
        return;
    }
    // Blocking again for the writes proper.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::write(std::span<const uint8_t> data) {
    if (fd_ < 0) return false;
    if (writeAll(fd_, data)) return true;
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
}

bool OutputFile::write(std::string_view text) {
    return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool OutputFile::close() {
    if (fd_ < 0) return false;
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) == 0) return true;
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
}

bool writeFile(const std::string& path, std::span<const uint8_t> data) {
    OutputFile f(path, OutputFile::Mode::Truncate);
    const bool ok = f.write(data);
    return f.close() && ok;
}

bool createFolder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

bool emptyFolder(const std::string& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return false;
    bool ok = true;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code rec;
        fs::remove_all(it->path(), rec);
        if (rec) ok = false;
    }
    return ok && !ec;
}

bool deleteFile(const std::string& path) {
    std::error_code ec;
    return fs::remove(path, ec) && !ec;
}

} // namespace mp
