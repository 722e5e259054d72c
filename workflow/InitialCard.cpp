// Initial card: the production run of one port. It takes a drive in
// whatever firmware it arrives (ROM, MPISP, ISP or RDT), forces it to ROM,
// runs the mass-production firmware from RAM, keeps or checks the RDT
// result, writes the drive setting table, runs the pretest, programs keys
// and fuses when asked, downloads BootISP, ISP and the identity record,
// resets the drive into its new firmware and runs the optional checks.
//
// Every step runs only while the worker's continue check holds, except the
// run-mode check, the hold points and the closing step. A failing step
// leaves its message in the record's error text and clears the pass flag.
#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "controller/NamespaceSplit.h"
#include "diag/FlashMap.h"
#include "images/CidArea.h"
#include "images/DriveSettingTable.h"
#include "workflow/BadBlockRead.h"
#include "workflow/DriveLetters.h"
#include "workflow/InitialDiskThread.h"
#include "workflow/LineLink.h"
#include "workflow/QcProcedure.h"
#include "workflow/RdtRead.h"
#include "workflow/Sequences.h"
#include "workflow/Station.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mp {

namespace {

// Offsets in the 8192-byte MPInfo file image: the CID area, then the MPInfo
// record at 4096.
constexpr size_t kMpInfoFileBytes = 8192;
// The serial field: 20 bytes at 0x200 into the MPInfo record, which itself begins 4096 bytes into
// the file image.
constexpr size_t kImgSerial = 4096 + 0x200;
constexpr size_t kSerialField = 20;
constexpr size_t kImgPpid = 4096 + 0x290;
constexpr size_t kPpidField = 32;
constexpr size_t kImgPsid = 4096 + 0x3E0;
// The PSID is enciphered by XOR with the eight bytes stored here; completeMpInfo repeats them
// across the 32-byte field.
constexpr size_t kImgPsidMask = 4096 + 0x378;
constexpr size_t kPsidField = 32;
constexpr size_t kImgEui64 = 4096 + 0x260;
constexpr size_t kImgEuiSource = 4096 + 0x21C;
constexpr size_t kCidAreaBytes = 4096;
// The package keeps its CID area this many bytes before its end. For a 1 MiB package (1048576
// bytes) that area runs from offset 983040 to 987135, which is kCidAreaBytes long.
constexpr size_t kPackageCidFromEnd = 65536;

// The drive memory address that WriteMemory receives for the drive setting table.
constexpr uint32_t kSettingTableTarget = 0x10280000;
constexpr size_t kPretestBytes = 2048;
constexpr size_t kInfoBytes = 2048;

// Dump files of the run's result folder.
constexpr const char* kDumpMpIsp2 = "%sPort%d_DownloadMpIsp2.bin";
// WriteDump fills %s with the run's result folder and %d with the zero-based port index, so the
// first port writes a name such as "Port0_DownloadDriveSettingTable.bin".
constexpr const char* kDumpSettingTable = "%sPort%d_DownloadDriveSettingTable.bin";
constexpr const char* kDumpEFuseKey = "%sPort%d_DownloadEFuseKey.bin";
constexpr const char* kDumpPretest = "%sPort%d_PretestStatus.bin";
constexpr const char* kDumpBootIsp = "%sPort%d_DownloadBootIsp.bin";
constexpr const char* kDumpIsp = "%sPort%d_DownloadIsp.bin";
constexpr const char* kDumpPxInIsp = "%sPort%d_DownloadPxInIsp.bin";
constexpr const char* kDumpMpInfo = "%sPort%d_DownloadMpInfo.bin";
constexpr const char* kDumpBadInfo = "%sPort%d_BadStatusInfo.bin";

// Hold files of the program folder.
constexpr const char* kHoldMpIsp = "%sWaitMPISP.txt";
// HoldPoint fills %s with the program folder only, so every port waiting at the same point shares
// one file.
constexpr const char* kHoldMpIsp2 = "%sWaitMPISP2.txt";
constexpr const char* kHoldResetCpu = "%sWaitResetCPU.txt";

// The span stops at the image's recorded length, not at the vector's size, so the controller never
// receives padding that lies past the loaded bytes.
std::span<uint8_t> bytes(ImageBuffer& b) {
    return std::span(b.data.data(), b.length);
}

// Copies at most `field` bytes and writes no terminator. The caller fills the field beforehand, so
// bytes past a short text keep that fill.
void putChars(std::vector<uint8_t>& img, size_t at, std::string_view text, size_t field) {
    const size_t n = std::min(text.size(), field);
    std::memcpy(img.data() + at, text.data(), n);
}

// One run of the sequence: the worker's services plus what the steps share.
class InitialCard {
public:
    // Both 2048-byte buffers start zeroed. The record and the controller are taken from the worker
    // once and used by every step.
    explicit InitialCard(InitialDiskThread& w)
        : w_(w), r_(w.record()), c_(w.controller()), flashId_(kInfoBytes, 0), driveInfo_(kInfoBytes, 0) {}

