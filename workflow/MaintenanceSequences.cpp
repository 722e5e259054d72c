// The maintenance runs: erase the system block (back to ROM), program the
// SPI ROM, change a finished drive's identity, dump the system information
// block. All reach the MPISP in controller RAM from ROM mode.
#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "diag/DriveInfoTable.h"
#include "diag/FlashMap.h"
#include "workflow/InitialDiskThread.h"
#include "workflow/LineLink.h"
#include "workflow/RecoverMpInfo.h"
#include "workflow/Sequences.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

namespace mp {

namespace {

// Size of the status and drive-info buffers. readRunMode reads this many bytes and takes the run
// mode at flashid::RunMode.
constexpr size_t kInfoBytes = 2048;
// printf-style dump file names, with a %s prefix and a %d port number, passed to WriteDump.
constexpr const char* kDumpSysInfo = "%sPort%d_DumpSysInfoBlock.bin";
constexpr const char* kDumpMpIsp = "%sPort%d_DownloadMpIsp.bin";
constexpr const char* kDumpMpIsp2 = "%sPort%d_DownloadMpIsp2.bin";
constexpr const char* kDumpMpInfo = "%sPort%d_DownloadMpInfo.bin";
constexpr const char* kMsgDumpInRom = "Can't dump System block in ROM mode fail!";
// Smallest page size, in 512-byte sectors, that systemBlockDumpLayout accepts. Below it the layout
// carries an error instead of a page count.
constexpr uint32_t kMinDumpPageSectors = 4;

// The common shape of the maintenance sequences: "show" with pause 200 in
// blue, the run mode of the last status block read.
class Maintenance {
public:
    explicit Maintenance(InitialDiskThread& w)
        : w_(w), r_(w.record()), c_(w.controller()), status_(kInfoBytes, 0) {}

protected:
    void show(const char* text, int progress, int pause = 200) { w_.ShowStep(text, progress, pause); }
    // Returns -1 when the flash ID read fails and leaves mode_ at its previous value. Otherwise it
    // stores and returns the run-mode byte, so later checks of mode_ see the last successful read.
    int readRunMode() {
        std::fill(status_.begin(), status_.end(), uint8_t(0));
        if (!c_->ReadFlashId(status_, kInfoBytes, 0).ok()) return -1;
        mode_ = status_[flashid::RunMode];
        return mode_;
    }
    // Sends only the first MpIsp.length bytes of the loaded image.
    bool downloadMpIsp() { return w_.DownloadMpIspToRam(std::span(r_.MpIsp.data.data(), r_.MpIsp.length)); }
    // Erase and dump keep their own mark and leave the pass flag alone.
    void fail(std::string_view message) {
        r_.ErrorText = std::string(message);
        failed_ = true;
    }

    InitialDiskThread& w_;
    InitDiskPara& r_;
    KV5190DL* c_;
    std::vector<uint8_t> status_;
    int mode_ = -1;
    bool failed_ = false;
};

// ---------------------------------------------------------------- erase

class EraseSystemBlock : Maintenance {
public:
    using Maintenance::Maintenance;
    // Red status is reported only on failure; a success already showed its own 100% step in
    // check(). The loaded images are released either way.
    void run() {
        steps();
        if (failed_) w_.ReportStatus(100, r_.ErrorText, kStatusRed, 200);
        w_.ReleaseImages();
    }

private:
    // Failures before the MPISP download return directly. Later ones go through check(), which
    // resets the CPU when mode_ shows MpIsp.
    void steps() {
        show("Memory Init....", 5);
        if (!w_.LoadMaintenanceMpIsp()) return fail("MPISP bin file not found!");
        show("Read Flash ID....", 10);
        if (readRunMode() < 0) return fail("Erase System block Read Flash ID fail!");
        // A drive not already in ROM mode is reset into it and read again after 500 ms.
        if (mode_ != runmode::Rom) {
            show("Reset CPU to ROM mode....", 15);
            (void)c_->ResetCpu(true);
            w_.Sleep(500);
            if (readRunMode() != runmode::Rom) {
                fail("Erase System block Reset to ROM mode fail!");
                return check();
            }
        }
        show("Download MPISP......", 20);
        if (!downloadMpIsp()) {
            fail("Erase System block Download MPISP fail");
            return check();
        }
        if (readRunMode() != runmode::MpIsp) {
            fail("Erase System block Set MPISP mode fail");
            return check();
        }
        show("Read Drive Info....", 25);
        std::vector<uint8_t> table(kInfoBytes, 0);
        if (!c_->ReadDriveInfo(table, kInfoBytes).ok()) {
            fail("Erase System block Read Drive Info fail!");
            return check();
        }
        const FlashMasks masks = flashMasks(table, status_);
        // Blocks are erased only when the table begins with the parameter-table signature.
        // Otherwise nothing is erased, and check() still resets and verifies ROM mode.
        if (std::memcmp(table.data(), "KV5190PARA", 10) == 0) erase(table, masks);
        check();
    }

