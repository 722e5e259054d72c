/*
 * Decodes Windows storage IOCTL request buffers (protocol command, protocol property query,
 * firmware info, download and activate, SCSI pass-through direct, miniport SRB_IO_CONTROL, device
 * descriptor). Each handler checks every length and offset against the spans it was given, builds
 * an NvmeCall or ScsiCall, and passes it to a runner supplied by the caller. It then writes the
 * outcome back in the request's own layout. Handlers that answer in the request buffer work in a
 * WorkBuffer and call finish() before returning, so that a separate output span receives the
 * result. ioOk and ioFail build every IoctlResult, and fits guards each offset and length pair.
 */
#include "platform/WinRequests.h"

#include "common/ByteOrder.h"
#include "platform/NvmeOpcodes.h"
#include "platform/WinIoctl.h"

#include <algorithm>
#include <cstring>

namespace mp::winreq {

using namespace mp::win;

IoctlResult ioOk(uint32_t bytes) {
    return {true, bytes, 0};
}

IoctlResult ioFail(uint32_t error) {
    return {false, 0, error};
}

// The test is written as len <= size - off, made only after off <= size, so off + len is never
// formed and cannot wrap. Example: off 8, len 4, size 12 fits, while off 13 fails before any
// subtraction.
bool fits(size_t off, size_t len, size_t size) {
    return off <= size && len <= size - off;
}

// When in and out start at the same address the request shares one buffer. buf then views it
// directly, sized to the larger length, and copy_ stays empty, so finish() copies nothing.
WorkBuffer::WorkBuffer(std::span<const uint8_t> in, std::span<uint8_t> out) : out_(out) {
    if (!in.empty() && in.data() == out.data()) {
        buf = std::span<uint8_t>(out.data(), std::max(in.size(), out.size()));
        return;
    }
    // Otherwise a zeroed copy as long as the larger span receives the input bytes. Example: in 40
    // bytes and out 100 bytes gives 100 bytes, of which the last 60 are zero.
    copy_.assign(std::max(in.size(), out.size()), 0);
    std::copy(in.begin(), in.end(), copy_.begin());
    buf = copy_;
}

void WorkBuffer::finish() {
    // Copies out_.size() bytes, and copy_ is always at least that long because it was sized to the
    // larger span. Call this only after every write into buf, or the output misses them.
    if (!copy_.empty() && !out_.empty()) std::memcpy(out_.data(), copy_.data(), out_.size());
}

bool NvmeExchange::ok() const {
    // Reads completion dword 3 little-endian and drops bits 16 and below (the phase tag and
    // below). Any nonzero NVMe status field therefore counts as failure, even when the command was
    // delivered.
    return delivered && (getLe32(&completion[12]) >> 17) == 0;
}

// ---------------------------------------------------------------------------
// Inbox driver: protocol commands, property queries, firmware requests
// ---------------------------------------------------------------------------

IoctlResult protocolCommand(std::span<const uint8_t> in, std::span<uint8_t> out, const CommandFilter& passes,
                            const NvmeRunner& run) {
    using namespace protocmd;
    // The fixed header up to kData must be present in both buffers before any field is read.
    if (in.size() < kData || out.size() < kData) return ioFail(kErrorInvalidParameter);
    // Only a version-matched NVMe request whose command is exactly one 64-byte submission entry is
    // accepted.
    if (getLe32(&in[kVersion]) != kVersionValue || getLe32(&in[kLength]) != kLengthValue ||
        getLe32(&in[kProtocolType]) != query::kProtocolTypeNvme || getLe32(&in[kCommandLength]) != 64)
        return ioFail(kErrorInvalidParameter);
    const uint32_t toLen = getLe32(&in[kDataToDeviceTransferLength]);
    const uint32_t fromLen = getLe32(&in[kDataFromDeviceTransferLength]);
    const uint32_t toOff = getLe32(&in[kDataToDeviceBufferOffset]);
    const uint32_t fromOff = getLe32(&in[kDataFromDeviceBufferOffset]);
    const uint32_t errOff = getLe32(&in[kErrorInfoOffset]);
    const uint32_t errLen = getLe32(&in[kErrorInfoLength]);
    const uint32_t specific = getLe32(&in[kCommandSpecific]);
    // Data may move in one direction only. To-device data must lie inside the input, and
    // from-device data and error info must lie inside the output.
    if ((toLen && fromLen) || toLen > kMaxTransfer || fromLen > kMaxTransfer ||
        (toLen && !fits(toOff, toLen, in.size())) || (fromLen && !fits(fromOff, fromLen, out.size())) ||
        (errLen && !fits(errOff, errLen, out.size())) ||
        (specific != kCommandSpecificAdmin && specific != kCommandSpecificIo))
        return ioFail(kErrorInvalidParameter);
    // The WorkBuffer is made only after validation, so a rejected request leaves the output
    // untouched.
    WorkBuffer w(in, out);
    NvmeCall call;
    call.admin = specific == kCommandSpecificAdmin;
    // The submission entry is read from the working buffer, which holds the input bytes whether it
    // is a copy or the shared buffer.
    std::memcpy(call.sqe.data(), &w.buf[kCommand], 64);
    // A command the driver does not carry still gets its status written and the buffer handed back
    // before failing.
    if (!passes(call.admin, call.sqe[0])) {
        putLe32(&w.buf[kReturnStatus], kStatusNotSupported);
        w.finish();
        return ioFail(kErrorNotSupported);
    }
    // Both offsets were checked against their own buffer, and w.buf is as long as the larger of
    // the two, so either subspan lies inside it.
    call.data = toLen     ? w.buf.subspan(toOff, toLen)
                : fromLen ? w.buf.subspan(fromOff, fromLen)
                          : std::span<uint8_t>{};
    call.dir = toLen ? DataDir::ToDevice : fromLen ? DataDir::FromDevice : DataDir::None;
    // Always set, so the optional holds a value here even when the request's field is zero.
    call.timeoutSeconds = getLe32(&in[kTimeOutValue]);
    const NvmeExchange x = run(call);
    // A command that never completed reports only the system error, and nothing is copied back.
    if (!x.delivered) return ioFail(x.error);
    // The error info area receives the raw 16-byte completion entry, truncated to errLen.
    if (errLen)
        std::memcpy(&w.buf[errOff], x.completion.data(), std::min<size_t>(errLen, x.completion.size()));
    putLe32(&w.buf[kReturnStatus], x.ok() ? kStatusSuccess : kStatusError);
    // The fixed return data receives completion dword 0, the command-specific result.
    putLe32(&w.buf[kFixedProtocolReturnData], getLe32(x.completion.data()));
    w.finish();
    return ioOk(uint32_t(out.size()));
}

IoctlResult protocolQuery(std::span<const uint8_t> in, std::span<uint8_t> out, const NvmeRunner& run) {
    using namespace query;
    // Only the input header is checked here. The output is checked through fits below, after the
    // offset is known.
    if (in.size() < kData) return ioFail(kErrorInvalidParameter);
    const uint32_t property = getLe32(&in[kPropertyId]);
    const uint32_t dataType = getLe32(&in[kDataType]);
    const uint32_t value = getLe32(&in[kRequestValue]);
    const uint32_t sub = getLe32(&in[kRequestSubValue]);
    const uint32_t offset = getLe32(&in[kProtocolDataOffset]);
    const uint32_t length = getLe32(&in[kProtocolDataLength]);
    const bool device = property == kStorageDeviceProtocolSpecificProperty;
    // The answer starts with an 8-byte descriptor header (version and size). The protocol data
    // therefore sits at 8 + offset in the output, and that whole range must fit.
    if (getLe32(&in[kProtocolType]) != kProtocolTypeNvme || offset < kProtocolDataOffsetValue ||
        length == 0 || length > kMaxTransfer || !fits(8 + size_t(offset), length, out.size()))
        return ioFail(kErrorInvalidParameter);
    NvmeCall call;
    if (dataType == kNvmeDataTypeIdentify) {
        // The device property asks a namespace, the adapter property the controller.
        if (device != (sub != 0)) return ioFail(kErrorInvalidParameter);
        // Identify takes the namespace from the sub value and CDW10 from the request value, each
        // as given.
        call.sqe[0] = nvmeop::Identify;
        putLe32(&call.sqe[sqe::kNsid], sub);
        putLe32(&call.sqe[sqe::kCdw10], value);
    } else if (dataType == kNvmeDataTypeLogPage) {
        // Log page lengths must be whole dwords because the length is sent as a zero-based dword
        // count.
        if (length % 4) return ioFail(kErrorInvalidParameter);
        call.sqe[0] = nvmeop::GetLogPage;
        // NUMD is split, with the low 16 bits in CDW10 bits 31:16 and the rest in CDW11. Example:
        // length 512 gives numd 127 and CDW11 0, while 2 MiB gives 0x7FFFF, which is low 0xFFFF
        // and CDW11 7.
        const uint32_t numd = length / 4 - 1;
        putLe32(&call.sqe[sqe::kCdw10], (value & 0xFF) | (numd & 0xFFFF) << 16);
        putLe32(&call.sqe[sqe::kCdw11], numd >> 16);
        // A namespace's page, or the controller's (all namespaces) from an offset.
        putLe32(&call.sqe[sqe::kNsid], device ? sub : 0xFFFFFFFFu);
        if (!device) putLe32(&call.sqe[sqe::kCdw12], sub);
    } else {
        return ioFail(kErrorInvalidParameter);
    }
    // The working buffer starts as a copy of the input, so the request's protocol-specific block
    // is echoed back ahead of the data.
    WorkBuffer w(in, out);
    call.data = w.buf.subspan(8 + offset, length);
    call.dir = DataDir::FromDevice;
    const NvmeExchange x = run(call);
    if (!x.delivered) return ioFail(x.error);
    // A completion with an error status becomes ERROR_IO_DEVICE, and nothing is handed back.
    if (!x.ok()) return ioFail(kErrorIoDevice);
    // STORAGE_PROTOCOL_DATA_DESCRIPTOR: version and size, then the request's
    // protocol-specific block as the driver returns it.
    putLe32(&w.buf[0], 48);
    putLe32(&w.buf[4], 48);
    w.finish();
    // Example: offset 40 and length 4096 report 8 + 40 + 4096 = 4144 bytes.
    return ioOk(uint32_t(8 + offset + length));
}

IoctlResult firmwareInfo(std::span<const uint8_t> in, std::span<uint8_t> out, const SlotCount& slots) {
    if (in.size() < fw::kQueryBytes || getLe32(&in[fw::kVersion]) != fw::kQueryVersion ||
        getLe32(&in[fw::kSize]) < fw::kQueryBytes)
        return ioFail(kErrorInvalidParameter);
    // A short output is reported as ERROR_INSUFFICIENT_BUFFER, kept apart from a malformed
    // request.
    if (out.size() < fw::kInfoAnswerBytes) return ioFail(kErrorInsufficientBuffer);
    uint8_t count = 0;
    uint32_t error = 0;
    if (!slots(count, error)) return ioFail(error);
    // Zeroing the answer leaves every field not set below at zero.
    std::fill(out.begin(), out.begin() + fw::kInfoAnswerBytes, 0);
    putLe32(&out[fw::kVersion], 24);
    putLe32(&out[fw::kSize], uint32_t(fw::kInfoAnswerBytes));
    out[fw::kInfoSupportUpgrade] = 1;
    // At least one slot is reported even when the controller returns zero.
    out[fw::kInfoSlotCount] = std::max<uint8_t>(count, 1);
    out[fw::kInfoActiveSlot] = 1;
    // The pending slot, image alignment (4) and maximum payload (0x20000) are fixed values, not
    // read from the device.
    out[fw::kInfoPendingActivateSlot] = 0xFF;
    putLe32(&out[fw::kInfoImagePayloadAlignment], 4);
    putLe32(&out[fw::kInfoImagePayloadMaxSize], 0x20000);
    return ioOk(uint32_t(fw::kInfoAnswerBytes));
}

IoctlResult firmwareTransfer(uint32_t code, std::span<const uint8_t> in, const NvmeRunner& run) {
    NvmeCall call;
    std::vector<uint8_t> image;
    if (code == kIoctlStorageFirmwareDownload) {
        if (in.size() < fw::kImage || getLe32(&in[fw::kVersion]) != fw::kDownloadVersion)
            return ioFail(kErrorInvalidParameter);
        const uint64_t offset = getLe64(&in[fw::kOffset]);
        const uint64_t size = getLe64(&in[fw::kBufferSize]);
        // Size and offset must be whole dwords, and size must be nonzero. The image must lie in
        // the input, and the request's own size field must cover the header plus the image.
        if (size == 0 || size % 4 || offset % 4 || size > kMaxTransfer ||
            !fits(fw::kImage, size, in.size()) || getLe32(&in[fw::kSize]) < fw::kImage + size)
            return ioFail(kErrorInvalidParameter);
        // The image is copied out, so the command's data does not point into the caller's input.
        image.assign(in.begin() + fw::kImage, in.begin() + long(fw::kImage + size));
        call.sqe[0] = nvmeop::FirmwareImageDownload;
        // Example: 4096 bytes at offset 8192 give CDW10 1023 (zero-based dwords) and CDW11 2048
        // (dword offset).
        putLe32(&call.sqe[sqe::kCdw10], uint32_t(size / 4 - 1));
        putLe32(&call.sqe[sqe::kCdw11], uint32_t(offset / 4));
    } else if (code == kIoctlStorageFirmwareActivate) {
        if (in.size() < fw::kActivateBytes || getLe32(&in[fw::kVersion]) != fw::kQueryVersion)
            return ioFail(kErrorInvalidParameter);
        const uint8_t slot = in[fw::kSlot];
        if (slot < 1 || slot > 7) return ioFail(kErrorInvalidParameter);
        call.sqe[0] = nvmeop::FirmwareCommit;
        // The slot goes in bits 2:0 and commit action 1 in bits 5:3, so slot 2 gives CDW10 0x0A.
        putLe32(&call.sqe[sqe::kCdw10], uint32_t(slot) | 1u << 3);
    } else {
        return ioFail(kErrorInvalidFunction);
    }
    call.data = image;
    // Activate leaves image empty, so the commit carries no data.
    call.dir = image.empty() ? DataDir::None : DataDir::ToDevice;
    const NvmeExchange x = run(call);
    if (!x.delivered) return ioFail(x.error);
    // Success reports zero bytes because neither request answers in a buffer.
    return x.ok() ? ioOk(0) : ioFail(kErrorIoDevice);
}

// ---------------------------------------------------------------------------
// SCSI pass-through
// ---------------------------------------------------------------------------

IoctlResult scsiPassThrough(std::span<const uint8_t> in, std::span<uint8_t> out, std::span<uint8_t> direct,
                            const ScsiRunner& run) {
    using namespace sptd;
    // Both buffers must hold the whole fixed structure.
    if (in.size() < kStructLength || out.size() < kStructLength) return ioFail(kErrorInvalidParameter);
    const uint8_t cdbLen = in[kCdbLength];
    const uint8_t senseLen = in[kSenseInfoLength];
    const uint8_t dataIn = in[kDataIn];
    const uint32_t len = getLe32(&in[kDataTransferLength]);
    const uint32_t senseOff = getLe32(&in[kSenseInfoOffset]);
    // The CDB must be 1 to 16 bytes, and the transfer must fit the separate direct buffer. Sense
    // data must fit the output and start past the fixed structure, so it cannot overwrite the
    // header.
    if (getLe16(&in[kLength]) != kStructLength || cdbLen == 0 || cdbLen > 16 || dataIn > kDataUnspecified ||
        len > kMaxTransfer || len > direct.size() || (senseLen && !fits(senseOff, senseLen, out.size())) ||
        (senseLen && senseOff < kStructLength))
        return ioFail(kErrorInvalidParameter);
    // Taken before anything is written: in and out may be one buffer.
    std::array<uint8_t, kStructLength> header{};
    std::memcpy(header.data(), in.data(), kStructLength);
    std::array<uint8_t, 16> cdb{};
    // The CDB is copied for the same reason, since the runner's call must not see bytes the answer
    // overwrites.
    std::memcpy(cdb.data(), &in[kCdb], cdbLen);
    // Data moves through the first len bytes of the direct buffer, never through in or out.
    const ScsiExchange r = run({std::span<const uint8_t>(cdb.data(), cdbLen), direct.first(len),
                                dataIn == kDataInFlag, getLe32(&in[kTimeOutValue])});
    if (!r.delivered) return ioFail(r.error);
    // The request's header is restored, and then its status and transfer length are overwritten
    // with the device's.
    std::memcpy(out.data(), header.data(), kStructLength);
    out[kScsiStatus] = r.status;
    putLe32(&out[kDataTransferLength], r.transferred);
    // Sense is returned only on CHECK CONDITION, when the caller asked for it and the device gave
    // some. Otherwise its length is zeroed and only the header counts.
    if (r.status != kScsiStatusCheckCondition || !senseLen || r.sense.empty()) {
        out[kSenseInfoLength] = 0;
        return ioOk(kStructLength);
    }
    // Example: 32 bytes asked at offset S and 18 returned gives a sense length of 18 and a byte
    // count of S + 18.
    const size_t n = std::min<size_t>(senseLen, r.sense.size());
    std::memcpy(&out[senseOff], r.sense.data(), n);
    out[kSenseInfoLength] = uint8_t(n);
    return ioOk(uint32_t(senseOff + n));
}

// ---------------------------------------------------------------------------
// The maker's storage miniport
// ---------------------------------------------------------------------------

namespace {

// Answers the controller signature's requests in the working buffer. The data area starts at
// kData, and the return code field tells success (0) from an unknown code (1).
IoctlResult controlRequest(WorkBuffer& w, uint32_t control, uint32_t dataLen, MiniportTarget& target) {
    using namespace nvmeblk;
    uint8_t* data = &w.buf[kData];
    switch (control) {
    case kMiniportLocation:
        // The location word needs 4 bytes both in the request's data length and in the buffer.
        if (dataLen < 4 || w.buf.size() < kData + 4) return ioFail(kErrorInvalidParameter);
        putLe32(data, target.locationWord());
        break;
    case kMiniportPciIdentity: {
        // pciIdentity is asked only when 8 bytes fit, so a short request and a port without an
        // identity fail alike.
        const auto id = dataLen >= 8 && w.buf.size() >= kData + 8 ? target.pciIdentity() : std::nullopt;
        if (!id) return ioFail(kErrorInvalidParameter);
        // Each dword packs the vendor in the low half and the device in the high half.
        putLe32(data, uint32_t(id->vendor) | uint32_t(id->device) << 16);
        putLe32(data + 4, uint32_t(id->subsystemVendor) | uint32_t(id->subsystemDevice) << 16);
        break;
    }
    case kMiniportWake:
        target.wake();
        break;
    default:
        // An unknown control code still hands back the buffer, with return code 1, before failing.
        putLe32(&w.buf[kReturnCode], 1);
        w.finish();
        return ioFail(kErrorInvalidFunction);
    }
    putLe32(&w.buf[kReturnCode], 0);
    w.finish();
    // On success the caller reports out.size() instead.
    return ioOk(uint32_t(w.buf.size()));
}

} // namespace

IoctlResult miniportRequest(std::span<const uint8_t> in, std::span<uint8_t> out, MiniportTarget& target) {
    using namespace nvmeblk;
    if (in.size() < kSrbIoControlLength) return ioFail(kErrorInvalidParameter);
    const uint32_t length = getLe32(&in[kLength]);
    // The header length must match. The declared length fails only if it fits neither the input
    // after the header nor the output past its first 28 bytes. std::min keeps the subtraction from
    // wrapping when out is shorter than 28.
    if (getLe32(&in[kHeaderLength]) != kSrbIoControlLength ||
        (length > in.size() - kSrbIoControlLength && length > out.size() - std::min(out.size(), size_t(28))))
        return ioFail(kErrorInvalidParameter);
    // Only the maker's miniport knows these signatures; the inbox driver and
    // the SATA port fail the request as unknown.
    if (!target.answersMiniport()) return ioFail(kErrorInvalidFunction);
    // Signatures are compared as 8 raw bytes, with no terminator.
    const bool nvme = std::memcmp(&in[kSignature], kSignatureNvmeMini, 8) == 0;
    const bool ctrl = std::memcmp(&in[kSignature], kSignatureKvrCtrl, 8) == 0;
    if (!nvme && !ctrl) return ioFail(kErrorInvalidFunction);
    if (in.size() < kData || out.size() < kData) return ioFail(kErrorInvalidParameter);
    const uint32_t control = getLe32(&in[kControlCode]);
    const uint32_t direction = getLe32(&in[kDirection]);
    const uint32_t queue = getLe32(&in[kQueue]);
    const uint32_t dataLen = getLe32(&in[kDataBufferLength]);
    // A request marked as both directions sets both flags.
    const bool toDevice = direction == kDirToDevice || direction == kDirBoth;
    const bool fromDevice = direction == kDirFromDevice || direction == kDirBoth;
    // Each direction that applies must find its data inside the matching buffer.
    if (direction > kDirBoth || queue > kQueueIo || dataLen > kMaxTransfer ||
        (toDevice && !fits(kData, dataLen, in.size())) || (fromDevice && !fits(kData, dataLen, out.size())))
        return ioFail(kErrorInvalidParameter);
    WorkBuffer w(in, out);
    if (ctrl) {
        const IoctlResult r = controlRequest(w, control, dataLen, target);
        // The controller path hands back the whole output on success, while a failure keeps its
        // own error.
        return r.ok ? ioOk(uint32_t(out.size())) : r;
    }
    if (control != kMiniportNvmePassThrough) return ioFail(kErrorInvalidFunction);
    NvmeCall call;
    std::memcpy(call.sqe.data(), &w.buf[kSubmission], 64);
    // The transfer direction has to agree with the opcode's direction bits.
    const uint8_t op = call.sqe[0];
    // NVMe opcode bit 0 means host-to-controller data and bit 1 means controller-to-host. Example:
    // opcode 0x02 sets bit 1 only, so the request must say from-device or both.
    const bool opTo = op & 1, opFrom = op & 2;
    // An opcode with no transfer bits must not carry data in any direction.
    if ((opTo && !toDevice) || (opFrom && !fromDevice) ||
        (!opTo && !opFrom && direction != kDirNone && dataLen))
        return ioFail(kErrorInvalidParameter);
    call.admin = queue == kQueueAdmin;
    call.data = dataLen && direction != kDirNone ? w.buf.subspan(kData, dataLen) : std::span<uint8_t>{};
    // Direction comes from the opcode, not the request. When both bits are set, to-device wins.
    call.dir = call.data.empty() ? DataDir::None : opTo ? DataDir::ToDevice : DataDir::FromDevice;
    call.timeoutSeconds = getLe32(&in[kTimeout]);
    const NvmeExchange x = target.nvme(call);
    if (!x.delivered) return ioFail(x.error);
    // The completion is copied back and the return code set to 0 even when the NVMe status reports
    // an error, so callers read the status from the completion.
    std::memcpy(&w.buf[kCompletion], x.completion.data(), x.completion.size());
    putLe32(&w.buf[kReturnCode], 0);
    w.finish();
    return ioOk(uint32_t(out.size()));
}

// ---------------------------------------------------------------------------
// Device descriptor
// ---------------------------------------------------------------------------

IoctlResult deviceDescriptor(const DeviceStrings& d, std::span<uint8_t> out) {
    // Eight bytes are enough for version and size, so a caller can learn the full length and ask
    // again.
    if (out.size() < 8) return ioFail(kErrorInsufficientBuffer);
    // The 40-byte fixed part is followed by each string and one terminator for each of the four
    // strings.
    std::vector<uint8_t> full(
        40 + d.vendor.size() + d.product.size() + d.revision.size() + d.serial.size() + 4, 0);
    size_t at = 40;
    // Each text behind the fixed part, terminated; an absent vendor or
    // serial number is offset 0.
    auto put = [&](const std::string& text, bool zeroWhenEmpty) -> uint32_t {
        // An empty vendor or serial still uses its terminator byte but reports offset 0.
        if (text.empty() && zeroWhenEmpty) {
            at += 1;
            return 0;
        }
        const uint32_t off = uint32_t(at);
        std::memcpy(full.data() + at, text.data(), text.size());
        at += text.size() + 1;
        return off;
    };
    putLe32(&full[devdesc::kVendorIdOffset], put(d.vendor, true));
    putLe32(&full[devdesc::kProductIdOffset], put(d.product, false));
    putLe32(&full[devdesc::kProductRevisionOffset], put(d.revision, false));
    putLe32(&full[devdesc::kSerialNumberOffset], put(d.serial, true));
    putLe32(&full[devdesc::kVersion], 40);
    // Size always gives the full descriptor length, even when the answer is cut short.
    putLe32(&full[devdesc::kSize], uint32_t(full.size()));
    full[devdesc::kRemovableMedia] = d.removable ? 1 : 0;
    putLe32(&full[devdesc::kBusType], d.busType);
    // Only what fits is copied. Example: an 8-byte output receives version 40 and the full size,
    // and reports 8 bytes.
    const size_t n = std::min(out.size(), full.size());
    std::memcpy(out.data(), full.data(), n);
    return ioOk(uint32_t(n));
}

} // namespace mp::winreq
