/*
 * run() serves one connection. It does the ICReq/ICResp handshake first, then loops: take a
 * capsule, gather its data, pass it to the QueueSession and send the reply. The loop stops when a
 * read fails, the host breaks the protocol or a reply asks to close. readPdu checks each PDU's
 * lengths before it reads the body. Capsules that arrive while receiveData waits for H2CData are
 * parked in waiting_, and nextCapsule drains them before it reads the socket, so commands keep
 * their arrival order.
 */
#include "TcpQueue.h"

#include "common/ByteOrder.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mp::tcpt {

namespace {

constexpr uint8_t kOpFabrics = 0x7F;
// SGL descriptor of a command: address, length, identifier.
constexpr size_t kSglAddress = 24;
constexpr size_t kSglLength = 32;
constexpr size_t kSglId = 39;
constexpr uint8_t kSglInCapsule = 0x01; // data block, address is an offset in the capsule
constexpr uint8_t kSglTransport = 0x5A; // transport data block: the data travels in data PDUs
// At most one parked capsule per queue entry; once the queue is full, another CapsuleCmd during a
// data transfer falls through to the sequence-error check.
constexpr size_t kMaxWaiting = kQueueEntries;

} // namespace

TcpQueue::TcpQueue(int fd, SubsystemLookup lookup) : fd_(fd), session_(std::move(lookup)) {}

TcpQueue::~TcpQueue() {
    if (fd_ >= 0) ::close(fd_);
}

// Shutting the socket down makes a recv blocked in run() return, so the loop ends; the descriptor
// stays open until the destructor.
void TcpQueue::stop() {
    ::shutdown(fd_, SHUT_RDWR);
}

void TcpQueue::run() {
    if (handshake()) {
        while (auto capsule = nextCapsule())
            if (!execute(*capsule)) break;
    }
    ::shutdown(fd_, SHUT_RDWR);
    finished_ = true;
}

