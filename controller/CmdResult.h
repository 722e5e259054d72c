// What one controller command came to. Every command operation of the
// controller family answers with this, so a sequence judges all of them by
// one rule: ok() is success, whatever the command.
//
// A drive that could not be reached (ioFailed(), with the system error in
// ioError) is kept apart from a drive that answered and refused (status
// Failed, with the NVMe status type and code it answered with): the first
// may come back after a power cycle, the second will say the same again.
#pragma once

#include <cstdint>

namespace mp {

namespace cmdstatus {
constexpr int Ok = 0;
constexpr int Failed = -1;    // the drive answered with a failing NVMe status
constexpr int BadBuffer = -2; // buffer and length disagree; nothing was sent
constexpr int Transport = -3; // the request never reached the drive or its answer never came back
constexpr int NoMemory = 128;
} // namespace cmdstatus

struct [[nodiscard]] CmdResult {
    int status = cmdstatus::Ok;
    uint32_t ioError = 0;    // system error code when the transport failed, else 0
    uint8_t statusType = 0;  // NVMe status code type of the completion, when one came back
    uint8_t statusCode = 0;  // NVMe status code of the completion
    bool doNotRetry = false; // DNR bit of the completion

    bool ok() const { return status == cmdstatus::Ok; }
    explicit operator bool() const { return ok(); }
    bool ioFailed() const { return status == cmdstatus::Transport; }
    bool nvmeFailed() const { return status == cmdstatus::Failed; }

    static CmdResult success() { return {}; }
    static CmdResult badBuffer() { return {cmdstatus::BadBuffer}; }
    static CmdResult noMemory() { return {cmdstatus::NoMemory}; }
    static CmdResult transport(uint32_t systemError) { return {cmdstatus::Transport, systemError}; }
    // A completion that came back; `accepted` says whether it counts as
    // success for the command that was sent.
    static CmdResult completion(uint8_t type, uint8_t code, bool dnr, bool accepted) {
        return {accepted ? cmdstatus::Ok : cmdstatus::Failed, 0, type, code, dnr};
    }
};

} // namespace mp
