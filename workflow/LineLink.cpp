/*
 * Carries the line-control link over a local stream socket, framing each message as a
 * little-endian type and length followed by at most kMaxData bytes, which Decoder rebuilds from
 * whatever chunks recv returns. Server takes a lock file beside the socket before binding, then
 * runs one thread that polls a wake pipe, the listening socket and at most one peer, hands
 * tool-bound messages to onMessage_ and reports every refusal or drop through onProblem_. The peer
 * descriptor is shared between that thread and callers of send, so every access to it goes under
 * peerLock_. Client is the blocking counterpart that queues decoded messages until receive hands
 * them out one at a time. The remaining functions build and parse the fixed 1024-byte data blocks
 * of messages 3, 7 and 9.
 */
#include "workflow/LineLink.h"

#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "controller/KV5190DL.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace mp::linelink {

namespace {

// Loops because send may take only part of the span; EINTR retries, while an error or a zero
// return gives false with some bytes possibly already sent. MSG_NOSIGNAL turns a closed peer into
// an error instead of SIGPIPE, and with MSG_DONTWAIT a full socket buffer also ends the loop with
// false.
bool writeAll(int fd, std::span<const uint8_t> bytes, int flags = 0) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | flags);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// sun_path must keep a terminating zero, so a path as long as sun_path itself is refused; the
// memset supplies that zero.
bool fillAddress(const std::string& path, sockaddr_un& a) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.data(), path.size());
    return true;
}

// A folder that is ours alone: created owner-only, and refused when it
// exists but belongs to someone else or is open to others.
bool privateFolder(const std::string& dir, std::string& error) {
    // EEXIST is accepted and the existing entry is then examined with lstat, which does not follow
    // a symbolic link, so a link standing in place of the folder fails the S_ISDIR test.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + " is not a folder";
        return false;
    }
    // Any group or other permission bit refuses the folder, for example a mode of 0750.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        error = dir + " is not private to this user";
        return false;
    }
    return true;
}

} // namespace

// Types 1, 2, 4, 6 and 10, the ones readPeer delivers; isControllerBound lists 3, 7, 8 and 9,
// which travel the other way.
bool isToolBound(uint32_t t) {
    return t == kStart || t == kStartKeepEui || t == kPowerOn || t == kClose || t == kPowerOff;
}

bool isControllerBound(uint32_t t) {
    return t == kPortStatus || t == kIdentityTable || t == kPowerIsOff || t == kNotDone;
}

std::vector<uint8_t> encode(const Message& m) {
    // Data beyond kMaxData is cut, so the length field always matches the bytes written: 1500 data
    // bytes give a 1032-byte frame whose length field says 1024.
    const uint32_t n = uint32_t(std::min<size_t>(m.data.size(), kMaxData));
    std::vector<uint8_t> out(kHeaderBytes + n);
    putLe32(&out[0], m.type);
    putLe32(&out[4], n);
    std::copy_n(m.data.begin(), n, out.begin() + kHeaderBytes);
    return out;
}

// Bytes are appended to pending_ and whole frames are cut from its front; `at` marks how far
// frames were consumed so the vector is erased once at the end. Example: 10 bytes holding a header
// with length 4 and 2 data bytes stop at the length check, all 10 stay pending and midFrame() is
// true.
Decoder::Result Decoder::feed(std::span<const uint8_t> bytes) {
    Result r;
    // Once broken, further bytes are ignored and nothing comes out until the decoder is replaced,
    // as dropPeer does.
    if (broken_) return r;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    size_t at = 0;
    while (pending_.size() - at >= kHeaderBytes) {
        const uint32_t type = getLe32(&pending_[at]);
        const uint32_t length = getLe32(&pending_[at + 4]);
        // The length is judged before its data is awaited, so a bad header breaks the stream at
        // once instead of buffering data it names.
        if (length > kMaxData) {
            broken_ = true;
            r.error = format("a frame of type %u claims %u data bytes, more than %u", type, length, kMaxData);
            pending_.clear();
            return r;
        }
        if (pending_.size() - at - kHeaderBytes < length) break;
        Message m;
        m.type = type;
        m.data.assign(pending_.begin() + ptrdiff_t(at + kHeaderBytes),
                      pending_.begin() + ptrdiff_t(at + kHeaderBytes + length));
        r.messages.push_back(std::move(m));
        at += kHeaderBytes + length;
    }
    pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(at));
    return r;
}