// A return of 0 (the host closed) or any error other than EINTR fails the read; short reads
// continue where they stopped.
bool TcpQueue::recvAll(uint8_t* p, size_t n) {
    while (n) {
        const ssize_t r = ::recv(fd_, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Resumes after partial writes. With a of 24 and b of 100 bytes, a write of 30 steps past a and
// restarts b 6 bytes in, with 94 left. An empty b has length 0 and is stepped over the same way.
// MSG_NOSIGNAL makes a closed peer a failed write rather than a SIGPIPE.
bool TcpQueue::sendAll(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    iovec iov[2] = {{const_cast<uint8_t*>(a.data()), a.size()}, {const_cast<uint8_t*>(b.data()), b.size()}};
    size_t left = a.size() + b.size();
    int first = 0;
    while (left) {
        msghdr msg{};
        msg.msg_iov = iov + first;
        msg.msg_iovlen = size_t(2 - first);
        const ssize_t w = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        size_t done = size_t(w);
        left -= done;
        while (first < 2 && done >= iov[first].iov_len) {
            done -= iov[first].iov_len;
            ++first;
        }
        if (first < 2) {
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + done;
            iov[first].iov_len -= done;
        }
    }
    return true;
}

void TcpQueue::terminate(uint16_t status, uint32_t fieldOffset, std::span<const uint8_t> header) {
    // The send result is ignored because every caller ends the connection right after.
    const std::vector<uint8_t> t = termReq(status, fieldOffset, header);
    sendAll(t);
}

bool TcpQueue::handshake() {
    std::array<uint8_t, pdu::kIcBytes> req{};
    // The common header is read alone first, so a wrong type or length is refused without waiting
    // for the other 120 bytes.
    if (!recvAll(req.data(), pdu::kCommonBytes)) return false;
    const PduHeader h =
        parseHeader(std::span<const uint8_t, pdu::kCommonBytes>(req.data(), pdu::kCommonBytes));
    if (h.type != pdu::kIcReq || h.hlen != pdu::kIcBytes || h.plen != pdu::kIcBytes) {
        terminate(pdu::kFesInvalidHeaderField, h.type != pdu::kIcReq ? 0 : pdu::kHlen,
                  std::span(req).first(pdu::kCommonBytes));
        return false;
    }
    if (!recvAll(req.data() + pdu::kCommonBytes, pdu::kIcBytes - pdu::kCommonBytes)) return false;
    // Version 1.0 only; neither digests nor data alignment are offered.
    const size_t unsupported = getLe16(&req[pdu::kIcPfv]) != 0 ? pdu::kIcPfv
                               : req[pdu::kIcAlignment] != 0   ? pdu::kIcAlignment
                               : req[pdu::kIcDigest] != 0      ? pdu::kIcDigest
                                                               : 0;
    if (unsupported) {
        terminate(pdu::kFesUnsupportedParameter, uint32_t(unsupported), req);
        return false;
    }
    return sendAll(icResp(kMaxH2CData));
}

std::optional<TcpQueue::Pdu> TcpQueue::readPdu(uint32_t maxBody) {
    Pdu p;
    p.bytes.resize(pdu::kCommonBytes);
    if (!recvAll(p.bytes.data(), pdu::kCommonBytes)) return std::nullopt;
    p.header = parseHeader(std::span<const uint8_t, pdu::kCommonBytes>(p.bytes.data(), pdu::kCommonBytes));
    const PduHeader& h = p.header;
    // HLEN must cover the common header and the body must fit maxBody. PDO must be 0 for a PDU
    // without data and equal HLEN otherwise, since no padding was negotiated. A CapsuleCmd with
    // 512 in-capsule bytes passes with HLEN 72, PLEN 584 and PDO 72.
    const bool lengthsAgree = h.hlen >= pdu::kCommonBytes && h.plen >= h.hlen && h.plen - h.hlen <= maxBody &&
                              (h.plen == h.hlen ? h.pdo == 0 : h.pdo == h.hlen);
    if (!lengthsAgree || (h.flags & (pdu::kFlagHeaderDigest | pdu::kFlagDataDigest))) {
        terminate(pdu::kFesInvalidHeaderField, !lengthsAgree ? pdu::kPlen : pdu::kFlags, p.bytes);
        return std::nullopt;
    }
    p.bytes.resize(h.plen);
    if (!recvAll(p.bytes.data() + pdu::kCommonBytes, h.plen - pdu::kCommonBytes)) return std::nullopt;
    return p;
}

std::optional<TcpQueue::Capsule> TcpQueue::capsuleOf(const Pdu& p) {
    if (p.header.type == pdu::kH2CTermReq) return std::nullopt; // the host ends the connection
    if (p.header.type != pdu::kCapsuleCmd || p.header.hlen != pdu::kCapsuleCmdHeader) {
        // H2CData with no R2T outstanding is a sequence error; any other type, or a CapsuleCmd
        // with the wrong HLEN, is an invalid header field. The echo is cut at HLEN.
        terminate(p.header.type == pdu::kH2CData ? pdu::kFesSequenceError : pdu::kFesInvalidHeaderField, 0,
                  std::span(p.bytes).first(std::min<size_t>(p.bytes.size(), p.header.hlen)));
        return std::nullopt;
    }
    Capsule c;
    std::memcpy(c.sqe.data(), &p.bytes[pdu::kCapsuleSqe], 64);
    c.inCapsule.assign(p.bytes.begin() + pdu::kCapsuleCmdHeader, p.bytes.end());
    return c;
}

std::optional<TcpQueue::Capsule> TcpQueue::nextCapsule() {
    if (!waiting_.empty()) {
        Capsule c = std::move(waiting_.front());
        waiting_.pop_front();
        return c;
    }
    const auto p = readPdu(session_.inCapsuleLimit());
    if (!p) return std::nullopt;
    return capsuleOf(*p);
}

bool TcpQueue::receiveData(uint16_t cid, uint32_t length, std::vector<uint8_t>& data) {
    // Each transfer gets its own tag, which every H2CData must carry back; the counter wraps at 16
    // bits.
    const uint16_t tag = nextTag_++;
    // One R2T asks for the whole length from offset 0; the host may split it over several H2CData
    // PDUs.
    if (!sendAll(r2t(cid, tag, 0, length))) return false;
    data.resize(length);
    uint32_t received = 0;
    while (received < length) {
        const auto p = readPdu(std::max(kMaxH2CData, session_.inCapsuleLimit()));
        if (!p) return false;
        if (p->header.type == pdu::kCapsuleCmd && waiting_.size() < kMaxWaiting) {
            // Another command, sent while this one's data was on its way.
            auto c = capsuleOf(*p);
            if (!c) return false;
            waiting_.push_back(std::move(*c));
            continue;
        }
        const std::vector<uint8_t>& b = p->bytes;
        if (p->header.type != pdu::kH2CData || p->header.hlen != pdu::kDataHeader) {
            terminate(pdu::kFesSequenceError, 0, std::span(b).first(std::min<size_t>(b.size(), 24)));
            return false;
        }
        const uint32_t offset = getLe32(&b[pdu::kDataOffset]), n = getLe32(&b[pdu::kDataLength]);
        // Data must arrive in order with no gap or overlap, and each length field must match its
        // body. For 300 KiB sent in 128 KiB PDUs, offsets 0, 128 Ki and 256 Ki are accepted.
        const bool fits = getLe16(&b[pdu::kDataCid]) == cid && getLe16(&b[pdu::kDataTag]) == tag &&
                          offset == received && n == b.size() - pdu::kDataHeader && n <= length - received;
        if (!fits) {
            terminate(pdu::kFesOutOfRange, pdu::kDataOffset, std::span(b).first(pdu::kDataHeader));
            return false;
        }
        std::memcpy(data.data() + received, b.data() + pdu::kDataHeader, n);
        received += n;
    }
    return true;
}

bool TcpQueue::gatherData(Capsule& in, Command& c, uint16_t& status) {
    c.sqe = in.sqe;
    const uint8_t op = c.opcode();
    const uint32_t length = getLe32(&in.sqe[kSglLength]);
    const uint8_t sgl = in.sqe[kSglId];
    // Fabrics commands carry data to the controller only (Connect).
    const bool toController = op == kOpFabrics ? length > 0 : (op & 1) != 0;
    // Opcode bit 0 means data to the controller and bit 1 data to the host; a command with both is
    // refused below.
    const bool toHost = op != kOpFabrics && (op & 2) != 0;
    // A nonzero status fails only this command: the function still returns true and the connection
    // goes on.
    status = 0;
    if (length == 0 || (!toController && !toHost)) {
        if (!in.inCapsule.empty()) status = kStatusSglLengthInvalid;
        return true;
    }
    if ((toController && toHost) || length > kMaxCommandData) {
        status = kStatusInvalidField;
        return true;
    }
    if (sgl == kSglInCapsule) {
        if (!toController || length != in.inCapsule.size() || getLe64(&in.sqe[kSglAddress]) != 0)
            status = kStatusSglLengthInvalid;
        else
            c.data = std::move(in.inCapsule);
        return true;
    }
    if (sgl != kSglTransport || !in.inCapsule.empty()) {
        status = sgl != kSglTransport ? kStatusSglTypeInvalid : kStatusSglLengthInvalid;
        return true;
    }
    if (toHost) {
        // The buffer's size is what execute later takes as the amount the host asked for.
        c.data.assign(length, 0);
        return true;
    }
    return receiveData(c.cid(), length, c.data);
}

bool TcpQueue::sendReply(uint16_t cid, const Reply& r, size_t dataToHost) {
    if (r.kind == Reply::Kind::Held || r.kind == Reply::Kind::NoAnswer) return true;
    // Data beyond what the host asked for is dropped, and a shorter reply sends only what it has,
    // all in one C2HData.
    const uint32_t n = uint32_t(std::min(r.data.size(), dataToHost));
    if (n && !sendAll(c2hDataHeader(cid, 0, n, true), std::span(r.data).first(n))) return false;
    // Close still sends its completion, then returns false so run() ends the connection.
    return sendAll(capsuleResp(r.cqe(cid, session_.qid()))) && r.kind != Reply::Kind::Close;
}

bool TcpQueue::execute(Capsule& in) {
    Command c;
    uint16_t status = 0;
    if (!gatherData(in, c, status)) return false;
    // What the host asked to receive, before the session takes the buffer.
    const size_t toHost = c.opcode() != kOpFabrics && (c.opcode() & 2) ? c.data.size() : 0;
    Reply r;
    if (status)
        r.status = status;
    else
        r = session_.handle(c);
    return sendReply(c.cid(), r, toHost);
}

} // namespace mp::tcpt
