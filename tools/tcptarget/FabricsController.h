// The NVMe side of the target: one subsystem per emulated drive, offered
// under its own NQN, and the queues a host connects to it.
//
// The target answers itself only what a fabrics host needs and a PCIe drive
// never sees: Connect, Property Get/Set (CAP, VS, CC, CSTS), Disconnect,
// Keep Alive, Asynchronous Event Requests (held, never completed), Abort,
// the queue count of Set/Get Features, and the parts of Identify a fabrics
// host checks (patched into the drive's own Identify Controller data, or
// built from its Identify Namespace data: the descriptor list). It also
// serves the Commands Supported and Effects log, which tells the host that
// the vendor commands change the namespace inventory, so that the kernel
// looks at the namespaces again after each of them. Every other admin and
// I/O command, vendor opcodes included, goes to the drive's firmware as it
// came.
//
// No sockets here: the transport (TcpQueue) hands over whole commands with
// their data and sends what comes back.
#pragma once

#include "platform/sim/SimDrive.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mp::tcpt {

// Status field of a completion (without the phase bit): code, type, do-not-retry.
inline constexpr uint16_t statusField(uint8_t type, uint8_t code, bool dnr = true) {
    return uint16_t(code | (type & 7) << 8 | (dnr ? 1u << 14 : 0u));
}
inline constexpr uint16_t kStatusInvalidOpcode = statusField(0, 0x01);
inline constexpr uint16_t kStatusInvalidField = statusField(0, 0x02);
inline constexpr uint16_t kStatusSequenceError = statusField(0, 0x0C);
inline constexpr uint16_t kStatusSglLengthInvalid = statusField(0, 0x0F);
inline constexpr uint16_t kStatusSglTypeInvalid = statusField(0, 0x11);
inline constexpr uint16_t kStatusEventLimit = statusField(1, 0x05);
inline constexpr uint16_t kStatusConnectInvalidParameters = statusField(1, 0x82);

// One command as the transport took it in. For a host-to-controller
// transfer `data` holds what the host sent; for a controller-to-host
// transfer it is sized as the host asked and zero-filled.
struct Command {
    std::array<uint8_t, 64> sqe{};
    std::vector<uint8_t> data;

    uint8_t opcode() const { return sqe[0]; }
    uint16_t cid() const { return uint16_t(sqe[2] | sqe[3] << 8); }
};

// What goes back for one command.
struct Reply {
    enum class Kind {
        Complete, // data (if any) then the completion
        Held,     // nothing now: an asynchronous event request
        NoAnswer, // the drive never completed the command
        Close,    // complete, then end the queue (Disconnect)
    };
    Kind kind = Kind::Complete;
    uint32_t dword0 = 0;
    uint32_t dword1 = 0;
    uint16_t status = 0; // status field
    std::vector<uint8_t> data;

    // The 16-byte completion entry for this queue.
    std::array<uint8_t, 16> cqe(uint16_t cid, uint16_t qid) const;
};

// One emulated drive offered as one NVM subsystem with one controller.
class Subsystem {
public:
    // The drive outlives the subsystem.
    Subsystem(std::string nqn, sim::SimDrive& drive);

    const std::string& nqn() const { return nqn_; }

    // An admin queue's Connect: a new association, which ends any earlier
    // one (a host that reconnects after an error does so on new sockets).
    // Gives the association and the controller id.
    uint64_t associate(uint16_t& cntlid);
    // Whether queues of this association may still work.
    bool live(uint64_t association) const;
    uint64_t currentAssociation() const;
    bool enabled() const;
    uint16_t cntlid() const;

    std::optional<uint64_t> getProperty(uint32_t offset, bool eightBytes) const;
    bool setProperty(uint32_t offset, uint64_t value);

    Reply admin(Command& c);
    Reply io(Command& c);

private:
    Reply toDrive(Command& c, bool admin);
    Reply identify(Command& c);
    Reply getLogPage(Command& c);
    Reply features(Command& c);
    void patchIdentifyController(std::vector<uint8_t>& id) const;

    const std::string nqn_;
    sim::SimDrive& drive_;
    mutable std::mutex m_;
    uint64_t association_ = 0;
    uint16_t cntlid_ = 1;
    uint32_t cc_ = 0;
    uint32_t queueCount_ = 0; // Set Features 07h, as granted
    uint32_t eventConfig_ = 0;
    int heldEvents_ = 0;
};

using SubsystemLookup = std::function<Subsystem*(const std::string& nqn)>;

// One queue: the commands of one TCP connection, from its Connect on.
class QueueSession {
public:
    explicit QueueSession(SubsystemLookup lookup) : lookup_(std::move(lookup)) {}

    Reply handle(Command& c);

    bool connected() const { return subsystem_ != nullptr; }
    uint16_t qid() const { return qid_; }
    // In-capsule data the host may send on this queue (before Connect: what
    // a Connect needs).
    uint32_t inCapsuleLimit() const;

private:
    Reply fabrics(Command& c);
    Reply connect(Command& c);

    SubsystemLookup lookup_;
    Subsystem* subsystem_ = nullptr;
    uint64_t association_ = 0;
    uint16_t qid_ = 0;
};

// Capabilities of the controller as the fabrics host reads them.
inline constexpr uint32_t kAdminInCapsuleBytes = 8192;
inline constexpr uint32_t kIoInCapsuleBytes = 8192;
inline constexpr uint16_t kQueueEntries = 128;
inline constexpr uint32_t kVersion = 0x00010400; // NVMe 1.4

} // namespace mp::tcpt