std::string socketPath(std::string_view linkName, std::string& error) {
    std::string base;
    // Trailing slashes are trimmed so that a runtime folder given with or without them yields the
    // same socket folder.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        base = run;
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        base += "/mptool";
    } else {
        base = "/tmp/mptool-" + std::to_string(::geteuid());
    }
    if (!privateFolder(base, error)) return {};
    std::string name;
    for (char c : linkName)
        name.push_back(std::isalnum(uint8_t(c)) || c == '.' || c == '-' || c == '_' ? c : '_');
    // A name with no characters at all gives "link.sock".
    if (name.empty()) name = "link";
    return base + "/" + name + ".sock";
}

// ---------------------------------------------------------------- server

Server::Server(MessageFn onMessage, ProblemFn onProblem)
    : onMessage_(std::move(onMessage)), onProblem_(std::move(onProblem)) {}

Server::~Server() {
    stop();
}

namespace {

// Whether a tool listens is told by the lock it holds on "<socket>.lock",
// never by connecting: the listening tool takes every connection for its
// line controller (a new one replaces the old), so a probe would cut the
// real line controller off. The kernel drops the lock with a crashed tool.
int takeListenLock(const std::string& socket, std::string& problem) {
    const std::string path = socket + ".lock";
    // O_NOFOLLOW refuses a symbolic link at the lock path; the descriptor is only ever held for
    // its lock, never written.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        problem = "the link cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    // LOCK_NB makes a second tool fail at once instead of waiting until the first one exits.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        problem = "another program already listens on " + socket;
        return -1;
    }
    return fd;
}

} // namespace

bool Server::start(const std::string& path) {
    // A running server is shut down first, so calling start again moves it to the new path.
    stop();
    sockaddr_un a{};
    if (!fillAddress(path, a)) {
        onProblem_("the link's socket path is too long: " + path);
        return false;
    }
    std::string problem;
    lockFd_ = takeListenLock(path, problem);
    if (lockFd_ < 0) {
        onProblem_(problem);
        return false;
    }
    // Nobody holds the link: a socket file left there is what a crash left.
    ::unlink(path.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // chmod narrows the socket to its owner; the backlog of 4 only queues connections until run
    // accepts them.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(listenFd_, 4) != 0) {
        onProblem_("the link cannot listen on " + path + ": " + std::strerror(errno));
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        releaseListenLock();
        return false;
    }
    // The pipe lets stop wake the poll at once rather than after its 100 ms time-out.
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        releaseListenLock();
        return false;
    }
    path_ = path;
    // stopping_ is reset before the thread starts; a restart after stop would otherwise leave run
    // at once.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void Server::releaseListenLock() {
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

void Server::stop() {
    // listenFd_ tells whether the server runs, so a second stop, or a stop before any start, does
    // nothing.
    if (listenFd_ < 0) return;
    stopping_ = true;
    const char byte = 0;
    const ssize_t woken = ::write(wake_[1], &byte, 1);
    (void)woken; // the poll's time-out ends the thread all the same
    // The thread is joined before the peer and listening descriptors are closed, so run never
    // polls a closed or reused descriptor.
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard g(peerLock_);
        if (peerFd_ >= 0) ::close(peerFd_);
        peerFd_ = -1;
    }
    ::close(listenFd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    listenFd_ = wake_[0] = wake_[1] = -1;
    ::unlink(path_.c_str());
    // The socket is gone before the next tool may take the link.
    releaseListenLock();
}

bool Server::connected() const {
    std::lock_guard g(peerLock_);
    return peerFd_ >= 0;
}

// The write happens under peerLock_ so the link thread cannot close the descriptor during it;
// onProblem_ is called only after the lock is released.
bool Server::send(const Message& m) {
    {
        std::lock_guard g(peerLock_);
        if (peerFd_ < 0) return false;
        if (writeAll(peerFd_, encode(m), MSG_DONTWAIT)) return true;
        // A frame that went out in part cannot be taken back: the link's
        // thread sees the connection end and drops the peer.
        ::shutdown(peerFd_, SHUT_RDWR);
    }
    onProblem_("line controller link: the line controller does not take its messages; it was dropped");
    return false;
}

// Empty only when the credentials were read and their uid equals the tool's own.
std::string peerRefusal(bool credentialsRead, uint32_t peerUid, uint32_t ownUid) {
    if (!credentialsRead) return "a peer whose credentials cannot be read was refused";
    if (peerUid != ownUid) return format("a peer of another user (uid %u) was refused", peerUid);
    return {};
}

// The decoder is replaced so a partial frame of the old peer cannot join the bytes of the next
// one; an empty reason drops silently, as acceptPeer does when replacing a peer.
void Server::dropPeer(const std::string& why) {
    {
        std::lock_guard g(peerLock_);
        if (peerFd_ >= 0) ::close(peerFd_);
        peerFd_ = -1;
    }
    decoder_ = Decoder{};
    if (!why.empty()) onProblem_("line controller link: " + why);
}

