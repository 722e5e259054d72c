// The storage stack of the simulated host: what the disk class driver, the
// volume manager, the inbox NVMe driver and the maker's storage miniport do
// with the requests the tool sends. Every request is decoded from its bytes
// and checked the way a driver checks it; a malformed one gets the driver's
// error, never a crash.
#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "platform/NvmeOpcodes.h"
#include "platform/WinIoctl.h"
#include "platform/WinRequests.h"
#include "platform/sim/SimModel.h"

#include <algorithm>
#include <cstring>

namespace mp::sim {

using namespace mp::win;

namespace {

// Returned by an unlock that comes from a handle other than the one holding the volume's lock.
constexpr uint32_t kErrorNotLocked = 158;
// What the requests that carry no time-out of their own wait for.
constexpr uint32_t kNoTimeoutOfItsOwn = 65536;

// Packs the PCI location as bus in bits 16 and up, device in bits 3 to 7 and function in bits 0 to
// 2; bus 2, device 3, function 1 gives 0x20000 | 0x18 | 1 = 0x20019.
uint32_t pciWord(const Disk& d) {
    return uint32_t(d.pciBus) << 16 | ((uint32_t(d.pciDevice) << 3) & 0xF8) | uint32_t(d.pciFunction & 7);
}

} // namespace

// ---------------------------------------------------------------------------
// Transport gate: latency and injected faults
// ---------------------------------------------------------------------------

Gate Station::gate(Disk& d, int opcode, uint32_t timeoutSeconds) {
    // A board that is taken away takes the command that meets it along.
    if (d.onBus && boardGone >= 0 && d.board == boardGone && d.driveIndex >= 0 &&
        ++boardGoneSeen == boardGoneAt)
        takeBoardAway(d.board);
    // Checked after the board step, so the command that takes the board away is answered Gone as
    // well; once off the bus, every command returns Gone before any latency or fault applies.
    if (!d.onBus) return Gate::Gone;
    if (d.drive && !d.drive->present()) {
        // The drive left the bus on its own.
        if (d.attach == Attach::Socket) {
            d.drivePresent = false;
        } else {
            // setOnBus runs under the station lock m while the callers of runNvme hold the disk's
            // io lock, so the lock order here is d.io before m.
            std::lock_guard lock(m);
            setOnBus(d, false);
        }
        return Gate::Gone;
    }
    // Every command that reaches a present drive pays the latency, including the ones a fault then
    // fails.
    waitScaled(d.latencyMs);
    Fault& f = d.fault;
    uint64_t timeoutMs = uint64_t(timeoutSeconds) * 1000;
    if (f.kind == FaultKind::None) return Gate::Pass;
    // Once fired, Gone and Silent fail every later command; a Silent fault costs each of them the
    // full time-out.
    if (f.fired) {
        if (f.kind == FaultKind::Gone) return Gate::Gone;
        if (f.kind == FaultKind::Silent) {
            waitScaled(timeoutMs);
            return Gate::TimedOut;
        }
        return Gate::Pass;
    }
    // With an opcode set, only commands of that opcode are counted toward the firing point.
    if (f.opcode >= 0 && f.opcode != opcode) return Gate::Pass;
    // The fault fires on exactly the at-th counted command; Hang never sets fired, but seen then
    // moves past at, so only that one command hangs.
    if (++f.seen != f.at) return Gate::Pass;
    switch (f.kind) {
    case FaultKind::Gone:
        f.fired = true;
        if (d.attach == Attach::Socket) {
            // The drive drops out of its socket; the bridge stays.
            d.drivePresent = false;
        } else {
            std::lock_guard lock(m);
            setOnBus(d, false);
        }
        return Gate::Gone;
    case FaultKind::Silent:
        f.fired = true;
        waitScaled(timeoutMs);
        return Gate::TimedOut;
    case FaultKind::Hang: {
        // The drive answers after the hang, unless the caller's time-out ends
        // the command first.
        // A time-out of 0 sets no limit: the caller waits the hang out.
        uint64_t hangMs = uint64_t(f.hangSeconds) * 1000;
        if (timeoutMs == 0) {
            waitScaled(hangMs);
            return Gate::Pass;
        }
        waitScaled(std::min(hangMs, timeoutMs));
        // Hang 30 s with a 10 s time-out waits 10 s and times out; hang 5 s with 10 s waits 5 s
        // and passes; equal values count as a time-out.
        return hangMs >= timeoutMs ? Gate::TimedOut : Gate::Pass;
    }
    default:
        return Gate::Pass;
    }
}

NvmeCompletion Station::runNvme(Disk& d, bool admin, std::span<const uint8_t, 64> sqe,
                                std::span<uint8_t> data, TraceDir dir, uint32_t timeout, Gate& g) {
    // The submission time is read only when a trace is open.
    uint64_t submitted = trace ? ticks() : 0;
    g = gate(d, sqe[0], timeout);
    // A passed command with no drive model behind it gets an empty completion and leaves no trace
    // line.
    if (g == Gate::Pass && !d.drive) return NvmeCompletion{};
    NvmeAnswer a;
    // Preset for the paths where the gate already failed the command; the pass path overwrites it.
    TraceFail fail = g == Gate::Gone ? TraceFail::Gone : TraceFail::TimedOut;
    if (g == Gate::Pass) {
        uint64_t started = threadTicks();
        a = admin ? d.drive->admin(sqe, data) : d.drive->io(sqe, data);
        fail = TraceFail::None;
        // A drive that gives no answer costs the caller the whole time-out before the command is
        // reported as timed out.
        if (!a) {
            waitScaled(uint64_t(timeout) * 1000);
            g = Gate::TimedOut;
            fail = TraceFail::NoAnswer;
        } else if (overran(started, timeout)) {
            g = Gate::TimedOut;
            fail = TraceFail::TimedOut;
        }
    }
    // Data and completion are traced only when the drive answered; failed commands log an empty
    // transfer and no status.
    if (trace)
        trace->nvme(d.section, submitted, sqe, dir, a ? data : std::span<uint8_t>{}, a ? &*a : nullptr, fail,
                    d.drive ? d.drive->debugCode() : 0);
    // Callers must read g to tell an empty completion caused by a failure from a real one.
    return g == Gate::Pass ? *a : NvmeCompletion{};
}

namespace {

winreq::NvmeExchange gateFailure(Gate g) {
    // Any gate result other than Gone, including TimedOut, maps to the semaphore time-out error.
    return winreq::NvmeExchange::failed(g == Gate::Gone ? kErrorNoSuchDevice : kErrorSemTimeout);
}

TraceDir traceDir(winreq::DataDir dir) {
    return dir == winreq::DataDir::ToDevice     ? TraceDir::Out
           : dir == winreq::DataDir::FromDevice ? TraceDir::In
                                                : TraceDir::None;
}

// Carries a decoded command to the drive through the transport gate.
winreq::NvmeRunner driveRunner(Station& s, Disk& d) {
    // The lambda keeps references to the station and the disk, so a runner must not outlive either
    // of them.
    return [&s, &d](const winreq::NvmeCall& call) {
        Gate g;
        // A call that carries no time-out waits up to kNoTimeoutOfItsOwn seconds.
        const NvmeCompletion c = s.runNvme(d, call.admin, call.sqe, call.data, traceDir(call.dir),
                                           call.timeoutSeconds.value_or(kNoTimeoutOfItsOwn), g);
        if (g != Gate::Pass) return gateFailure(g);
        // Any completion the drive returned counts as a delivered exchange here, whatever status
        // it holds; judging that status is left to the caller.
        return winreq::NvmeExchange{true, 0, c};
    };
}

// ---------------------------------------------------------------------------
// Simple disk requests
// ---------------------------------------------------------------------------

IoctlResult deviceDescriptor(const Disk& d, std::span<uint8_t> out) {
    // Strings not set by any branch below keep their defaults, as they do for a disk that has no
    // drive model and none of the listed attachments.
    winreq::DeviceStrings t;
    if (d.attach == Attach::TesterCtrl) {
        t.vendor = "KVRPCIE";
        t.product = "TESTER";
        t.revision = "0100";
    } else if (d.attach == Attach::Socket) {
        t.vendor = d.bridgeVendor;
        t.product = d.bridgeProduct;
        t.revision = d.bridgeRevision;
    } else if (d.attach == Attach::System) {
        t.product = "STATION SSD";
        t.revision = "1.0";
        t.serial = "SYS0000001";
    } else if (d.drive) {
        DriveIdentity id = d.drive->identity();
        t.vendor = "NVMe";
        t.product = id.model;
        t.revision = id.firmware;
        t.serial = id.serial;
    }
    // Only socket-attached disks report removable media.
    t.removable = d.attach == Attach::Socket;
    t.busType = d.busType;
    return winreq::deviceDescriptor(t, out);
}

// ---------------------------------------------------------------------------
// Inbox NVMe driver requests
// ---------------------------------------------------------------------------

// The inbox driver lets through only what it cannot check itself: vendor
// commands and the device self-test.
bool inboxPasses(bool admin, uint8_t op) {
    return admin ? (op >= nvmeop::FirstVendorAdmin || op == nvmeop::DeviceSelfTest)
                 : op >= nvmeop::FirstVendorIo;
}

IoctlResult protocolCommand(Station& s, Disk& d, std::span<const uint8_t> in, std::span<uint8_t> out) {
    // Non-inbox disks reject the command as an unknown function, while the query below answers
    // them with not supported.
    if (d.attach != Attach::Inbox) return ioFail(kErrorInvalidFunction);
    return winreq::protocolCommand(in, out, inboxPasses, driveRunner(s, d));
}

IoctlResult protocolQuery(Station& s, Disk& d, std::span<const uint8_t> in, std::span<uint8_t> out) {
    if (d.attach != Attach::Inbox) return ioFail(kErrorNotSupported);
    return winreq::protocolQuery(in, out, driveRunner(s, d));
}

IoctlResult firmwareRequest(Station& s, Disk& d, uint32_t code, std::span<const uint8_t> in,
                            std::span<uint8_t> out) {
    if (d.attach != Attach::Inbox) return ioFail(kErrorInvalidFunction);
    if (code != kIoctlStorageFirmwareGetInfo) return winreq::firmwareTransfer(code, in, driveRunner(s, d));
    // Firmware info is answered here without the gate, so it pays no latency and triggers no
    // fault; only a disk off the bus fails it.
    return winreq::firmwareInfo(in, out, [&d](uint8_t& slots, uint32_t& error) {
        if (!d.onBus) {
            error = kErrorNoSuchDevice;
            return false;
        }
        // Always reports a single firmware slot.
        slots = 1;
        return true;
    });
}

// ---------------------------------------------------------------------------
// Volume requests
// ---------------------------------------------------------------------------

IoctlResult volumeRequest(Station& s, Handle& h, uint32_t code, std::span<uint8_t> out) {
    Disk& d = *h.disk;
    OsHandle self = OsHandle(h.index);
    // The station lock is held for the whole request, because locking reads every open handle and
    // the lock state is shared between handles.
    std::lock_guard lock(s.m);
    bool system = d.attach == Attach::System;
    switch (code) {
    case kFsctlLockVolume: {
        // The system volume never locks; a lock held by another handle refuses, while a repeat
        // lock from the holder succeeds.
        if (system || (d.lockedBy != kInvalidOsHandle && d.lockedBy != self))
            return ioFail(kErrorAccessDenied);
        // Another open handle on the volume keeps it in use.
        for (auto& [id, other] : s.handles)
            if (id != self && other.kind == HandleKind::Volume && other.disk.get() == &d)
                return ioFail(kErrorAccessDenied);
        d.lockedBy = self;
        return ioOk(0);
    }
    case kFsctlDismountVolume:
        if (system) return ioFail(kErrorAccessDenied);
        // Dismounting needs no lock and is refused only on the system volume.
        d.dismounted = true;
        return ioOk(0);
    case kFsctlUnlockVolume:
        if (d.lockedBy != self) return ioFail(kErrorNotLocked);
        d.lockedBy = kInvalidOsHandle;
        return ioOk(0);
    case kFsctlIsVolumeMounted:
        // A dismount lasts only while someone holds the lock: dismount, unlock, then ask, and the
        // volume reads as mounted again.
        if (d.lockedBy == kInvalidOsHandle) d.dismounted = false;
        return d.dismounted ? ioFail(kErrorNotReady) : ioOk(0);
    case kIoctlVolumeGetVolumeDiskExtents: {
        if (out.size() < extents::kBytes) return ioFail(kErrorInsufficientBuffer);
        std::fill(out.begin(), out.begin() + extents::kBytes, 0);
        putLe32(&out[extents::kNumberOfDiskExtents], 1);
        putLe32(&out[extents::kDiskNumber], uint32_t(d.number));
        // The single extent starts at 1 MiB and covers the rest of the disk; a disk of 4096 blocks
        // of 512 bytes (2 MiB) gets an extent of 1 MiB, and a disk of 1 MiB or less gets 0.
        putLe64(&out[extents::kStartingOffset], 1u << 20);
        uint64_t blocks = d.drive ? d.drive->capacityBlocks() * d.drive->blockBytes() : d.systemBlocks * 512;
        putLe64(&out[extents::kExtentLength], blocks > (1u << 20) ? blocks - (1u << 20) : 0);
        return ioOk(uint32_t(extents::kBytes));
    }
    default:
        return ioFail(kErrorInvalidFunction);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Disk and volume handles
// ---------------------------------------------------------------------------

IoctlResult Station::diskIoctl(Handle& h, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                               std::span<uint8_t> direct) {
    Disk& d = *h.disk;
    switch (code) {
    case kFsctlLockVolume:
    case kFsctlUnlockVolume:
    case kFsctlDismountVolume:
    case kFsctlIsVolumeMounted:
    case kIoctlVolumeGetVolumeDiskExtents:
        // Volume requests are refused on disk handles.
        if (h.kind != HandleKind::Volume) return ioFail(kErrorInvalidFunction);
        return volumeRequest(*this, h, code, out);
    case kIoctlStorageQueryProperty: {
        // The first 8 bytes hold the property id and the query type.
        if (in.size() < 8) return ioFail(kErrorInvalidParameter);
        uint32_t property = getLe32(&in[query::kPropertyId]);
        uint32_t type = getLe32(&in[query::kQueryType]);
        if (type > 1) return ioFail(kErrorInvalidParameter);
        // Query type 1 only asks whether the property exists, so it succeeds with no data.
        if (property == query::kStorageDeviceProperty) return type == 1 ? ioOk(0) : deviceDescriptor(d, out);
        if (property == query::kStorageAdapterProtocolSpecificProperty ||
            property == query::kStorageDeviceProtocolSpecificProperty) {
            // The disk's io lock serializes every command that goes to the drive through this
            // disk.
            std::lock_guard lock(d.io);
            return protocolQuery(*this, d, in, out);
        }
        return ioFail(kErrorNotSupported);
    }
    case kIoctlScsiGetAddress:
        if (out.size() < scsiaddr::kBytes) return ioFail(kErrorInsufficientBuffer);
        putLe32(&out[scsiaddr::kLength], scsiaddr::kBytes);
        // SCSI address fields are cut to their low byte.
        out[scsiaddr::kPortNumber] = uint8_t(d.scsiPort);
        out[scsiaddr::kPathId] = uint8_t(d.pathId);
        out[scsiaddr::kTargetId] = uint8_t(d.targetId);
        out[scsiaddr::kLun] = uint8_t(d.lun);
        return ioOk(scsiaddr::kBytes);
    case kIoctlStorageGetDeviceNumber:
        if (out.size() < devnum::kBytes) return ioFail(kErrorInsufficientBuffer);
        putLe32(&out[devnum::kDeviceType], devnum::kFileDeviceDisk);
        putLe32(&out[devnum::kDeviceNumber], uint32_t(d.number));
        // Partition 1 for a volume handle, 0 for the whole disk.
        putLe32(&out[devnum::kPartitionNumber], h.kind == HandleKind::Volume ? 1 : 0);
        return ioOk(devnum::kBytes);
    case kIoctlScsiPassThroughDirect:
        return winreq::scsiPassThrough(in, out, direct, [this, &d](const winreq::ScsiCall& c) {
            ScsiOutcome r;
            {
                // The io lock covers only the CDB execution and is released before the answer is
                // built.
                std::lock_guard lock(d.io);
                r = executeCdb(d, c.cdb, c.data, c.dataIn, c.timeoutSeconds);
            }
            winreq::ScsiExchange x;
            // Gone and timed-out CDBs are reported as undelivered with a Windows error, carrying
            // no SCSI status.
            if (r.gone || r.timedOut) {
                x.delivered = false;
                x.error = r.gone ? kErrorNoSuchDevice : kErrorSemTimeout;
                return x;
            }
            x.status = r.scsiStatus;
            x.transferred = r.transferred;
            x.sense.assign(r.sense.begin(), r.sense.end());
            return x;
        });
    case kIoctlStorageProtocolCommand: {
        std::lock_guard lock(d.io);
        return protocolCommand(*this, d, in, out);
    }
    case kIoctlStorageFirmwareGetInfo:
    case kIoctlStorageFirmwareDownload:
    case kIoctlStorageFirmwareActivate: {
        std::lock_guard lock(d.io);
        return firmwareRequest(*this, d, code, in, out);
    }
    default:
        return ioFail(kErrorInvalidFunction);
    }
}

// ---------------------------------------------------------------------------
// SCSI port handles: the maker's storage miniport
// ---------------------------------------------------------------------------

namespace {

// The maker's miniport on one disk's SCSI port.
class SimMiniport : public winreq::MiniportTarget {
public:
    SimMiniport(Station& s, Disk& d) : s_(s), d_(d) {}
    // Only disks attached through the miniport answer the miniport's own requests.
    bool answersMiniport() override { return d_.attach == Attach::Miniport; }
    uint32_t locationWord() override { return pciWord(d_); }
    std::optional<winreq::PciIdentity> pciIdentity() override {
        // A disk with no drive model reports no PCI identity.
        if (!d_.drive) return std::nullopt;
        const DriveIdentity id = d_.drive->identity();
        return winreq::PciIdentity{id.pciVendor, id.pciDevice, id.subsystemVendor, id.subsystemDevice};
    }
    void wake() override {
        std::lock_guard lock(d_.io);
        d_.miniportAsleep = false;
    }
    winreq::NvmeExchange nvme(const winreq::NvmeCall& call) override {
        std::lock_guard lock(d_.io);
        // A sleeping miniport fails NVMe calls with an I/O device error, before the gate; nothing
        // is traced, and wake() must be called first.
        if (d_.miniportAsleep) return winreq::NvmeExchange::failed(kErrorIoDevice);
        return driveRunner(s_, d_)(call);
    }

private:
    Station& s_;
    Disk& d_;
};

} // namespace

IoctlResult Station::scsiPortIoctl(Handle& h, uint32_t code, std::span<const uint8_t> in,
                                   std::span<uint8_t> out) {
    if (code != kIoctlScsiMiniport) return ioFail(kErrorInvalidFunction);
    // Built on the stack for each request, so its references to the station and disk never outlive
    // the call.
    SimMiniport port(*this, *h.disk);
    return winreq::miniportRequest(in, out, port);
}

} // namespace mp::sim
