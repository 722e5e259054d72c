// The storage stack of the simulated host: what the disk class driver, the
// volume manager, the inbox NVMe driver and the maker's storage miniport do
// with the requests the tool sends. Every request is decoded from its bytes
// and checked the way a driver checks it; a malformed one gets the driver's
// error, never a crash.
#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "platform/NvmeOpcodes.h"
#include "platform/WinIoctl.h"
#include "platform/sim/SimModel.h"

#include <algorithm>
#include <cstring>

namespace mp::sim {

using namespace mp::win;

namespace {

constexpr uint32_t kErrorNotLocked = 158;
// Largest transfer the simulated adapters accept in one request.
constexpr uint32_t kMaxTransfer = 2u << 20;

// Requests sent "in and out" through one buffer are worked on in place; a
// request with separate buffers gets one working copy, as the I/O manager's
// system buffer.
struct Work {
    std::vector<uint8_t> copy;
    std::span<uint8_t> buf;
    std::span<uint8_t> out;

    Work(std::span<const uint8_t> in, std::span<uint8_t> o) : out(o) {
        if (!in.empty() && in.data() == o.data()) {
            buf = std::span<uint8_t>(o.data(), std::max(in.size(), o.size()));
        } else {
            copy.assign(std::max(in.size(), o.size()), 0);
            std::copy(in.begin(), in.end(), copy.begin());
            buf = copy;
        }
    }
    void finish() {
        if (!copy.empty() && !out.empty()) std::memcpy(out.data(), copy.data(), out.size());
    }
};

bool fits(size_t off, size_t len, size_t size) {
    return off <= size && len <= size - off;
}

void putText(std::span<uint8_t> buf, size_t& at, std::string_view text, uint32_t& offsetField) {
    if (!fits(at, text.size() + 1, buf.size())) {
        offsetField = 0;
        return;
    }
    offsetField = uint32_t(at);
    std::memcpy(buf.data() + at, text.data(), text.size());
    buf[at + text.size()] = 0;
    at += text.size() + 1;
}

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
    if (!d.onBus) return Gate::Gone;
    if (d.drive && !d.drive->present()) {
        // The drive left the bus on its own.
        if (d.attach == Attach::Socket) {
            d.drivePresent = false;
        } else {
            std::lock_guard lock(m);
            setOnBus(d, false);
        }
        return Gate::Gone;
    }
    ++d.commands;
    waitScaled(d.latencyMs);
    Fault& f = d.fault;
    uint64_t timeoutMs = uint64_t(timeoutSeconds) * 1000;
    if (f.kind == FaultKind::None) return Gate::Pass;
    if (f.fired) {
        if (f.kind == FaultKind::Gone) return Gate::Gone;
        if (f.kind == FaultKind::Silent) {
            waitScaled(timeoutMs);
            return Gate::TimedOut;
        }
        return Gate::Pass;
    }
    if (f.opcode >= 0 && f.opcode != opcode) return Gate::Pass;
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
        return hangMs >= timeoutMs ? Gate::TimedOut : Gate::Pass;
    }
    default:
        return Gate::Pass;
    }
}

NvmeCompletion Station::runNvme(Disk& d, bool admin, std::span<const uint8_t, 64> sqe,
                                std::span<uint8_t> data, TraceDir dir, uint32_t timeout, Gate& g) {
    uint64_t submitted = trace ? ticks() : 0;
    g = gate(d, sqe[0], timeout);
    if (g == Gate::Pass && !d.drive) return NvmeCompletion{};
    NvmeAnswer a;
    TraceFail fail = g == Gate::Gone ? TraceFail::Gone : TraceFail::TimedOut;
    if (g == Gate::Pass) {
        uint64_t started = threadTicks();
        a = admin ? d.drive->admin(sqe, data) : d.drive->io(sqe, data);
        fail = TraceFail::None;
        if (!a) {
            waitScaled(uint64_t(timeout) * 1000);
            g = Gate::TimedOut;
            fail = TraceFail::NoAnswer;
        } else if (overran(started, timeout)) {
            g = Gate::TimedOut;
            fail = TraceFail::TimedOut;
        }
    }
    if (trace)
        trace->nvme(d.section, submitted, sqe, dir, a ? data : std::span<uint8_t>{}, a ? &*a : nullptr, fail,
                    d.drive ? d.drive->debugCode() : 0);
    return g == Gate::Pass ? *a : NvmeCompletion{};
}

