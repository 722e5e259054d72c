// Internal to the emulated firmware: its state and the pieces the command
// handlers share. Not for the host.
#pragma once

#include "common/ByteOrder.h"
#include "platform/NvmeOpcodes.h"
#include "platform/sim/firmware/DriveRecords.h"
#include "platform/sim/firmware/EmulatedDrive.h"
#include "platform/sim/firmware/FwCrypto.h"
#include "platform/sim/firmware/UserStore.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

namespace mp::simfw {

// Debug-information codes this firmware reports (the pretest error table's
// codes where one fits).
constexpr uint16_t kCodeInvalidOpcode = 0x0101;
constexpr uint16_t kCodeParameterTable = 0x1203;
constexpr uint16_t kCodeTooMuchBad = 0x0D01;
constexpr uint16_t kCodeBootIsp = 0x5020;
constexpr uint16_t kCodeIspSignature = 0x5101;
constexpr uint16_t kCodeIspDigest = 0x5102;
constexpr uint16_t kCodeIspSequence = 0x5106;
constexpr uint16_t kCodeIspKey = 0x5109;
constexpr uint16_t kCodeMpInfo = 0x5220;
constexpr uint16_t kCodeUnknown = 0xFFFF;

constexpr uint32_t kIspChunkBytes = 16384;
constexpr size_t kMaxImageBytes = size_t(64) << 20;
constexpr uint32_t kSettingTableTarget = 0x10280000;
constexpr uint32_t kMiB = 1u << 20;

struct Status {
    uint8_t sct = 0, sc = 0;
};
constexpr Status kOk{0, 0};
constexpr Status kInvalidOpcode{0, 0x01};
constexpr Status kInvalidField{0, 0x02};
constexpr Status kInvalidNamespace{0, 0x0B};
constexpr Status kSequenceError{0, 0x0C};
constexpr Status kOperationDenied{0, 0x15};
constexpr Status kLbaOutOfRange{0, 0x80};
constexpr Status kInvalidLogPage{1, 0x09};
constexpr Status kInvalidFormat{1, 0x0A};
constexpr Status kNsInsufficientCapacity{1, 0x15};
constexpr Status kNsIdUnavailable{1, 0x16};
constexpr Status kNsAlreadyAttached{1, 0x18};
constexpr Status kNsNotAttached{1, 0x1A};
constexpr Status kControllerListInvalid{1, 0x1C};

// What a command came to: an NVMe status, and for vendor commands the code
// the next ReadDebugInfo reports.
struct Outcome {
    Status status = kOk;
    uint16_t debugCode = 0;
    uint32_t dword0 = 0;
};
inline Outcome fail(Status s, uint16_t code = 0) {
    return {s, code, 0};
}
inline Outcome refuse(uint16_t code) {
    return {kOk, code, 0};
} // completes, the debug information says why

struct Command {
    uint8_t opcode = 0;
    uint32_t nsid = 0;
    uint32_t cdw10 = 0, cdw11 = 0, cdw12 = 0, cdw13 = 0, cdw14 = 0, cdw15 = 0;
    bool vendor() const { return nvmeop::isVendor(opcode); }
};

inline Command decode(std::span<const uint8_t> sqe) {
    Command c;
    c.opcode = sqe[0];
    c.nsid = getLe32(&sqe[4]);
    c.cdw10 = getLe32(&sqe[40]);
    c.cdw11 = getLe32(&sqe[44]);
    c.cdw12 = getLe32(&sqe[48]);
    c.cdw13 = getLe32(&sqe[52]);
    c.cdw14 = getLe32(&sqe[56]);
    c.cdw15 = getLe32(&sqe[60]);
    return c;
}

inline void putText(uint8_t* at, size_t field, std::string_view text, uint8_t pad = 0x20) {
    std::memset(at, pad, field);
    std::memcpy(at, text.data(), std::min(field, text.size()));
}

inline std::string fieldText(const uint8_t* at, size_t n) {
    return std::string(reinterpret_cast<const char*>(at), n);
}

inline void fillOut(std::span<uint8_t> out, std::span<const uint8_t> src) {
    size_t n = std::min(out.size(), src.size());
    std::memcpy(out.data(), src.data(), n);
    std::memset(out.data() + n, 0, out.size() - n);
}

struct Namespace {
    uint64_t size = 0;
    bool attached = false;
    bool slc = false;
    UserStore data;
};

struct EmulatedDrive::State {
    DriveRig rig;
    Geometry geo;
    std::shared_ptr<SimClock> clock;
    std::unique_ptr<PublicKey> cssKey, lockKey;

