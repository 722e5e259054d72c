// The NVMe request block every NVMe command of the tool travels in, and the
// buffers the other transports translate it into (inbox-driver protocol
// command and property query, firmware requests, the tester socket's command
// buffer). Pure byte building and parsing; no OS calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace mp {

// Zero-filled buffer of n bytes; nullopt when memory runs out. The device
// layer reports that as a status instead of letting an exception escape.
std::optional<std::vector<uint8_t>> allocZeroed(size_t n);

namespace nvmeblk {
constexpr size_t HeaderLength = 0;   // u32, 28
constexpr size_t Signature = 4;      // 8 bytes
constexpr size_t Timeout = 12;       // u32 seconds
constexpr size_t ControlCode = 16;   // u32
constexpr size_t ReturnCode = 20;    // u32
constexpr size_t Length = 24;        // u32, data + meta + 125
constexpr size_t Command = 52;       // 64-byte submission entry
constexpr size_t Cdw10 = 92;         // command dword 10 (dwords 10..15 at 92..115)
constexpr size_t Completion = 116;   // 16-byte completion entry
constexpr size_t Direction = 132;    // u32
constexpr size_t Queue = 136;        // u32
constexpr size_t DataBufLen = 140;   // u32
constexpr size_t MetaLen = 144;      // u32
constexpr size_t ReturnBufLen = 148; // u32
constexpr size_t Data = 152;
constexpr size_t Overhead = 153; // block size = data length + 153

constexpr uint32_t PassThroughCode = 0xE0002000;
constexpr std::string_view NvmeMiniSignature = "NvmeMini";
constexpr std::string_view KvrCtrlSignature = "KvrCtrl ";
} // namespace nvmeblk

// Opcode direction bits.
inline bool opHostToDevice(uint8_t opcode) {
    return opcode & 1;
}
inline bool opDeviceToHost(uint8_t opcode) {
    return opcode & 2;
}

// A request block: header, command, completion and data in one buffer.
class NvmeRequestBlock {
public:
    // Zero-filled block for dataLength bytes of data; nullopt when memory
    // runs out.
    static std::optional<NvmeRequestBlock> create(uint32_t dataLength);

    std::span<uint8_t> bytes() { return buf_; }
    std::span<const uint8_t> bytes() const { return buf_; }
    uint32_t dataLength() const { return dataLength_; }
    std::span<uint8_t> data() { return std::span(buf_).subspan(nvmeblk::Data, dataLength_); }
    std::span<const uint8_t> data() const { return std::span(buf_).subspan(nvmeblk::Data, dataLength_); }
    std::span<uint8_t> command() { return std::span(buf_).subspan(nvmeblk::Command, 64); }
    std::span<const uint8_t> command() const { return std::span(buf_).subspan(nvmeblk::Command, 64); }
    std::span<uint8_t> completion() { return std::span(buf_).subspan(nvmeblk::Completion, 16); }
    std::span<const uint8_t> completion() const { return std::span(buf_).subspan(nvmeblk::Completion, 16); }

    uint8_t opcode() const { return buf_[nvmeblk::Command]; }
    uint32_t nsid() const;
    uint32_t cdw(int n) const; // command dword n (0..15)
    uint32_t u32(size_t offset) const;
    void setU32(size_t offset, uint32_t v);

    void setOpcode(uint8_t op) { buf_[nvmeblk::Command] = op; }
    void setNsid(uint32_t v);
    void setCdw(int n, uint32_t v);
    void setSignature(std::string_view eight);
    void setControlCode(uint32_t code) { setU32(nvmeblk::ControlCode, code); }
    uint32_t controlCode() const { return u32(nvmeblk::ControlCode); }

    // Status code and type as the completion entry's dword 3 holds them,
    // and its do-not-retry bit.
    uint8_t statusCode() const;
    uint8_t statusType() const;
    bool doNotRetry() const;

private:
    explicit NvmeRequestBlock(std::vector<uint8_t> b, uint32_t len) : buf_(std::move(b)), dataLength_(len) {}
    std::vector<uint8_t> buf_;
    uint32_t dataLength_ = 0;
};

// Fills the miniport header for sending: header length, lengths, queue,
// timeout, and for an NVMe command (control code 0) the signature, the
// pass-through control code and the direction. Returns the number of bytes
// to send and to receive.
struct MiniportSizes {
    uint32_t sendBytes = 0;
    uint32_t returnBytes = 0;
};
MiniportSizes prepareMiniportHeader(NvmeRequestBlock& block, uint32_t metaLength, bool admin,
                                    uint32_t timeoutSeconds);

// Inbox driver: IOCTL_STORAGE_PROTOCOL_COMMAND buffer (data + 212 bytes).
namespace protocolcmd {
constexpr size_t Command = 80;
constexpr size_t ErrorInfo = 144;
constexpr size_t Data = 208;
constexpr size_t Overhead = 212;
} // namespace protocolcmd
std::optional<std::vector<uint8_t>> buildProtocolCommand(const NvmeRequestBlock& block, bool admin,
                                                         uint32_t timeoutSeconds);
// Copies read data and the error info (as completion entry) back into the block.
void takeProtocolCommandAnswer(NvmeRequestBlock& block, std::span<const uint8_t> answer);

// Inbox driver: IOCTL_STORAGE_QUERY_PROPERTY buffer for Identify and Get Log
// Page (data + 52 bytes, data at 48). nullopt for other opcodes.
namespace queryprop {
constexpr size_t Data = 48;
constexpr size_t Overhead = 52;
} // namespace queryprop
std::optional<std::vector<uint8_t>> buildQueryProperty(const NvmeRequestBlock& block);

// Inbox driver firmware requests.
std::vector<uint8_t> buildFirmwareActivate();                                             // 16 bytes
std::vector<uint8_t> buildFirmwareGetInfo();                                              // 16 bytes
std::optional<std::vector<uint8_t>> buildFirmwareDownload(const NvmeRequestBlock& block); // data + 40

// Tester socket buffer protocol.
std::vector<uint8_t> buildSocketCommandBuffer(const NvmeRequestBlock& block, bool admin,
                                              uint32_t timeoutSeconds);
// True when the status buffer carries "NVMe" and the done bit; then the
// completion entry (bytes 8..23) is copied into the block.
bool takeSocketStatus(NvmeRequestBlock& block, std::span<const uint8_t> status);

} // namespace mp
