// The emulated KV5190DL controller firmware of one simulated drive.
//
// The simulated host decodes I/O controls and calls these entry points with
// plain bytes: an NVMe submission entry plus its data for every admin (and
// vendor I/O) command, LBAs for the SCSI block reads and writes, and the
// power and presence calls of sockets and tester slots. Nothing here knows
// Windows layouts.
//
// The drive behaves like the controller: run modes ROM / MPISP / ISP / RDT,
// MPISP download into RAM, the vendor command set, the drive information
// table, system-block pages with their spare areas, image checks (CSS
// digests, signature, chunk order), the debug lock, namespaces, SMART, and
// the debug information that tells why the last vendor command failed. It
// fails the way a drive fails: with an NVMe status, a debug-information
// code, a command that never completes, or by leaving the bus.
//
// Thread-safety: every entry point may be called from any thread; commands
// to one drive are carried out one at a time (one mutex per drive). present()
// and capacityBlocks() never wait for a command in progress.
#pragma once

#include "platform/sim/firmware/DriveRig.h"
#include "platform/sim/firmware/SimClock.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mp {
class IniFile;
}

namespace mp::simfw {

struct FlashContents;
struct ControllerContents;

// What the drive puts in the completion queue, or that it put nothing there.
struct NvmeCompletion {
    bool answered = true; // false: the command never completed (host time-out)
    uint32_t dword0 = 0;
    uint8_t statusType = 0; // SCT
    uint8_t statusCode = 0; // SC
    // The 16-byte completion entry: dword 0, then dword 3 with the status
    // field in bits 17..31 (code at 17..24, type at 25..27); phase bit set.
    std::array<uint8_t, 16> entry() const;
    bool ok() const { return answered && statusType == 0 && statusCode == 0; }
};

// Identity strings as the drive reports them now (Identify Controller), for
// the host's INQUIRY and device properties. Trailing pads as the drive sends.
struct DriveIdentity {
    std::string model;    // 40
    std::string serial;   // 20
    std::string firmware; // 8
    uint16_t pciVendorId = 0;
    uint16_t pciDeviceId = 0;
    uint16_t pciSubsystemVendorId = 0;
    uint16_t pciSubsystemId = 0;
};

// A look inside, for tests and for the station's own checks.
struct DriveSnapshot {
    RunMode runMode = RunMode::Rom;
    bool present = true;
    bool answering = true;
    bool locked = false;
    bool mpIsp2Loaded = false;
    bool settingTableLoaded = false;
    bool pretestDone = false;
    bool installedIsp = false;       // normal reset would start ISP
    bool installedRdt = false;       // normal reset would start RDT firmware
    bool systemBlocksErased = false; // the boot block no longer holds what a normal reset needs
    bool productionFlag = false;
    bool efuseProgrammed = false;
    bool signFwCheckFlag = false;
    bool fwAesFlag = false;
    bool keyManifestEnabled = false;
    uint8_t revokedKeys = 0; // bit k: key k revoked
    bool smartCleared = false;
    uint32_t formatCount = 0;
    std::vector<uint8_t> spiImage;
    std::vector<uint8_t> efuseKey;
    std::vector<uint8_t> psidMsid; // last 512-byte record written
    uint64_t ns1Blocks = 0, ns2Blocks = 0;
    uint32_t slcPercent = 0;
    uint16_t lastDebugCode = 0;
    uint32_t commandsSeen = 0;
    size_t userChunksStored = 0; // distinct chunks held for user data
};

class EmulatedDrive {
public:
    static constexpr uint32_t kBlockBytes = 512;

    explicit EmulatedDrive(DriveRig rig, std::shared_ptr<SimClock> clock = nullptr);
    ~EmulatedDrive();
    EmulatedDrive(const EmulatedDrive&) = delete;
    EmulatedDrive& operator=(const EmulatedDrive&) = delete;

