/*
 * Lays out one NVMe command and its data in a single zeroed buffer and turns it into the request
 * forms the drive paths accept: a miniport pass-through header, a protocol command, a property
 * query for Identify and Get Log Page, firmware download, activate and info buffers, and the
 * tester socket's command buffer. The builders read the opcode's transfer direction to decide
 * which side carries data. takeProtocolCommandAnswer and takeSocketStatus copy returned data and
 * the 16-byte completion back into the block. Buffers sized by the data length come back as
 * nullopt when they cannot be allocated, instead of throwing.
 */
#include "device/NvmeRequest.h"

#include "common/ByteOrder.h"
#include "platform/NvmeOpcodes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace mp {

// Both allocation failure and a size beyond the vector's limit give nullopt, so a huge data length
// never throws out of a builder.
std::optional<std::vector<uint8_t>> allocZeroed(size_t n) {
    try {
        return std::vector<uint8_t>(n, 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

std::optional<NvmeRequestBlock> NvmeRequestBlock::create(uint32_t dataLength) {
    // Widening to size_t before adding keeps a data length near 2^32 from wrapping in 32 bits.
    auto b = allocZeroed(size_t(dataLength) + nvmeblk::Overhead);
    if (!b) return std::nullopt;
    return NvmeRequestBlock(std::move(*b), dataLength);
}

uint32_t NvmeRequestBlock::u32(size_t offset) const {
    return getLe32(buf_.data() + offset);
}
void NvmeRequestBlock::setU32(size_t offset, uint32_t v) {
    putLe32(buf_.data() + offset, v);
}
// The namespace id is command dword 1; cdw(n) is dword n at byte 4n of the command, so cdw(10)
// sits at byte 40.
uint32_t NvmeRequestBlock::nsid() const {
    return u32(nvmeblk::Command + 4);
}
void NvmeRequestBlock::setNsid(uint32_t v) {
    setU32(nvmeblk::Command + 4, v);
}
uint32_t NvmeRequestBlock::cdw(int n) const {
    return u32(nvmeblk::Command + 4 * size_t(n));
}
void NvmeRequestBlock::setCdw(int n, uint32_t v) {
    setU32(nvmeblk::Command + 4 * size_t(n), v);
}

void NvmeRequestBlock::setSignature(std::string_view eight) {
    std::fill_n(buf_.begin() + nvmeblk::Signature, 8, uint8_t(0));
    std::memcpy(buf_.data() + nvmeblk::Signature, eight.data(), std::min<size_t>(8, eight.size()));
}

// Bits 1..8 of the 16-bit word at 130 are the status code, the next three bits (byte 131, bits
// 1..3) the status type, and bit 7 of byte 131 the do-not-retry flag.
uint8_t NvmeRequestBlock::statusCode() const {
    return uint8_t((getLe16(buf_.data() + 130) >> 1) & 0xFF);
}
uint8_t NvmeRequestBlock::statusType() const {
    return uint8_t((buf_[131] >> 1) & 7);
}
bool NvmeRequestBlock::doNotRetry() const {
    return (buf_[131] & 0x80) != 0;
}

MiniportSizes prepareMiniportHeader(NvmeRequestBlock& block, uint32_t metaLength, bool admin,
                                    uint32_t timeoutSeconds) {
    const uint32_t data = block.dataLength();
    // The metadata length counts in the header's lengths but not in the returned sizes, which
    // cover only the block.
    const uint32_t full = data + uint32_t(nvmeblk::Overhead);
    block.setU32(nvmeblk::HeaderLength, 28);
    block.setU32(nvmeblk::Length, data + metaLength + 125);
    block.setU32(nvmeblk::Queue, admin ? 0 : 1);
    block.setU32(nvmeblk::DataBufLen, data + metaLength);
    block.setU32(nvmeblk::MetaLen, metaLength);
    block.setU32(nvmeblk::Timeout, timeoutSeconds);

    MiniportSizes s;
    // A nonzero control code marks a request the caller already set up; it keeps its signature and
    // code and only gets a direction, while any other block becomes a pass-through with the
    // miniport signature.
    if (block.controlCode() != 0) {
        // Control requests exchange the whole block both ways.
        block.setU32(nvmeblk::Direction, 3);
        s = {full, full};
    } else {
        block.setSignature(nvmeblk::NvmeMiniSignature);
        block.setControlCode(nvmeblk::PassThroughCode);
        const uint8_t op = block.opcode();
        // The returned pair covers the whole block on the side that carries data and only the
        // header on the other; an opcode moving no data exchanges only the header both ways.
        if (opHostToDevice(op)) {
            block.setU32(nvmeblk::Direction, 1);
            s = {full, uint32_t(nvmeblk::Overhead)};
        } else if (opDeviceToHost(op)) {
            block.setU32(nvmeblk::Direction, 2);
            s = {uint32_t(nvmeblk::Overhead), full};
        } else {
            block.setU32(nvmeblk::Direction, 0);
            s = {uint32_t(nvmeblk::Overhead), uint32_t(nvmeblk::Overhead)};
        }
    }
    block.setU32(nvmeblk::ReturnBufLen, s.returnBytes);
    return s;
}

std::optional<std::vector<uint8_t>> buildProtocolCommand(const NvmeRequestBlock& block, bool admin,
                                                         uint32_t timeoutSeconds) {
    const uint32_t data = block.dataLength();
    auto b = allocZeroed(size_t(data) + protocolcmd::Overhead);
    if (!b) return std::nullopt;
    uint8_t* p = b->data();
    const uint8_t op = block.opcode();
    putLe32(p + 0, 1);           // Version
    putLe32(p + 4, 84);          // Length
    putLe32(p + 8, 3);           // ProtocolType NVMe
    putLe32(p + 12, 0x80000000); // adapter request
    putLe32(p + 24, 64);         // CommandLength
    putLe32(p + 28, 64);         // ErrorInfoLength
    // Data lengths and offsets are set only for the direction the opcode moves, but the buffer
    // always has room for the data.
    if (opHostToDevice(op)) {
        putLe32(p + 32, data);
        putLe32(p + 48, uint32_t(protocolcmd::Data));
    }
    if (opDeviceToHost(op)) {
        putLe32(p + 36, data);
        putLe32(p + 52, uint32_t(protocolcmd::Data));
    }
    putLe32(p + 40, timeoutSeconds);
    putLe32(p + 44, uint32_t(protocolcmd::ErrorInfo));
    putLe32(p + 56, admin ? 1 : 2);
    std::copy_n(block.command().begin(), 64, p + protocolcmd::Command);
    // Data travels out only for host-to-device opcodes.
    if (opHostToDevice(op)) std::copy(block.data().begin(), block.data().end(), p + protocolcmd::Data);
    return b;
}

void takeProtocolCommandAnswer(NvmeRequestBlock& block, std::span<const uint8_t> answer) {
    // An answer that does not reach the data area changes nothing; the data copy is clamped to
    // both the block's data length and the bytes returned.
    if (answer.size() < protocolcmd::Data) return;
    if (opDeviceToHost(block.opcode())) {
        const size_t n = std::min<size_t>(block.dataLength(), answer.size() - protocolcmd::Data);
        std::copy_n(answer.begin() + protocolcmd::Data, n, block.data().begin());
    }
    std::copy_n(answer.begin() + protocolcmd::ErrorInfo, 16, block.completion().begin());
}

std::optional<std::vector<uint8_t>> buildQueryProperty(const NvmeRequestBlock& block) {
    constexpr uint32_t kAdapterProtocolProperty = 49;
    constexpr uint32_t kDeviceProtocolProperty = 50;
    const uint8_t op = block.opcode();
    // Only Get Log Page and Identify can be expressed as a property query; any other opcode gives
    // nullopt.
    if (op != nvmeop::GetLogPage && op != nvmeop::Identify) return std::nullopt;
    auto b = allocZeroed(size_t(block.dataLength()) + queryprop::Overhead);
    if (!b) return std::nullopt;
    uint8_t* p = b->data();
    uint32_t property, dataType, value, subValue;
    if (op == nvmeop::GetLogPage) {
        dataType = 2;
        value = block.cdw(10) & 0xFF;
        // Log id 2, taken from the low byte of cdw10, is queried from the device property with the
        // namespace id; any other id goes to the adapter property with cdw12 as sub value.
        if (value == 2) {
            property = kDeviceProtocolProperty;
            subValue = block.nsid();
        } else {
            property = kAdapterProtocolProperty;
            subValue = block.cdw(12);
        }
    } else {
        dataType = 1;
        value = block.cdw(10);
        subValue = block.nsid();
        // An Identify with namespace id 0 asks the adapter, any other the device; the whole cdw10
        // is the value.
        property = subValue != 0 ? kDeviceProtocolProperty : kAdapterProtocolProperty;
    }
    putLe32(p + 0, property);
    putLe32(p + 4, 0); // standard query
    putLe32(p + 8, 3); // NVMe
    putLe32(p + 12, dataType);
    putLe32(p + 16, value);
    putLe32(p + 20, subValue);
    putLe32(p + 24, 40); // data offset, from the protocol-specific part
    putLe32(p + 28, block.dataLength());
    return b;
}

std::vector<uint8_t> buildFirmwareActivate() {
    std::vector<uint8_t> b(16, 0);
    putLe32(&b[0], 16);
    putLe32(&b[4], 16);
    putLe32(&b[8], 1); // controller
    b[12] = 1;         // slot
    return b;
}

std::vector<uint8_t> buildFirmwareGetInfo() {
    std::vector<uint8_t> b(16, 0);
    putLe32(&b[0], 16);
    putLe32(&b[4], 16);
    putLe32(&b[8], 1);
    return b;
}

std::optional<std::vector<uint8_t>> buildFirmwareDownload(const NvmeRequestBlock& block) {
    const uint32_t data = block.dataLength();
    auto b = allocZeroed(size_t(data) + 40);
    if (!b) return std::nullopt;
    uint8_t* p = b->data();
    putLe32(p + 0, 40);
    putLe32(p + 4, data + 40);
    putLe32(p + 8, 1);
    p[12] = 1;
    // cdw11 holds the offset in dwords, so 100h becomes byte offset 400h.
    putLe64(p + 16, uint64_t(block.cdw(11)) * 4);
    putLe64(p + 24, data);
    // The payload starts at byte 32, leaving 8 zero bytes after it in the data + 40 buffer.
    std::copy(block.data().begin(), block.data().end(), p + 32);
    return b;
}

std::vector<uint8_t> buildSocketCommandBuffer(const NvmeRequestBlock& block, bool admin,
                                              uint32_t timeoutSeconds) {
    std::vector<uint8_t> b(1024, 0);
    std::copy_n(block.command().begin(), 64, b.begin());
    putLe32(&b[64], timeoutSeconds);
    b[68] = admin ? 0 : 1;
    return b;
}

bool takeSocketStatus(NvmeRequestBlock& block, std::span<const uint8_t> status) {
    if (status.size() < 24) return false;
    // A status counts only with the "NVMe" mark and bit 0 of byte 4 set; the completion is bytes
    // 8..23.
    if (std::memcmp(status.data(), "NVMe", 4) != 0 || (status[4] & 1) == 0) return false;
    std::copy_n(status.begin() + 8, 16, block.completion().begin());
    return true;
}

} // namespace mp
