#include "platform/sim/firmware/EmulatedDrive.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "platform/NvmeOpcodes.h"
#include "platform/sim/firmware/DriveState.h"
#include "platform/sim/firmware/FlashState.h"

#include <filesystem>

namespace mp::simfw {

std::array<uint8_t, 16> NvmeCompletion::entry() const {
    std::array<uint8_t, 16> e{};
    putLe32(e.data(), dword0);
    uint32_t dw3 = (1u << 16) | (uint32_t(statusCode) << 17) | (uint32_t(statusType & 7) << 25);
    putLe32(e.data() + 12, dw3);
    return e;
}

// ---- the drive -------------------------------------------------------------

EmulatedDrive::EmulatedDrive(DriveRig rig, std::shared_ptr<SimClock> clock)
    : d_(std::make_unique<State>(std::move(rig))) {
    d_->clock = clock ? std::move(clock) : makeRealClock();
    d_->cssKey = PublicKey::fromPem(d_->rig.cssPublicKeyPem);
    d_->lockKey = PublicKey::fromPem(d_->rig.lockPublicKeyPem);
    d_->faultHits.assign(d_->rig.faults.size(), 0);
    initialState(*d_);
}

EmulatedDrive::~EmulatedDrive() = default;

std::unique_ptr<EmulatedDrive> EmulatedDrive::fromRig(const IniFile& ini, std::string_view section,
                                                      const std::string& baseDir, std::string& error,
                                                      std::shared_ptr<SimClock> clock) {
    DriveRig rig;
    if (!parseDriveRig(ini, section, baseDir, rig, error)) return nullptr;
    if (!rig.cssPublicKeyPem.empty() && !PublicKey::fromPem(rig.cssPublicKeyPem)) {
        error = "[" + std::string(section) + "] CssPublicKey: not an RSA key";
        return nullptr;
    }
    if (!rig.lockPublicKeyPem.empty() && !PublicKey::fromPem(rig.lockPublicKeyPem)) {
        error = "[" + std::string(section) + "] LockPublicKey: not an RSA key";
        return nullptr;
    }
    auto drive = std::make_unique<EmulatedDrive>(std::move(rig), std::move(clock));
    drive->rigOrigin_ = rigSectionFingerprint(ini, section);
    return drive;
}

namespace {

// Far above any state a drive can hold (a 16 MiB SPI image is the largest
// record); a larger file is not one of ours.
constexpr uint64_t kMaxFlashFileBytes = uint64_t(64) << 20;

// The flash holds secrets (the eFuse key, the PSID), so its file lives in a
// folder that only the station's own user can open, as the station's key
// files do. False when the folder cannot be made so.
bool privateFolderFor(const std::string& file) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(file).parent_path();
    if (folder.empty()) return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return false;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    return !ec;
}

// A kept file read and decoded, or removed: left in place, a file that
// cannot be believed would come back to life should the rig ever read as it
// did when the file was written.
template <class Decode>
EmulatedDrive::KeptFile readKeptFile(const std::string& path, std::string& why, Decode decode) {
    if (!fileExists(path)) return EmulatedDrive::KeptFile::Absent;
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes, kMaxFlashFileBytes))
        why = "cannot be read";
    else if (decode(bytes, why))
        return EmulatedDrive::KeptFile::Loaded;
    deleteFile(path);
    return EmulatedDrive::KeptFile::Discarded;
}

} // namespace

EmulatedDrive::KeptState EmulatedDrive::keepStateIn(const StateFiles& files) {
    std::lock_guard lock(mutex_);
    KeptState r;
    if (!files.flash.empty()) r.flash = loadFlash(files.flash, r.why);
    if (!files.controller.empty()) {
        std::string why;
        r.controller = loadController(files.controller, r.flash == KeptFile::Discarded, why);
        if (r.why.empty()) r.why = why;
    }
    // Without its controller's record the drive comes back as a power-on
    // leaves it: running what its flash holds.
    if (r.flash == KeptFile::Loaded && r.controller != KeptFile::Loaded) boot(*d_, bootMode(*d_));
    // Booting can change the flash itself (an RDT firmware runs its test);
    // and a drive met for the first time gets its controller's record now.
    keepState();
    return r;
}