// A failed accept4 is ignored and the next poll tries again; SO_PEERCRED gives the credentials the
// peer had when it connected.
void Server::acceptPeer() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool read = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    if (const std::string why = peerRefusal(read, cred.uid, ::geteuid()); !why.empty()) {
        ::close(fd);
        onProblem_("line controller link: " + why);
        return;
    }
    // The old peer is closed before the new descriptor is stored, so at most one peer is kept.
    dropPeer({});
    std::lock_guard g(peerLock_);
    peerFd_ = fd;
}

// The descriptor is copied under the lock and read without it; every close of the peer happens on
// this thread or after it is joined, so the copy stays valid for the recv.
void Server::readPeer() {
    int fd;
    {
        std::lock_guard g(peerLock_);
        fd = peerFd_;
    }
    std::array<uint8_t, 4096> buf;
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    // Zero means the peer closed and an error is treated alike; the drop is reported only when a
    // frame was left unfinished.
    if (n <= 0) {
        dropPeer(decoder_.midFrame() ? "the line controller left in the middle of a frame" : std::string());
        return;
    }
    Decoder::Result r = decoder_.feed(std::span(buf.data(), size_t(n)));
    // Messages decoded before a bad header are still delivered, and only then is the peer dropped.
    for (const Message& m : r.messages) {
        if (!isToolBound(m.type)) {
            onProblem_(format("line controller link: a message of unknown type %u was dropped", m.type));
            continue;
        }
        onMessage_(m);
    }
    if (decoder_.broken()) dropPeer(r.error);
}

void Server::run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastByte{};
    while (!stopping_) {
        int peer;
        {
            std::lock_guard g(peerLock_);
            peer = peerFd_;
        }
        pollfd fds[3] = {{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}, {peer, POLLIN, 0}};
        // Without a peer only the wake pipe and the listening socket are polled.
        const int count = peer >= 0 ? 3 : 2;
        // The 100 ms time-out lets the frame time-out below be checked even while nothing arrives.
        const int rc = ::poll(fds, nfds_t(count), 100);
        if (stopping_) break;
        if (rc < 0 && errno != EINTR) break;
        // POLLHUP and POLLERR also lead into readPeer, whose recv then returns zero or an error
        // and drops the peer.
        if (count == 3 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            readPeer();
            lastByte = Clock::now();
        }
        // Example: with the default 2000 ms, a header sent alone is dropped on the first poll
        // round more than 2 s after its bytes were read.
        if (fds[1].revents & POLLIN) acceptPeer();
        // A peer that sends half a frame and stops is dropped, not waited on.
        if (decoder_.midFrame() && Clock::now() - lastByte > std::chrono::milliseconds(frameTimeoutMs_))
            dropPeer("a frame was not finished in time and was dropped");
    }
}

// ---------------------------------------------------------------- client

Client::~Client() {
    close();
}

// closed_ is cleared only once the new connection succeeds.
bool Client::connect(const std::string& path, std::string& error) {
    close();
    sockaddr_un a{};
    if (!fillAddress(path, a)) {
        error = "socket path too long";
        return false;
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error = "cannot connect to " + path + ": " + std::strerror(errno);
        close();
        return false;
    }
    closed_ = false;
    return true;
}

bool Client::send(const Message& m) {
    return fd_ >= 0 && writeAll(fd_, encode(m));
}

bool Client::sendRaw(std::span<const uint8_t> bytes) {
    return fd_ >= 0 && writeAll(fd_, bytes);
}

// Decoded messages queue in ready_, so one recv carrying several frames serves later calls without
// waiting; the deadline is fixed on entry, so EINTR retries do not extend it.
std::optional<Message> Client::receive(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ready_.empty() && fd_ >= 0 && !closed_) {
        // Looks at least once, so that a short wait still takes what is there.
        const auto left = std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                   .count());
        pollfd p{fd_, POLLIN, 0};
        const int rc = ::poll(&p, 1, int(left));
        if (rc < 0 && errno == EINTR) continue;
        // A poll time-out or error ends the wait with whatever is queued.
        if (rc <= 0) break;
        std::array<uint8_t, 4096> buf;
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n <= 0) {
            closed_ = true;
            break;
        }
        Decoder::Result r = decoder_.feed(std::span(buf.data(), size_t(n)));
        for (Message& m : r.messages)
            ready_.push_back(std::move(m));
        // A broken stream marks the link closed, yet messages decoded before the bad header stay
        // queued and are still returned.
        if (decoder_.broken()) closed_ = true;
    }
    if (ready_.empty()) return std::nullopt;
    // Messages come out in the order they arrived.
    Message m = std::move(ready_.front());
    ready_.erase(ready_.begin());
    return m;
}

