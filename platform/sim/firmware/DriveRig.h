// How one emulated drive is built: its firmware state when the station
// starts, its flash, identity, lock, RDT result, timing and injected faults.
// Read from one drive section of the rig file (Sim/Rig.ini); the keys are
// listed in RigKeys.md beside this file. The host reads its own keys of the
// same section (Letter, Attach, Slot, LatencyMs, Fault*, ...) and this parser
// ignores them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mp {
class IniFile;
}

namespace mp::simfw {

// Run modes as the controller reports them in byte 4 of its status block.
enum class RunMode : uint8_t { Rom = 0, MpIsp = 1, Isp = 2, Rdt = 4 };

// What a firmware fault does when its trigger fires. Several may be combined
// (hang first, then the rest).
struct FaultAction {
    uint32_t hangSeconds = 0;          // the command takes this much longer
    bool noAnswer = false;             // the drive stops answering (until power cycle)
    bool leaveBus = false;             // the drive drops off the bus (until power on)
    std::optional<uint8_t> statusType; // complete with this NVMe status...
    std::optional<uint8_t> statusCode; // ...(type/code)
    std::optional<uint16_t> debugCode; // ReadDebugInfo reports this code afterwards
};

// "FwFault<n> = C1/96 #3 x1 status=0/6" etc. (RigKeys.md).
struct FaultRule {
    int opcode = -1;         // -1: any command
    int64_t subOpcode = -1;  // -1: any; compared with CDW12 under subMask
    uint32_t subMask = 0xFF; // the width the sub-opcode was written in
    uint32_t nth = 1;        // fires on the nth matching command (1-based)...
    uint32_t times = 1;      // ...and the following times-1 ones (0: every one from nth on)
    FaultAction action;
    std::string text; // the rig line, for messages
};

struct RdtBadEntry {
    uint16_t loop = 1;
    uint8_t failType = 0; // 0 erase, 1 program, 2 read, 3 pass
    bool tlc = false;
    uint16_t block = 0;
    uint16_t page = 0;
    uint8_t channel = 0, ce = 0, lun = 0, plane = 0;
    uint16_t maxEcc = 0;
    bool timeout = false; // a time-out occurred
    bool unc = false;     // uncorrectable read (byte 8 = FEh)
};

struct DriveRig {
    std::string name;             // the section name, for messages
    RunMode state = RunMode::Rom; // firmware the drive boots into
    bool present = true;          // on the bus at power on
    // Firmware a normal reset starts: none (blank drive, ROM), ISP or RDT.
    enum class Installed : uint8_t { None, Isp, Rdt };
    Installed installed = Installed::None;

    // Controller.
    std::string modelId = "KV5190"; // "KV5190" or "KV5140"
    uint8_t variant = 0x00;         // byte 576 of the MPISP drive information (0xAA, 0xAB, other)
    uint16_t pciVendorId = 0x7C5F;  // before an ISP sets its own
    uint16_t pciDeviceId = 0x5190;

    // Flash geometry.
    std::array<uint8_t, 8> flashId{0x98, 0x3C, 0x98, 0xB3, 0x76, 0x72, 0x08, 0x04};
    uint8_t channels = 4;      // populated channels (1..4)
    uint8_t cesPerChannel = 2; // populated CEs per channel (1..4)
    uint8_t diesPerCe = 2;     // logical units per CE (1..4)
    uint8_t planes = 2;        // planes per die (1..4)
    uint8_t pageSectors = 32;  // 512-byte sectors per page (16 KiB pages)
    uint16_t pagesPerBlock = 256;
    uint16_t blocks = 1024;         // blocks per plane covered by the bad-block status
    uint32_t factoryBadBlocks = 12; // bad blocks the pretest finds
    uint32_t slcUnit = 0x100000;    // allocation unit of an SLC namespace (drive info byte 76)

    // Capacity in 512-byte sectors the flash can give; and what a drive in
    // ROM or MPISP reports to READ CAPACITY.
    uint64_t capacitySectors = 1000215216; // 512 GB by the IDEMA rule
    uint64_t romCapacitySectors = 4096;

    // Identity of a drive that arrives finished (state isp/rdt).
    std::string serial = "SIM0000000000000001";
    std::string model = "KV5190DL SIM SSD";
    std::string firmware = "SIM10001";
    std::array<uint8_t, 8> eui64{0x00, 0x12, 0xAB, 0x00, 0x00, 0x00, 0x00, 0x01}; // big-endian
    std::string ispRevision = "ISP Rev:";

    // Debug lock: a locked drive refuses the commands that change it until
    // a challenge signed with the matching private key comes back.
    bool locked = false;
    std::string lockPublicKeyPem; // empty: a locked drive can never be unlocked

    // CSS header signature check of BootISP/ISP images; empty: digests only.
    std::string cssPublicKeyPem;
    int keySetOffset = -1;        // image offset of the key-set byte checked against revocations
    bool requireCssHeader = true; // refuse an ISP package without a CSS header table

    // The ISP key the drive holds in its fuses: 32 AES-256 key bytes, then
    // the 16-byte IV, as in the station's "RSA\IspKey.bin". Empty: the
    // drive cannot read a fully encrypted package. Never shown anywhere.
    std::vector<uint8_t> ispKey;

    // RDT result kept in flash. resultStatus: nullopt = no result in flash.
    std::optional<uint16_t> rdtStatus = std::nullopt;
    std::array<uint8_t, 4> rdtVersion{0x20, 0x23, 0x08, 0x15};
    uint8_t rdtTemperature = 45;
    uint16_t rdtHours = 3, rdtSeconds = 125;
    // Max ECC by die, row r = CE r: 16 values in record order (channel 0
    // dies 0..3, channel 1 dies 0..3, ...); a row not given is generated.
    std::array<std::optional<std::array<uint16_t, 16>>, 4> rdtMaxEcc;
    std::vector<RdtBadEntry> rdtBadEntries;
    bool rdtLongResult = false; // byte 2065 = 2

    // Pretest.
    uint32_t pretestMs = 20000;
    uint16_t pretestCode = 0; // 0: passes; else this code through ReadDebugInfo

    // Timing (through the clock).
    uint32_t cmdLatencyMs = 0;    // every command
    uint32_t perMiBLatencyMs = 0; // per MiB of data moved (admin data and user data)
    uint32_t resetMs = 300;       // ResetCpu
    struct OpLatency {
        int opcode = -1;
        int64_t subOpcode = -1;
        uint32_t subMask = 0xFF;
        uint32_t ms = 0;
    };
    std::vector<OpLatency> opLatency;

    // Vendor successes answered with status type 7 / code C0h instead of 0/0.
    bool vendorStatusC0 = false;

    std::vector<FaultRule> faults;
    // System-area pages that read back bad: (unit, page).
    std::vector<std::pair<uint32_t, uint32_t>> badSystemPages;
};

inline constexpr size_t kIspKeyBytes = 48;
inline constexpr std::string_view kDefaultIspKeyFile = "RSA\\IspKey.bin";

// Reads one drive section. Paths (key files) are taken relative to baseDir,
// the rig file's folder; the ISP key file relative to the station folder
// above it (the rig file is the station's "Sim\Rig.ini").
// Returns false with a message for a value that cannot be used; missing keys
// keep their defaults.
bool parseDriveRig(const IniFile& ini, std::string_view section, const std::string& baseDir, DriveRig& rig,
                   std::string& error);

// One fault line ("C1/96 #3 status=0/6"); false with a message when malformed.
bool parseFaultRule(std::string_view text, FaultRule& rule, std::string& error);

} // namespace mp::simfw
