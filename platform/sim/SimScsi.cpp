// SCSI targets of the simulated host: the SCSI-to-NVMe translation in front
// of an NVMe drive, the USB socket bridge with its buffer and GPIO protocol,
// the PCIe tester board's controller and the station's own disk.
#include "common/ByteOrder.h"
#include "platform/NvmeOpcodes.h"
#include "platform/WinIoctl.h"
#include "platform/sim/SimModel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mp::sim {

using namespace mp::win;
using Outcome = Station::ScsiOutcome;

namespace {

// Builds a GOOD outcome; every other field keeps the default from Station::ScsiOutcome, and only
// the byte count the caller sees is set.
Outcome good(uint32_t transferred) {
    Outcome o;
    o.transferred = transferred;
    return o;
}

// Fills fixed-format sense data per SPC: response code in byte 0, sense key in byte 2, additional
// length 10 in byte 7 (18 bytes in all), and ASC/ASCQ in bytes 12 and 13.
Outcome check(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
    Outcome o;
    o.scsiStatus = kScsiStatusCheckCondition;
    o.sense[0] = 0x70;
    o.sense[2] = key;
    o.sense[7] = 10;
    o.sense[12] = asc;
    o.sense[13] = ascq;
    return o;
}

Outcome illegalOpcode() {
    return check(kSenseIllegalRequest, 0x20);
}
Outcome invalidField() {
    return check(kSenseIllegalRequest, 0x24);
}
Outcome notPresent() {
    return check(kSenseNotReady, 0x3A);
}

// Turns a non-passing gate into an outcome with no SCSI status, only the gone or timed-out flag.
// Gate::Pass gives an outcome with neither flag set.
Outcome fromGate(Gate g) {
    Outcome o;
    o.gone = g == Gate::Gone;
    o.timedOut = g == Gate::TimedOut;
    return o;
}

// Space-fills the whole field first, then copies at most n bytes, so longer text is cut off at its
// end and shorter text is right-padded with blanks.
void padCopy(uint8_t* dst, size_t n, std::string_view text) {
    std::memset(dst, ' ', n);
    std::memcpy(dst, text.data(), std::min(n, text.size()));
}

// Builds a 96-byte standard INQUIRY answer and copies as much as the caller's buffer holds. A
// 36-byte allocation gets the first 36 bytes and a transfer count of 36. An empty buffer is
// rejected instead of returning zero bytes.
Outcome inquiry(std::span<uint8_t> data, std::string_view vendor, std::string_view product,
                std::string_view rev, bool removable) {
    if (data.empty()) return invalidField();
    std::array<uint8_t, 96> std{};
    std[1] = removable ? 0x80 : 0;
    std[2] = 0x06;
    std[3] = 0x02;
    // Additional length counts the bytes after byte 4, so 96 - 5 = 91.
    std[4] = uint8_t(std.size() - 5);
    padCopy(&std[8], 8, vendor);
    padCopy(&std[16], 16, product);
    padCopy(&std[32], 4, rev);
    size_t n = std::min(data.size(), std.size());
    std::memcpy(data.data(), std.data(), n);
    return good(uint32_t(n));
}

// Answers READ CAPACITY(10) or (16) with the last LBA, not the block count. For example,
// 1,000,215,216 blocks report 1,000,215,215. A medium with zero blocks is reported as not present
// before any field is read.
Outcome capacity(std::span<const uint8_t> cdb, std::span<uint8_t> data, uint64_t blocks,
                 uint32_t blockBytes) {
    if (blocks == 0) return notPresent();
    if (cdb[0] == scsiop::kReadCapacity10) {
        if (data.size() < 8) return invalidField();
        // A last LBA that does not fit in 32 bits is clamped to 0xFFFFFFFF, which tells the host
        // to issue the 16-byte form instead.
        putBe32(&data[0], blocks - 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(blocks - 1));
        putBe32(&data[4], blockBytes);
        return good(8);
    }
    // The 16-byte form is accepted only with the READ CAPACITY(16) service action in the low five
    // bits of byte 1 and room for at least the 12 bytes written.
    if ((cdb[1] & 0x1F) != 0x10 || data.size() < 12) return invalidField();
    // Zeroes the whole buffer so that the protection and provisioning fields past byte 12 read as
    // zero. The count returned is capped at the 32-byte parameter data length.
    std::fill(data.begin(), data.end(), 0);
    putBe32(&data[0], uint32_t((blocks - 1) >> 32));
    putBe32(&data[4], uint32_t(blocks - 1));
    putBe32(&data[8], blockBytes);
    return good(uint32_t(std::min<size_t>(data.size(), 32)));
}

struct Rw {
    bool write = false;
    uint64_t lba = 0;
    uint32_t blocks = 0;
    std::string_view name; // for the trace: "READ16", "WRITE10", ...
};

// Returns false both for other opcodes and for a CDB too short for its opcode. A truncated READ or
// WRITE therefore falls through to the caller's opcode switch instead of being decoded.
bool decodeRw(std::span<const uint8_t> cdb, Rw& rw) {
    switch (cdb[0]) {
    case scsiop::kRead10:
    case scsiop::kWrite10:
        if (cdb.size() < 10) return false;
        rw.write = cdb[0] == scsiop::kWrite10;
        rw.name = rw.write ? "WRITE10" : "READ10";
        rw.lba = getBe32(&cdb[2]);
        rw.blocks = getBe16(&cdb[7]);
        return true;
    case scsiop::kRead16:
    case scsiop::kWrite16:
        if (cdb.size() < 16) return false;
        rw.write = cdb[0] == scsiop::kWrite16;
        rw.name = rw.write ? "WRITE16" : "READ16";
        // The 64-bit LBA is put together from two big-endian 32-bit halves at bytes 2 and 6.
        rw.lba = uint64_t(getBe32(&cdb[2])) << 32 | getBe32(&cdb[6]);
        rw.blocks = getBe32(&cdb[10]);
        return true;
    default:
        return false;
    }
}

// User data through the drive. The caller's buffer goes straight to the
// firmware: the host keeps no copy of user data.
Outcome userData(Station& s, Disk& d, const Rw& rw, std::span<uint8_t> data, bool dataIn, uint32_t timeout) {
    // The checks run in a fixed order: no drive, then drive not ready, then zero length, then
    // range, then buffer size. Because of this order, a zero-block transfer succeeds at any LBA,
    // even one past the end.
    if (!d.drive) return notPresent();
    uint32_t bb = d.drive->blockBytes();
    uint64_t cap = d.drive->capacityBlocks();
    if (cap == 0 || bb == 0) return check(kSenseNotReady, 0x04, 0x01);
    if (rw.blocks == 0) return good(0);
    // Written as blocks > cap - lba so that lba + blocks cannot overflow. For example, with cap
    // 100 and lba 98, three blocks fail because 3 > 2.
    if (rw.lba >= cap || rw.blocks > cap - rw.lba) return check(kSenseIllegalRequest, 0x21);
    // The buffer must hold exactly blocks × block size bytes, and the caller's direction must
    // match the opcode. A write with dataIn set is rejected.
    if (uint64_t(rw.blocks) * bb != data.size() || dataIn == rw.write) return invalidField();
    // Checked once here so that a station without a trace pays nothing more.
    CommandTrace* trace = s.trace.get();
    uint64_t submitted = trace ? s.ticks() : 0;
    TraceDir dir = rw.write ? TraceDir::Out : TraceDir::In;
    // The gate decides whether the drive may take the command at all. When it does not pass, the
    // drive is never called and only the failure is traced.
    Gate g = s.gate(d, rw.write ? nvmeop::Write : nvmeop::Read, timeout);
    if (g != Gate::Pass) {
        if (trace)
            trace->userData(d.section, submitted, rw.name, rw.lba, rw.blocks, dir, {},
                            g == Gate::Gone ? TraceFail::Gone : TraceFail::TimedOut, d.drive->debugCode());
        return fromGate(g);
    }
    uint64_t started = s.threadTicks();
    // On a write the drive reads from the caller's buffer; on a read it fills that buffer
    // directly.
    bool ok =
        rw.write ? d.drive->writeUser(rw.lba, rw.blocks, data) : d.drive->readUser(rw.lba, rw.blocks, data);
    // A transfer the drive finishes only after the caller gave up on it has
    // failed, whatever it moved: the caller's buffer no longer counts.
    bool late = s.overran(started, timeout);
    // The transferred bytes go to the trace only on success. A late completion is recorded as a
    // timeout even when the drive reported success.
    if (trace)
        trace->userData(d.section, submitted, rw.name, rw.lba, rw.blocks, dir,
                        ok ? data : std::span<uint8_t>{},
                        late ? TraceFail::TimedOut
                        : ok ? TraceFail::None
                             : TraceFail::Refused,
                        d.drive->debugCode());
    // Lateness is checked before the drive's result, so a late success still returns the timed-out
    // outcome.
    if (late) return fromGate(Gate::TimedOut);
    if (!ok) return check(kSenseMediumError, rw.write ? 0x0C : 0x11);
    return good(uint32_t(data.size()));
}

// SECURITY PROTOCOL IN/OUT become NVMe Security Receive/Send.
Outcome security(Station& s, Disk& d, std::span<const uint8_t> cdb, std::span<uint8_t> data,
                 uint32_t timeout) {
    // Needs a 12-byte CDB. The transfer length at bytes 6–9 must equal the caller's buffer
    // exactly; the command does not do partial transfers.
    if (cdb.size() < 12) return invalidField();
    bool out = cdb[0] == scsiop::kSecurityProtocolOut;
    uint32_t len = getBe32(&cdb[6]);
    if (len != data.size()) return invalidField();
    std::array<uint8_t, 64> sqe{};
    sqe[0] = out ? nvmeop::SecuritySend : nvmeop::SecurityReceive;
    // The security protocol from byte 1 goes to CDW10 bits 31–24, and the protocol-specific field
    // from bytes 2–3 goes to bits 23–8. For example, protocol 0x01 with field 0x0001 gives
    // 0x01000100.
    putLe32(&sqe[sqe::kCdw10], uint32_t(cdb[1]) << 24 | uint32_t(getBe16(&cdb[2])) << 8);
    putLe32(&sqe[sqe::kCdw11], len);
    Gate g;
    NvmeCompletion c = s.runNvme(d, true, sqe, data,
                                 data.empty() ? TraceDir::None
                                 : out        ? TraceDir::Out
                                              : TraceDir::In,
                                 timeout, g);
    if (g != Gate::Pass) return fromGate(g);
    // Every non-success NVMe completion is reported to SCSI as the same invalid-field check
    // condition.
    if (!completionOk(c)) return check(kSenseIllegalRequest, 0x24);
    return good(len);
}

// A 24-bit big-endian length from CDB bytes 6–8. For example, bytes 00 02 00 give 512.
uint32_t bufferLength(std::span<const uint8_t> cdb) {
    return uint32_t(cdb[6]) << 16 | uint32_t(cdb[7]) << 8 | cdb[8];
}

} // namespace