namespace {

IoctlResult gateFailure(Gate g) {
    return ioFail(g == Gate::Gone ? kErrorNoSuchDevice : kErrorSemTimeout);
}

// ---------------------------------------------------------------------------
// Simple disk requests
// ---------------------------------------------------------------------------

IoctlResult deviceDescriptor(const Disk& d, std::span<uint8_t> out) {
    if (out.size() < 8) return ioFail(kErrorInsufficientBuffer);
    std::string vendor, product, revision, serial;
    if (d.attach == Attach::TesterCtrl) {
        vendor = "KVRPCIE";
        product = "TESTER";
        revision = "0100";
    } else if (d.attach == Attach::Socket) {
        vendor = d.bridgeVendor;
        product = d.bridgeProduct;
        revision = d.bridgeRevision;
    } else if (d.attach == Attach::System) {
        product = "STATION SSD";
        revision = "1.0";
        serial = "SYS0000001";
    } else if (d.drive) {
        DriveIdentity id = d.drive->identity();
        vendor = "NVMe";
        product = id.model;
        revision = id.firmware;
        serial = id.serial;
    }
    std::vector<uint8_t> full(40 + vendor.size() + product.size() + revision.size() + serial.size() + 4, 0);
    size_t at = 40;
    uint32_t vo = 0, po = 0, ro = 0, so = 0;
    putText(full, at, vendor, vo);
    putText(full, at, product, po);
    putText(full, at, revision, ro);
    putText(full, at, serial, so);
    putLe32(&full[devdesc::kVersion], 40);
    putLe32(&full[devdesc::kSize], uint32_t(full.size()));
    full[devdesc::kRemovableMedia] = d.attach == Attach::Socket ? 1 : 0;
    putLe32(&full[devdesc::kVendorIdOffset], vendor.empty() ? 0 : vo);
    putLe32(&full[devdesc::kProductIdOffset], po);
    putLe32(&full[devdesc::kProductRevisionOffset], ro);
    putLe32(&full[devdesc::kSerialNumberOffset], serial.empty() ? 0 : so);
    putLe32(&full[devdesc::kBusType], d.busType);
    size_t n = std::min(out.size(), full.size());
    std::memcpy(out.data(), full.data(), n);
    return ioOk(uint32_t(n));
}

} // namespace

// ---------------------------------------------------------------------------
// Inbox NVMe driver requests
// ---------------------------------------------------------------------------