    void erase(const std::vector<uint8_t>& table, const FlashMasks& masks) {
        // Example: a CE mask of 0x3 and a channel mask of 0xF give 2 CEs and 4 channels. With 2
        // planes that is 5*2*4*2 = 80 erases, so every = (80+29)/30 = 3. Progress then rises on
        // every third erase, 26 times, from 31 to 56. At most 30 steps are shown, so progress
        // stays at or below 60.
        const int ces = std::popcount(unsigned(masks.ce));
        const int channels = std::popcount(unsigned(masks.channel));
        const int planes = table[19];
        constexpr int kBlocks = 5;
        show("Erase System Block....", 30);
        const int every = std::max(1, (kBlocks * ces * channels * planes + 29) / 30);
        int sent = 0, progress = 31;
        // A single refused erase stops the whole nest of loops. fail() sets failed_, so check()
        // later resets the CPU but skips the ROM-mode verification.
        for (int h = 0; h < channels; ++h)
            for (int e = 0; e < ces; ++e)
                for (int l = 0; l < planes; ++l)
                    for (int b = 0; b < kBlocks; ++b) {
                        // The CE position alone goes into the command (bits 0-3);
                        // the failure message names both positions.
                        if (!c_->EraseSystemBlock(uint16_t(b), uint8_t(e & 0x0F), uint8_t(l), 0x84).ok())
                            return fail(format("Erase System block fail CE:%d, CH:%d", e, h));
                        if (++sent % every == 0) show("Erase System Block....", progress++);
                    }
    }

