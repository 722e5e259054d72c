// The link to a customer's line-control program: messages of a type, a
// length and a data block of at most 1024 bytes. The tool listens on a local
// socket named from the station's BorvitzUiName; the line controller
// connects and both send on that connection. docs/linelink.md gives the
// framing.
//
// Only a peer of the same user is taken (its credentials are checked when it
// connects). A malformed frame (a length beyond 1024, a frame that stops
// half way, an unknown type) is dropped with a reason; nothing a peer sends
// can stall the front end, which hears of messages through a callback.
#pragma once

#include "controller/PortModel.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mp::linelink {

inline constexpr uint32_t kMaxData = 1024;
inline constexpr size_t kHeaderBytes = 8; // type, length: 32-bit little-endian each

// Message types.
inline constexpr uint32_t kStart = 1;         // line controller: start (remote start with EUI-64)
inline constexpr uint32_t kStartKeepEui = 2;  // line controller: start (the drives keep their EUI-64)
inline constexpr uint32_t kPortStatus = 3;    // tool: the 9 status bytes of every port
inline constexpr uint32_t kPowerOn = 4;       // line controller
inline constexpr uint32_t kClose = 6;         // line controller
inline constexpr uint32_t kIdentityTable = 7; // tool: per port serial, EUI-64, model, firmware
inline constexpr uint32_t kPowerIsOff = 8;    // tool: the drives' power is off
inline constexpr uint32_t kNotDone = 9;       // tool: a request was not carried out, and why
inline constexpr uint32_t kPowerOff = 10;     // line controller

// Types the line controller sends to the tool, and the tool to it.
bool isToolBound(uint32_t type);
bool isControllerBound(uint32_t type);

struct Message {
    uint32_t type = 0;
    std::vector<uint8_t> data; // at most kMaxData bytes
};

std::vector<uint8_t> encode(const Message& m);

// Takes bytes as they arrive and gives whole messages. A header that names
// more than kMaxData bytes cannot be trusted to frame anything after it: the
// decoder stops (`broken`) and the connection is closed.
class Decoder {
public:
    struct Result {
        std::vector<Message> messages;
        std::string error; // why the stream is broken
    };
    Result feed(std::span<const uint8_t> bytes);
    bool midFrame() const { return !pending_.empty(); }
    bool broken() const { return broken_; }

private:
    std::vector<uint8_t> pending_;
    bool broken_ = false;
};

// The socket of a link name: "<private folder>/<name>.sock" where the folder
// is $XDG_RUNTIME_DIR/mptool (or /tmp/mptool-<uid>), created owner-only and
// checked to be ours; characters of the name other than letters, digits,
// '.', '-' and '_' become '_'. Empty with `error` when no private folder
// can be had.
std::string socketPath(std::string_view linkName, std::string& error);

// Why a connecting peer is refused: empty when its credentials could be read
// and name the user the tool runs as.
std::string peerRefusal(bool credentialsRead, uint32_t peerUid, uint32_t ownUid);

// The tool's side: listens, takes one line controller at a time (a new one
// replaces the old), delivers its messages on the link's own thread.
class Server {
public:
    using MessageFn = std::function<void(const Message&)>;
    using ProblemFn = std::function<void(const std::string&)>;

    Server(MessageFn onMessage, ProblemFn onProblem);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Takes the link (a lock beside the socket, so that a second tool learns
    // the link is taken without connecting), removes a socket file left by a
    // crash, then listens. False with the reason given to onProblem.
    bool start(const std::string& path);
    void stop();
    bool listening() const { return listenFd_ >= 0; }
    bool connected() const;
    // Sends to the line controller; false when none is connected (the
    // message is dropped, as a message to a window that is not there). It
    // never waits on the peer: one that does not read what it is sent is
    // dropped rather than let the sender hang.
    bool send(const Message& m);
    // A frame that has not ended this long after its last byte is dropped.
    void setFrameTimeoutMs(int ms) { frameTimeoutMs_ = ms; }

private:
    void run();
    void releaseListenLock();
    void dropPeer(const std::string& why);
    void acceptPeer();
    void readPeer();

    MessageFn onMessage_;
    ProblemFn onProblem_;
    std::string path_;
    int listenFd_ = -1;
    int lockFd_ = -1; // held while listening
    int wake_[2] = {-1, -1};
    mutable std::mutex peerLock_;
    int peerFd_ = -1;
    Decoder decoder_;
    int frameTimeoutMs_ = 2000;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The line controller's side (mpcli linectl and the tests).
class Client {
public:
    ~Client();
    bool connect(const std::string& path, std::string& error);
    bool send(const Message& m);
    // Bytes sent as they stand (tests of malformed frames).
    bool sendRaw(std::span<const uint8_t> bytes);
    // The next message, waiting at most timeoutMs; nothing on time-out or
    // when the tool closed the link (closed() tells).
    std::optional<Message> receive(int timeoutMs);
    bool closed() const { return closed_; }
    void close();

private:
    int fd_ = -1;
    Decoder decoder_;
    std::vector<Message> ready_;
    bool closed_ = false;
};

// A port's line status bytes are written by its worker while the link reads
// them for message 3: every access goes through these (one byte each,
// atomic, no order implied).
inline void setLineStatusByte(InitDiskPara& r, size_t i, uint8_t v) {
    std::atomic_ref<uint8_t>(r.LineStatus[i]).store(v, std::memory_order_relaxed);
}
inline uint8_t lineStatusByte(const InitDiskPara& r, size_t i) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(r.LineStatus[i])).load(std::memory_order_relaxed);
}

// Message 3: the 9 status bytes of each port record, port 0 first, for the
// ports with a worker (the others stay zero); 1024 bytes.
std::vector<uint8_t> portStatusData(const PortModel& model, PortMask withWorker);

// One port's block of message 7.
struct PortIdentity {
    std::string serial, model, firmware;
    std::array<uint8_t, 8> eui64{};
};
// Message 7: a 64-byte block per port with a usable device (serial 20,
// EUI-64 8, model 20, firmware 8, 8 zero bytes), the rest zero; 1024 bytes.
std::vector<uint8_t> identityTableData(const std::array<std::optional<PortIdentity>, kPorts>& ports);

// Message 9: the type of the request that was not carried out (32-bit
// little-endian), then why, as text (at most 1020 bytes).
std::vector<uint8_t> notDoneData(uint32_t request, std::string_view why);
// The request and the reason back out of message 9's data.
struct NotDone {
    uint32_t request = 0;
    std::string why;
};
NotDone notDoneOf(std::span<const uint8_t> data);
// "start", "power on", "close", "power off"; the number for another type.
std::string requestName(uint32_t type);

// The serial of a port's 64-byte block of a remote start: the first 20
// bytes, or "mask Serial" when bytes 0..3 and 14..17 are all FFh.
inline constexpr std::string_view kMaskSerial = "mask Serial";
std::string remoteSerial(std::span<const uint8_t> block64);

// What the tool does on a message from the line controller.
enum class Command { None, Start, PowerOn, Close, PowerOff };
Command commandOf(uint32_t type);

// The block a start leaves for the serials: the message's data (at most
// 1024 bytes) over what the block held before.
using RemoteBlock = std::array<uint8_t, kMaxData>;
void keepData(RemoteBlock& kept, const Message& m);

// Message 7 for the drives the last scan bound: each usable port's serial,
// model and firmware as its controller read them, and the EUI-64 of its
// namespace 1.
std::vector<uint8_t> identityTableOf(const PortModel& model);

} // namespace mp::linelink