namespace {

IoctlResult protocolCommand(Station& s, Disk& d, std::span<const uint8_t> in, std::span<uint8_t> out) {
    using namespace protocmd;
    if (d.attach != Attach::Inbox) return ioFail(kErrorInvalidFunction);
    if (in.size() < kData || out.size() < kData) return ioFail(kErrorInvalidParameter);
    if (getLe32(&in[kVersion]) != kVersionValue || getLe32(&in[kLength]) != kLengthValue ||
        getLe32(&in[kProtocolType]) != query::kProtocolTypeNvme || getLe32(&in[kCommandLength]) != 64)
        return ioFail(kErrorInvalidParameter);
    uint32_t toLen = getLe32(&in[kDataToDeviceTransferLength]);
    uint32_t fromLen = getLe32(&in[kDataFromDeviceTransferLength]);
    uint32_t toOff = getLe32(&in[kDataToDeviceBufferOffset]);
    uint32_t fromOff = getLe32(&in[kDataFromDeviceBufferOffset]);
    uint32_t errOff = getLe32(&in[kErrorInfoOffset]);
    uint32_t errLen = getLe32(&in[kErrorInfoLength]);
    uint32_t specific = getLe32(&in[kCommandSpecific]);
    if ((toLen && fromLen) || toLen > kMaxTransfer || fromLen > kMaxTransfer)
        return ioFail(kErrorInvalidParameter);
    if ((toLen && !fits(toOff, toLen, in.size())) || (fromLen && !fits(fromOff, fromLen, out.size())) ||
        (errLen && !fits(errOff, errLen, out.size())))
        return ioFail(kErrorInvalidParameter);
    if (specific != kCommandSpecificAdmin && specific != kCommandSpecificIo)
        return ioFail(kErrorInvalidParameter);
    Work w(in, out);
    std::array<uint8_t, 64> sqe{};
    std::memcpy(sqe.data(), &w.buf[kCommand], 64);
    bool admin = specific == kCommandSpecificAdmin;
    uint8_t op = sqe[0];
    // The inbox driver lets through only what it cannot check itself:
    // vendor commands and the device self-test.
    bool allowed = admin ? (op >= nvmeop::FirstVendorAdmin || op == nvmeop::DeviceSelfTest)
                         : op >= nvmeop::FirstVendorIo;
    if (!allowed) {
        putLe32(&w.buf[kReturnStatus], kStatusNotSupported);
        w.finish();
        return ioFail(kErrorNotSupported);
    }
    std::span<uint8_t> data = toLen     ? w.buf.subspan(toOff, toLen)
                              : fromLen ? w.buf.subspan(fromOff, fromLen)
                                        : std::span<uint8_t>{};
    TraceDir dir = toLen ? TraceDir::Out : fromLen ? TraceDir::In : TraceDir::None;
    Gate g;
    NvmeCompletion c = s.runNvme(d, admin, sqe, data, dir, getLe32(&in[kTimeOutValue]), g);
    if (g != Gate::Pass) return gateFailure(g);
    if (errLen) std::memcpy(&w.buf[errOff], c.data(), std::min<size_t>(errLen, c.size()));
    putLe32(&w.buf[kReturnStatus], completionOk(c) ? kStatusSuccess : kStatusError);
    putLe32(&w.buf[kFixedProtocolReturnData], getLe32(c.data()));
    w.finish();
    return ioOk(uint32_t(out.size()));
}

IoctlResult protocolQuery(Station& s, Disk& d, std::span<const uint8_t> in, std::span<uint8_t> out) {
    using namespace query;
    if (d.attach != Attach::Inbox) return ioFail(kErrorNotSupported);
    if (in.size() < kData) return ioFail(kErrorInvalidParameter);
    uint32_t property = getLe32(&in[kPropertyId]);
    uint32_t dataType = getLe32(&in[kDataType]);
    uint32_t value = getLe32(&in[kRequestValue]);
    uint32_t sub = getLe32(&in[kRequestSubValue]);
    uint32_t offset = getLe32(&in[kProtocolDataOffset]);
    uint32_t length = getLe32(&in[kProtocolDataLength]);
    if (getLe32(&in[kProtocolType]) != kProtocolTypeNvme || offset < kProtocolDataOffsetValue ||
        length == 0 || length > kMaxTransfer || !fits(8 + size_t(offset), length, out.size()))
        return ioFail(kErrorInvalidParameter);
    std::array<uint8_t, 64> sqe{};
    if (dataType == kNvmeDataTypeIdentify) {
        sqe[0] = nvmeop::Identify;
        putLe32(&sqe[sqe::kNsid], sub);
        putLe32(&sqe[sqe::kCdw10], value);
        // The device property asks a namespace, the adapter property the controller.
        if ((property == kStorageDeviceProtocolSpecificProperty) != (sub != 0))
            return ioFail(kErrorInvalidParameter);
    } else if (dataType == kNvmeDataTypeLogPage) {
        if (length % 4) return ioFail(kErrorInvalidParameter);
        sqe[0] = nvmeop::GetLogPage;
        uint32_t numd = length / 4 - 1;
        putLe32(&sqe[sqe::kCdw10], (value & 0xFF) | (numd & 0xFFFF) << 16);
        putLe32(&sqe[sqe::kCdw11], numd >> 16);
        if (property == kStorageDeviceProtocolSpecificProperty)
            putLe32(&sqe[sqe::kNsid], sub);
        else
            putLe32(&sqe[sqe::kCdw12], sub);
    } else {
        return ioFail(kErrorInvalidParameter);
    }
    Work w(in, out);
    Gate g;
    NvmeCompletion c = s.runNvme(d, true, sqe, w.buf.subspan(8 + offset, length), TraceDir::In, 65536, g);
    if (g != Gate::Pass) return gateFailure(g);
    if (!completionOk(c)) return ioFail(kErrorIoDevice);
    // STORAGE_PROTOCOL_DATA_DESCRIPTOR: version and size, then the request's
    // protocol-specific block as the driver returns it.
    putLe32(&w.buf[0], 48);
    putLe32(&w.buf[4], 48);
    w.finish();
    return ioOk(uint32_t(8 + offset + length));
}

IoctlResult firmwareRequest(Station& s, Disk& d, uint32_t code, std::span<const uint8_t> in,
                            std::span<uint8_t> out) {
    if (d.attach != Attach::Inbox) return ioFail(kErrorInvalidFunction);
    std::array<uint8_t, 64> sqe{};
    std::span<uint8_t> data;
    std::vector<uint8_t> image;
    if (code == kIoctlStorageFirmwareGetInfo) {
        if (in.size() < fw::kQueryBytes || getLe32(&in[fw::kVersion]) != fw::kQueryVersion ||
            getLe32(&in[fw::kSize]) < fw::kQueryBytes)
            return ioFail(kErrorInvalidParameter);
        if (out.size() < fw::kInfoAnswerBytes) return ioFail(kErrorInsufficientBuffer);
        if (!d.onBus) return ioFail(kErrorNoSuchDevice);
        std::fill(out.begin(), out.begin() + fw::kInfoAnswerBytes, 0);
        putLe32(&out[fw::kVersion], 24);
        putLe32(&out[fw::kSize], uint32_t(fw::kInfoAnswerBytes));
        out[fw::kInfoSupportUpgrade] = 1;
        out[fw::kInfoSlotCount] = 1;
        out[fw::kInfoActiveSlot] = 1;
        out[fw::kInfoPendingActivateSlot] = 0xFF;
        putLe32(&out[fw::kInfoImagePayloadAlignment], 4);
        putLe32(&out[fw::kInfoImagePayloadMaxSize], 0x20000);
        return ioOk(uint32_t(fw::kInfoAnswerBytes));
    }
    if (code == kIoctlStorageFirmwareDownload) {
        if (in.size() < fw::kImage || getLe32(&in[fw::kVersion]) != fw::kDownloadVersion)
            return ioFail(kErrorInvalidParameter);
        uint64_t offset = getLe64(&in[fw::kOffset]);
        uint64_t size = getLe64(&in[fw::kBufferSize]);
        if (size == 0 || size % 4 || offset % 4 || size > kMaxTransfer ||
            !fits(fw::kImage, size, in.size()) || getLe32(&in[fw::kSize]) < fw::kImage + size)
            return ioFail(kErrorInvalidParameter);
        image.assign(in.begin() + fw::kImage, in.begin() + fw::kImage + size);
        data = image;
        sqe[0] = nvmeop::FirmwareImageDownload;
        putLe32(&sqe[sqe::kCdw10], uint32_t(size / 4 - 1));
        putLe32(&sqe[sqe::kCdw11], uint32_t(offset / 4));
    } else {
        if (in.size() < fw::kActivateBytes || getLe32(&in[fw::kVersion]) != fw::kQueryVersion)
            return ioFail(kErrorInvalidParameter);
        uint8_t slot = in[fw::kSlot];
        if (slot < 1 || slot > 7) return ioFail(kErrorInvalidParameter);
        sqe[0] = nvmeop::FirmwareCommit;
        putLe32(&sqe[sqe::kCdw10], uint32_t(slot) | 1u << 3);
    }
    Gate g;
    NvmeCompletion c = s.runNvme(d, true, sqe, data, data.empty() ? TraceDir::None : TraceDir::Out, 65536, g);
    if (g != Gate::Pass) return gateFailure(g);
    return completionOk(c) ? ioOk(0) : ioFail(kErrorIoDevice);
}

// ---------------------------------------------------------------------------
// Volume requests
// ---------------------------------------------------------------------------

IoctlResult volumeRequest(Station& s, Handle& h, uint32_t code, std::span<uint8_t> out) {
    Disk& d = *h.disk;
    OsHandle self = OsHandle(h.index);
    std::lock_guard lock(s.m);
    bool system = d.attach == Attach::System;
    switch (code) {
    case kFsctlLockVolume: {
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
        d.dismounted = true;
        return ioOk(0);
    case kFsctlUnlockVolume:
        if (d.lockedBy != self) return ioFail(kErrorNotLocked);
        d.lockedBy = kInvalidOsHandle;
        return ioOk(0);
    case kFsctlIsVolumeMounted:
        if (d.lockedBy == kInvalidOsHandle) d.dismounted = false;
        return d.dismounted ? ioFail(kErrorNotReady) : ioOk(0);
    case kIoctlVolumeGetVolumeDiskExtents: {
        if (out.size() < extents::kBytes) return ioFail(kErrorInsufficientBuffer);
        std::fill(out.begin(), out.begin() + extents::kBytes, 0);
        putLe32(&out[extents::kNumberOfDiskExtents], 1);
        putLe32(&out[extents::kDiskNumber], uint32_t(d.number));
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
        if (h.kind != HandleKind::Volume) return ioFail(kErrorInvalidFunction);
        return volumeRequest(*this, h, code, out);
    case kIoctlStorageQueryProperty: {
        if (in.size() < 8) return ioFail(kErrorInvalidParameter);
        uint32_t property = getLe32(&in[query::kPropertyId]);
        uint32_t type = getLe32(&in[query::kQueryType]);
        if (type > 1) return ioFail(kErrorInvalidParameter);
        if (property == query::kStorageDeviceProperty) return type == 1 ? ioOk(0) : deviceDescriptor(d, out);
        if (property == query::kStorageAdapterProtocolSpecificProperty ||
            property == query::kStorageDeviceProtocolSpecificProperty) {
            std::lock_guard lock(d.io);
            return protocolQuery(*this, d, in, out);
        }
        return ioFail(kErrorNotSupported);
    }
    case kIoctlScsiGetAddress:
        if (out.size() < scsiaddr::kBytes) return ioFail(kErrorInsufficientBuffer);
        putLe32(&out[scsiaddr::kLength], scsiaddr::kBytes);
        out[scsiaddr::kPortNumber] = uint8_t(d.scsiPort);
        out[scsiaddr::kPathId] = uint8_t(d.pathId);
        out[scsiaddr::kTargetId] = uint8_t(d.targetId);
        out[scsiaddr::kLun] = uint8_t(d.lun);
        return ioOk(scsiaddr::kBytes);
    case kIoctlStorageGetDeviceNumber:
        if (out.size() < devnum::kBytes) return ioFail(kErrorInsufficientBuffer);
        putLe32(&out[devnum::kDeviceType], devnum::kFileDeviceDisk);
        putLe32(&out[devnum::kDeviceNumber], uint32_t(d.number));
        putLe32(&out[devnum::kPartitionNumber], h.kind == HandleKind::Volume ? 1 : 0);
        return ioOk(devnum::kBytes);
    case kIoctlScsiPassThroughDirect: {
        using namespace sptd;
        if (in.size() < kStructLength || out.size() < kStructLength) return ioFail(kErrorInvalidParameter);
        uint8_t cdbLen = in[kCdbLength];
        uint8_t senseLen = in[kSenseInfoLength];
        uint8_t dataIn = in[kDataIn];
        uint32_t len = getLe32(&in[kDataTransferLength]);
        uint32_t senseOff = getLe32(&in[kSenseInfoOffset]);
        uint32_t timeout = getLe32(&in[kTimeOutValue]);
        if (getLe16(&in[kLength]) != kStructLength || cdbLen == 0 || cdbLen > 16 ||
            dataIn > kDataUnspecified || len > kMaxTransfer || len > direct.size() ||
            (senseLen && !fits(senseOff, senseLen, out.size())) || (senseLen && senseOff < kStructLength))
            return ioFail(kErrorInvalidParameter);
        std::array<uint8_t, 16> cdb{};
        std::memcpy(cdb.data(), &in[kCdb], cdbLen);
        std::array<uint8_t, kStructLength> header{};
        std::memcpy(header.data(), in.data(), kStructLength);
        ScsiOutcome r;
        {
            std::lock_guard lock(d.io);
            r = executeCdb(d, std::span<const uint8_t>(cdb.data(), cdbLen), direct.first(len),
                           dataIn == kDataInFlag, timeout);
        }
        if (r.gone) return ioFail(kErrorNoSuchDevice);
        if (r.timedOut) return ioFail(kErrorSemTimeout);
        std::memcpy(out.data(), header.data(), kStructLength);
        out[kScsiStatus] = r.scsiStatus;
        putLe32(&out[kDataTransferLength], r.transferred);
        uint32_t returned = kStructLength;
        if (r.scsiStatus == kScsiStatusCheckCondition && senseLen) {
            size_t n = std::min<size_t>(senseLen, r.sense.size());
            std::memcpy(&out[senseOff], r.sense.data(), n);
            out[kSenseInfoLength] = uint8_t(n);
            returned = uint32_t(senseOff + n);
        } else {
            out[kSenseInfoLength] = 0;
        }
        return ioOk(returned);
    }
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

IoctlResult Station::scsiPortIoctl(Handle& h, uint32_t code, std::span<const uint8_t> in,
                                   std::span<uint8_t> out) {
    using namespace nvmeblk;
    if (code != kIoctlScsiMiniport) return ioFail(kErrorInvalidFunction);
    if (in.size() < kSrbIoControlLength) return ioFail(kErrorInvalidParameter);
    uint32_t length = getLe32(&in[kLength]);
    if (getLe32(&in[kHeaderLength]) != kSrbIoControlLength ||
        (length > in.size() - kSrbIoControlLength && length > out.size() - std::min(out.size(), size_t(28))))
        return ioFail(kErrorInvalidParameter);
    Disk& d = *h.disk;
    // Only the maker's miniport knows these signatures; the inbox driver and
    // the SATA port fail the request as unknown.
    if (d.attach != Attach::Miniport) return ioFail(kErrorInvalidFunction);
    bool nvme = std::memcmp(&in[kSignature], kSignatureNvmeMini, 8) == 0;
    bool ctrl = std::memcmp(&in[kSignature], kSignatureKvrCtrl, 8) == 0;
    if (!nvme && !ctrl) return ioFail(kErrorInvalidFunction);
    if (in.size() < kData || out.size() < kData) return ioFail(kErrorInvalidParameter);
    uint32_t control = getLe32(&in[kControlCode]);
    uint32_t direction = getLe32(&in[kDirection]);
    uint32_t queue = getLe32(&in[kQueue]);
    uint32_t dataLen = getLe32(&in[kDataBufferLength]);
    bool toDevice = direction == kDirToDevice || direction == kDirBoth;
    bool fromDevice = direction == kDirFromDevice || direction == kDirBoth;
    if (direction > kDirBoth || queue > kQueueIo || dataLen > kMaxTransfer ||
        (toDevice && !fits(kData, dataLen, in.size())) || (fromDevice && !fits(kData, dataLen, out.size())))
        return ioFail(kErrorInvalidParameter);
    Work w(in, out);
    std::lock_guard lock(d.io);
    if (ctrl) {
        uint8_t* data = &w.buf[kData];
        switch (control) {
        case kMiniportLocation:
            if (dataLen < 4) return ioFail(kErrorInvalidParameter);
            putLe32(data, pciWord(d));
            break;
        case kMiniportPciIdentity: {
            if (dataLen < 8 || !d.drive) return ioFail(kErrorInvalidParameter);
            DriveIdentity id = d.drive->identity();
            putLe32(data, uint32_t(id.pciVendor) | uint32_t(id.pciDevice) << 16);
            putLe32(data + 4, uint32_t(id.subsystemVendor) | uint32_t(id.subsystemDevice) << 16);
            break;
        }
        case kMiniportWake:
            d.miniportAsleep = false;
            break;
        default:
            putLe32(&w.buf[kReturnCode], 1);
            w.finish();
            return ioFail(kErrorInvalidFunction);
        }
        putLe32(&w.buf[kReturnCode], 0);
        w.finish();
        return ioOk(uint32_t(out.size()));
    }
    if (control != kMiniportNvmePassThrough) return ioFail(kErrorInvalidFunction);
    std::array<uint8_t, 64> sqe{};
    std::memcpy(sqe.data(), &w.buf[kSubmission], 64);
    // The transfer direction has to agree with the opcode's direction bits.
    uint8_t op = sqe[0];
    bool opTo = op & 1, opFrom = op & 2;
    if ((opTo && !toDevice) || (opFrom && !fromDevice) ||
        (!opTo && !opFrom && direction != kDirNone && dataLen))
        return ioFail(kErrorInvalidParameter);
    if (d.miniportAsleep) return ioFail(kErrorIoDevice);
    std::span<uint8_t> data =
        dataLen && direction != kDirNone ? w.buf.subspan(kData, dataLen) : std::span<uint8_t>{};
    TraceDir dir = data.empty() ? TraceDir::None : opTo ? TraceDir::Out : TraceDir::In;
    Gate g;
    NvmeCompletion c = runNvme(d, queue == kQueueAdmin, sqe, data, dir, getLe32(&in[kTimeout]), g);
    if (g != Gate::Pass) return gateFailure(g);
    std::memcpy(&w.buf[kCompletion], c.data(), c.size());
    putLe32(&w.buf[kReturnCode], 0);
    w.finish();
    return ioOk(uint32_t(out.size()));
}

} // namespace mp::sim