    // Runs only when the drive was last read in MPISP mode. The erase is judged by the drive
    // coming back from the reset in ROM mode.
    void check() {
        if (mode_ != runmode::MpIsp) return;
        show("Reset Drive....", 70);
        (void)c_->ResetCpu(false);
        if (failed_) return;
        show("Check Erase System Block....", 80);
        if (readRunMode() != runmode::Rom)
            fail("Not ROM mode Erase System block fail......");
        else
            show("Erase system block complete......", 100);
    }
};

// ---------------------------------------------------------------- SPI

class DownloadSpi : Maintenance {
public:
    using Maintenance::Maintenance;
    // This run uses w_.Fail and w_.Pass instead of failed_. The flash ID read and ROM reset are
    // attempted even after a load failure, while the MPISP download and programming steps are
    // skipped once Pass is false.
    void run() {
        const std::string name = "SPI5190DL.bin";
        show("Memory Initial", 5);
        if (!w_.LoadMaintenanceMpIsp()) {
            w_.Fail("Load MPISP fail");
        } else {
            const std::string path = resolvePath("firmware\\" + name, w_.context().programFolder);
            const uint64_t size = fileSize(path);
            if (!fileExists(path)) {
                w_.Fail(name + " not found");
            } else {
                try {
                    // A file over 64 MiB takes the same path as a real std::bad_alloc, so it never
                    // reaches assign.
                    if (size > (uint64_t(64) << 20)) throw std::bad_alloc();
                    r_.SpiImage.data.assign(size_t(size), 0);
                    // A short read fails the run. length is set only after the whole file was
                    // read.
                    if (readFileAt(path, 0, r_.SpiImage.data) != size)
                        w_.Fail("Load " + name + " fail");
                    else
                        r_.SpiImage.length = uint32_t(size);
                } catch (const std::bad_alloc&) {
                    w_.Fail("Allocate buffer for " + name + " fail");
                }
            }
        }
        show("Read Flash ID......", 10);
        if (readRunMode() < 0) {
            w_.Fail("Download SPI Read Flash ID fail!");
        } else if (mode_ != runmode::Rom) {
            show("Reset to ROM mode......", 20);
            (void)c_->ResetCpu(true);
            w_.Sleep(500);
            if (readRunMode() != runmode::Rom) w_.Fail("Download SPI Reset to ROM mode fail!");
        }
        if (w_.Pass) {
            show("Download MPISP......", 30);
            if (!downloadMpIsp()) w_.Fail("Download SPI Download MPISP fail");
        }
        if (w_.Pass) {
            show("Program SPI......", 50);
            if (readRunMode() != runmode::MpIsp)
                w_.Fail("Download SPI Set MPISP mode fail");
            else if (!c_->ProgramSpi(std::span(r_.SpiImage.data.data(), r_.SpiImage.length),
                                     r_.SpiImage.length)
                          .ok())
                w_.Fail("Download SPI Program ROM fail");
        }
        // Resets out of MPISP mode whenever the last successful read showed it, even after a
        // programming failure.
        if (mode_ == runmode::MpIsp) (void)c_->ResetCpu(false);
        if (w_.Pass)
            show("Download SPI Pass......", 100);
        else
            w_.ReportStatus(100, r_.ErrorText, kStatusRed, 200);
        w_.ReleaseImages();
    }
};

// ---------------------------------------------------------------- SN changer

// Two hexadecimal characters per byte, either case; nothing when the text
// is not whole hexadecimal pairs.
std::optional<std::vector<uint8_t>> hexBytes(std::string_view text, size_t count) {
    // Example: "0aFF" with count 2 gives {0x0A, 0xFF}. Text longer than count*2 is accepted and
    // the extra characters are ignored; shorter text gives nothing.
    if (text.size() < count * 2) return std::nullopt;
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        auto v = hexNumber32(text.substr(2 * i, 2), 2);
        // Each character is also checked with isxdigit, so a pair is taken only when both
        // characters are hexadecimal digits, whatever hexNumber32 accepts.
        if (!v || !std::isxdigit(uint8_t(text[2 * i])) || !std::isxdigit(uint8_t(text[2 * i + 1])))
            return std::nullopt;
        out[i] = uint8_t(*v);
    }
    return out;
}

class SnChanger : Maintenance {
public:
    using Maintenance::Maintenance;
    // closing() runs whether or not a controller exists, so the outcome is always reported and
    // written to the line status byte.
    void run() {
        w_.AutoAdvance = false;
        if (!c_) {
            w_.Fail("Initial card fail,Target disk miss!");
        } else {
            steps();
        }
        closing();
    }

private:
    bool go() const { return w_.Continue(); }

