// The host side of NVMe/TCP, as small as the tests need: connects to the
// target, exchanges ICReq/ICResp, sends command capsules (data in the
// capsule or, when the target asks with R2T, in H2CData PDUs) and collects
// what comes back. Every PDU is checked the way a host checks it.
#pragma once

#include "common/ByteOrder.h"
#include "tools/tcptarget/TcpPdu.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace mp::tcpt::test {

struct Completion {
    uint32_t dword0 = 0, dword1 = 0;
    uint16_t cid = 0, qid = 0;
    uint16_t status = 0; // status field, no phase bit
    std::vector<uint8_t> data;
};

class TcpHost {
public:
    explicit TcpHost(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        setTimeout(2000); // a test never waits longer for an answer
    }
    void setTimeout(int ms) {
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~TcpHost() { ::close(fd_); }
    bool connected() const { return connected_; }

    void sendRaw(const std::vector<uint8_t>& b) { (void)!::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }

    // ICReq; the ICResp, or empty.
    std::optional<std::vector<uint8_t>> initialize(uint8_t digest = 0) {
        std::vector<uint8_t> req(pdu::kIcBytes, 0);
        req[pdu::kType] = pdu::kIcReq;
        req[pdu::kHlen] = uint8_t(pdu::kIcBytes);
        putLe32(&req[pdu::kPlen], uint32_t(pdu::kIcBytes));
        req[pdu::kIcDigest] = digest;
        sendRaw(req);
        return readPdu();
    }

    // The next PDU whole, or empty when the connection ended or stayed silent.
    std::optional<std::vector<uint8_t>> readPdu() {
        std::vector<uint8_t> b(pdu::kCommonBytes);
        if (!recvAll(b.data(), b.size())) return std::nullopt;
        const uint32_t plen = getLe32(&b[pdu::kPlen]);
        if (plen < pdu::kCommonBytes || plen > (8u << 20)) return std::nullopt;
        b.resize(plen);
        if (!recvAll(b.data() + pdu::kCommonBytes, plen - pdu::kCommonBytes)) return std::nullopt;
        return b;
    }

    // Sends one command; `toController` data goes in the capsule when it
    // fits `inCapsule`, else after the target's R2T. `fromController` bytes
    // are asked for. Empty when no completion came.
    std::optional<Completion> command(std::array<uint8_t, 64> sqe,
                                      const std::vector<uint8_t>& toController = {},
                                      uint32_t fromController = 0, uint32_t inCapsule = 8192) {
        const bool capsule = !toController.empty() && toController.size() <= inCapsule;
        const uint16_t cid = post(sqe, toController, fromController, capsule);
        return collect(cid, toController, capsule);
    }

    // Sends the capsule without waiting; its command id.
    uint16_t post(std::array<uint8_t, 64> sqe, const std::vector<uint8_t>& toController = {},
                  uint32_t fromController = 0, bool capsule = true) {
        const uint16_t cid = nextCid_++;
        putLe16(&sqe[2], cid);
        sqe[1] = 0x40; // SGL
        const uint32_t length = toController.empty() ? fromController : uint32_t(toController.size());
        capsule = capsule && !toController.empty();
        putLe32(&sqe[32], length);
        sqe[39] = capsule ? 0x01 : 0x5A;
        std::vector<uint8_t> p(pdu::kCapsuleCmdHeader, 0);
        p[pdu::kType] = pdu::kCapsuleCmd;
        p[pdu::kHlen] = uint8_t(pdu::kCapsuleCmdHeader);
        std::memcpy(&p[pdu::kCapsuleSqe], sqe.data(), 64);
        if (capsule) {
            p[pdu::kPdo] = uint8_t(pdu::kCapsuleCmdHeader);
            p.insert(p.end(), toController.begin(), toController.end());
        }
        putLe32(&p[pdu::kPlen], uint32_t(p.size()));
        sendRaw(p);
        return cid;
    }

    // Reads PDUs until the completion of `cid`; answers R2Ts with `data`.
    std::optional<Completion> collect(uint16_t cid, const std::vector<uint8_t>& data = {}, bool sent = true) {
        Completion c;
        for (;;) {
            const auto b = readPdu();
            if (!b) return std::nullopt;
            lastType = (*b)[pdu::kType];
            if (lastType == pdu::kC2HData) {
                c.data.insert(c.data.end(), b->begin() + pdu::kDataHeader, b->end());
            } else if (lastType == pdu::kR2T && !sent) {
                sendData(cid, getLe16(&(*b)[pdu::kDataTag]), data);
                sent = true;
            } else if (lastType == pdu::kCapsuleResp) {
                c.dword0 = getLe32(&(*b)[8]);
                c.dword1 = getLe32(&(*b)[12]);
                c.qid = getLe16(&(*b)[18]);
                c.cid = getLe16(&(*b)[20]);
                c.status = uint16_t(getLe16(&(*b)[22]) >> 1);
                if (c.cid == cid) return c;
            } else {
                return std::nullopt;
            }
        }
    }

    // The data for an R2T, in PDUs of at most 4 KiB.
    void sendData(uint16_t cid, uint16_t tag, const std::vector<uint8_t>& data) {
        for (size_t at = 0; at < data.size(); at += 4096) {
            const size_t n = std::min<size_t>(4096, data.size() - at);
            std::vector<uint8_t> p(pdu::kDataHeader, 0);
            p[pdu::kType] = pdu::kH2CData;
            p[pdu::kFlags] = at + n == data.size() ? pdu::kFlagLastPdu : 0;
            p[pdu::kHlen] = uint8_t(pdu::kDataHeader);
            p[pdu::kPdo] = uint8_t(pdu::kDataHeader);
            putLe16(&p[pdu::kDataCid], cid);
            putLe16(&p[pdu::kDataTag], tag);
            putLe32(&p[pdu::kDataOffset], uint32_t(at));
            putLe32(&p[pdu::kDataLength], uint32_t(n));
            p.insert(p.end(), data.begin() + long(at), data.begin() + long(at + n));
            putLe32(&p[pdu::kPlen], uint32_t(p.size()));
            sendRaw(p);
        }
    }

    uint8_t lastType = 0xFF;

private:
    bool recvAll(uint8_t* p, size_t n) {
        while (n) {
            const ssize_t r = ::recv(fd_, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    uint16_t nextCid_ = 1;
};

// Fabrics commands.
inline std::array<uint8_t, 64> fabrics(uint8_t fctype) {
    std::array<uint8_t, 64> s{};
    s[0] = 0x7F;
    s[4] = fctype;
    return s;
}

inline std::array<uint8_t, 64> connectSqe(uint16_t qid, uint16_t sqsize = 31) {
    auto s = fabrics(0x01);
    putLe16(&s[42], qid);
    putLe16(&s[44], sqsize);
    return s;
}

inline std::vector<uint8_t> connectData(const std::string& nqn, uint16_t cntlid) {
    std::vector<uint8_t> d(1024, 0);
    putLe16(&d[16], cntlid);
    std::memcpy(&d[256], nqn.data(), nqn.size());
    const std::string host = "nqn.2014-08.org.nvmexpress:uuid:test";
    std::memcpy(&d[512], host.data(), host.size());
    return d;
}

inline std::array<uint8_t, 64> propertySqe(bool set, uint32_t offset, bool eight, uint64_t value = 0) {
    auto s = fabrics(set ? 0x00 : 0x04);
    s[40] = eight ? 1 : 0;
    putLe32(&s[44], offset);
    putLe64(&s[48], value);
    return s;
}

inline std::array<uint8_t, 64> sqeOf(uint8_t opcode, uint32_t nsid = 0, uint32_t cdw10 = 0,
                                     uint32_t cdw11 = 0, uint32_t cdw12 = 0) {
    std::array<uint8_t, 64> s{};
    s[0] = opcode;
    putLe32(&s[4], nsid);
    putLe32(&s[40], cdw10);
    putLe32(&s[44], cdw11);
    putLe32(&s[48], cdw12);
    return s;
}

} // namespace mp::tcpt::test
