// One emulated drive as an NVM subsystem: properties, the admin commands the
// target answers itself, and everything else handed to the firmware.
#include "FabricsController.h"

#include "common/ByteOrder.h"
#include "platform/NvmeOpcodes.h"

#include <algorithm>
#include <cstring>

namespace mp::tcpt {

namespace {

// Identify Controller fields a fabrics host reads or checks.
namespace idc {
// Byte offsets into the 4096-byte Identify Controller data that patchIdentifyController overwrites
// before the host sees it.
constexpr size_t kCntlid = 78;
constexpr size_t kCntrlType = 111;
constexpr size_t kLpa = 261;
constexpr size_t kKas = 320;
constexpr size_t kMaxCmd = 514;
constexpr size_t kSgls = 536;
constexpr size_t kSubNqn = 768;
constexpr size_t kSubNqnBytes = 256;
constexpr size_t kIoccsz = 1792;
constexpr size_t kIorcsz = 1796;
constexpr size_t kIcdoff = 1800;
constexpr size_t kFcatt = 1802;
constexpr size_t kMsdbd = 1803;
constexpr size_t kBytes = 4096;
} // namespace idc

// Identify Namespace: NGUID and EUI-64.
constexpr size_t kNsNguid = 104;
constexpr size_t kNsEui64 = 120;

constexpr uint8_t kCnsNamespace = 0x00;
constexpr uint8_t kCnsController = 0x01;
constexpr uint8_t kCnsDescriptors = 0x03;
constexpr uint8_t kCnsCommandSetController = 0x06;
constexpr uint8_t kLogCommandEffects = 0x05;

constexpr uint8_t kOpAbort = 0x08;
constexpr uint8_t kOpSetFeatures = 0x09;
constexpr uint8_t kOpGetFeatures = 0x0A;
constexpr uint8_t kOpAsyncEvent = 0x0C;
constexpr uint8_t kOpKeepAlive = 0x18;
constexpr uint8_t kFeatureQueues = 0x07;
constexpr uint8_t kFeatureEventConfig = 0x0B;
// Set Features 07h grants at most this many I/O queue pairs; the counts are 0's based, so a
// granted value is capped at 7.
constexpr uint32_t kMaxIoQueuePairs = 8;
// This many Asynchronous Event Requests may be held at once; one more is answered with the event
// limit status.
constexpr int kMaxHeldEvents = 4;

// Properties.
constexpr uint32_t kPropCap = 0x00;
constexpr uint32_t kPropVs = 0x08;
constexpr uint32_t kPropCc = 0x14;
constexpr uint32_t kPropCsts = 0x1C;
constexpr uint32_t kPropNssr = 0x20;
constexpr uint32_t kCcEnable = 1u;
constexpr uint32_t kCcShutdownMask = 3u << 14;

// Keep Alive granularity the host may rely on (units of 100 ms).
constexpr uint16_t kKeepAliveSupport = 10;
// SGL: supported without alignment, offsets in data block descriptors.
constexpr uint32_t kSglSupport = 0x00100001;

// Commands Supported and Effects: supported, namespace capability change,
// namespace inventory change.
constexpr uint32_t kEffectSupported = 1u << 0;
constexpr uint32_t kEffectNamespaces = 1u << 2 | 1u << 3;

uint32_t cdw(const Command& c, int n) {
    return getLe32(&c.sqe[size_t(4 * n)]);
}

Reply withStatus(uint16_t status) {
    Reply r;
    r.status = status;
    return r;
}

Reply withData(std::vector<uint8_t> data) {
    Reply r;
    r.data = std::move(data);
    return r;
}

// CAP: MQES is 0's based, so 127 means 128 entries; CQR asks for contiguous queues; TO holds 20 in
// bits 31:24; CSS bit 37 offers the NVM command set.
uint64_t capabilities() {
    const uint64_t mqes = kQueueEntries - 1;
    const uint64_t contiguousQueues = 1ull << 16;
    const uint64_t timeout500ms = 20ull << 24;
    const uint64_t nvmCommandSet = 1ull << 37;
    return mqes | contiguousQueues | timeout500ms | nvmCommandSet;
}

// One 32-bit entry per opcode, with admin opcodes from byte 0 and I/O opcodes from byte 1024, so
// the admin entry for opcode 06h sits at byte 24. Opcodes left unlisted stay zero, which means not
// supported.
std::vector<uint8_t> effectsLog() {
    std::vector<uint8_t> log(4096, 0);
    auto admin = [&](uint8_t op, uint32_t e) { putLe32(&log[4 * size_t(op)], e); };
    auto io = [&](uint8_t op, uint32_t e) { putLe32(&log[1024 + 4 * size_t(op)], e); };
    for (uint8_t op : {nvmeop::GetLogPage, nvmeop::Identify, kOpAbort, kOpSetFeatures, kOpGetFeatures,
                       kOpAsyncEvent, nvmeop::FirmwareCommit, nvmeop::FirmwareImageDownload, kOpKeepAlive,
                       nvmeop::FormatNvm, nvmeop::SecuritySend, nvmeop::SecurityReceive, nvmeop::VendorRead})
        admin(op, kEffectSupported);
    // A vendor command may reset the controller into other firmware, and
    // the namespace commands change what the drive offers: the host looks
    // at the namespaces again after each.
    for (uint8_t op : {nvmeop::NamespaceManagement, nvmeop::NamespaceAttachment, nvmeop::VendorNoData,
                       nvmeop::VendorWrite, nvmeop::VendorFlag})
        admin(op, kEffectSupported | kEffectNamespaces);
    for (uint8_t op : {nvmeop::Flush, nvmeop::Write, nvmeop::Read})
        io(op, kEffectSupported);
    return log;
}

// The namespace identification descriptors of an Identify Namespace answer.
std::vector<uint8_t> descriptorList(const std::vector<uint8_t>& ns) {
    // Each descriptor is a 4-byte header (type, length, two zero bytes) followed by the
    // identifier. With both ids set, EUI-64 takes bytes 0 to 11, NGUID 12 to 31 and the command
    // set identifier 32 to 36; the zero-filled rest ends the list.
    std::vector<uint8_t> list(4096, 0);
    size_t at = 0;
    auto add = [&](uint8_t type, const uint8_t* id, size_t n) {
        list[at] = type;
        list[at + 1] = uint8_t(n);
        std::memcpy(&list[at + 4], id, n);
        at += 4 + n;
    };
    auto nonZero = [&](size_t off, size_t n) {
        return std::any_of(ns.begin() + long(off), ns.begin() + long(off + n), [](uint8_t b) { return b; });
    };
    // An all-zero EUI-64 or NGUID is left out. The command set descriptor (type 4, value 0 for
    // NVM) is always added.
    if (nonZero(kNsEui64, 8)) add(1, &ns[kNsEui64], 8);
    if (nonZero(kNsNguid, 16)) add(2, &ns[kNsNguid], 16);
    const uint8_t nvm = 0;
    add(4, &nvm, 1);
    return list;
}

} // namespace

// The status field goes into bits 15:1 of the last word, leaving the phase bit 0 clear; dword 2
// stays zero.
std::array<uint8_t, 16> Reply::cqe(uint16_t cid, uint16_t qid) const {
    std::array<uint8_t, 16> e{};
    putLe32(&e[0], dword0);
    putLe32(&e[4], dword1);
    putLe16(&e[10], qid);
    putLe16(&e[12], cid);
    putLe16(&e[14], uint16_t(status << 1));
    return e;
}

Subsystem::Subsystem(std::string nqn, sim::SimDrive& drive) : nqn_(std::move(nqn)), drive_(drive) {}

// Each admin Connect bumps the association number, so live() turns false for every queue that
// still holds the old one. The controller starts disabled, with no held events and no queue count
// granted; cntlid_ itself is never changed.
uint64_t Subsystem::associate(uint16_t& cntlid) {
    std::lock_guard lock(m_);
    ++association_;
    cc_ = 0;
    heldEvents_ = 0;
    queueCount_ = 0;
    cntlid = cntlid_;
    return association_;
}

bool Subsystem::live(uint64_t association) const {
    std::lock_guard lock(m_);
    return association == association_ && drive_.present();
}

uint64_t Subsystem::currentAssociation() const {
    std::lock_guard lock(m_);
    return association_;
}

bool Subsystem::enabled() const {
    std::lock_guard lock(m_);
    return (cc_ & kCcEnable) != 0;
}

uint16_t Subsystem::cntlid() const {
    std::lock_guard lock(m_);
    return cntlid_;
}

std::optional<uint64_t> Subsystem::getProperty(uint32_t offset, bool eightBytes) const {
    std::lock_guard lock(m_);
    switch (offset) {
    case kPropCap:
        return eightBytes ? capabilities() : uint32_t(capabilities());
    case kPropVs:
        return kVersion;
    case kPropCc:
        return cc_;
    case kPropCsts: {
        // CSTS.RDY follows CC.EN at once, and SHST reads as complete as soon as any shutdown bit
        // in CC is set.
        const uint32_t ready = cc_ & kCcEnable;
        const uint32_t shutdownDone = (cc_ & kCcShutdownMask) ? 2u << 2 : 0u;
        return ready | shutdownDone;
    }
    case kPropNssr:
        return 0;
    default:
        return std::nullopt;
    }
}

bool Subsystem::setProperty(uint32_t offset, uint64_t value) {
    std::lock_guard lock(m_);
    if (offset == kPropNssr) return true; // no subsystem reset to carry out
    if (offset != kPropCc) return false;
    // A controller disabled drops what it held.
    if (!(value & kCcEnable)) heldEvents_ = 0;
    cc_ = uint32_t(value);
    return true;
}

Reply Subsystem::admin(Command& c) {
    switch (c.opcode()) {
    case kOpKeepAlive:
        return {};
    // Held requests are never completed here; the counter only limits how many are outstanding,
    // and associate() or clearing CC.EN resets it.
    case kOpAsyncEvent: {
        std::lock_guard lock(m_);
        if (heldEvents_ >= kMaxHeldEvents) return withStatus(kStatusEventLimit);
        ++heldEvents_;
        Reply r;
        r.kind = Reply::Kind::Held;
        return r;
    }
    case kOpAbort: {
        Reply r;
        r.dword0 = 1; // the command was not aborted: commands run to their end here
        return r;
    }
    case nvmeop::Identify:
        return identify(c);
    case nvmeop::GetLogPage:
        return getLogPage(c);
    case kOpSetFeatures:
    case kOpGetFeatures:
        return features(c);
    default:
        return toDrive(c, true);
    }
}

Reply Subsystem::io(Command& c) {
    return toDrive(c, false);
}

Reply Subsystem::toDrive(Command& c, bool admin) {
    const std::span<const uint8_t, 64> sqe(c.sqe);
    const sim::NvmeAnswer a = admin ? drive_.admin(sqe, c.data) : drive_.io(sqe, c.data);
    Reply r;
    if (!a) {
        r.kind = Reply::Kind::NoAnswer;
        return r;
    }
    r.dword0 = getLe32(&(*a)[0]);
    r.dword1 = getLe32(&(*a)[4]);
    // The drive's dword 3 holds the phase bit at bit 16 and the status field in bits 31:17, so
    // shifting by 17 gives the status field without the phase bit.
    r.status = uint16_t(getLe32(&(*a)[12]) >> 17);
    // Opcode bit 1 marks a controller-to-host transfer (10b read, 11b bidirectional); only then
    // does the buffer go back to the host.
    if (c.opcode() & 2) r.data = std::move(c.data);
    return r;
}

Reply Subsystem::identify(Command& c) {
    const uint8_t cns = uint8_t(cdw(c, 10));
    // Only a full 4096-byte buffer is patched or built here; a buffer of any other size goes to
    // the drive as it is.
    if (c.data.size() != idc::kBytes) return toDrive(c, true);
    if (cns == kCnsController) {
        Reply r = toDrive(c, true);
        if (r.kind == Reply::Kind::Complete && r.status == 0) patchIdentifyController(r.data);
        return r;
    }
    if (cns == kCnsCommandSetController) {
        // The command set identifier is in bits 31:24 of dword 11; only the NVM set (0) is
        // answered, with an all-zero page.
        const uint8_t csi = uint8_t(cdw(c, 11) >> 24);
        // The NVM command set's own limits: none beyond the controller's.
        return csi == 0 ? withData(std::vector<uint8_t>(idc::kBytes, 0)) : withStatus(kStatusInvalidField);
    }
    if (cns != kCnsDescriptors) return toDrive(c, true);
    // The list is built from the drive's own Identify Namespace. A copy of the command with dword
    // 10 set to CNS 00h asks for it and keeps the namespace id and the buffer.
    Command ns = c;
    putLe32(&ns.sqe[40], kCnsNamespace);
    Reply r = toDrive(ns, true);
    if (r.kind != Reply::Kind::Complete || r.status != 0) return r;
    r.data = descriptorList(r.data);
    return r;
}

void Subsystem::patchIdentifyController(std::vector<uint8_t>& id) const {
    std::lock_guard lock(m_);
    putLe16(&id[idc::kCntlid], cntlid_);
    if (id[idc::kCntrlType] == 0) id[idc::kCntrlType] = 1; // an I/O controller
    id[idc::kLpa] |= 0x02;                                 // the effects log is served here
    putLe16(&id[idc::kKas], kKeepAliveSupport);
    putLe16(&id[idc::kMaxCmd], kQueueEntries);
    putLe32(&id[idc::kSgls], kSglSupport);
    std::fill_n(&id[idc::kSubNqn], idc::kSubNqnBytes, uint8_t(0));
    // The field is zeroed first and the NQN copied as at most 255 bytes, so the field always ends
    // in a zero byte.
    std::memcpy(&id[idc::kSubNqn], nqn_.data(), std::min(nqn_.size(), idc::kSubNqnBytes - 1));
    // IOCCSZ counts 16-byte units of the 64-byte command plus in-capsule data: (64 + 8192) / 16 =
    // 516. IORCSZ 1 is the 16-byte completion alone.
    putLe32(&id[idc::kIoccsz], (64 + kIoInCapsuleBytes) / 16);
    putLe32(&id[idc::kIorcsz], 1);
    putLe16(&id[idc::kIcdoff], 0);
    id[idc::kFcatt] = 0; // dynamic controller model
    id[idc::kMsdbd] = 1;
}

Reply Subsystem::getLogPage(Command& c) {
    if (uint8_t(cdw(c, 10)) != kLogCommandEffects) return toDrive(c, true);
    // The offset spans dwords 12 and 13; it must fall inside the 4096-byte log and on a dword
    // boundary.
    const uint64_t offset = uint64_t(cdw(c, 12)) | uint64_t(cdw(c, 13)) << 32;
    const std::vector<uint8_t> log = effectsLog();
    if (offset >= log.size() || offset % 4) return withStatus(kStatusInvalidField);
    // Copies from the offset as much as the buffer holds. Example: offset 1024 with a 4096-byte
    // buffer copies the 3072 bytes of I/O entries, and the rest of the zero-filled buffer stays
    // zero.
    const size_t n = std::min(c.data.size(), log.size() - size_t(offset));
    std::copy_n(log.begin() + long(offset), n, c.data.begin());
    return withData(std::move(c.data));
}

Reply Subsystem::features(Command& c) {
    const uint8_t fid = uint8_t(cdw(c, 10));
    if (fid != kFeatureQueues && fid != kFeatureEventConfig) return toDrive(c, true);
    const bool set = c.opcode() == kOpSetFeatures;
    std::lock_guard lock(m_);
    Reply r;
    if (fid == kFeatureEventConfig) {
        // The last value set is returned, 0 before any Set, and a new association does not reset
        // it.
        if (set) eventConfig_ = cdw(c, 11);
        r.dword0 = eventConfig_;
        return r;
    }
    if (set) {
        // FFFFh is refused. Example: a request for 63 and 63 is granted as 7 | 7 << 16, eight
        // pairs each way, and Get returns that until the next associate() clears it to 0.
        const uint32_t sq = cdw(c, 11) & 0xFFFF, cq = cdw(c, 11) >> 16;
        if (sq == 0xFFFF || cq == 0xFFFF) return withStatus(kStatusInvalidField);
        queueCount_ = std::min(sq, kMaxIoQueuePairs - 1) | std::min(cq, kMaxIoQueuePairs - 1) << 16;
    }
    r.dword0 = queueCount_;
    return r;
}

} // namespace mp::tcpt