    void steps() {
        // This record must begin with "ISP Rev:". It is kept and later copied into the MPInfo
        // image by newIdentity.
        std::vector<uint8_t> retrieved(8192, 0);
        w_.ShowStep("Retrieve MPInfo", 5, 500);
        if (!c_->ReadParvexMpInfo(retrieved, 8192).ok())
            w_.Fail("Retrieve MPInfo fail");
        else if (std::memcmp(retrieved.data(), "ISP Rev:", 8) != 0)
            w_.Fail("MPInfo data wrong");
        if (go()) {
            w_.ShowStep("Check Run mode", 10, 200);
            std::vector<uint8_t> info(kInfoBytes, 0);
            if (readRunMode() < 0 || !c_->ReadDriveInfo(info, kInfoBytes).ok())
                w_.Fail("Check Run mode fail!!");
        }
        if (go() && mode_ != runmode::Rom) {
            w_.ShowStep("Force ROM", 20, 500);
            (void)c_->ResetCpu(true);
            w_.Sleep(500);
            if (readRunMode() != runmode::Rom) w_.Fail("Reset to ROM mode fail!");
        }
        if (go()) {
            w_.ShowStep("Memory Initial", 30, 500);
            // A LoadImages failure clears Pass without setting an error text of its own.
            if (!w_.LoadImages(0))
                w_.Pass = false;
            else
                newIdentity(retrieved);
        }
        if (go()) {
            w_.WriteDump(kDumpMpIsp, std::span(r_.MpIsp.data.data(), r_.MpIsp.length));
            w_.ShowStep("Download MPISP", 40, 500);
            if (!downloadMpIsp()) w_.Fail("Download MPISP fail");
            // The mode is read in either case: a drive that took the MPISP
            // although a chunk was refused is told apart from one that did not.
            if (readRunMode() != runmode::MpIsp) w_.Fail("Set MPISP mode fail");
        }
        // The second MPISP image is optional, and a zero length skips the step.
        // LoadMpIspOrSecondWritten is set once the write was attempted, whether or not it
        // succeeded.
        if (go() && r_.MpIsp2.length > 0) {
            std::span<uint8_t> second(r_.MpIsp2.data.data(), r_.MpIsp2.length);
            w_.WriteDump(kDumpMpIsp2, second);
            w_.ShowStep("Write MPISP2", 50, 500);
            if (!c_->WriteMemory(second, r_.MpIsp2.length, 0).ok())
                w_.Fail("Write MPISP2 fail");
            else if (int code = w_.QueryControllerError(); code != 0)
                w_.Fail(format("Write MPISP2 fail(%04X)", code));
            r_.LoadMpIspOrSecondWritten = 1;
        }
        if (go()) {
            std::span<uint8_t> mpInfo(r_.MpInfoFile.data.data(), r_.MpInfoFile.length);
            w_.WriteDump(kDumpMpInfo, mpInfo);
            w_.ShowStep("Write MPInfo", 70, 500);
            if (!c_->WriteMpInfo(mpInfo, r_.MpInfoFile.length).ok())
                w_.Fail("Write MPInfo command fail");
            else
                w_.FailWithCode(w_.QueryControllerError(), "Write MPInfo error code:(%s)");
        }
        if (go()) {
            w_.ShowStep("Reset Device", 80, 100);
            // Whether the reset command was accepted is recorded before the optional hold point.
            // The hold therefore happens either way, and the failure is reported after it.
            const bool sent = c_->ResetCpu(false).ok();
            if (w_.settings().WaitResetCPU) w_.HoldPoint("%sWaitResetCPU.txt");
            if (!sent) {
                w_.Fail("Reset CPU fail!");
            } else {
                // A negative ResetCpuWaitTime is clamped to 0. After the wait, the drive must
                // report ISP or RDT mode.
                w_.Sleep(uint32_t(std::max(0, w_.settings().ResetCpuWaitTime)));
                const int m = readRunMode();
                if (m != runmode::Isp && m != runmode::Rdt) w_.Fail("set ISP mode fail!");
            }
        }
        // Clearing SMART and the security erase run only when the record asks for ClearSmart.
        if (go() && r_.ClearSmart) {
            w_.ShowStep("Clear smart", 90, 500);
            if (!c_->ClearSmart().ok()) w_.Fail("Clear Smart fail!");
            if (go()) {
                w_.ShowStep("Security erase", 95, 500);
                if (!c_->FormatNvm(1).ok()) w_.Fail("Security erase fail!");
            }
        }
        // SpareBlockCount becomes -1 when the log page cannot be read.
        if (go()) r_.SpareBlockCount = spareBlocks();
    }

