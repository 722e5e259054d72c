// The worker of one port: it reads its orders from the port's record, runs
// exactly one sequence against the port's controller object, reports each
// step to the front end and leaves the outcome in the record.
//
// The flags are read by other threads (the time-limit thread sets timed-out
// and aborted, the gauge advance reads running and automatic-advance), so
// they are atomics: a plain byte written by one thread and read by another
// is a data race in C++.
#pragma once

#include "controller/KV5190DL.h"
#include "controller/PortModel.h"
#include "history/StepJournal.h"
#include "workflow/MpIspDownload.h"
#include "workflow/RunContext.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace mp {

// Status colours (0x00BBGGRR).
inline constexpr uint32_t kStatusBlue = panelcolor::Blue;
inline constexpr uint32_t kStatusRed = panelcolor::Red;

// Image files of the file set and the firmware folder.
namespace imagefile {
inline constexpr const char* MpIsp = "MPISP5190DL.bin";
inline constexpr const char* MpIsp2 = "MPISP5190DL_2.bin";
inline constexpr const char* BootIsp = "BootISP5190DL.bin";
inline constexpr const char* BootIspRdt = "BootISP5190DL_RDT.bin";
inline constexpr const char* BootIspAA = "BootISP5190DL_AA.bin";
inline constexpr const char* BootIspAB = "BootISP5190DL_AB.bin";
inline constexpr const char* IspPackage = "5190DL_ISP_Package.bin";
inline constexpr const char* IspPackageAA = "5190DL_ISP_Package_AA.bin";
inline constexpr const char* IspPackageAB = "5190DL_ISP_Package_AB.bin";
inline constexpr const char* RdtPackage = "5190DL_RDT_Package.bin";
inline constexpr const char* MpInfo = "MPInfo5190DL.bin";
inline constexpr const char* MpInfoRdt = "MPInfo5190DL_RDT.bin";
inline constexpr const char* DriveSettingTable = "DriveSettingTable.bin";
inline constexpr const char* DriveSettingTableRdt = "DriveSettingTable_RDT.bin";
inline constexpr const char* Spi = "SPI5190DL.bin";
inline constexpr const char* EFuseKey = "EfuseKey.bin";
inline constexpr const char* MaintenanceMpIsp = "MPISP5190.bin";
inline constexpr const char* MaintenanceMpIsp2 = "MPISP5190_2.bin";
} // namespace imagefile

inline constexpr uint32_t kIspChunkBytes = 16384;

class InitialDiskThread {
public:
    // Created "suspended": nothing runs until Resume.
    explicit InitialDiskThread(RunContext& context);
    ~InitialDiskThread();
    InitialDiskThread(const InitialDiskThread&) = delete;
    InitialDiskThread& operator=(const InitialDiskThread&) = delete;

    void setRecord(InitDiskPara* record) { record_ = record; }
    void Resume();
    // The finish asks the worker to end and waits for it; a worker that was
    // never resumed simply ends.
    void Terminate() { terminated_ = true; }
    void WaitFor();

    // ---- flags
    std::atomic<bool> TimedOut{false};
    std::atomic<bool> Aborted{false};
    std::atomic<bool> Pass{false};
    std::atomic<bool> AutoAdvance{false};
    std::atomic<bool> Running{false};
    std::atomic<int> Progress{0};
    std::atomic<int> ProgressCap{0};
    std::atomic<uint32_t> StatusColor{kStatusBlue};

    // ---- services for sequences (worker thread)
    InitDiskPara& record() { return *record_; }
    RunContext& context() { return ctx_; }
    Os& os() { return ctx_.os; }
    const TSystemIni& settings() const { return ctx_.system; }
    KV5190DL* controller() const { return controller_; }
    int port() const { return record_ ? record_->PortIndex : -1; }

    void ReportStatus(int progress, std::string_view text, uint32_t color, int pauseMs);
    void ShowStep(std::string_view text, int progress, int pauseMs) {
        ReportStatus(progress, text, kStatusBlue, pauseMs);
    }
    bool Continue() const { return Pass && !Aborted && !TimedOut; }
    // The port's outcome once its sequence has ended, as the tester board,
    // the result table and the log all tell it: passed only when nothing
    // failed, the time did not run out and the record holds no failure.
    bool Passed() const;
    void Fail(std::string_view message);
    // Fails with `format` filled with the detail text when code is not 0.
    void FailWithCode(int code, const char* format);
    // The controller's own error code of the last vendor command (see the
    // .cpp); out, when given, receives the 512 bytes as they stand.
    int QueryControllerError(std::span<uint8_t> out = {});
    void SetLineStatus(int step, int phase = -1);
    void Sleep(uint32_t ms);
    // Writes a dump file of the run's result folder ("%sPort%d_...").
    void WriteDump(const char* format, std::span<const uint8_t> data);

    // Loads the production images of the file set; on failure the error
    // text says which file and every image is released.
    bool LoadImages(int variant);
    // The maintenance MPISP from the selected flash's firmware folder.
    bool LoadMaintenanceMpIsp();
    void ReleaseImages();
    // Sends an MPISP image to controller RAM in 16 KiB chunks.
    bool DownloadMpIspToRam(std::span<const uint8_t> image);
    // Loads the file set's MPISP, downloads it and checks the drive runs it.
    bool DownloadMpIspForProduction();
    bool IsDriveLocked();
    bool UnlockDrive();
    // An operator hold point: writes the file and waits until it is deleted.
    void HoldPoint(const char* fileFormat);

    // One tick of the automatic gauge advance (front end's thread).
    void AutoAdvanceTick();
    // The last status text shown (the panel's status line at the end of a
    // run that keeps no final status text of its own).
    std::string lastStatusText() const;
    // Every step the port showed, with its moment, for the port's run record.
    std::vector<history::RunStep> steps(int64_t endMs) const;

private:
    void Execute();
    void Dispatch();
    void endThrown(const std::string& what);
    void endCutShort();
    void showFinalFailure();
    bool loadImage(ImageBuffer& into, const std::string& folder, std::string_view name);
    std::string imagePath(std::string_view name) const;

    RunContext& ctx_;
    InitDiskPara* record_ = nullptr;
    KV5190DL* controller_ = nullptr;
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    mutable std::mutex statusLock_;
    std::string statusText_;
    history::StepJournal journal_;
};

} // namespace mp
