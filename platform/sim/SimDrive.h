// What the simulated host needs from one drive behind it. The host decodes
// every request from its bytes and hands the drive plain NVMe commands and
// user-data transfers; the emulated controller firmware answers them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mp {
class IniFile;
}

namespace mp::sim {

// The 16-byte completion entry as the drive writes it (dword 3 holds the
// status field in bits 17..31 and the phase tag in bit 16).
using NvmeCompletion = std::array<uint8_t, 16>;

// Status field (SCT << 8 | SC) of a completion.
inline uint16_t completionStatus(const NvmeCompletion& c) {
    uint32_t dw3 = uint32_t(c[12]) | uint32_t(c[13]) << 8 | uint32_t(c[14]) << 16 | uint32_t(c[15]) << 24;
    return uint16_t((dw3 >> 17) & 0x7FF);
}
inline bool completionOk(const NvmeCompletion& c) {
    return completionStatus(c) == 0;
}
// Empty when the drive never completed the command (the host times out).
using NvmeAnswer = std::optional<NvmeCompletion>;

struct DriveIdentity {
    std::string model;    // up to 40
    std::string serial;   // up to 20
    std::string firmware; // up to 8
    uint16_t pciVendor = 0;
    uint16_t pciDevice = 0;
    uint16_t subsystemVendor = 0;
    uint16_t subsystemDevice = 0;
};

class SimDrive {
public:
    virtual ~SimDrive() = default;

    // One admin or I/O command. `data` is the whole transfer: input for
    // host-to-device opcodes, filled for device-to-host ones.
    virtual NvmeAnswer admin(std::span<const uint8_t, 64> sqe, std::span<uint8_t> data) = 0;
    virtual NvmeAnswer io(std::span<const uint8_t, 64> sqe, std::span<uint8_t> data) = 0;

    // User data in logical blocks of blockBytes(); false when the drive is
    // not in a state that serves user data or the range is outside.
    virtual bool readUser(uint64_t lba, uint32_t blocks, std::span<uint8_t> out) = 0;
    virtual bool writeUser(uint64_t lba, uint32_t blocks, std::span<const uint8_t> in) = 0;
    virtual uint32_t blockBytes() const = 0;
    virtual uint64_t capacityBlocks() const = 0; // 0: no user data served

    virtual DriveIdentity identity() const = 0;

    // Supply power switched by a socket or a tester slot. Off loses what the
    // controller holds in RAM.
    virtual void powerOff() = 0;
    virtual void powerOn() = 0;
    // False once the drive left the bus on its own (until powerOn).
    virtual bool present() const = 0;

    // The code the controller's debug-information query would report now
    // (0: none), for the command trace.
    virtual uint16_t debugCode() const { return 0; }
};

// What a drive built for a station gets from it: the rig's folder (for key
// files), the station's time, so that drive latencies follow the station's
// time scale, and where to keep its flash.
struct DriveContext {
    std::string baseFolder;
    std::function<void(uint64_t ms)> sleepMs;
    std::function<uint64_t()> nowMs;
    // The file in which the drive keeps what its flash holds between
    // processes; empty: the drive starts from its rig every time.
    std::string stateFile;
    // The file in which its controller keeps what it runs and holds in RAM
    // until the power goes; empty: each process finds the controller as a
    // power-on leaves it.
    std::string controllerFile;
};

// Builds the drive of one rig section ([Drive0], ...). On failure returns
// null and says why.
using DriveFactory = std::function<std::unique_ptr<SimDrive>(
    const IniFile& rig, std::string_view section, const DriveContext& context, std::string& error)>;

// The emulated controller firmware when this build has it, else a factory
// that refuses with a clear message.
DriveFactory firmwareDriveFactory();

} // namespace mp::sim
