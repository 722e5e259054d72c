// Standard NVMe admin and I/O commands, and the user data behind them.
#include "platform/NvmeOpcodes.h"
#include "platform/sim/firmware/DriveState.h"

namespace mp::simfw {

namespace {

// A namespace counts only when it exists and is attached, so a detached one is answered as an
// invalid namespace by Identify, Read and Write alike.
Namespace* activeNamespace(S& s, uint32_t nsid) {
    auto it = s.namespaces.find(nsid);
    return it != s.namespaces.end() && it->second.attached ? &it->second : nullptr;
}

// The CNS value is the low byte of CDW10: 0 is Identify Namespace, 1 Identify Controller, 2 the
// active namespace list; any other CNS is an invalid field.
Outcome identify(S& s, const Command& c, std::span<uint8_t> out) {
    switch (c.cdw10 & 0xFF) {
    case 0x00: {
        Namespace* ns = activeNamespace(s, c.nsid);
        if (!servesUserData(s)) {
            // The boot firmware presents one small namespace of its own.
            if (c.nsid != 1) return fail(kInvalidNamespace);
            // Built on the spot from the rig's ROM capacity and never stored, so it never shows up
            // in s.namespaces.
            Namespace boot;
            boot.size = s.rig.romCapacitySectors;
            identifyNamespace(s, boot, out);
            return {};
        }
        if (ns == nullptr) return fail(kInvalidNamespace);
        identifyNamespace(s, *ns, out);
        return {};
    }
    case 0x01:
        identifyController(s, out);
        return {};
    case 0x02: {
        // 4096 zeroed bytes hold up to 1024 ids, and the zeros after the last id end the list.
        std::vector<uint8_t> list(4096, 0);
        size_t n = 0;
        if (servesUserData(s)) {
            // Only attached ids above the NSID given are listed, in the map's iteration order;
            // with namespaces 1 and 2 attached and NSID 1, only 2 is returned.
            for (const auto& [id, ns] : s.namespaces)
                if (ns.attached && id > c.nsid) putLe32(&list[4 * n++], id);
        } else if (c.nsid < 1) {
            // The boot firmware's own namespace is active too: a host that
            // lists namespaces finds the one that Identify Namespace answers.
            putLe32(&list[0], 1);
        }
        fillOut(out, list);
        return {};
    }
    default:
        return fail(kInvalidField);
    }
}

// NVMe health counters are 128-bit little-endian; the value fills the low 64 bits and the high
// half is zeroed.
void putLe128(uint8_t* p, uint64_t v) {
    putLe64(p, v);
    putLe64(p + 8, 0);
}

Outcome getLogPage(S& s, const Command& c, std::span<uint8_t> out) {
    if (!servesUserData(s)) return fail(kInvalidOpcode);
    uint32_t lid = c.cdw10 & 0xFF;
    // NUMD is a zero-based dword count split over CDW10 bits 16..31 (low half) and CDW11 bits
    // 0..15 (high half); NUMDL 127 with NUMDU 0 gives 128 dwords, and the transfer must then be
    // exactly 512 bytes.
    uint64_t dwords = (uint64_t(c.cdw10 >> 16) | (uint64_t(c.cdw11 & 0xFFFF) << 16)) + 1;
    if (dwords * 4 != out.size()) return fail(kInvalidField);
    uint64_t offset = uint64_t(c.cdw12) | (uint64_t(c.cdw13) << 32);
    std::vector<uint8_t> log;
    switch (lid) {
    case 0x01:
        // Error information log: 64 entries of 64 bytes, all zero.
        log.assign(64 * 64, 0);
        break;
    case 0x02:
        log.assign(512, 0);
        putLe16(&log[1], 313); // 40 degrees C, in kelvin
        // Available spare 100 percent against a threshold of 10.
        log[3] = 100;
        log[4] = 10;
        putLe128(&log[32], s.unitsRead);
        putLe128(&log[48], s.unitsWritten);
        putLe128(&log[64], s.hostReads);
        putLe128(&log[80], s.hostWrites);
        putLe128(&log[112], s.powerCycles);
        // Power-on hours read 12 until the SMART data has been cleared, then 0.
        putLe128(&log[128], s.smartCleared ? 0 : 12);
        break;
    case 0x03:
        log.assign(512, 0);
        // Firmware slot 1 is reported active; its revision is taken from the CID area only when
        // that area is valid, else it stays zero.
        log[0] = 1;
        if (cidValid(s)) std::memcpy(&log[8], &s.cidArea[0x008], 8);
        break;
    case 0xC6:
        log.assign(1024, 0);
        putLe32(&log[624], spareBlocks(s));
        putLe32(&log[628], s.badCount);
        break;
    default:
        return fail(kInvalidLogPage);
    }
    // Checked only after the page is built, because the limit is the page's own size; the offset
    // must be dword-aligned and fall inside the page.
    if (offset >= log.size() || offset % 4 != 0) return fail(kInvalidField);
    fillOut(out, std::span<const uint8_t>(log).subspan(size_t(offset)));
    return {};
}

Outcome formatNvm(S& s, const Command& c) {
    if (!servesUserData(s)) return fail(kInvalidOpcode);
    // Only LBA format 0 (CDW10 bits 0..3) is accepted.
    if ((c.cdw10 & 0x0F) != 0) return fail(kInvalidFormat);
    // The all-ones NSID formats every namespace, attached or not; sizes and attachment are kept
    // and only the data goes.
    if (c.nsid == 0xFFFFFFFFu) {
        for (auto& [id, ns] : s.namespaces)
            ns.data.clear();
    } else {
        auto it = s.namespaces.find(c.nsid);
        if (it == s.namespaces.end()) return fail(kInvalidNamespace);
        it->second.data.clear();
    }
    ++s.formatCount;
    return {};
}

// TLC sectors a namespace costs: an SLC sector takes three.
uint64_t cost(const Namespace& ns) {
    // A 1000-sector SLC namespace costs 3000 TLC sectors.
    return ns.slc ? ns.size * 3 : ns.size;
}

Outcome namespaceManagement(S& s, const Command& c, std::span<uint8_t> data) {
    if (!servesUserData(s)) return fail(kInvalidOpcode);
    uint32_t sel = c.cdw10 & 0x0F;
    // SEL 1 deletes one namespace, or all of them for the all-ones NSID; the capacity is refreshed
    // afterwards.
    if (sel == 1) { // delete
        if (c.nsid == 0xFFFFFFFFu)
            s.namespaces.clear();
        else if (s.namespaces.erase(c.nsid) == 0)
            return fail(kInvalidNamespace);
        refreshCapacity(s);
        return {};
    }
    // A create needs at least 1025 bytes because byte 1024 carries the SLC flag; NSZE (bytes 0..7)
    // must equal NCAP (bytes 8..15) and be nonzero, and byte 26 must be 0.
    if (sel != 0 || data.size() < 1025) return fail(kInvalidField);
    Namespace ns;
    ns.size = getLe64(&data[0]);
    uint64_t ncap = getLe64(&data[8]);
    ns.slc = data[1024] == 1;
    if (ns.size == 0 || ncap != ns.size || data[26] != 0) return fail(kInvalidField);
    uint64_t used = 0;
    for (const auto& [id, other] : s.namespaces)
        used += cost(other);
    // Every existing namespace counts, attached or not: with 9000 sectors of capacity and a
    // 3000-sector TLC namespace, a 2000-sector SLC one (cost 6000) fits exactly, while 2001
    // sectors fails.
    if (used + cost(ns) > s.userCapacity) return fail(kNsInsufficientCapacity);
    // Takes the lowest free id, and only ids 1 and 2 exist, so a third namespace is refused.
    uint32_t id = 1;
    while (s.namespaces.count(id))
        ++id;
    if (id > 2) return fail(kNsIdUnavailable);
    s.namespaces[id] = std::move(ns);
    Outcome o;
    o.dword0 = id;
    return o;
}

Outcome namespaceAttachment(S& s, const Command& c, std::span<uint8_t> data) {
    if (!servesUserData(s)) return fail(kInvalidOpcode);
    uint32_t sel = c.cdw10 & 0x0F;
    if (sel > 1 || data.size() < 4) return fail(kInvalidField);
    auto it = s.namespaces.find(c.nsid);
    if (it == s.namespaces.end()) return fail(kInvalidNamespace);
    // The list is a 16-bit count followed by 16-bit controller ids; the loop stops at the count or
    // at the end of the data, whichever comes first.
    uint16_t count = getLe16(&data[0]);
    // This controller's id is 1 (Identify Controller CNTLID).
    bool listsUs = false;
    for (uint16_t i = 0; i < count && 2 + 2 * size_t(i) + 2 <= data.size(); ++i)
        if (getLe16(&data[2 + 2 * size_t(i)]) == 1) listsUs = true;
    if (!listsUs) return fail(kControllerListInvalid);
    // Attaching an attached namespace or detaching a detached one fails, but only once the
    // controller list has passed.
    if (sel == 0 && it->second.attached) return fail(kNsAlreadyAttached);
    if (sel == 1 && !it->second.attached) return fail(kNsNotAttached);
    it->second.attached = sel == 0;
    refreshCapacity(s);
    return {};
}

} // namespace

Outcome nvmeAdminCommand(S& s, const Command& c, std::span<uint8_t> data) {
    switch (c.opcode) {
    case nvmeop::Identify:
        return identify(s, c, data);
    case nvmeop::GetLogPage:
        return getLogPage(s, c, data);
    case nvmeop::FormatNvm:
        return formatNvm(s, c);
    case nvmeop::NamespaceManagement:
        return namespaceManagement(s, c, data);
    case nvmeop::NamespaceAttachment:
        return namespaceAttachment(s, c, data);
    default:
        return fail(kInvalidOpcode);
    }
}

// Checks run in order (namespace, length, range) and the first failure sets the status; no data
// moves on failure.
bool userRead(S& s, uint32_t nsid, uint64_t lba, uint32_t blocks, std::span<uint8_t> out, Status& st) {
    st = kOk;
    Namespace* ns = servesUserData(s) ? activeNamespace(s, nsid) : nullptr;
    if (ns == nullptr)
        st = kInvalidNamespace;
    else if (out.size() != uint64_t(blocks) * 512)
        st = kInvalidField;
    else if (lba > ns->size || blocks > ns->size - lba)
        st = kLbaOutOfRange;
    if (st.sc != 0) return false;
    ns->data.read(lba * 512, out);
    // Data units are thousands of 512-byte blocks, rounded up per command: 1 block adds 1, 1000
    // add 1, 1001 add 2.
    s.unitsRead += (uint64_t(blocks) + 999) / 1000;
    ++s.hostReads;
    return true;
}

bool userWrite(S& s, uint32_t nsid, uint64_t lba, uint32_t blocks, std::span<const uint8_t> in, Status& st) {
    st = kOk;
    Namespace* ns = servesUserData(s) ? activeNamespace(s, nsid) : nullptr;
    if (ns == nullptr)
        st = kInvalidNamespace;
    else if (in.size() != uint64_t(blocks) * 512)
        st = kInvalidField;
    else if (lba > ns->size || blocks > ns->size - lba)
        st = kLbaOutOfRange;
    if (st.sc != 0) return false;
    ns->data.write(lba * 512, in);
    s.unitsWritten += (uint64_t(blocks) + 999) / 1000;
    ++s.hostWrites;
    return true;
}

Outcome nvmeIoCommand(S& s, const Command& c, std::span<uint8_t> data) {
    // SLBA spans CDW10 and CDW11; NLB in CDW12 bits 0..15 is zero-based, so 0 means one block and
    // at most 65536 blocks move.
    uint64_t lba = uint64_t(c.cdw10) | (uint64_t(c.cdw11) << 32);
    uint32_t blocks = (c.cdw12 & 0xFFFF) + 1;
    Status st;
    switch (c.opcode) {
    // Flush succeeds without any namespace check.
    case nvmeop::Flush:
        return {};
    case nvmeop::Write:
        userWrite(s, c.nsid, lba, blocks, data, st);
        return fail(st);
    case nvmeop::Read:
        userRead(s, c.nsid, lba, blocks, data, st);
        return fail(st);
    default:
        return fail(kInvalidOpcode);
    }
}

} // namespace mp::simfw
