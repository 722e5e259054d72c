// Internal to the emulated firmware: what the drive's flash holds and what
// its controller holds while powered, each as one value, and the files that
// keep them between processes.
//
// The flash is everything a power cycle leaves: the system area (installed
// firmware and which system blocks still hold it, CID area and MPInfo, RDT
// result and its copies, bad-block status), the
// namespaces and their sizes, the capacity the pretest gave, the one-way
// flags (production flag, eFuse, key revocations, ...), the SPI image, the
// PSID/MSID record and SMART. It leaves out the controller's RAM (MPISP,
// unlock, pending downloads, setting table) and the user data.
#pragma once

#include "platform/sim/firmware/DriveState.h"

#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mp {
class IniFile;
}

namespace mp::simfw {

struct FlashNamespace {
    uint64_t size = 0;
    bool attached = false;
    bool slc = false;
    bool operator==(const FlashNamespace&) const = default;
};

// Members carry the names of the firmware state's own fields, so that one
// field list serves copying, comparing and the file.
struct FlashContents {
    uint8_t systemInfoCopies = 0;
    DriveRig::Installed installed = DriveRig::Installed::None;
    std::vector<uint8_t> cidArea, mpInfoFile, rdtResult, badStatus;
    uint32_t badCount = 0;
    uint64_t userCapacity = 0;
    uint32_t slcPercent = 0;
    bool productionFlag = false, efuseProgrammed = false, signFwCheck = false, fwAes = false,
         keyManifest = false;
    uint8_t revokedKeys = 0;
    std::vector<uint8_t> spiImage, efuseKey, psidMsid;
    bool smartCleared = false;
    uint32_t formatCount = 0;
    uint64_t unitsRead = 0, unitsWritten = 0, hostReads = 0, hostWrites = 0, powerCycles = 0;
    uint8_t rdtCopies = 0;
    std::map<uint32_t, FlashNamespace> namespaces;
};

using Fingerprint = std::array<uint8_t, 32>;

FlashContents captureFlash(const S& s);
bool sameFlash(const S& s, const FlashContents& f);
// Puts the contents in place of the drive's flash; user data starts empty.
// The caller boots the drive afterwards.
void restoreFlash(S& s, const FlashContents& f);

// The file: a mark, the format version, the fingerprint of the rig section
// the drive was built from, the contents, and a SHA-256 over all of it.
std::vector<uint8_t> encodeFlashFile(const FlashContents& f, const Fingerprint& origin);
// False with the reason when the file is damaged, from another version, or
// was written for another rig section; `out` is then left untouched. A
// record that decodes is also checked against the drive it is meant for
// (`s`: record sizes the firmware relies on).
bool decodeFlashFile(std::span<const uint8_t> file, const Fingerprint& origin, const S& s, FlashContents& out,
                     std::string& why);

// What the controller holds while it has power: the firmware it runs and
// what that firmware keeps in RAM from one command to the next. Images on
// their way in (MPISP, BootISP, ISP pieces) are not part of it, since a tool
// always starts a download over from its first piece, and neither is the
// last debug code, which every vendor command replaces.
struct ControllerContents {
    bool powered = false; // false: nothing runs; power-on boots what the flash holds
    RunMode mode = RunMode::Rom;
    bool mpIspLoaded = false, mpIsp2Loaded = false;
    std::vector<uint8_t> settingTable;
    bool pretestDone = false, unlocked = false;
    std::array<uint8_t, 32> nonce{};
};

// A drive off the bus (switched off, or gone on its own) holds nothing.
ControllerContents captureController(const S& s);
bool sameController(const S& s, const ControllerContents& c);
// Puts the controller back as it was; one that had no power boots what the
// flash holds, as the next power-on would. Call after the flash is in place.
void restoreController(S& s, const ControllerContents& c);

// The file: as the flash file, with a mark of its own.
std::vector<uint8_t> encodeControllerFile(const ControllerContents& c, const Fingerprint& origin);
// Also refuses a record the flash it is meant to run on could not have
// produced (a firmware running that the flash does not hold).
bool decodeControllerFile(std::span<const uint8_t> file, const Fingerprint& origin, const S& s,
                          ControllerContents& out, std::string& why);

// What decides a drive's state at station start: its rig section, name,
// keys and values.
Fingerprint rigSectionFingerprint(const IniFile& ini, std::string_view section);

} // namespace mp::simfw