    // The retrieved record with the new serial and model (and EUI-64 and
    // NGUID when the mode file asks for them).
    void newIdentity(const std::vector<uint8_t>& retrieved) {
        // The image is grown to at least 8192 bytes before the copy, so the fixed offsets below,
        // up to 4719, stay inside it.
        std::vector<uint8_t>& img = r_.MpInfoFile.data;
        img.resize(std::max<size_t>(img.size(), 8192), 0);
        // At most MpInfoFile.length bytes of the retrieved record overwrite the start of the
        // image.
        std::copy_n(retrieved.begin(), std::min<size_t>(r_.MpInfoFile.length, retrieved.size()), img.begin());
        const uint8_t* rec = r_.SnChangerRecord.data();
        // Layout taken from the record: bytes 0-19 go to 4608-4627, and bytes 21-60 go to
        // 4640-4679; byte 20 is not copied.
        std::memcpy(img.data() + 4608, rec, 20);
        std::memcpy(img.data() + 4640, rec + 21, 40);
        if (w_.context().system.ENENGUIDChange) {
            // The EUI-64 text starts at record byte 62 and the NGUID text at byte 79. Each is
            // parsed on its own, so one can be written without the other.
            const auto eui = hexBytes(reinterpret_cast<const char*>(rec + 62), 8);
            const auto nguid = hexBytes(reinterpret_cast<const char*>(rec + 79), 16);
            if (eui) {
                const auto& e = *eui;
                // EUI bytes 0-2 go to 4706 down to 4704, and bytes 3-7 go to 4711 down to 4707;
                // each group is stored in reverse order.
                img[4706] = e[0], img[4705] = e[1], img[4704] = e[2];
                for (int i = 3; i < 8; ++i)
                    img[size_t(4711 - (i - 3))] = e[size_t(i)];
            }
            if (nguid)
                for (int i = 8; i < 16; ++i)
                    img[size_t(4719 - (i - 8))] = (*nguid)[size_t(i)];
        }
    }

    int32_t spareBlocks() {
        std::vector<uint8_t> page(1024, 0);
        if (!c_->GetLogPage(page, 0xC6, 0, 1024, 0xFFFFFFFF, 0, 0).ok()) return -1;
        // The spare count is the little-endian 32-bit value at byte 624 of the page.
        return int32_t(getLe32(&page[624]));
    }

