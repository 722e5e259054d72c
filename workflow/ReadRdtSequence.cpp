// Read RDT result: a run that only fetches the drive's reliability-test
// result into the port's RDT buffer (and, with auto-save, the RDT file).
// With ReadRDTByMP the result is searched in flash through the MPISP; without
// it the running firmware hands it out piece by piece.
#include "common/NumberUtil.h"
#include "diag/DriveInfoTable.h"
#include "workflow/InitialDiskThread.h"
#include "workflow/RdtRead.h"
#include "workflow/Sequences.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mp {

namespace {

// Its two fields take a folder prefix and a port number; byMpIsp writes this dump after every
// parameter table read, failed or not.
constexpr const char* kDumpParameterTable = "%sPort%d_DumpParameterTable.bin";
// One size serves the flash-id status, the drive info table and the UID buffer.
constexpr size_t kInfoBytes = 2048;

// One read-RDT run on one port. It holds the worker, its record and the controller pointer.
// status_ is reused by every runMode call.
class ReadRdt {
public:
    explicit ReadRdt(InitialDiskThread& w)
        : w_(w), r_(w.record()), c_(w.controller()), status_(kInfoBytes, 0) {}

    void byMpIsp();
    void byFirmware();

private:
    // Steps are gated on this, so each runs only while the worker allows it.
    bool go() const { return w_.Continue(); }
    void show(const char* text, int progress) { w_.ShowStep(text, progress, 200); }
    // -1 when the read fails.
    int runMode() {
        // Zeroed first, so a byte left by an earlier read can't pass as the run mode.
        std::fill(status_.begin(), status_.end(), uint8_t(0));
        if (!c_ || !c_->ReadFlashId(status_, kInfoBytes, 0).ok()) return -1;
        return status_[flashid::RunMode];
    }
    // A drive back in its own firmware names itself: the serial of its
    // Identify data names the RDT file.
    void takeSerial(int mode) {
        // Only ISP and RDT mode read Identify data; other modes leave SerialNumber as it was.
        if (mode != runmode::Isp && mode != runmode::Rdt) return;
        // The serial is the 20 raw bytes at offset 4 of the 4096-byte Identify data, padding
        // included.
        std::vector<uint8_t> id(4096, 0);
        if (c_->IdentifyController(std::span<uint8_t, 4096>(id.data(), 4096)).ok())
            r_.SerialNumber.assign(reinterpret_cast<const char*>(&id[4]), 20);
    }
    InitialDiskThread& w_;
    InitDiskPara& r_;
    KV5190DL* c_;
    std::vector<uint8_t> status_;
};

// Learns which firmware the drive was in, forces ROM, downloads the MPISP, checks the parameter
// table, and then searches for the result. The mode seen before the ROM reset picks the search.
void ReadRdt::byMpIsp() {
    int mode = -1;
    if (go()) {
        show("Memory Init....", 2);
        if (!w_.LoadMaintenanceMpIsp()) w_.Fail("MPISP bin file not found!");
    }
    if (go()) {
        show("Read flash Id", 4);
        mode = runMode();
        if (mode < 0) w_.Fail("Read flsh id fail!");
    }
    // A drive found in MPISP gets a soft reset and a 2 s wait, then its mode is read again; RDT
    // here, for example, later limits the search to the RDT form.
    if (go() && mode == runmode::MpIsp) {
        show("Back to ISP/ROM mode", 6);
        (void)c_->ResetCpu(false);
        w_.Sleep(2000);
        mode = runMode();
        if (mode < 0)
            w_.Fail("Back to ISP/ROM mode fail!");
        else
            takeSerial(mode);
    }
    // Captured before the ROM reset overwrites mode.
    const bool foundInRdt = mode == runmode::Rdt;
    const bool foundInRom = mode == runmode::Rom;
    // A hard reset forces ROM; it also runs when mode is -1.
    if (go() && mode != runmode::Rom) {
        show("Reset to ROM mode", 9);
        (void)c_->ResetCpu(true);
        w_.Sleep(500);
        mode = runMode();
        if (mode != runmode::Rom) w_.Fail("Reset to ROM mode fail!");
    }
    if (go()) {
        // Only ROM gets the download, but the mode is re-read either way, and anything but MPISP
        // fails.
        if (mode == runmode::Rom) {
            show("Download MPISP......", 10);
            if (!w_.DownloadMpIspToRam(std::span(r_.MpIsp.data.data(), r_.MpIsp.length)))
                w_.Fail("Download MPISP fail");
        }
        w_.Sleep(500);
        mode = runMode();
        if (mode != runmode::MpIsp) w_.Fail("Set MPISP mode fail");
    }
    if (go()) {
        std::vector<uint8_t> table(kInfoBytes, 0);
        if (!c_->ReadDriveInfo(table, kInfoBytes).ok())
            w_.Fail("Read parameter table fail!");
        else if (!driveInfoSignatureKnown(table))
            w_.Fail("parameter table not exist!");
        w_.WriteDump(kDumpParameterTable, table);
    }
    if (go() && w_.settings().EnableReadFlashUidInRDT) {
        show("Read flash Id", 12);
        std::vector<uint8_t> uid(kInfoBytes, 0);
        if (c_->ReadFlashUid(uid, kInfoBytes).ok())
            std::copy_n(uid.begin(), std::min<size_t>(1024, r_.FlashUid.size()), r_.FlashUid.begin());
        else
            w_.Fail("Read Flash Unique ID fail!");
    }
    if (go()) {
        show("Searching RDT Result", 14);
        bool found;
        // From ROM, the RDT-form search runs first and the ISP-form search only if it finds
        // nothing. From RDT, only the RDT form is searched. Any other mode, -1 included, uses the
        // ISP form.
        if (foundInRom)
            found = RdtFormRdtSearch(w_, true) || IspFormRdtSearch(w_, true);
        else if (foundInRdt)
            found = RdtFormRdtSearch(w_, true);
        else
            found = IspFormRdtSearch(w_, true);
        if (!found) w_.Fail("RDT Result not found");
    }
    // Whatever happened, a drive left in the MPISP goes back to its firmware.
    if (c_) {
        // Not gated on go(), so a failed run still leaves the MPISP. A mode of -1 after this ends
        // in the failure below.
        mode = runMode();
        if (mode == runmode::MpIsp) {
            (void)c_->ResetCpu(false);
            w_.Sleep(500);
            mode = runMode();
        }
        if (mode != runmode::Rom && mode != runmode::Isp && mode != runmode::Rdt) w_.Fail("Reset CPU fail!");
    }
    // Success shows nothing here; the images are released either way.
    if (!w_.Pass) w_.ReportStatus(0, r_.ErrorText, kStatusRed, 500);
    w_.ReleaseImages();
}

// Checks the announced result size and, when the record asks for it, loads the MPISP and the
// optional second image before the chunked read. Only an MPISP this method entered is reset
// afterwards.
void ReadRdt::byFirmware() {
    const int pause = 200;
    w_.ShowStep("Read Flash ID", 2, pause);
    // The first read is not gated on go().
    int mode = runMode();
    if (mode < 0) w_.Fail("Read RDT(Read Flash ID) fail!");
    if (go()) {
        show("Read Parameter Table", 3);
        std::vector<uint8_t> table(kInfoBytes, 0);
        // The read flag goes to AnnouncedRdtResultBytes. For example, byte 69 = 10, byte 191 = 2
        // and byte 67 = 32 give 8 × 32 × 512 = 131072 bytes.
        const bool read = c_->ReadDriveInfo(table, kInfoBytes).ok();
        // A size no drive has is refused rather than allocated.
        if (!RdtResultBufferFits(AnnouncedRdtResultBytes(table, read)))
            w_.Fail("Read RDT(Allocate RDT Buffer) fail!");
    }
    if (go() && mode == runmode::MpIsp) {
        show("Back to ISP/ROM mode", 5);
        (void)c_->ResetCpu(false);
        w_.Sleep(2000);
        mode = runMode();
        if (mode < 0)
            w_.Fail("Read RDT(Back to ISP mode) fail!");
        else
            takeSerial(mode);
    }
    // Set only when this method's download reached MPISP, so the final reset undoes just its own
    // change.
    bool enteredMpIsp = false;
    if (go() && r_.LoadMpIspOrSecondWritten) {
        show("Memory Init....", 10);
        if (!w_.LoadMaintenanceMpIsp()) {
            w_.Fail("Read RDT(MPISP bin file not found!) fail");
        } else {
            if (mode != runmode::Rom) {
                show("Reset CPU to ROM mode", 15);
                if (!c_->ResetCpu(true).ok()) {
                    w_.Fail("Read RDT(Reset CPU to ROM) fail!");
                } else {
                    w_.Sleep(500);
                    mode = runMode();
                    if (mode != runmode::Rom) w_.Fail("Read RDT(Force ROM mode) fail!");
                }
            }
            show("Download MPISP......", 20);
            if (!w_.DownloadMpIspToRam(std::span(r_.MpIsp.data.data(), r_.MpIsp.length))) {
                w_.Fail("Read RDT(Download MPISP) fail");
            } else {
                w_.Sleep(500);
                mode = runMode();
                if (mode == runmode::MpIsp)
                    enteredMpIsp = true;
                else
                    w_.Fail("Read RDT(Set MPISP mode) fail");
                // The second image goes to controller address 0 with its own length, followed by
                // an error query. A nonzero code prints as four hex digits, 0x1A as "001A".
                if (r_.MpIsp2.length > 0) {
                    if (!c_->WriteMemory(std::span(r_.MpIsp2.data.data(), r_.MpIsp2.length), r_.MpIsp2.length,
                                         0)
                             .ok())
                        w_.Fail("Read RDT(Write MPISP2) fail");
                    else if (int code = w_.QueryControllerError(); code != 0)
                        w_.Fail(format("Read RDT (Write MPISP2) fail(%04X)", code));
                }
            }
        }
    }
    // On failure, ChunkedRdtRead clears the pass flag and sets the error text itself, so its
    // return value isn't needed.
    if (go()) ChunkedRdtRead(w_, true);
    // Not gated on go(), so a failed read still leaves the MPISP.
    if (enteredMpIsp) {
        show("Reset CPU to ISP/RDT mode", 95);
        (void)c_->ResetCpu(false);
        w_.Sleep(500);
        mode = runMode();
        if (mode != runmode::Rom && mode != runmode::Isp && mode != runmode::Rdt)
            w_.Fail("Read RDT(Reset CPU to ISP/RDT) fail!");
    }
    if (w_.Pass)
        show("Read RDT Result Complete", 100);
    else
        w_.ReportStatus(100, r_.ErrorText, kStatusRed, pause);
    w_.ReleaseImages();
}

} // namespace

// A missing controller is refused before either method runs; the constructor only copies the
// pointer. ReadRDTByMP picks the method.
void ReadRdtSequence(InitialDiskThread& worker) {
    ReadRdt run(worker);
    if (!worker.controller()) {
        worker.Fail("Initial card fail,Target disk miss!");
        worker.ReportStatus(0, worker.record().ErrorText, kStatusRed, 200);
        return;
    }
    if (worker.settings().ReadRDTByMP)
        run.byMpIsp();
    else
        run.byFirmware();
}

} // namespace mp
