#include "common/FileUtil.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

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

bool writeFileAtomic(const std::string& path, std::span<const uint8_t> data) {
    fs::path target(path);
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // Unique per process and call, so two threads saving the same file never
    // share a temporary; the last rename wins with a complete file either way.
    static std::atomic<unsigned> serial{0};
    std::string tmp = path + ".tmp~" + std::to_string(::getpid()) + "." + std::to_string(serial++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && injectedWriteFault(path)) ok = false;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

bool writeFileAtomic(const std::string& path, std::string_view text) {
    return writeFileAtomic(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool writeFile(const std::string& path, std::span<const uint8_t> data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeAll(fd, data);
    return (::close(fd) == 0) && ok;
}

bool appendFile(const std::string& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok =
        writeAll(fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return (::close(fd) == 0) && ok;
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
