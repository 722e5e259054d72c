// One queue's commands: the fabrics commands that set it up, then the
// subsystem's admin or I/O commands.
#include "FabricsController.h"

#include "common/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace mp::tcpt {

namespace {

// All fabrics commands share opcode 7Fh; the command type in byte 4 of the entry picks which one.
constexpr uint8_t kOpFabrics = 0x7F;
constexpr uint8_t kFcPropertySet = 0x00;
constexpr uint8_t kFcConnect = 0x01;
constexpr uint8_t kFcPropertyGet = 0x04;
constexpr uint8_t kFcDisconnect = 0x08;

// Connect: command fields, then the 1024-byte data.
constexpr size_t kConnectRecFmt = 40;
constexpr size_t kConnectQid = 42;
constexpr size_t kConnectSqSize = 44;
constexpr size_t kConnectDataBytes = 1024;
constexpr size_t kConnectCntlid = 16;
constexpr size_t kConnectSubNqn = 256;
constexpr size_t kNqnBytes = 256;
// A Connect on the admin queue must ask for a dynamic controller with this id; the subsystem then
// assigns its own.
constexpr uint16_t kDynamicController = 0xFFFF;
constexpr uint16_t kStatusIncompatibleFormat = statusField(1, 0x80);
constexpr uint16_t kMaxIoQid = 8;

// Property Get/Set fields.
constexpr size_t kPropAttrib = 40;
constexpr size_t kPropOffset = 44;
constexpr size_t kPropValue = 48;

Reply withStatus(uint16_t status, uint32_t dword0 = 0) {
    Reply r;
    r.status = status;
    r.dword0 = dword0;
    return r;
}

// Connect Invalid Parameters names the field: its byte offset, in the data
// (bit 16 set) or in the command.
Reply invalidParameter(size_t offset, bool inData) {
    // Example: an unknown SUBNQN gives dword0 = 256 | 1 << 16 = 0x10100.
    return withStatus(kStatusConnectInvalidParameters, uint32_t(offset) | (inData ? 1u << 16 : 0u));
}

// Reads a fixed-width, zero-padded text field: the string stops at the first zero byte, or after n
// bytes if there is none.
std::string fixedText(const uint8_t* p, size_t n) {
    const auto end = std::find(p, p + n, uint8_t(0));
    return std::string(p, end);
}

} // namespace

// Before Connect qid_ is 0, so a queue that is not yet connected gets the admin limit.
uint32_t QueueSession::inCapsuleLimit() const {
    return connected() && qid_ != 0 ? kIoInCapsuleBytes : kAdminInCapsuleBytes;
}

// Fabrics commands are checked first because Connect must work before a subsystem is known. The
// liveness check comes before the enable check, so a queue of an older association is closed, even
// while the new association's controller is already enabled.
Reply QueueSession::handle(Command& c) {
    if (c.opcode() == kOpFabrics) return fabrics(c);
    if (!subsystem_) return withStatus(kStatusSequenceError);
    if (!subsystem_->live(association_)) {
        Reply r;
        r.kind = Reply::Kind::Close; // superseded by a newer association
        r.status = kStatusSequenceError;
        return r;
    }
    if (!subsystem_->enabled()) return withStatus(kStatusSequenceError);
    return qid_ == 0 ? subsystem_->admin(c) : subsystem_->io(c);
}

Reply QueueSession::fabrics(Command& c) {
    const uint8_t fctype = c.sqe[4];
    if (fctype == kFcConnect) return connect(c);
    if (!subsystem_) return withStatus(kStatusSequenceError);
    if (fctype == kFcDisconnect) {
        Reply r;
        r.kind = Reply::Kind::Close;
        return r;
    }
    // Property Get and Set are taken only on the admin queue; any other fabrics type is an invalid
    // opcode.
    if (qid_ != 0 || (fctype != kFcPropertyGet && fctype != kFcPropertySet))
        return withStatus(kStatusInvalidOpcode);
    const bool eight = (c.sqe[kPropAttrib] & 1) != 0;
    const uint32_t offset = getLe32(&c.sqe[kPropOffset]);
    // Set always takes the full 8-byte value field; the size attribute is used only by Get.
    if (fctype == kFcPropertySet)
        return subsystem_->setProperty(offset, getLe64(&c.sqe[kPropValue])) ? Reply{}
                                                                            : withStatus(kStatusInvalidField);
    const auto value = subsystem_->getProperty(offset, eight);
    if (!value) return withStatus(kStatusInvalidField);
    Reply r;
    r.dword0 = uint32_t(*value);
    r.dword1 = uint32_t(*value >> 32);
    return r;
}

Reply QueueSession::connect(Command& c) {
    // A queue takes one Connect only; a second one on the same connection is a sequence error.
    if (subsystem_) return withStatus(kStatusSequenceError);
    if (getLe16(&c.sqe[kConnectRecFmt]) != 0) return withStatus(kStatusIncompatibleFormat);
    if (c.data.size() < kConnectDataBytes) return invalidParameter(32, false);
    const uint16_t qid = getLe16(&c.sqe[kConnectQid]);
    const uint16_t sqsize = getLe16(&c.sqe[kConnectSqSize]);
    const uint16_t cntlid = getLe16(&c.data[kConnectCntlid]);
    Subsystem* s = lookup_(fixedText(&c.data[kConnectSubNqn], kNqnBytes));
    if (!s) return invalidParameter(kConnectSubNqn, true);
    if (sqsize == 0 || sqsize >= kQueueEntries) return invalidParameter(kConnectSqSize, false);
    if (qid > kMaxIoQid) return invalidParameter(kConnectQid, false);
    Reply r;
    // The admin queue's Connect starts a new association, which ends the earlier queues, and
    // returns the controller id in dword0.
    if (qid == 0) {
        if (cntlid != kDynamicController) return invalidParameter(kConnectCntlid, true);
        uint16_t id = 0;
        association_ = s->associate(id);
        r.dword0 = id;
    } else {
        // An I/O queue joins the association its controller id names, once
        // the host has enabled that controller.
        if (cntlid != s->cntlid() || !s->enabled()) return invalidParameter(kConnectCntlid, true);
        association_ = s->currentAssociation();
    }
    // These are set only after every check has passed, so a failed Connect leaves the queue
    // unconnected and the host may try again.
    subsystem_ = s;
    qid_ = qid;
    return r;
}

} // namespace mp::tcpt