EmulatedDrive::KeptFile EmulatedDrive::keepFlashIn(const std::string& path, std::string* why) {
    KeptState r = keepStateIn(StateFiles{path, {}});
    if (why) *why = r.why;
    return r.flash;
}

EmulatedDrive::KeptFile EmulatedDrive::loadFlash(const std::string& path, std::string& why) {
    FlashContents loaded;
    KeptFile r = readKeptFile(path, why, [&](std::span<const uint8_t> bytes, std::string& reason) {
        return decodeFlashFile(bytes, rigOrigin_, *d_, loaded, reason);
    });
    if (r == KeptFile::Loaded) restoreFlash(*d_, loaded);
    flashSaved_ =
        std::make_unique<FlashContents>(r == KeptFile::Loaded ? std::move(loaded) : captureFlash(*d_));
    flashPath_ = path;
    return r;
}

EmulatedDrive::KeptFile EmulatedDrive::loadController(const std::string& path, bool flashDiscarded,
                                                      std::string& why) {
    controllerPath_ = path;
    if (flashDiscarded) {
        // Its flash starts over from the rig, so must the controller.
        if (!fileExists(path)) return KeptFile::Absent;
        deleteFile(path);
        why = "its flash file was thrown away";
        return KeptFile::Discarded;
    }
    ControllerContents loaded;
    KeptFile r = readKeptFile(path, why, [&](std::span<const uint8_t> bytes, std::string& reason) {
        return decodeControllerFile(bytes, rigOrigin_, *d_, loaded, reason);
    });
    if (r != KeptFile::Loaded) return r;
    restoreController(*d_, loaded);
    controllerSaved_ = std::make_unique<ControllerContents>(std::move(loaded));
    return r;
}

void EmulatedDrive::keepState() {
    keepFlash();
    keepController();
}

void EmulatedDrive::keepFlash() {
    if (flashPath_.empty() || sameFlash(*d_, *flashSaved_)) return;
    FlashContents now = captureFlash(*d_);
    if (privateFolderFor(flashPath_) && writeFileAtomic(flashPath_, encodeFlashFile(now, rigOrigin_))) {
        *flashSaved_ = std::move(now);
        return;
    }
    // The drive goes on without keeping its flash; an older file must not
    // bring back an older state in the next process, nor a controller
    // record a firmware the rig's flash never held.
    deleteFile(flashPath_);
    flashPath_.clear();
    stopKeepingController();
}

void EmulatedDrive::keepController() {
    if (controllerPath_.empty() || (controllerSaved_ && sameController(*d_, *controllerSaved_))) return;
    ControllerContents now = captureController(*d_);
    if (privateFolderFor(controllerPath_) &&
        writeFileAtomic(controllerPath_, encodeControllerFile(now, rigOrigin_))) {
        controllerSaved_ = std::make_unique<ControllerContents>(std::move(now));
        return;
    }
    stopKeepingController();
}

// The next process then finds the drive as a power-on leaves it.
void EmulatedDrive::stopKeepingController() {
    if (controllerPath_.empty()) return;
    deleteFile(controllerPath_);
    controllerPath_.clear();
}

uint16_t EmulatedDrive::debugCode() const {
    std::lock_guard lock(mutex_);
    return d_->lastDebugCode;
}

const DriveRig& EmulatedDrive::rig() const {
    return d_->rig;
}
bool EmulatedDrive::present() const {
    return d_->present.load();
}
uint64_t EmulatedDrive::capacityBlocks() const {
    return d_->capacity.load();
}

void EmulatedDrive::powerOff() {
    std::lock_guard lock(mutex_);
    d_->present.store(false);
    clearRam(*d_);
    refreshCapacity(*d_);
    keepController();
}

void EmulatedDrive::powerOn() {
    std::lock_guard lock(mutex_);
    d_->present.store(true);
    d_->answering = true;
    ++d_->powerCycles;
    boot(*d_, bootMode(*d_));
    keepState();
}