    std::atomic<bool> present{true};
    std::atomic<uint64_t> capacity{0};
    bool answering = true;
    RunMode mode = RunMode::Rom;
    uint32_t commands = 0;
    std::vector<uint32_t> faultHits;

    // What the flash holds (survives resets and power).
    // Bit i: system block i holds a copy of the system information (the
    // boot block also the parameter table and the index a normal reset
    // boots from). 0: nothing installed, or all of it erased.
    uint8_t systemInfoCopies = 0;
    DriveRig::Installed installed = DriveRig::Installed::None;
    std::vector<uint8_t> cidArea;    // the installed firmware's CID area (4096)
    std::vector<uint8_t> mpInfoFile; // MPInfo copy: CID area + MPInfo as written (8192), empty when none
    std::vector<uint8_t> rdtResult;  // empty: none
    std::vector<uint8_t> badStatus;  // bad-block status data (in the boot block)
    uint32_t badCount = 0;
    uint64_t userCapacity = 0; // what the pretest gave
    std::map<uint32_t, Namespace> namespaces;
    uint32_t slcPercent = 0;
    bool productionFlag = false, efuseProgrammed = false, signFwCheck = false, fwAes = false,
         keyManifest = false;
    uint8_t revokedKeys = 0;
    std::vector<uint8_t> spiImage, efuseKey, psidMsid;
    bool smartCleared = false;
    uint32_t formatCount = 0;
    uint64_t unitsRead = 0, unitsWritten = 0, hostReads = 0, hostWrites = 0, powerCycles = 1;
    uint8_t rdtCopies = 0; // kRdtIspCopy / kRdtRdtCopy: where rdtResult is kept

    // Controller RAM (lost at every reset and power off).
    std::vector<uint8_t> mpIspDownload;
    bool mpIspLoaded = false, mpIsp2Loaded = false;
    std::vector<uint8_t> settingTable;
    bool pretestDone = false;
    std::vector<uint8_t> bootPending; // as checked
    bool bootVerified = false;
    std::vector<uint8_t> ispDownload; // decrypted once checked, when it came fully encrypted
    uint32_t ispNextIndex = 0;
    enum class IspState { None, Receiving, Open, Verified, Rejected } ispState = IspState::None;
    uint16_t ispCode = 0;
    bool ispIsRdt = false;
    bool unlocked = false;
    std::array<uint8_t, 32> nonce{};
    uint16_t lastDebugCode = 0;

    explicit State(DriveRig r) : rig(std::move(r)), geo(rig) {}
    ~State() { wipe(rig.ispKey); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

using S = EmulatedDrive::State;

bool lockEngaged(const S& s);
// The ROM finds the parameter table and the installed firmware's index in
// the boot block; without them a normal reset stays in ROM.
bool bootBlockIntact(const S& s);
RunMode bootMode(const S& s);
// Puts a freshly built RDT result in both of its places.
void keepRdtResult(S& s, std::vector<uint8_t> result);
bool servesUserData(const S& s);
void refreshCapacity(S& s);
void clearRam(S& s);
void boot(S& s, RunMode mode);
void initialState(S& s);
const uint8_t* mpInfo(const S& s);
bool cidValid(const S& s);

void statusBlock(const S& s, std::span<uint8_t> out);
void driveInfo(const S& s, std::span<uint8_t> out);
void debugInfo(const S& s, std::span<uint8_t> out);
void lockRecord(const S& s, std::span<uint8_t> out);
void flashUid(const S& s, std::span<uint8_t> out);
void identifyController(const S& s, std::span<uint8_t> out);
void identifyNamespace(const S& s, const Namespace& ns, std::span<uint8_t> out);
uint32_t spareBlocks(const S& s);

// Command handlers (the drive's lock is held).
Outcome vendorCommand(S& s, const Command& c, std::span<uint8_t> data);
Outcome nvmeAdminCommand(S& s, const Command& c, std::span<uint8_t> data);
Outcome nvmeIoCommand(S& s, const Command& c, std::span<uint8_t> data);
// User data of namespace nsid; false when refused.
bool userRead(S& s, uint32_t nsid, uint64_t lba, uint32_t blocks, std::span<uint8_t> out, Status& st);
bool userWrite(S& s, uint32_t nsid, uint64_t lba, uint32_t blocks, std::span<const uint8_t> in, Status& st);

} // namespace mp::simfw
