/*
 * Builds the PDUs the target sends and reads the common header of those it receives. Each builder
 * writes the 8-byte common header through putCommon and then its own fields, at the offsets in
 * TcpPdu.h, into a zero-filled buffer. Any field a builder leaves unwritten therefore goes out as
 * zero. PLEN always counts the header plus whatever follows it.
 */
#include "TcpPdu.h"

#include "common/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace mp::tcpt {

namespace {

// PLEN is written little-endian at offset 4; the four single-byte fields need no byte order.
void putCommon(uint8_t* p, uint8_t type, uint8_t flags, uint8_t hlen, uint8_t pdo, uint32_t plen) {
    p[pdu::kType] = type;
    p[pdu::kFlags] = flags;
    p[pdu::kHlen] = hlen;
    p[pdu::kPdo] = pdo;
    putLe32(p + pdu::kPlen, plen);
}

} // namespace

PduHeader parseHeader(std::span<const uint8_t, pdu::kCommonBytes> b) {
    PduHeader h;
    h.type = b[pdu::kType];
    h.flags = b[pdu::kFlags];
    h.hlen = b[pdu::kHlen];
    h.pdo = b[pdu::kPdo];
    h.plen = getLe32(&b[pdu::kPlen]);
    return h;
}

// Only MAXH2CDATA is written; the zero fill is what leaves PFV, CPDA and the digest byte at 0.
std::vector<uint8_t> icResp(uint32_t maxH2CData) {
    std::vector<uint8_t> p(pdu::kIcBytes, 0);
    putCommon(p.data(), pdu::kIcResp, 0, uint8_t(pdu::kIcBytes), 0, uint32_t(pdu::kIcBytes));
    putLe32(&p[pdu::kIcLimit], maxH2CData);
    return p;
}

std::vector<uint8_t> capsuleResp(std::span<const uint8_t, 16> cqe) {
    std::vector<uint8_t> p(pdu::kCapsuleRespBytes, 0);
    putCommon(p.data(), pdu::kCapsuleResp, 0, uint8_t(pdu::kCapsuleRespBytes), 0,
              uint32_t(pdu::kCapsuleRespBytes));
    std::memcpy(&p[pdu::kCapsuleCqe], cqe.data(), cqe.size());
    return p;
}

std::array<uint8_t, pdu::kDataHeader> c2hDataHeader(uint16_t cid, uint32_t offset, uint32_t length,
                                                    bool last) {
    std::array<uint8_t, pdu::kDataHeader> p{};
    // PDO equals HLEN because the data follows the header with no padding, and PLEN adds the data:
    // 4096 bytes give PLEN 4120. The success flag stays clear; the completion goes out separately
    // as a CapsuleResp.
    putCommon(p.data(), pdu::kC2HData, last ? pdu::kFlagLastPdu : 0, uint8_t(pdu::kDataHeader),
              uint8_t(pdu::kDataHeader), uint32_t(pdu::kDataHeader) + length);
    putLe16(&p[pdu::kDataCid], cid);
    putLe32(&p[pdu::kDataOffset], offset);
    putLe32(&p[pdu::kDataLength], length);
    return p;
}

std::vector<uint8_t> r2t(uint16_t cid, uint16_t tag, uint32_t offset, uint32_t length) {
    std::vector<uint8_t> p(pdu::kDataHeader, 0);
    // An R2T carries no data, so PDO stays 0 and PLEN equals HLEN, the same rule readPdu applies
    // to what it receives.
    putCommon(p.data(), pdu::kR2T, 0, uint8_t(pdu::kDataHeader), 0, uint32_t(pdu::kDataHeader));
    putLe16(&p[pdu::kDataCid], cid);
    putLe16(&p[pdu::kDataTag], tag);
    putLe32(&p[pdu::kDataOffset], offset);
    putLe32(&p[pdu::kDataLength], length);
    return p;
}

std::vector<uint8_t> termReq(uint16_t status, uint32_t fieldOffset, std::span<const uint8_t> header) {
    // At most 128 header bytes are echoed, so a 200-byte header gives a 152-byte PDU.
    const size_t echoed = std::min(header.size(), pdu::kTermMaxEchoed);
    std::vector<uint8_t> p(pdu::kTermHeader + echoed, 0);
    putCommon(p.data(), pdu::kC2HTermReq, 0, uint8_t(pdu::kTermHeader), uint8_t(pdu::kTermHeader),
              uint32_t(p.size()));
    putLe16(&p[pdu::kTermStatus], status);
    putLe32(&p[pdu::kTermInfo], fieldOffset);
    std::copy_n(header.begin(), echoed, p.begin() + pdu::kTermHeader);
    return p;
}

} // namespace mp::tcpt