    void run();

private:
    const TSystemIni& set() const { return w_.settings(); }
    // Every guarded step in run() checks this before it starts. A step that fails only clears the
    // pass flag; it does not return early from run().
    bool go() const { return w_.Continue(); }
    void waitMs(int ms) {
        if (ms > 0) w_.Sleep(uint32_t(ms));
    }
    // Waits the configured reset time after each CPU reset. A value of zero or less skips the
    // wait.
    void resetCpuWait() { waitMs(set().ResetCpuWaitTime); }
    // Clears the shared flash-id buffer, then reads the run-mode byte from it. Returns -1 when the
    // read fails, which no run-mode constant matches.
    int readRunMode() {
        std::fill(flashId_.begin(), flashId_.end(), uint8_t(0));
        if (!c_->ReadFlashId(flashId_, kInfoBytes, 0).ok()) return -1;
        return flashId_[flashid::RunMode];
    }

    void checkRunMode();
    void checkFlash();
    void forceRom();
    void gotoMpIsp();
    void memoryInitial();
    void completeMpInfo();
    void secondMpIsp();
    void unlockInMpIsp();
    void checkKeepRdt();
    void adjustBadReference();
    void writeSettingTable();
    void downloadEFuseKey();
    void pretest();
    void vendorStep(int step, const char* text, int progress, int pause, CmdResult (KV5190DL::*op)(),
                    const char* commandFail, const char* codeFail);
    void keyRevocation();
    void downloadBootIsp();
    void downloadIsp();
    bool chunkedIspDownload(std::span<uint8_t> package, int endProgress, int startProgress);
    void writeMpInfo();
    void resetDevice();
    void getBadInfo();
    void setPsidMsid();
    void namespacePercentage();
    void qcAndCopyCompare();
    void formatDisk();
    void productionFlag();
    void closing();