    // One drive section of the rig file; nullptr with a message when a value
    // is unusable. Key files are taken relative to baseDir.
    static std::unique_ptr<EmulatedDrive> fromRig(const IniFile& ini, std::string_view section,
                                                  const std::string& baseDir, std::string& error,
                                                  std::shared_ptr<SimClock> clock = nullptr);

    // An admin command. sqe is the 64-byte submission entry; data is exactly
    // the transfer (host to device: read by the drive; device to host:
    // written by the drive; the opcode's two low bits say which).
    NvmeCompletion admin(std::span<const uint8_t> sqe, std::span<uint8_t> data);
    // An I/O-queue command. The vendor opcodes behave as on the admin queue;
    // NVMe Read (02h) and Write (01h) move user data.
    NvmeCompletion io(std::span<const uint8_t> sqe, std::span<uint8_t> data);

    // User data for SCSI READ/WRITE. false: the drive refused (not serving
    // user data in this mode, out of range, wrong length) or did not answer.
    bool readUser(uint64_t lba, uint32_t blocks, std::span<uint8_t> out);
    bool writeUser(uint64_t lba, uint32_t blocks, std::span<const uint8_t> in);
    uint32_t blockBytes() const { return kBlockBytes; }
    // READ CAPACITY: sectors of namespace 1 in ISP/RDT firmware, a small
    // boot-loader size in ROM/MPISP, 0 when the drive is off the bus.
    uint64_t capacityBlocks() const;

    DriveIdentity identity() const;

    // Socket or slot power. Power off loses RAM (MPISP, unlock, pending
    // downloads); power on boots what the flash holds and the drive answers
    // again.
    void powerOff();
    void powerOn();
    bool present() const;

    // Keeps what the drive holds in files between processes (call before
    // use), as a station that stays powered keeps it: what the flash holds
    // in one file, what the controller holds (the firmware it runs, MPISP and
    // its second stage, setting table, pretest, unlock) in the other, until
    // power is switched off. Files this firmware wrote for the same rig
    // section are loaded: the flash, then the controller as it was, or, when
    // the controller file is absent or was written without power, booted
    // from the flash as a power-on leaves it. User data is in neither file.
    // Any other file (another rig section, another version, damaged) is
    // removed and the drive stays as its rig built it; a flash file thrown
    // away takes the controller file with it. From then on every command
    // that changes what a file holds rewrites it (temporary file, then
    // rename); a file that cannot be written ends the keeping, never fails a
    // command. An empty path keeps nothing of that kind.
    enum class KeptFile { Loaded, Absent, Discarded };
    using FlashFile = KeptFile;
    struct StateFiles {
        std::string flash, controller;
    };
    struct KeptState {
        KeptFile flash = KeptFile::Absent, controller = KeptFile::Absent;
        std::string why; // why a file was discarded
    };
    KeptState keepStateIn(const StateFiles& files);
    // The flash alone: every process finds the controller as a power-on
    // leaves it.
    KeptFile keepFlashIn(const std::string& path, std::string* why = nullptr);

    // The code ReadDebugInfo would report now (0: none).
    uint16_t debugCode() const;

    DriveSnapshot snapshot() const;
    const DriveRig& rig() const;

    // The firmware's state, opaque outside the firmware's own sources.
    struct State;

private:
    // mutex_ held for these.
    KeptFile loadFlash(const std::string& path, std::string& why);
    KeptFile loadController(const std::string& path, bool flashDiscarded, std::string& why);
    void keepState();
    void keepFlash();
    void keepController();
    void stopKeepingController();

    std::unique_ptr<State> d_;
    mutable std::mutex mutex_;
    // The state files: for which rig section, where, and what they hold now
    // (no controller record: its file is still to be written).
    std::array<uint8_t, 32> rigOrigin_{};
    std::string flashPath_;
    std::unique_ptr<FlashContents> flashSaved_;
    std::string controllerPath_;
    std::unique_ptr<ControllerContents> controllerSaved_;
};

} // namespace mp::simfw
