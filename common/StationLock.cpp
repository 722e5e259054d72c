#include "common/StationLock.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mp {

namespace {

// A holder writes its record right after it takes the lock; a refused
// process that reads the file in between waits this long for it.
constexpr int kHolderReadTries = 20;
constexpr auto kHolderReadPause = std::chrono::milliseconds(50);

std::string shownFolder(const std::string& folder) {
    std::string s = folder;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string nowText() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return format("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
}

std::string holderRecord(std::string_view program) {
    return "program=" + std::string(program) + "\npid=" + std::to_string(long(::getpid())) +
           "\nsince=" + nowText() + "\n";
}

std::string readAll(int fd) {
    std::string text;
    std::array<char, 512> buf;
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() > 4096) break;
        text.append(buf.data(), size_t(n));
        at += n;
    }
    return text;
}

std::optional<StationLock::Holder> readHolder(int fd) {
    for (int i = 0; i < kHolderReadTries; ++i) {
        if (auto h = parseStationHolder(readAll(fd))) return h;
        std::this_thread::sleep_for(kHolderReadPause);
    }
    return std::nullopt;
}

// The lock file, opened without following a link planted in its place (the
// tool runs as root on a station) and never blocking on something that is
// not a plain file. A folder the process may not write to still locks
// through an existing file opened for reading.
int openLockFile(const std::string& path, bool& writable, std::string& problem) {
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        writable = false;
        fd = ::open(path.c_str(), O_RDONLY | kFlags);
    }
    if (fd < 0) {
        problem = errno == ELOOP ? path + " is a symbolic link" : path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        problem = path + " is not a plain file";
        return -1;
    }
    return fd;
}

} // namespace

std::string stationInUseText(std::string_view folder, const StationLock::Holder& h) {
    return format("The station %.*s is in use by %s (process %ld) since %s", int(folder.size()),
                  folder.data(), h.program.c_str(), h.pid, h.since.c_str());
}

std::optional<StationLock::Holder> parseStationHolder(std::string_view text) {
    StationLock::Holder h;
    bool havePid = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "program") h.program = std::string(value);
        if (key == "since") h.since = std::string(value);
        if (key == "pid") {
            const auto pid = parseInteger(std::string(value));
            havePid = pid && *pid > 0;
            if (havePid) h.pid = long(*pid);
        }
    }
    if (h.program.empty() || !havePid || h.since.empty()) return std::nullopt;
    return h;
}

std::optional<StationLock> StationLock::acquire(const std::string& folder, std::string_view program,
                                                std::string& refusal) {
    refusal.clear();
    if (!folderExists(folder)) return StationLock();
    const std::string shown = shownFolder(folder);
    const std::string path = joinPath(folder, kFileName);
    bool writable = true;
    std::string problem;
    const int fd = openLockFile(path, writable, problem);
    if (fd < 0) {
        refusal = "The station " + shown + " cannot be locked: " + problem;
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            const std::optional<Holder> holder = readHolder(fd);
            refusal = holder ? stationInUseText(shown, *holder)
                             : "The station " + shown + " is in use by another program";
        } else {
            refusal = "The station " + shown + " cannot be locked: " + std::strerror(error);
        }
        ::close(fd);
        return std::nullopt;
    }
    if (writable) {
        const std::string record = holderRecord(program);
        // The record only names the holder; the lock is held whether or not
        // it could be written.
        if (::ftruncate(fd, 0) == 0) {
            const ssize_t n = ::pwrite(fd, record.data(), record.size(), 0);
            (void)n;
        }
    }
    return StationLock(fd);
}

StationLock::StationLock(StationLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

StationLock& StationLock::operator=(StationLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

StationLock::~StationLock() {
    release();
}

void StationLock::release() {
    if (fd_ < 0) return;
    // Closing the only descriptor drops the lock; the file stays for the
    // next holder.
    ::close(fd_);
    fd_ = -1;
}

} // namespace mp
