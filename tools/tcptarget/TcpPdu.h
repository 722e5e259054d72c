// The NVMe/TCP transport's PDUs as the target sends and reads them: field
// offsets of each header and small builders. Byte layouts follow the NVMe/TCP
// transport specification; multi-byte fields are little-endian.
//
// The target negotiates no digests and no data alignment (CPDA 0), so every
// PDU it sends carries its data right behind a header without padding, and
// every PDU it accepts must do the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mp::tcpt {

namespace pdu {
// PDU types.
inline constexpr uint8_t kIcReq = 0x00;
inline constexpr uint8_t kIcResp = 0x01;
inline constexpr uint8_t kH2CTermReq = 0x02;
inline constexpr uint8_t kC2HTermReq = 0x03;
inline constexpr uint8_t kCapsuleCmd = 0x04;
inline constexpr uint8_t kCapsuleResp = 0x05;
inline constexpr uint8_t kH2CData = 0x06;
inline constexpr uint8_t kC2HData = 0x07;
inline constexpr uint8_t kR2T = 0x09;

// Common header: type, flags, HLEN, PDO, PLEN.
inline constexpr size_t kType = 0;
inline constexpr size_t kFlags = 1;
inline constexpr size_t kHlen = 2;
inline constexpr size_t kPdo = 3;
inline constexpr size_t kPlen = 4;
inline constexpr size_t kCommonBytes = 8;

inline constexpr uint8_t kFlagHeaderDigest = 0x01;
inline constexpr uint8_t kFlagDataDigest = 0x02;
inline constexpr uint8_t kFlagLastPdu = 0x04;
inline constexpr uint8_t kFlagSuccess = 0x08;

// ICReq / ICResp (128 bytes each).
inline constexpr size_t kIcBytes = 128;
inline constexpr size_t kIcPfv = 8;        // u16, 0 = version 1.0
inline constexpr size_t kIcAlignment = 10; // ICReq HPDA, ICResp CPDA
inline constexpr size_t kIcDigest = 11;    // bit 0 header, bit 1 data digest
inline constexpr size_t kIcLimit = 12;     // ICReq MAXR2T, ICResp MAXH2CDATA

// CapsuleCmd: common header and the 64-byte submission entry.
inline constexpr size_t kCapsuleCmdHeader = 72;
inline constexpr size_t kCapsuleSqe = 8;
// CapsuleResp: common header and the 16-byte completion entry.
inline constexpr size_t kCapsuleRespBytes = 24;
inline constexpr size_t kCapsuleCqe = 8;

// H2CData, C2HData and R2T share one 24-byte header.
inline constexpr size_t kDataHeader = 24;
inline constexpr size_t kDataCid = 8;     // u16 command id
inline constexpr size_t kDataTag = 10;    // u16 transfer tag (H2CData, R2T)
inline constexpr size_t kDataOffset = 12; // u32
inline constexpr size_t kDataLength = 16; // u32

// H2CTermReq / C2HTermReq: status, field information, then the offending header.
inline constexpr size_t kTermHeader = 24;
inline constexpr size_t kTermStatus = 8; // u16 FES
inline constexpr size_t kTermInfo = 10;  // u32 FEI
inline constexpr size_t kTermMaxEchoed = 128;

// Fatal error status of a TermReq.
inline constexpr uint16_t kFesInvalidHeaderField = 0x01;
inline constexpr uint16_t kFesSequenceError = 0x02;
inline constexpr uint16_t kFesOutOfRange = 0x04;
inline constexpr uint16_t kFesUnsupportedParameter = 0x06;
} // namespace pdu

struct PduHeader {
    uint8_t type = 0;
    uint8_t flags = 0;
    uint8_t hlen = 0;
    uint8_t pdo = 0;
    uint32_t plen = 0;
};

PduHeader parseHeader(std::span<const uint8_t, pdu::kCommonBytes> bytes);

// ICResp: version 1.0, no digests, no alignment, the largest H2CData PDU.
std::vector<uint8_t> icResp(uint32_t maxH2CData);
// CapsuleResp carrying one completion entry.
std::vector<uint8_t> capsuleResp(std::span<const uint8_t, 16> cqe);
// The header of a C2HData PDU carrying `length` bytes at `offset`.
std::array<uint8_t, pdu::kDataHeader> c2hDataHeader(uint16_t cid, uint32_t offset, uint32_t length,
                                                    bool last);
std::vector<uint8_t> r2t(uint16_t cid, uint16_t tag, uint32_t offset, uint32_t length);
// C2HTermReq echoing (the first bytes of) the header that caused it.
std::vector<uint8_t> termReq(uint16_t status, uint32_t fieldOffset, std::span<const uint8_t> header);

} // namespace mp::tcpt