DriveIdentity EmulatedDrive::identity() const {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> b(4096);
    identifyController(*d_, b);
    DriveIdentity id;
    id.model = fieldText(&b[24], 40);
    id.serial = fieldText(&b[4], 20);
    id.firmware = fieldText(&b[64], 8);
    id.pciVendorId = getLe16(&b[0]);
    id.pciSubsystemVendorId = getLe16(&b[2]);
    bool cid = servesUserData(*d_) && cidValid(*d_);
    id.pciDeviceId = cid ? getLe16(&d_->cidArea[0x202]) : d_->rig.pciDeviceId;
    id.pciSubsystemId = cid ? getLe16(&d_->cidArea[0x234]) : 0;
    return id;
}

DriveSnapshot EmulatedDrive::snapshot() const {
    std::lock_guard lock(mutex_);
    const State& s = *d_;
    DriveSnapshot r;
    r.runMode = s.mode;
    r.present = s.present.load();
    r.answering = s.answering;
    r.locked = lockEngaged(s);
    r.mpIsp2Loaded = s.mpIsp2Loaded;
    r.settingTableLoaded = !s.settingTable.empty();
    r.pretestDone = s.pretestDone;
    r.installedIsp = bootMode(s) == RunMode::Isp;
    r.installedRdt = bootMode(s) == RunMode::Rdt;
    r.systemBlocksErased = !bootBlockIntact(s);
    r.productionFlag = s.productionFlag;
    r.efuseProgrammed = s.efuseProgrammed;
    r.signFwCheckFlag = s.signFwCheck;
    r.fwAesFlag = s.fwAes;
    r.keyManifestEnabled = s.keyManifest;
    r.revokedKeys = s.revokedKeys;
    r.smartCleared = s.smartCleared;
    r.formatCount = s.formatCount;
    r.spiImage = s.spiImage;
    r.efuseKey = s.efuseKey;
    r.psidMsid = s.psidMsid;
    if (auto it = s.namespaces.find(1); it != s.namespaces.end()) r.ns1Blocks = it->second.size;
    if (auto it = s.namespaces.find(2); it != s.namespaces.end()) r.ns2Blocks = it->second.size;
    r.slcPercent = s.slcPercent;
    r.lastDebugCode = s.lastDebugCode;
    r.commandsSeen = s.commands;
    for (const auto& [id, ns] : s.namespaces)
        r.userChunksStored += ns.data.distinctChunks();
    return r;
}