void Client::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// ---------------------------------------------------------------- messages

std::vector<uint8_t> portStatusData(const PortModel& model, PortMask withWorker) {
    // Each port's bytes start at p times its status size: with 9 bytes per port, port 2 fills
    // bytes 18 to 26, and ports without a worker stay zero.
    std::vector<uint8_t> d(kMaxData, 0);
    for (int p = 0; p < kPorts; ++p) {
        if (!hasPort(withWorker, p)) continue;
        const InitDiskPara& r = model.records[size_t(p)];
        for (size_t i = 0; i < r.LineStatus.size(); ++i)
            d[size_t(p) * r.LineStatus.size() + i] = lineStatusByte(r, i);
    }
    return d;
}

std::vector<uint8_t> identityTableData(const std::array<std::optional<PortIdentity>, kPorts>& ports) {
    std::vector<uint8_t> d(kMaxData, 0);
    // At most `field` bytes are copied with no terminator; shorter text leaves the rest of the
    // field zero from the vector's initial fill.
    auto put = [&](size_t at, std::string_view text, size_t field) {
        std::memcpy(d.data() + at, text.data(), std::min(text.size(), field));
    };
    for (int p = 0; p < kPorts; ++p) {
        const auto& id = ports[size_t(p)];
        if (!id) continue;
        // Each port's block starts at p times 64, so port 3 begins at byte 192; bytes 56 to 63 of
        // a block are never written and stay zero.
        const size_t b = size_t(p) * 64;
        put(b, id->serial, 20);
        std::memcpy(d.data() + b + 20, id->eui64.data(), 8);
        put(b + 28, id->model, 20);
        put(b + 48, id->firmware, 8);
    }
    return d;
}

std::vector<uint8_t> notDoneData(uint32_t request, std::string_view why) {
    std::vector<uint8_t> d(4);
    putLe32(d.data(), request);
    // The reason is cut so the data fits kMaxData: 4 bytes of type plus at most 1020 bytes of
    // text.
    const size_t n = std::min(why.size(), size_t(kMaxData) - d.size());
    d.insert(d.end(), why.begin(), why.begin() + ptrdiff_t(n));
    return d;
}

NotDone notDoneOf(std::span<const uint8_t> data) {
    NotDone out;
    // Data shorter than the 4-byte type gives request 0 and an empty reason.
    if (data.size() < 4) return out;
    out.request = getLe32(data.data());
    out.why.assign(data.begin() + 4, data.end());
    return out;
}

std::string requestName(uint32_t type) {
    switch (type) {
    case kStart:
    case kStartKeepEui:
        return "start";
    case kPowerOn:
        return "power on";
    case kClose:
        return "close";
    case kPowerOff:
        return "power off";
    default:
        return std::to_string(type);
    }
}

std::string remoteSerial(std::span<const uint8_t> block) {
    // A block under 20 bytes gives an empty serial; otherwise the serial ends at the first zero
    // byte or after 20 bytes.
    if (block.size() < 20) return {};
    auto allFf = [&](size_t at) {
        return std::all_of(block.begin() + ptrdiff_t(at), block.begin() + ptrdiff_t(at + 4),
                           [](uint8_t b) { return b == 0xFF; });
    };
    if (allFf(0) && allFf(14)) return std::string(kMaskSerial);
    const auto* chars = reinterpret_cast<const char*>(block.data());
    return std::string(chars, strnlen(chars, 20));
}

Command commandOf(uint32_t type) {
    switch (type) {
    case kStart:
    case kStartKeepEui:
        return Command::Start;
    case kPowerOn:
        return Command::PowerOn;
    case kClose:
        return Command::Close;
    case kPowerOff:
        return Command::PowerOff;
    default:
        return Command::None;
    }
}

// Only the first min(size, 1024) bytes are overwritten, so a short message leaves the tail of the
// previous start in place.
void keepData(RemoteBlock& kept, const Message& m) {
    std::copy_n(m.data.begin(), std::min(m.data.size(), kept.size()), kept.begin());
}

std::vector<uint8_t> identityTableOf(const PortModel& model) {
    std::array<std::optional<PortIdentity>, kPorts> ports;
    for (int p = 0; p < kPorts; ++p) {
        // A port that isUsable rejects keeps an empty entry and so a zero block in message 7.
        if (!model.isUsable(p)) continue;
        const KV5190DL& c = *model.map[size_t(p)].controller;
        PortIdentity id{c.serialText(), c.modelText(), c.firmwareText(), {}};
        std::copy(c.eui64().begin(), c.eui64().end(), id.eui64.begin());
        ports[size_t(p)] = std::move(id);
    }
    return identityTableData(ports);
}

} // namespace mp::linelink