// ---------------------------------------------------------------------------
// Per target kind
// ---------------------------------------------------------------------------

namespace {

// executeCdb has already ensured d.drive is set. READ and WRITE are tried first, and the remaining
// opcodes are looked up in the switch.
Outcome nvmeTarget(Station& s, Disk& d, std::span<const uint8_t> cdb, std::span<uint8_t> data, bool dataIn,
                   uint32_t timeout) {
    Rw rw;
    if (decodeRw(cdb, rw)) return userData(s, d, rw, data, dataIn, timeout);
    switch (cdb[0]) {
    case scsiop::kInquiry: {
        DriveIdentity id = d.drive->identity();
        // The INQUIRY revision field holds four bytes, and padCopy would keep the first four. The
        // tail of a longer firmware string is taken here instead, so an 8-character string keeps
        // its last four characters.
        std::string fw = id.firmware.size() > 4 ? id.firmware.substr(id.firmware.size() - 4) : id.firmware;
        return inquiry(data, "NVMe", id.model, fw, false);
    }
    case scsiop::kTestUnitReady:
        return d.drive->capacityBlocks() ? good(0) : check(kSenseNotReady, 0x04, 0x01);
    case scsiop::kReadCapacity10:
    case scsiop::kServiceActionIn16:
        if (!d.drive->capacityBlocks()) return check(kSenseNotReady, 0x04, 0x01);
        return capacity(cdb, data, d.drive->capacityBlocks(), d.drive->blockBytes());
    case scsiop::kSecurityProtocolIn:
    case scsiop::kSecurityProtocolOut:
        return security(s, d, cdb, data, timeout);
    default:
        return illegalOpcode();
    }
}

// Fakes the station's own disk without a drive behind it. Reads return zeros for whatever buffer
// size the caller gives, with no range or length check.
Outcome systemTarget(Disk& d, std::span<const uint8_t> cdb, std::span<uint8_t> data) {
    Rw rw;
    if (decodeRw(cdb, rw)) {
        // The station's own disk is never written by the tool; a write is
        // refused as from a write-protected medium.
        if (rw.write) return check(0x07, 0x27);
        std::fill(data.begin(), data.end(), 0);
        return good(uint32_t(data.size()));
    }
    switch (cdb[0]) {
    case scsiop::kInquiry:
        return inquiry(data, "ATA", "STATION SSD", "1.0", false);
    case scsiop::kTestUnitReady:
        return good(0);
    case scsiop::kReadCapacity10:
    case scsiop::kServiceActionIn16:
        // Reported in 512-byte blocks. A systemBlocks of zero makes capacity() answer with not
        // present.
        return capacity(cdb, data, d.systemBlocks, 512);
    default:
        return illegalOpcode();
    }
}

// --- USB socket bridge -----------------------------------------------------

bool driveReady(const Disk& d) {
    // All four conditions must hold: a drive object, the drive marked present, socket power on,
    // and the drive itself reporting present.
    return d.drive && d.drivePresent && d.socketPower && d.drive->present();
}

// The buffer is zeroed first. A buffer under 64 bytes therefore stays all zero, without the GPIO
// mark. Codes that carry no data return only the mark.
void gpioAnswer(const Disk& d, uint8_t code, std::span<uint8_t> data) {
    std::fill(data.begin(), data.end(), 0);
    if (data.size() < 64) return;
    std::memcpy(&data[gpio::kAnswerMark], "GPIO", 4);
    switch (code) {
    case gpio::kCodeProbe:
        data[4] = 1;
        break;
    case gpio::kCodePortInfo:
        putLe32(&data[gpio::kPortLocation], d.socketLocation);
        // The PORT mark and word are written only when the port word is non-zero. Otherwise that
        // part stays zero, and the location alone is reported.
        if (d.socketPortWord) {
            std::memcpy(&data[gpio::kPortMark], "PORT", 4);
            putLe32(&data[gpio::kPortWord], d.socketPortWord);
        }
        break;
    case gpio::kCodeSocketInfo:
        padCopy(&data[gpio::kSocketText], gpio::kSocketTextBytes, d.socketText);
        break;
    default:
        break;
    }
}

void traceGpio(Station& s, const Disk& d, uint64_t t, uint8_t code, std::initializer_list<TraceField> fields,
               TraceDir dir, size_t length, uint8_t status) {
    if (!s.trace) return;
    // An op such as "GPIO/0A" is seven characters plus the terminator, so it fits in eight bytes.
    char op[8];
    std::snprintf(op, sizeof op, "GPIO/%02X", code);
    s.trace->fixture(d.section, t, op, fields, dir, length, status);
}

// Acts on the socket state only for the power code. The other accepted codes succeed without
// effect here, because their answers come from gpioAnswer on the read phase.
Outcome gpioExecute(Disk& d, uint8_t code, uint16_t arg) {
    switch (code) {
    case gpio::kCodePower:
        if (arg > 1) return invalidField();
        // Only a real change of state touches the drive. Switching on an already powered socket,
        // or off an unpowered one, returns GOOD and does nothing.
        if (arg == 1 && !d.socketPower) {
            // A power cycle brings back a drive that had dropped out.
            d.socketPower = true;
            d.drivePresent = d.drive != nullptr;
            // A fault that has already fired is cleared, so the drive comes back healthy. A fault
            // not yet fired stays armed.
            if (d.fault.fired) d.fault.kind = FaultKind::None;
            if (d.drive) d.drive->powerOn();
        } else if (arg == 0 && d.socketPower) {
            d.socketPower = false;
            if (d.drive && d.drivePresent) d.drive->powerOff();
        }
        return good(0);
    case gpio::kCodePrePowerOff:
    case gpio::kCodeProbe:
    case gpio::kCodePortInfo:
    case gpio::kCodeSocketInfo:
        return good(0);
    default:
        return invalidField();
    }
}

// Consumes the pending command and clears the status at entry. A failed data phase therefore needs
// a new command buffer write, and it never leaves an older completion behind to be read.
Outcome socketNvme(Station& s, Disk& d, std::span<uint8_t> data, bool fromDevice, uint32_t timeout) {
    Disk::Pending p = d.pending;
    d.pending.valid = false;
    d.status.fill(0);
    if (!driveReady(d)) return notPresent();
    uint8_t op = p.sqe[0];
    // These are the NVMe opcode data-direction bits: bit 0 moves data host to controller, bit 1
    // moves data controller to host.
    bool opTo = op & 1, opFrom = op & 2;
    // The data phase must run the way the opcode moves data.
    if ((opTo && fromDevice) || (opFrom && !fromDevice)) return check(kSenseIllegalRequest, 0x2C);
    // An opcode without data gets an empty payload. The caller's buffer is then zeroed after the
    // command instead of being passed on.
    std::span<uint8_t> payload = opTo || opFrom ? data : std::span<uint8_t>{};
    TraceDir dir = payload.empty() ? TraceDir::None : opTo ? TraceDir::Out : TraceDir::In;
    // The bridge gives up on a drive that does not complete the command.
    Gate g;
    // Gone and timed-out both end the data phase with no status written, but they are reported
    // differently. Gone becomes a not-present check, while a timeout keeps the timed-out flag.
    NvmeCompletion c = s.runNvme(d, p.code != 1, p.sqe, payload, dir, timeout, g);
    if (g == Gate::Gone) return notPresent();
    if (g == Gate::TimedOut) return fromGate(g);
    if (!opTo && !opFrom) std::fill(data.begin(), data.end(), 0);
    // The status buffer holds the mark, a flag of 1, and the raw NVMe completion. It is returned
    // by a later READ BUFFER of the status id.
    std::memcpy(&d.status[gpio::kStatusMark], "NVMe", 4);
    d.status[gpio::kStatusFlags] = 1;
    std::memcpy(&d.status[gpio::kStatusCompletion], c.data(), c.size());
    return good(uint32_t(data.size()));
}

// Buffer-based protocol: a WRITE BUFFER to the command id stages a command, and one data-buffer
// transfer in either direction runs it. A READ BUFFER of the status id then returns the result.
Outcome socketBuffer(Station& s, Disk& d, std::span<const uint8_t> cdb, std::span<uint8_t> data, bool dataIn,
                     uint32_t timeout) {
    if (cdb.size() < 10) return invalidField();
    bool write = cdb[0] == scsiop::kWriteBuffer;
    uint8_t mode = cdb[1] & 0x1F;
    // Accepted when byte 1 equals the bridge's buffer mode as a whole, or when its low five bits
    // are 0x1F.
    if (cdb[1] != gpio::kBufferMode && mode != 0x1F) return invalidField();
    uint8_t id = cdb[2];
    if (bufferLength(cdb) != data.size() || dataIn == write) return invalidField();
    if (write && id == gpio::kBufferCommand) {
        if (data.size() < gpio::kCommandCode + 1) return invalidField();
        Disk::Pending p;
        p.valid = true;
        p.code = data[gpio::kCommandCode];
        p.timeout = getLe32(&data[gpio::kCommandTimeout]);
        std::memcpy(p.sqe.data(), &data[gpio::kCommandNvme], 64);
        // A command is treated as GPIO when its code is 2 or higher and its 64-byte SQE is all
        // zero. Codes 0 and 1 are NVMe pass-through. A higher code with a non-zero SQE is refused
        // and leaves any earlier pending command in place.
        p.gpio = p.code >= 2 && std::all_of(p.sqe.begin(), p.sqe.end(), [](uint8_t b) { return b == 0; });
        if (!p.gpio && p.code > 1) return invalidField();
        d.pending = p;
        return good(uint32_t(data.size()));
    }
    if (id == gpio::kBufferData) {
        // A data phase without a staged command is a sequence error. A repeated data phase after
        // one has been used fails the same way.
        if (!d.pending.valid) return check(kSenseIllegalRequest, 0x2C); // command sequence error
        if (d.pending.gpio) {
            uint8_t code = d.pending.code;
            if (write) {
                if (data.size() < 6 || std::memcmp(&data[gpio::kArgMark], "GPIO", 4) != 0)
                    return invalidField();
                d.pending.valid = false;
                const uint16_t arg = getLe16(&data[gpio::kArgValue]);
                const uint64_t t = s.ticks();
                // Computed before gpioExecute, because that call changes socketPower.
                const bool switchedOn = code == gpio::kCodePower && arg == 1 && !d.socketPower;
                Outcome o = gpioExecute(d, code, arg);
                if (switchedOn && d.reattachOnPower) {
                    // The bridge resets with its drive: the system finds the
                    // disk anew, under the lowest free number.
                    std::lock_guard top(s.m);
                    // Taking the disk off the bus and back on under the station lock makes it show
                    // up as a newly found disk.
                    s.setOnBus(d, false);
                    s.setOnBus(d, true);
                }
                traceGpio(s, d, t, code, {{"arg", arg}}, TraceDir::Out, data.size(), o.scsiStatus);
                // Only a successful power command saves host state; other GPIO codes leave it
                // untouched.
                if (code == gpio::kCodePower && o.scsiStatus == 0) s.saveHostState();
                return o;
            }
            d.pending.valid = false;
            gpioAnswer(d, code, data);
            traceGpio(s, d, s.ticks(), code, {}, TraceDir::In, data.size(), 0);
            return good(uint32_t(data.size()));
        }
        // A WRITE BUFFER data phase sends data to the drive, and a READ BUFFER receives it. That
        // is why !write is passed as the from-device flag.
        return socketNvme(s, d, data, !write, timeout);
    }
    if (!write && id == gpio::kBufferStatus) {
        std::fill(data.begin(), data.end(), 0);
        // Copies the last status and zero-pads any part of a longer buffer past it.
        std::memcpy(data.data(), d.status.data(), std::min(data.size(), d.status.size()));
        return good(uint32_t(data.size()));
    }
    return invalidField();
}

// The bridge answers INQUIRY with its own identity and the removable bit, even with no drive or no
// power. Media commands need driveReady.
Outcome socketTarget(Station& s, Disk& d, std::span<const uint8_t> cdb, std::span<uint8_t> data, bool dataIn,
                     uint32_t timeout) {
    Rw rw;
    if (decodeRw(cdb, rw)) {
        if (!driveReady(d)) return notPresent();
        return userData(s, d, rw, data, dataIn, timeout);
    }
    switch (cdb[0]) {
    case scsiop::kInquiry:
        return inquiry(data, d.bridgeVendor, d.bridgeProduct, d.bridgeRevision, true);
    case scsiop::kTestUnitReady:
        return driveReady(d) ? good(0) : notPresent();
    case scsiop::kReadCapacity10:
    case scsiop::kServiceActionIn16:
        if (!driveReady(d)) return notPresent();
        return capacity(cdb, data, d.drive->capacityBlocks(), d.drive->blockBytes());
    case scsiop::kWriteBuffer:
    case scsiop::kReadBuffer:
        return socketBuffer(s, d, cdb, data, dataIn, timeout);
    default:
        return illegalOpcode();
    }
}

// --- PCIe tester controller --------------------------------------------------

// Physical slots in port order for a board (see the board table in docs/rig.md).
std::vector<int> slotOrder(uint32_t boardId, int ports) {
    if (boardId == 0x874810B5u)
        return ports == 8 ? std::vector<int>{1, 2, 3, 4, 8, 7, 6, 5} : std::vector<int>{3, 4, 8, 7};
    if (boardId == 0x867320B5u) return {1, 2, 3, 4};
    if (boardId == 0x861810B5u) return {2, 7, 9, 11, 1, 4, 5, 6, 3, 8, 10, 12};
    std::vector<int> v;
    for (int i = 1; i <= ports; ++i)
        v.push_back(i);
    return v;
}

void slotPower(Station& s, const Disk& tester, int port, bool on) {
    auto order = slotOrder(s.boardId, tester.testerPorts);
    // A port outside the board's order is ignored without error.
    if (port < 1 || port > int(order.size())) return;
    int slot = order[size_t(port - 1)];
    for (auto& dp : s.drives) {
        Disk& d = *dp;
        // Drives are matched by board and physical slot. Empty or unplugged slots are skipped.
        if (d.board != tester.board || d.slot != slot || !d.drive || d.unplugged) continue;
        // The disk's io lock is taken first, and powering off also takes the station lock inside
        // it. Powering off therefore never runs concurrently with the disk's own I/O.
        std::lock_guard lock(d.io);
        // A slot already in the state asked for is left alone.
        if (on == d.socketPower) continue;
        if (on) {
            // Powered, but the host sees it only after the next PCI rescan.
            d.socketPower = true;
            d.drive->powerOn();
        } else {
            d.socketPower = false;
            d.drive->powerOff();
            // Unlike power on, power off removes the disk from the bus at once and marks it
            // detached.
            std::lock_guard top(s.m);
            s.setOnBus(d, false);
            d.detached = true;
        }
    }
}

Outcome testerCommand(Station& s, Disk& d, std::span<const uint8_t> cdb, std::span<uint8_t> data,
                      bool dataIn) {
    switch (cdb[1]) {
    case tester::kReadBoardModel:
        // The model read needs byte 11 set to 1, an inbound transfer, and room for the model
        // field. The model text is limited to five padded bytes.
        if (cdb[11] != 1 || !dataIn || data.size() < tester::kBoardModelBytes) return invalidField();
        std::fill(data.begin(), data.end(), 0);
        padCopy(&data[tester::kBoardModelOffset], 5, d.testerModel);
        return good(uint32_t(data.size()));
    case tester::kSetPortPower:
    case tester::kSetPortResult: {
        if (!data.empty()) return invalidField();
        int code = cdb[2];
        // Codes 0–4 name ports 0–4, and higher codes subtract 12. For example, code 17 is port 5.
        // Codes 5 to 16 map below 5 and are rejected, as are ports past testerPorts.
        int port = code <= 4 ? code : code - 12;
        if (port < 0 || port > d.testerPorts || (code > 4 && port < 5)) return invalidField();
        if (cdb[1] == tester::kSetPortResult) {
            d.portResult[size_t(port)] = cdb[3];
            return good(0);
        }
        if (cdb[3] > 1) return invalidField();
        d.portPower[size_t(port)] = cdb[3] == 1;
        // Port 0 is recorded in portPower but switches no slot.
        if (port > 0) slotPower(s, d, port, cdb[3] == 1);
        return good(0);
    }
    default:
        return invalidField();
    }
}

// INQUIRY and TEST UNIT READY are answered for any CDB length. The vendor command needs a full
// 16-byte CDB.
Outcome testerTarget(Station& s, Disk& d, std::span<const uint8_t> cdb, std::span<uint8_t> data,
                     bool dataIn) {
    if (cdb[0] == scsiop::kInquiry) return inquiry(data, "KVRPCIE", "TESTER", "0100", false);
    if (cdb[0] == scsiop::kTestUnitReady) return good(0);
    if (cdb[0] != scsiop::kTesterVendor || cdb.size() < 16) return illegalOpcode();
    // The time is taken before the command, so the trace entry marks when it was submitted.
    const uint64_t t = s.trace ? s.ticks() : 0;
    Outcome o = testerCommand(s, d, cdb, data, dataIn);
    const bool switches = cdb[1] == tester::kSetPortPower || cdb[1] == tester::kSetPortResult;
    // Only a successful power or result switch persists the host state; reading the board model
    // does not.
    if (switches && o.scsiStatus == 0) s.saveHostState();
    if (s.trace) {
        char op[8];
        std::snprintf(op, sizeof op, "F0/%02X", cdb[1]);
        if (switches)
            s.trace->fixture(d.section, t, op, {{"code", cdb[2]}, {"value", cdb[3]}}, TraceDir::None, 0,
                             o.scsiStatus);
        else
            s.trace->fixture(d.section, t, op, {}, dataIn ? TraceDir::In : TraceDir::Out, o.transferred,
                             o.scsiStatus);
    }
    return o;
}

} // namespace

// A disk that is off the bus reports gone for any command, before its attach kind is looked at.
Station::ScsiOutcome Station::executeCdb(Disk& d, std::span<const uint8_t> cdb, std::span<uint8_t> data,
                                         bool dataIn, uint32_t timeoutSeconds) {
    if (!d.onBus) {
        ScsiOutcome o;
        o.gone = true;
        return o;
    }
    switch (d.attach) {
    case Attach::System:
        return systemTarget(d, cdb, data);
    case Attach::Miniport:
    case Attach::Inbox:
        if (!d.drive) return notPresent();
        return nvmeTarget(*this, d, cdb, data, dataIn, timeoutSeconds);
    case Attach::Socket:
        return socketTarget(*this, d, cdb, data, dataIn, timeoutSeconds);
    case Attach::TesterCtrl:
        return testerTarget(*this, d, cdb, data, dataIn);
    }
    // Reached only for an attach value not listed in the switch.
    return illegalOpcode();
}

} // namespace mp::sim
