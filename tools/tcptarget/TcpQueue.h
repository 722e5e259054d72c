// One NVMe/TCP connection of the target: one queue (admin or I/O) of one
// host. Reads the host's PDUs, gathers each command's data (in the capsule,
// or asked for with R2T and carried by H2CData PDUs), hands the command to
// its QueueSession and sends back the data (C2HData) and the completion.
//
// Commands are carried out one after the other in the order they arrived;
// capsules that arrive while the target waits for a command's H2CData wait
// their turn. A host that breaks the protocol gets a C2HTermReq and the
// connection ends.
#pragma once

#include "FabricsController.h"
#include "TcpPdu.h"

#include <atomic>
#include <deque>
#include <optional>
#include <vector>

namespace mp::tcpt {

// Largest data transfer of one command the target takes in or sends.
inline constexpr uint32_t kMaxCommandData = 2u << 20;
// Largest H2CData PDU the host may send (ICResp MAXH2CDATA).
inline constexpr uint32_t kMaxH2CData = 128u << 10;

class TcpQueue {
public:
    // Takes the connected socket.
    TcpQueue(int fd, SubsystemLookup lookup);
    ~TcpQueue();
    TcpQueue(const TcpQueue&) = delete;
    TcpQueue& operator=(const TcpQueue&) = delete;

    // Serves the connection until it ends; returns then.
    void run();
    // Ends a run() in progress from another thread.
    void stop();
    bool finished() const { return finished_; }

private:
    struct Pdu {
        PduHeader header;
        std::vector<uint8_t> bytes; // the whole PDU
    };
    struct Capsule {
        std::array<uint8_t, 64> sqe{};
        std::vector<uint8_t> inCapsule;
    };

    bool handshake();
    std::optional<Pdu> readPdu(uint32_t maxBody);
    std::optional<Capsule> nextCapsule();
    std::optional<Capsule> capsuleOf(const Pdu& p);
    bool execute(Capsule& in);
    // What the SGL asks, as a command ready for the session; a status when
    // the descriptor cannot be served. False: the connection is to end.
    bool gatherData(Capsule& in, Command& c, uint16_t& status);
    bool receiveData(uint16_t cid, uint32_t length, std::vector<uint8_t>& data);
    bool sendReply(uint16_t cid, const Reply& r, size_t dataToHost);
    bool sendAll(std::span<const uint8_t> a, std::span<const uint8_t> b = {});
    bool recvAll(uint8_t* p, size_t n);
    void terminate(uint16_t status, uint32_t fieldOffset, std::span<const uint8_t> header);

    int fd_;
    QueueSession session_;
    std::deque<Capsule> waiting_;
    uint16_t nextTag_ = 1;
    std::atomic<bool> finished_{false};
};

} // namespace mp::tcpt