    void closing() {
        // A timeout takes precedence over pass or fail. A failure without a result code is given
        // FailNoCode, while a code already set by a failure is kept.
        if (w_.TimedOut) {
            r_.FinalStatus = r_.ErrorText + "(Initial card timeout)";
            w_.ReportStatus(100, r_.FinalStatus, kStatusRed, 100);
            r_.ResultCode = portresult::TimeOut;
        } else if (w_.Pass) {
            r_.FinalStatus = "SNChanger Successful";
            w_.ReportStatus(100, r_.FinalStatus, kStatusBlue, 100);
            r_.ErrorText.clear();
            r_.ResultCode = portresult::Pass;
        } else {
            w_.ReportStatus(100, r_.ErrorText, kStatusRed, 100);
            r_.FinalStatus = r_.ErrorText;
            if (r_.ResultCode == 0) r_.ResultCode = portresult::FailNoCode;
        }
        // A line controller that started the change reads its outcome here.
        linelink::setLineStatusByte(r_, 3, uint8_t(r_.ResultCode & 0xFF));
        w_.SetLineStatus(100, 15);
        w_.ReleaseImages();
        w_.Sleep(200);
    }
};

// ---------------------------------------------------------------- dump

class DumpSystemBlock : Maintenance {
public:
    using Maintenance::Maintenance;
    void run() {
        // Success needs both a completed dump and the drive coming back in ISP mode after the
        // reset. The dump file is written only then, and dump_ is emptied afterwards.
        r_.ErrorText.clear();
        bool complete = steps();
        if (mode_ == runmode::MpIsp) (void)c_->ResetCpu(false);
        // The mode is read again after the reset so the ISP check sees the drive's current state.
        readRunMode();
        if (complete) {
            if (mode_ == runmode::Isp) {
                show("Dump System Block complete ....", 100, 2000);
            } else {
                fail("Dump System block Set ISP mode fail");
                complete = false;
            }
        }
        if (!complete)
            w_.ReportStatus(100,
                            r_.ErrorText.empty() ? std::string("Dump System Block fail ....") : r_.ErrorText,
                            kStatusRed, 2000);
        else
            w_.WriteDump(kDumpSysInfo, dump_);
        dump_ = {};
        w_.ReleaseImages();
    }

private:
    bool steps() {
        // Each comma expression records the failure and returns false in one statement.
        if (!w_.LoadMaintenanceMpIsp()) return fail("MPISP bin file not found!"), false;
        show("Read Flash ID", 5);
        if (readRunMode() < 0) return fail("Dump System block Read Flash ID fail!"), false;
        // The boot ROM hands out neither table nor MPInfo: nothing to go on.
        if (mode_ == runmode::Rom) return fail(kMsgDumpInRom), false;
        show("Read Drive Info", 10);
        std::vector<uint8_t> table(kInfoBytes, 0);
        if (!c_->ReadDriveInfo(table, kInfoBytes).ok())
            return fail("Dump System block Read Drive Info fail!"), false;
        show("Read Parvex", 15);
        std::vector<uint8_t> parvex(8192, 0);
        if (!c_->ReadParvexMpInfo(parvex, 8192).ok())
            return fail("Dump System block Read Parvex fail!"), false;
        // When the MPINFO signature is missing at offset 4096, RecoverMpInfo fills the same
        // buffer. The run fails unless it returns Ok and the signature is then present. The mode
        // is read again afterwards.
        if (std::memcmp(parvex.data() + 4096, "MPINFO", 6) != 0) {
            std::span<uint8_t, 8192> out(parvex.data(), 8192);
            if (RecoverMpInfo(*c_, w_.os(), w_.context().flash.firmwareFolder, out) != RecoverResult::Ok ||
                std::memcmp(parvex.data() + 4096, "MPINFO", 6) != 0)
                return fail("Dump System block Read MPInfo fail!"), false;
            readRunMode();
        }
        // The system-info size is a leading decimal number of KiB, read from the four characters
        // at 4096+840. No digits or a negative value give 0 bytes; a value of 128 gives 131072
        // bytes.
        const int64_t kib =
            leadingDecimalOr(std::string_view(reinterpret_cast<const char*>(&parvex[4096 + 840]), 4), 0);
        const uint64_t sysInfoBytes = uint64_t(std::max<int64_t>(0, kib)) * 1024;

        show("Reset CPU to ROM mode", 18);
        // The ROM-mode check is repeated after any fresh mode read done by the recovery.
        if (mode_ == runmode::Rom) return fail(kMsgDumpInRom), false;
        (void)c_->ResetCpu(true);
        w_.Sleep(500);
        if (readRunMode() != runmode::Rom) return fail("Dump System block Reset to ROM mode fail!"), false;
        show("Download MPISP", 20);
        if (!downloadMpIsp()) return fail("Dump System block Download MPISP fail"), false;
        if (readRunMode() != runmode::MpIsp) return fail("Dump System block Set MPISP mode fail"), false;
        // The signature check comes after the MPISP download. A missing table therefore fails with
        // the CPU in MPISP mode, which run() resets.
        if (std::memcmp(table.data(), "KV5190PARA", 10) != 0)
            return fail("Can't dump System block without parameter table"), false;
        return dump(table, sysInfoBytes);
    }