    InitialDiskThread& w_;
    InitDiskPara& r_;
    KV5190DL* c_;
    // This buffer is shared. readRunMode refills it on each call and gotoMpIsp puts drive info
    // into it, so checkFlash relies on running before forceRom, while the buffer still holds the
    // ids read by checkRunMode.
    std::vector<uint8_t> flashId_;
    // Read only in checkRunMode; checkFlash takes the CE and channel masks from it.
    std::vector<uint8_t> driveInfo_;
    // Set only when checkRunMode succeeds. forceRom, checkKeepRdt and adjustBadReference choose
    // their paths by it.
    int runMode_ = 0; // R: the mode the drive arrived in
    // Set only by checkKeepRdt. If that step is skipped it stays false, so adjustBadReference's
    // RDT case cannot apply.
    bool rdtFound_ = false;
};

void InitialCard::run() {
    // Without a controller no step can run. closing then takes its failure branch, because Fail
    // has already cleared the pass flag.
    if (!c_) {
        w_.Fail("Initial card fail,Target disk miss!");
        closing();
        return;
    }
    checkRunMode();
    if (go() && r_.CheckFlashId) checkFlash();
    if (go() && runMode_ != runmode::Rom) forceRom();
    if (go()) gotoMpIsp();
    if (go()) memoryInitial();
    // This hold point and secondMpIsp run even after a failure: the operator's hold file is still
    // honoured, and secondMpIsp checks go() itself.
    if (set().WaitMpIsp) w_.HoldPoint(kHoldMpIsp);
    // Only when LoadImages found the optional MPISP2 file; ReleaseImages leaves its length at
    // zero.
    if (r_.MpIsp2.length > 0) secondMpIsp();
    if (go() && w_.IsDriveLocked()) unlockInMpIsp();
    if (go() && (r_.CheckRdt || r_.KeepRdt)) checkKeepRdt();
    // Must come before writeSettingTable, because it edits the in-memory table that step then
    // writes.
    if (go()) adjustBadReference();
    if (go()) writeSettingTable();
    if (go() && r_.ProgramEFuse) downloadEFuseKey();
    if (go()) pretest();
    if (go() && r_.ProgramFwAesFlag)
        vendorStep(46, "Program FW AES encryption flag", 46, 2000, &KV5190DL::ProgramFwAesFlag,
                   "Program FW AES encryption flag fail", "Program FW AES encryption flag error code:(%s)");
    if (go() && r_.ProgramSignFwKey)
        vendorStep(47, "Program Key Manifest Enable", 47, 2000, &KV5190DL::ProgramKeyManifestEnable,
                   "Program Key Manifest Enable fail", "Program Key Manifest Enable error code:(%s)");
    if (go() && r_.KeyRevocation) keyRevocation();
    if (go()) downloadBootIsp();
    if (go()) downloadIsp();
    // Writes the MPInfo image that completeMpInfo finished right after the images were loaded.
    if (go()) writeMpInfo();
    if (go())
        vendorStep(80, "Write Index block", 81, 500, &KV5190DL::WriteIndexBlock,
                   "Write Index block command fail", "Write Index block error code:(%s)");
    if (go() && r_.ProgramEFuse)
        vendorStep(84, "Program eFuse", 84, 1000, &KV5190DL::ProgramEFuse, "Program eFuse command fail",
                   "Program eFuse error code:(%s)");
    if (go() && r_.ProgramSignFwKey)
        vendorStep(84, "Program Root Key/SignFW Key", 84, 2000, &KV5190DL::ProgramEFuse,
                   "Program Root Key/SignFW Key fail", "Program Root Key/SignFW Key error code:(%s)");
    if (go() && r_.ProgramSignFwKey)
        vendorStep(85, "Program Sign FW Check flag", 85, 2000, &KV5190DL::ProgramSignFwCheckFlag,
                   "Program Sign FW Check flag fail", "Program Sign FW Check flag error code:(%s)");
    // The reset moves the drive into the firmware downloaded above; the later steps talk to that
    // firmware.
    if (go()) resetDevice();
    if (go() && !r_.DoRdt) getBadInfo();
    if (go() && r_.MsidPsidEnabled && !r_.DoRdt) setPsidMsid();
    if (go() && r_.SlcNamespacePercentage) namespacePercentage();
    // The QC and copy checks each test go() on their own. formatDisk and productionFlag follow
    // only while the run still continues.
    qcAndCopyCompare();
    if (go() && r_.Format) formatDisk();
    if (go() && r_.ProductionFlag) productionFlag();
    closing();
}

// ---------------------------------------------------------------- steps

void InitialCard::checkRunMode() {
    // Clears the line status bytes except byte 1, which is set to 1, before any step records
    // progress.
    for (size_t i = 0; i < r_.LineStatus.size(); ++i)
        linelink::setLineStatusByte(r_, i, i == 1 ? 1 : 0);
    w_.SetLineStatus(0, 1);
    w_.ShowStep("Check Run mode", 1, 500);
    std::fill(driveInfo_.begin(), driveInfo_.end(), uint8_t(0));
    const int mode = readRunMode();
    const bool info = c_->ReadDriveInfo(driveInfo_, kInfoBytes).ok();
    // Either read failing fails the run; runMode_ then keeps its initial 0.
    if (mode < 0 || !info) {
        w_.Fail("Check Run mode fail!!");
        return;
    }
    runMode_ = mode;
}

void InitialCard::checkFlash() {
    w_.SetLineStatus(3, 2);
    w_.ShowStep("Check Flash", 3, 500);
    const FlashMasks masks = flashMasks(driveInfo_, flashId_);
    const uint8_t ceMask = masks.ce, chMask = masks.channel;
    // A drive whose info gives no CE or channel bits skips the comparison without failing.
    if (ceMask == 0 || chMask == 0) return;
    // The id the flash database gives: the low byte of each record entry.
    const size_t len = size_t(std::clamp(set().FlashIdCheckLen, 0, 8));
    for (int ch = 0; ch < 4; ++ch) {
        if (!(chMask >> ch & 1)) continue;
        for (int ce = 0; ce < 4; ++ce) {
            if (!(ceMask >> ce & 1)) continue;
            // Each channel/CE pair has an 8-byte slot from offset 48. For example, channel 1, CE 2
            // reads from 48 + 8 × (4 + 2) = 96.
            const uint8_t* id = &flashId_[size_t(48 + 8 * (4 * ch + ce))];
            for (size_t i = 0; i < len; ++i) {
                if (id[i] != uint8_t(w_.context().flash.record[i] & 0xFF)) {
                    w_.Fail("Flash ID not match, please check flash setting!!");
                    return;
                }
            }
        }
    }
}

void InitialCard::forceRom() {
    // A drive running MPISP is first reset without forcing ROM; the forced reset below comes after
    // the unlock.
    if (runMode_ == runmode::MpIsp) {
        (void)c_->ResetCpu(false);
        resetCpuWait();
    }
    if (w_.IsDriveLocked()) {
        w_.ShowStep("Unlock drive", 5, 1000);
        if (!w_.UnlockDrive()) w_.Fail("Unlock drive for Force ROM fail!");
    }
    // A failed unlock ends the step here if the continue check no longer holds.
    if (!go()) return;
    w_.SetLineStatus(7, 8);
    w_.ShowStep("Force ROM", 7, 500);
    (void)c_->ResetCpu(true);
    resetCpuWait();
    // The return values of the resets are ignored; only the run mode read back afterwards decides
    // pass or fail.
    if (readRunMode() != runmode::Rom) w_.Fail("Reset to ROM mode fail!");
}

void InitialCard::gotoMpIsp() {
    w_.SetLineStatus(10, 3);
    w_.ShowStep("Goto MPISP", 10, 500);
    if (!w_.DownloadMpIspForProduction()) {
        w_.Fail("Download MPISP fail!");
        return;
    }
    std::fill(flashId_.begin(), flashId_.end(), uint8_t(0));
    if (!c_->ReadDriveInfo(flashId_, kInfoBytes).ok()) {
        w_.Fail("Reset to ROM mode fail!");
        return;
    }
    const uint8_t v = flashId_[576];
    // The byte chooses the image variant: 0xAB gives 2, 0xAA gives 1, and anything else gives 0.
    // LoadImages then prefers the matching AB or AA BootISP and package files when they exist.
    r_.MpIspVariant = v == 0xAB ? 2 : v == 0xAA ? 1 : 0;
}

void InitialCard::memoryInitial() {
    w_.ShowStep("Memory Initial", 15, 500);
    // LoadImages sets the error text itself and releases every image on failure, so only the pass
    // flag is cleared here.
    if (!w_.LoadImages(r_.MpIspVariant)) {
        w_.Pass = false;
        return;
    }
    completeMpInfo();
}

void InitialCard::completeMpInfo() {
    std::vector<uint8_t>& img = r_.MpInfoFile.data;
    // A file shorter than 8192 bytes is zero-padded so every fixed offset below lies inside it.
    if (img.size() < kMpInfoFileBytes) img.resize(kMpInfoFileBytes, 0);
    // The file set's record holds the build's serial and PSID: a shorter one
    // written over their start only would leave the build's bytes behind it
    // on this drive. Each field is filled as the file set fills it.
    putTextField(std::span(img).subspan(kImgSerial, kSerialField), r_.SerialNumber,
                 padByte(w_.settings().NotPaddingSpace));
    if (!r_.Ppid.empty()) {
        // The PPID field is space-filled first, so a shorter PPID leaves spaces behind it, not the
        // build's bytes.
        std::memset(img.data() + kImgPpid, ' ', kPpidField);
        putChars(img, kImgPpid, r_.Ppid, kPpidField);
    }
    if (!r_.Psid.empty()) {
        std::memset(img.data() + kImgPsid, 0, kPsidField);
        putChars(img, kImgPsid, r_.Psid, kPsidField);
        // Byte i uses mask byte i % 8. For example, PSID byte 10 is XORed with mask byte 2, so the
        // 8-byte mask repeats four times over the 32-byte field.
        for (size_t i = 0; i < kPsidField; ++i)
            img[kImgPsid + i] ^= img[kImgPsidMask + i % 8];
    }
    if (r_.RemoteStart) {
        const auto& e = r_.Eui64;
        // Stores the EUI-64 with its first three bytes reversed, followed by its last five bytes
        // reversed.
        const uint8_t order[8] = {e[2], e[1], e[0], e[7], e[6], e[5], e[4], e[3]};
        std::memcpy(img.data() + kImgEui64, order, 8);
        img[kImgEuiSource] = 0;
    }
    if (r_.DoRdt) {
        // The package keeps its own CID area 64 KiB before its end. A fully
        // encrypted package holds it enciphered; clear bytes written there
        // would corrupt the ciphertext, so such a package keeps its own.
        std::vector<uint8_t>& pkg = r_.IspPackage.data;
        // Checks that the package is at least 64 KiB and that its buffer holds the whole recorded
        // length before it indexes the CID area.
        if (r_.IspPackage.length >= kPackageCidFromEnd && pkg.size() >= r_.IspPackage.length) {
            const size_t at = r_.IspPackage.length - kPackageCidFromEnd;
            if (cidAreaInClear(std::span(pkg).subspan(at, kCidAreaBytes)))
                std::memcpy(pkg.data() + at, img.data(), kCidAreaBytes);
        }
    }
    // The recorded length becomes 8192 even if the loaded file was longer, so writeMpInfo sends
    // exactly the CID area and the record.
    r_.MpInfoFile.length = uint32_t(kMpInfoFileBytes);
}

void InitialCard::secondMpIsp() {
    if (go()) {
        w_.WriteDump(kDumpMpIsp2, bytes(r_.MpIsp2));
        w_.SetLineStatus(18);
        w_.ShowStep("Write MPISP2", 18, 500);
        // MPISP2 is written to address 0, after MPISP is already running.
        if (!c_->WriteMemory(bytes(r_.MpIsp2), r_.MpIsp2.length, 0).ok()) {
            w_.Fail("Write MPISP2 fail");
        } else if (int code = w_.QueryControllerError(); code != 0) {
            w_.Fail(format("Write MPISP2 fail(%04X)", code));
        }
        // Set after the write is tried, whether or not it succeeded.
        r_.LoadMpIspOrSecondWritten = 1;
    }
    if (set().WaitMpIsp2) w_.HoldPoint(kHoldMpIsp2);
}

void InitialCard::unlockInMpIsp() {
    w_.SetLineStatus(19);
    w_.ShowStep("unlock drive", 19, 500);
    if (!w_.UnlockDrive()) w_.Fail("Unlock drive in MPISP fail!!");
}

void InitialCard::checkKeepRdt() {
    w_.SetLineStatus(20, 13);
    w_.ShowStep("Check/Keep RDT Result", 20, 500);
    if (set().ReadRDTByMP) {
        if (runMode_ == runmode::Rom) {
            // A drive that arrived in ROM may hold the result in either form, so the ISP-form
            // search runs first and the RDT-form search is the fallback.
            rdtFound_ = IspFormRdtSearch(w_, false) || RdtFormRdtSearch(w_, false);
            if (!rdtFound_) w_.Fail("Check RDT Result(ROM), RDT result not found");
        } else if (runMode_ == runmode::Rdt) {
            rdtFound_ = RdtFormRdtSearch(w_, false);
            if (!rdtFound_) w_.Fail("Check RDT Result(RDT), RDT result not found");
        } else {
            rdtFound_ = IspFormRdtSearch(w_, false);
            if (!rdtFound_) w_.Fail("Check RDT Result(ISP), RDT result not found");
        }
    } else {
        // The chunked read does not fail the run when nothing is found. Only a result that is
        // found and shows a nonzero status fails it below, and only when CheckRdt is set.
        rdtFound_ = ChunkedRdtRead(w_, false);
    }
    if (rdtFound_ && r_.CheckRdt && rdtStatus(r_) != 0) w_.Fail("Check RDT Result, RDT result was fail");
}

void InitialCard::adjustBadReference() {
    std::span<uint8_t> table = bytes(r_.DriveSettingTable);
    const bool keep = r_.KeepRdt != 0;
    // Reference mode 2 applies to a drive that arrived in ISP when the run does no RDT and the bad
    // reference mode is 3. Mode 3 applies to a drive from RDT with a kept, passing RDT result. In
    // every other case the table is left as loaded.
    if (runMode_ == runmode::Isp && !r_.DoRdt && r_.BadReferenceMode == 3) {
        SetReferenceBadToDriveSettingTable(table, 2, keep, set().DoNotEraseBad);
    } else if (runMode_ == runmode::Rdt && !r_.DoRdt && keep && r_.BadReferenceMode != 3 && rdtFound_ &&
               rdtStatus(r_) == 0) {
        SetReferenceBadToDriveSettingTable(table, 3, keep, set().DoNotEraseBad);
    }
}

void InitialCard::writeSettingTable() {
    // The dump is written before the write command, so it exists even when the write fails.
    w_.WriteDump(kDumpSettingTable, bytes(r_.DriveSettingTable));
    w_.SetLineStatus(30);
    w_.ShowStep("Write DriveSetting table", 30, 500);
    if (!c_->WriteMemory(bytes(r_.DriveSettingTable), r_.DriveSettingTable.length, kSettingTableTarget)
             .ok()) {
        w_.Fail("Write Driving setting table fail");
    } else if (int code = w_.QueryControllerError(); code != 0) {
        w_.Fail(format("Write Driving setting table fail(%04X)", code));
    }
}

void InitialCard::downloadEFuseKey() {
    w_.WriteDump(kDumpEFuseKey, bytes(r_.EFuseKey));
    w_.SetLineStatus(32);
    w_.ShowStep("Download eFuse key", 32, 1000);
    if (!c_->DownloadEFuseKey(bytes(r_.EFuseKey), r_.EFuseKey.length).ok())
        w_.Fail("Download eFuse key command fail");
    else
        w_.FailWithCode(w_.QueryControllerError(), "Download eFuse error code:(%s)");
}

void InitialCard::pretest() {
    // The pretest uses its own command timeout, and the default is restored after it. Negative
    // settings are clamped to 0.
    c_->SetCommandTimeout(uint32_t(std::max(0, set().InitPtestCardCmdTimeOut)));
    w_.SetLineStatus(35, 5);
    w_.ShowStep("DoPretest", 35, 200);
    // While the pretest command blocks, AutoAdvanceTick raises the progress by one per tick, but
    // never above 45.
    w_.ProgressCap = 45;
    w_.AutoAdvance = true;
    std::vector<uint8_t> buf(kPretestBytes, 0);
    if (!c_->DoPretest(buf, kPretestBytes).ok()) {
        w_.Fail("Do pre-test command fail");
    } else {
        // QueryControllerError copies its 512-byte answer here, with the detail text over its
        // start, so the dump keeps both.
        std::array<uint8_t, 512> status{};
        const int code = w_.QueryControllerError(status);
        r_.PretestCode = code;
        w_.FailWithCode(code, "Pretest error (%s)");
        w_.WriteDump(kDumpPretest, status);
        // The low byte of the pretest code goes to line status byte 4; a code of 0x1234 stores
        // 0x34.
        linelink::setLineStatusByte(r_, 4, uint8_t(code & 0xFF));
    }
    c_->SetCommandTimeout(uint32_t(std::max(0, set().CmdDefaultTimeOut)));
    w_.AutoAdvance = false;
}

void InitialCard::vendorStep(int step, const char* text, int progress, int pause, CmdResult (KV5190DL::*op)(),
                             const char* commandFail, const char* codeFail) {
    // Phase 21 is set only for step 84. Other steps pass -1, which leaves the phase byte
    // unchanged.
    w_.SetLineStatus(step, step == 84 ? 21 : -1);
    w_.ShowStep(text, progress, pause);
    if (!(c_->*op)().ok())
        w_.Fail(commandFail);
    else
        w_.FailWithCode(w_.QueryControllerError(), codeFail);
}

void InitialCard::keyRevocation() {
    for (uint32_t k = 0; k < 8; ++k) {
        // Bit k of the map selects key k. A map of 0b101 revokes key 0 at step 49 and key 2 at
        // step 51.
        if (!(r_.KeyRevocationMap >> k & 1)) continue;
        w_.SetLineStatus(int(49 + k));
        w_.ReportStatus(int(49 + k), format("Key%u revocation", k), kStatusBlue, 2000);
        // A command that cannot be sent stops the loop. Because Fail replaces the error text, the
        // message of the last refused key is the one kept.
        if (!c_->RevokeKey(k).ok()) {
            w_.Fail(format("Key%u revocation fail", k));
            return;
        }
        // A key the drive refuses fails the run, but the other keys asked
        // for are still revoked.
        if (int code = w_.QueryControllerError(); code != 0)
            w_.Fail(format("Key%u revocation error code:(%s)", k, r_.DetailText.c_str()));
    }
}

void InitialCard::downloadBootIsp() {
    w_.WriteDump(kDumpBootIsp, bytes(r_.BootIsp));
    w_.ShowStep("Download BootISP", 58, 500);
    if (!c_->DownloadBootIsp(bytes(r_.BootIsp), r_.BootIsp.length).ok())
        w_.Fail("Write BootIsp command fail");
    else
        w_.FailWithCode(w_.QueryControllerError(), "Write BootISP fail:(%s)");
}

void InitialCard::downloadIsp() {
    std::span<uint8_t> pkg = bytes(r_.IspPackage);
    w_.WriteDump(kDumpIsp, pkg);
    // The second dump holds the package's 4096-byte CID area, the region completeMpInfo may have
    // overwritten.
    if (pkg.size() >= kPackageCidFromEnd)
        w_.WriteDump(kDumpPxInIsp, pkg.subspan(pkg.size() - kPackageCidFromEnd, kCidAreaBytes));
    w_.SetLineStatus(60, 7);
    w_.ShowStep("Download ISP", 60, 100);
    if (!chunkedIspDownload(pkg, 80, 60)) {
        // chunkedIspDownload clears the detail text first, so a nonempty text here comes from this
        // download's controller error, not from an earlier step.
        if (!r_.DetailText.empty())
            w_.Fail(format("Download ISP error code:(%s)", r_.DetailText.c_str()));
        else
            w_.Fail("Download ISP command fail");
    }
}

bool InitialCard::chunkedIspDownload(std::span<uint8_t> package, int endProgress, int startProgress) {
    const size_t total = package.size();
    const int span = endProgress - startProgress;
    const size_t chunks = total / kIspChunkBytes;
    // Sets how many chunks pass per progress step, rounding up. 100 chunks over a span of 20 gives
    // 5, so progress moves from 60 toward 80 once every five chunks.
    const size_t every = std::max<size_t>(1, (size_t(span) + chunks - 1) / size_t(span));
    size_t counter = 0;
    int p = startProgress;
    r_.DetailText.clear();
    r_.ResultCode = 0;
    size_t done = 0;
    uint32_t index = 0;
    // Full chunks are sent while more than one chunk's worth remains. The last piece, up to a full
    // chunk long, goes separately below with the next index.
    while (total - done > kIspChunkBytes && go()) {
        if (++counter >= every) {
            w_.ReportStatus(p, "Download ISP", kStatusBlue, 200);
            ++p;
            counter = 0;
        }
        if (!c_->DownloadIspChunk(package.subspan(done, kIspChunkBytes), kIspChunkBytes, index).ok())
            return false;
        if (w_.QueryControllerError() != 0) return false;
        done += kIspChunkBytes;
        ++index;
    }
    // A run stopped during the loop sends no last piece and counts as a failed download.
    if (!go()) return false;
    const size_t rest = total - done;
    if (!c_->DownloadIspChunk(package.subspan(done, rest), uint32_t(rest), index).ok()) return false;
    return w_.QueryControllerError() == 0;
}

void InitialCard::writeMpInfo() {
    w_.WriteDump(kDumpMpInfo, bytes(r_.MpInfoFile));
    w_.SetLineStatus(75);
    w_.ShowStep("Write MPInfo", 80, 500);
    if (!c_->WriteMpInfo(bytes(r_.MpInfoFile), r_.MpInfoFile.length).ok())
        w_.Fail("Write MPInfo command fail");
    else
        w_.FailWithCode(w_.QueryControllerError(), "Write MPInfo error code:(%s)");
}

void InitialCard::resetDevice() {
    w_.SetLineStatus(87, 8);
    w_.ShowStep("Reset Device", 87, 100);
    // The hold point comes after the reset command and before its result is checked, so the
    // operator can watch the drive restart.
    const bool sent = c_->ResetCpu(false).ok();
    if (set().WaitResetCPU) w_.HoldPoint(kHoldResetCpu);
    if (!sent) {
        w_.Fail("Reset CPU fail!");
        return;
    }
    resetCpuWait();
    const int mode = readRunMode();
    // After the reset, the drive must report ISP or RDT mode; any other mode, or a failed read,
    // fails the step.
    if (mode != runmode::Isp && mode != runmode::Rdt) w_.Fail("set ISP mode fail!");
}

void InitialCard::getBadInfo() {
    w_.SetLineStatus(90);
    w_.ShowStep("Get badInfo", 90, 500);
    std::fill(r_.DriveInfo.begin(), r_.DriveInfo.end(), uint8_t(0));
    if (!c_->ReadDriveInfo(r_.DriveInfo, uint32_t(r_.DriveInfo.size())).ok()) return;
    // The page count comes from two drive info bytes, inclusive. For example, bytes 115 = 2, 116 =
    // 5 and byte 67 = 4 give 4 × 4 × 512 = 8192 bytes.
    const int pages = int(r_.DriveInfo[116]) - int(r_.DriveInfo[115]) + 1;
    if (pages <= 0) return;
    const size_t size = size_t(pages) * r_.DriveInfo[67] * 512;
    // A size of zero, or one larger than the record's buffer, skips the read without failing. A
    // failed drive info read above does the same.
    if (size == 0 || r_.BadBlock.size() < size) return;
    std::fill(r_.BadBlock.begin(), r_.BadBlock.end(), uint8_t(0));
    if (ReadBadBlockStatus(*c_, r_.BadBlock, uint32_t(size)))
        w_.WriteDump(kDumpBadInfo, r_.BadBlock.first(size));
}

void InitialCard::setPsidMsid() {
    if (w_.IsDriveLocked()) {
        w_.ShowStep("unlock drive", 91, 1000);
        // A failed unlock is recorded, but the write below is still tried.
        if (!w_.UnlockDrive()) w_.Fail("Unlock drive for set PSID/MSID fail!!");
    }
    w_.SetLineStatus(92);
    w_.ShowStep("Set MSID/PSID", 92, 500);
    std::array<uint8_t, 512> rec{};
    // The 512-byte record holds up to 32 PSID bytes at 0 and up to 16 MSID bytes at 32; the rest
    // stays zero.
    std::memcpy(rec.data(), r_.Psid.data(), std::min<size_t>(r_.Psid.size(), 32));
    std::memcpy(rec.data() + 32, r_.Msid.data(), std::min<size_t>(r_.Msid.size(), 16));
    // The V2 command is tried first. If it fails or the controller reports an error, the older
    // command is sent, and only that command's failure fails the run.
    if (c_->WritePsidMsidV2(rec, 512).ok() && w_.QueryControllerError() == 0) return;
    if (!c_->WritePsidMsid(rec, 512).ok()) w_.Fail("set PSID/MSID fail!");
}

void InitialCard::namespacePercentage() {
    w_.ShowStep("Set Namespace percentage", 93, 500);
    if (!SetNamespacePercentage(c_, uint32_t(std::max(0, r_.NamespacePercentage)), set().NSPercentageForCFX))
        w_.Fail("set NS percentage fail!");
}

void InitialCard::qcAndCopyCompare() {
    if (go() && r_.QcProcedure) {
        w_.ShowStep("Do QC Procedure", 94, 500);
        // The procedure's result becomes the pass flag itself.
        w_.Pass = QcProcedure(w_);
    }
    if (go() && r_.CopyCompare) {
        w_.ShowStep("Do Copy Compare ", 96, 500);
        w_.Pass = CopyCompare(w_);
    }
    if (go() && r_.CleanCopyCompare) {
        w_.ShowStep("Do Copy Compare Clear", 97, 500);
        if (!c_->FormatNvm(1).ok()) w_.Fail("Do Copy Compare Clear fail!");
    }
}

void InitialCard::formatDisk() {
    w_.ShowStep("Wait for format disk", 98, 500);
    const FormatStepResult step = FormatDiskStep(w_);
    // The drive letter is kept even when the format step reports an error.
    r_.DriveLetter = step.letter;
    if (!step.error.empty()) w_.Fail(step.error);
}

void InitialCard::productionFlag() {
    w_.SetLineStatus(99, 22);
    w_.ShowStep("Write Production flag", 99, 2000);
    if (!c_->WriteProductionFlag().ok()) w_.Fail("Write Production flag fail!");
}

void InitialCard::closing() {
    if (w_.TimedOut) {
        // A time-out keeps the last step's error text and appends the time-out note.
        r_.FinalStatus = r_.ErrorText + "(Initial card timeout)";
        w_.ReportStatus(100, r_.FinalStatus, kStatusRed, 100);
        r_.ResultCode = portresult::TimeOut;
    } else if (w_.Pass) {
        std::vector<uint8_t> info(kInfoBytes, 0);
        // Without an answer the count is unknown; the text then shows 0.
        const bool read = c_ && c_->ReadDriveInfo(info, kInfoBytes).ok();
        // The bad block count is a little-endian 16-bit value at drive info offset 62.
        const int bad = read ? getLe16(&info[62]) : 0;
        if (read) r_.TotalBadBlocks = bad;
        r_.FinalStatus = format("Initial card Successful, Pretest Total FBlock Bad:%d ", bad);
        // A drive still to be formatted by the finish keeps "Wait for format
        // disk" on its panel until then.
        if (!(r_.Format && !w_.context().usbBridgeMode))
            w_.ReportStatus(100, r_.FinalStatus, kStatusBlue, 100);
        r_.ErrorText.clear();
        r_.ResultCode = portresult::Pass;
    } else {
        w_.ReportStatus(100, r_.ErrorText, kStatusRed, 100);
        r_.FinalStatus = r_.ErrorText;
        // A code already set by QueryControllerError is kept; only a failure without one gets
        // FailNoCode.
        if (r_.ResultCode == 0) r_.ResultCode = portresult::FailNoCode;
    }
    // Line status byte 3 receives the low byte of the result code, in every outcome.
    linelink::setLineStatusByte(r_, 3, uint8_t(r_.ResultCode & 0xFF));
    w_.SetLineStatus(100, 15);
    // Frees every image buffer of the record; the next run loads them again.
    w_.ReleaseImages();
    w_.Sleep(200);
}

} // namespace

// Builds a fresh step state for each run, so nothing carries over from an earlier drive on this
// worker.
void InitialCardSequence(InitialDiskThread& worker) {
    InitialCard(worker).run();
}

} // namespace mp