namespace {

bool ruleMatches(const FaultRule& r, const Command& c) {
    if (r.opcode >= 0 && r.opcode != c.opcode) return false;
    if (r.subOpcode >= 0 && (int64_t(c.cdw12 & r.subMask) != r.subOpcode)) return false;
    return true;
}

// The fault that fires on this command, if any. Every matching rule counts
// the command, so "#3" means the third matching command whatever else fired.
const FaultAction* takeFault(S& s, const Command& c) {
    const FaultAction* fired = nullptr;
    for (size_t i = 0; i < s.rig.faults.size(); ++i) {
        const FaultRule& r = s.rig.faults[i];
        if (!ruleMatches(r, c)) continue;
        uint32_t hit = ++s.faultHits[i];
        bool inWindow = hit >= r.nth && (r.times == 0 || hit < uint64_t(r.nth) + r.times);
        if (inWindow && fired == nullptr) fired = &r.action;
    }
    return fired;
}

uint64_t commandLatency(const S& s, const Command& c, size_t bytes) {
    uint64_t ms = s.rig.cmdLatencyMs + uint64_t(s.rig.perMiBLatencyMs) * bytes / kMiB;
    for (const auto& l : s.rig.opLatency) {
        if (l.opcode != c.opcode) continue;
        if (l.subOpcode >= 0 && int64_t(c.cdw12 & l.subMask) != l.subOpcode) continue;
        ms += l.ms;
    }
    return ms;
}

bool isDebugInfoQuery(const Command& c) {
    return c.opcode == nvmeop::VendorRead && vendorsub::of(c.cdw12) == vendorsub::ReadDebugInfo;
}

NvmeCompletion unanswered() {
    NvmeCompletion r;
    r.answered = false;
    return r;
}

NvmeCompletion complete(const S& s, const Command& c, const Outcome& o) {
    NvmeCompletion r;
    r.dword0 = o.dword0;
    r.statusType = o.status.sct;
    r.statusCode = o.status.sc;
    if (c.vendor() && o.status.sct == 0 && o.status.sc == 0 && s.rig.vendorStatusC0) {
        r.statusType = nvmestatus::VendorSuccessType;
        r.statusCode = nvmestatus::VendorSuccessCode;
    }
    return r;
}

void clearDeviceData(const Command& c, std::span<uint8_t> data) {
    if (c.opcode & 2) std::fill(data.begin(), data.end(), uint8_t(0));
}

NvmeCompletion run(S& s, std::span<const uint8_t> sqe, std::span<uint8_t> data, bool ioQueue) {
    if (!s.present.load() || !s.answering) return unanswered();
    if (sqe.size() < 64) return complete(s, Command{}, fail(kInvalidField));
    ++s.commands;
    Command c = decode(sqe);
    if (uint64_t ms = commandLatency(s, c, data.size())) s.clock->sleepMs(ms);

    if (const FaultAction* f = takeFault(s, c)) {
        if (f->hangSeconds) s.clock->sleepMs(uint64_t(f->hangSeconds) * 1000);
        if (f->leaveBus) {
            s.present.store(false);
            clearRam(s);
            refreshCapacity(s);
            return unanswered();
        }
        if (f->noAnswer) {
            s.answering = false;
            return unanswered();
        }
        if (f->statusType) {
            clearDeviceData(c, data);
            if (c.vendor() && !isDebugInfoQuery(c)) s.lastDebugCode = kCodeUnknown;
            return complete(s, c, fail(Status{*f->statusType, *f->statusCode}));
        }
        if (f->debugCode) {
            clearDeviceData(c, data);
            s.lastDebugCode = *f->debugCode;
            return complete(s, c, Outcome{});
        }
    }

    Outcome o;
    if (c.vendor())
        o = vendorCommand(s, c, data);
    else if (ioQueue)
        o = nvmeIoCommand(s, c, data);
    else
        o = nvmeAdminCommand(s, c, data);
    if (c.vendor() && !isDebugInfoQuery(c)) {
        bool failed = o.status.sct != 0 || o.status.sc != 0;
        s.lastDebugCode = o.debugCode != 0 ? o.debugCode : failed ? kCodeUnknown : 0;
    }
    if (o.status.sct != 0 || o.status.sc != 0) clearDeviceData(c, data);
    return complete(s, c, o);
}

// User data through SCSI: refused like a drive refuses a READ it cannot serve.
bool userIo(S& s, uint64_t lba, uint32_t blocks, size_t bytes) {
    if (!s.present.load() || !s.answering) return false;
    ++s.commands;
    uint64_t ms = s.rig.cmdLatencyMs + uint64_t(s.rig.perMiBLatencyMs) * bytes / kMiB;
    if (ms) s.clock->sleepMs(ms);
    return true;
}

} // namespace

NvmeCompletion EmulatedDrive::admin(std::span<const uint8_t> sqe, std::span<uint8_t> data) {
    std::lock_guard lock(mutex_);
    NvmeCompletion c = run(*d_, sqe, data, false);
    keepState();
    return c;
}

NvmeCompletion EmulatedDrive::io(std::span<const uint8_t> sqe, std::span<uint8_t> data) {
    std::lock_guard lock(mutex_);
    NvmeCompletion c = run(*d_, sqe, data, true);
    // User-data reads and writes change no record of the flash; the SMART
    // counts they move are written by the next admin command, not at every
    // transfer.
    if (sqe.size() >= 64 && decode(sqe).vendor()) keepState();
    return c;
}

bool EmulatedDrive::readUser(uint64_t lba, uint32_t blocks, std::span<uint8_t> out) {
    std::lock_guard lock(mutex_);
    if (!userIo(*d_, lba, blocks, out.size())) return false;
    Status st;
    return userRead(*d_, 1, lba, blocks, out, st);
}

bool EmulatedDrive::writeUser(uint64_t lba, uint32_t blocks, std::span<const uint8_t> in) {
    std::lock_guard lock(mutex_);
    if (!userIo(*d_, lba, blocks, in.size())) return false;
    Status st;
    return userWrite(*d_, 1, lba, blocks, in, st);
}

} // namespace mp::simfw