    bool dump(const std::vector<uint8_t>& table, uint64_t sysInfoBytes) {
        const DumpLayout layout = systemBlockDumpLayout(table, sysInfoBytes);
        if (!layout.error.empty()) return fail(layout.error), false;
        std::vector<uint8_t> page;
        try {
            // The buffer holds 512 bytes beyond a page. The checks below read the last 512 bytes
            // of each read length as the spare area.
            page.assign(size_t(layout.pageBytes + 512), 0);
        } catch (const std::bad_alloc&) {
            return fail("allocate Read Flash buffer fail!!"), false;
        }
        const uint64_t dumpBytes = layout.pageBytes * layout.pages;
        try {
            // More than 256 MiB is refused through the same allocation-failure path.
            if (dumpBytes > (uint64_t(256) << 20)) throw std::bad_alloc();
            dump_.assign(size_t(dumpBytes), 0);
        } catch (const std::bad_alloc&) {
            return fail("allocate Dump system bock  buffer fail!!"), false;
        }
        show("Dump System Block....", 25);
        // Example: 120 pages give every = (120+49)/50 = 3, so progress rises on every third page.
        // counted is not reset between candidates, so retries keep advancing the bar.
        const uint64_t every = std::max<uint64_t>(1, (layout.pages + 49) / 50);
        uint64_t counted = 0;
        int progress = 26;
        // Up to 8 candidates from table bytes 32-39 are tried in order, and one without a flash
        // address is skipped. The first candidate whose pages all read good ends the dump with
        // true.
        for (int candidate = 0; candidate < 8; ++candidate) {
            show("Dump System Block....", 25, 2000);
            const auto addr = UnitToFlashAddress(table, table[size_t(32 + candidate)]);
            if (!addr) continue;
            size_t got = 0;
            bool good = true;
            for (uint64_t k = 0; k < layout.pages && good; ++k) {
                if (++counted % every == 0) show("Dump System Block....", progress++);
                std::fill(page.begin(), page.end(), uint8_t(0));
                const uint32_t length = layout.readBytes(k);
                good = c_->ReadFlashPageDL(page, length, uint16_t(addr->block), uint16_t(k),
                                           uint8_t(addr->plane), 0, uint8_t(addr->ce), uint8_t(addr->channel),
                                           uint8_t(addr->logicalUnit), layout.readMode(k))
                           .ok();
                const uint8_t* spare = page.data() + length - 512;
                // A page is good only when the read succeeded, spare bytes 32 and 33 are 0 and
                // byte 0 is 0xE1. The first bad page abandons this candidate.
                good = good && spare[32] == 0 && spare[33] == 0 && spare[0] == 0xE1;
                if (good) {
                    // Good pages are packed one after another into dump_. got restarts at 0 for
                    // each candidate, so a later candidate overwrites from the start.
                    std::copy_n(page.begin(), layout.pageBytes, dump_.begin() + ptrdiff_t(got));
                    got += layout.pageBytes;
                }
            }
            if (good) return true;
        }
        // False when no candidate gave a full set of good pages.
        return false;
    }

    std::vector<uint8_t> dump_;
};

} // namespace

DumpLayout systemBlockDumpLayout(std::span<const uint8_t> table, uint64_t sysInfoBytes) {
    DumpLayout l;
    // A table of 123 bytes or fewer gives a unit of 0, which leads to the error.
    const uint32_t unit = table.size() > 123 ? table[67] : 0;
    if (unit < kMinDumpPageSectors) {
        l.error = format("Can't dump System block with a page of %u sectors", unit);
        return l;
    }
    // Example: 16 sectors give 8192-byte pages. With table[118] = 2 and 131072 bytes of system
    // info, pages = 2 + 131072/8192 = 18.
    l.pageBytes = uint64_t(unit) * 512;
    l.headerPages = table[123];
    l.pages = table[118] + sysInfoBytes / l.pageBytes;
    return l;
}

// Without a controller, erase and dump return silently while the SPI download reports a failure.
// SnChanger checks the controller in its own run.
void EraseSystemBlockSequence(InitialDiskThread& w) {
    if (!w.controller()) return;
    EraseSystemBlock(w).run();
}
void DownloadSpiSequence(InitialDiskThread& w) {
    if (!w.controller()) {
        w.Fail("Initial card fail,Target disk miss!");
        return;
    }
    DownloadSpi(w).run();
}
void SnChangerSequence(InitialDiskThread& w) {
    SnChanger(w).run();
}
void DumpSystemBlockSequence(InitialDiskThread& w) {
    if (!w.controller()) return;
    DumpSystemBlock(w).run();
}

} // namespace mp
