#include "workflow/InitialDiskThread.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "diag/PretestErrorCodes.h"
#include "images/SigningLibrary.h"
#include "workflow/LineLink.h"
#include "workflow/RunRecordBuilder.h"
#include "workflow/Sequences.h"
#include "workflow/Station.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace mp {

namespace {

// No image of a drive comes near this; a larger file is not an image, and
// twelve workers buffering it would take the station's memory.
constexpr uint64_t kMaxImageBytes = uint64_t(256) << 20;

constexpr size_t kDebugInfoBytes = 512;
constexpr std::string_view kDebugInfoMark = "VNDRCMDBGI"; // first ten characters of "VNDRCMDBGINFO"

constexpr size_t kLockRecordBytes = 512;
constexpr size_t kUnlockResponseBytes = 1536;
constexpr std::string_view kLockRecordText = "KV5190";

bool lockRecordValid(std::span<const uint8_t> rec) {
    return rec.size() >= 18 &&
           std::memcmp(rec.data() + 4, kLockRecordText.data(), kLockRecordText.size()) == 0;
}

} // namespace

InitialDiskThread::InitialDiskThread(RunContext& context) : ctx_(context) {}

InitialDiskThread::~InitialDiskThread() {
    WaitFor();
}

void InitialDiskThread::Resume() {
    if (thread_.joinable() || !record_) return;
    thread_ = std::thread([this] { Execute(); });
}

void InitialDiskThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

// ---------------------------------------------------------------- frame

void InitialDiskThread::Execute() {
    Running = true;
    InitDiskPara& r = *record_;
    controller_ = r.MapEntry ? r.MapEntry->controller : nullptr;
    Pass = true;
    Aborted = false;
    TimedOut = false;

    StorageDevice* device = controller_ ? controller_->device() : nullptr;
    const uint32_t savedTimeout = device ? device->timeoutSeconds() : 0;
    if (controller_) controller_->SetCommandTimeout(uint32_t(std::max(0, settings().CmdDefaultTimeOut)));

    Dispatch();
    if (TimedOut || Aborted) endCutShort();

    if (r.MapEntry) r.MapEntry->resultCode = r.ResultCode;
    {
        std::lock_guard g(ctx_.station.ThreadMap);
        ctx_.station.tester().reportPortResult(r.PortIndex + 1, Passed());
        ctx_.station.model().sets.RunningPorts &= PortMask(~(1u << r.PortIndex));
    }
    Running = false;
    if (device) device->SetTimeout(savedTimeout);
}

void InitialDiskThread::Dispatch() {
    InitDiskPara& r = *record_;
    ProgressCap = 0;
    r.StartTime = os().localTime();
    r.ErrorText.clear();
    r.DetailText.clear();
    try {
        if (SequenceFn run = sequenceFor(r.Mode)) run(*this);
        if (r.Mode == portmode::ReadRdt) {
            std::lock_guard g(ctx_.station.ThreadMap);
            ctx_.station.model().sets.RdtReadPorts |= PortMask(1u << r.PortIndex);
        }
    } catch (const std::bad_alloc&) {
        endThrown("out of memory");
    } catch (const std::exception& e) {
        endThrown(e.what());
    } catch (...) {
        endThrown("an error of unknown kind");
    }
    r.EndTime = os().localTime();
}

bool InitialDiskThread::Passed() const {
    const InitDiskPara& r = *record_;
    return Pass && !TimedOut && !Aborted && r.ResultCode == portresult::Pass && r.ErrorText.empty();
}

void InitialDiskThread::showFinalFailure() {
    // The panel must not keep a step's blue text; a front end whose view
    // throws too still gets the outcome through the record.
    try {
        ReportStatus(100, record_->FinalStatus, kStatusRed, 0);
    } catch (...) {
    }
}

void InitialDiskThread::endThrown(const std::string& what) {
    // A sequence that throws never reaches its closing step: without this
    // its result code would stay 0 and the log, the board and the result
    // table would call the drive passed. It ends as a failure that names
    // the step and what was thrown; the run finishes as usual.
    InitDiskPara& r = *record_;
    Pass = false;
    const std::string step = lastStatusText();
    const std::string reason =
        (step.empty() ? std::string("Sequence") : step) + " fail, unexpected error: " + what;
    r.ErrorText = r.ErrorText.empty() ? reason : r.ErrorText + "; " + reason;
    r.FinalStatus = r.ErrorText;
    if (r.ResultCode == portresult::Pass) r.ResultCode = portresult::FailNoCode;
    linelink::setLineStatusByte(r, 3, uint8_t(r.ResultCode & 0xFF));
    SetLineStatus(100, 15);
    ReleaseImages();
    showFinalFailure();
}

void InitialDiskThread::endCutShort() {
    // The run's time ran out while this worker still ran. A sequence whose
    // closing step saw it has already ended as a time-out; one that ended
    // without looking (or finished its steps as the time ran out) would
    // otherwise stand as a pass on the board, in the table and in the log.
    InitDiskPara& r = *record_;
    if (r.ResultCode != portresult::Pass || !r.ErrorText.empty()) return;
    Pass = false;
    r.FinalStatus = "(Initial card timeout)";
    r.ResultCode = portresult::TimeOut;
    linelink::setLineStatusByte(r, 3, uint8_t(r.ResultCode & 0xFF));
    showFinalFailure();
}

// ---------------------------------------------------------------- status

void InitialDiskThread::ReportStatus(int progress, std::string_view text, uint32_t color, int pauseMs) {
    Progress = progress;
    StatusColor = color;
    if (!text.empty()) {
        std::lock_guard g(statusLock_);
        statusText_ = std::string(text);
        // On the station's clock, as the port's start and end are.
        journal_.mark(text, msOfSystemTime(os().localTime()));
    }
    ctx_.view.portStatus(port(), PortStatus{progress, std::string(text), color});
    if (pauseMs > 0) Sleep(uint32_t(pauseMs));
}

std::vector<history::RunStep> InitialDiskThread::steps(int64_t endMs) const {
    std::lock_guard g(statusLock_);
    return journal_.steps(endMs);
}

std::string InitialDiskThread::lastStatusText() const {
    std::lock_guard g(statusLock_);
    return statusText_;
}

void InitialDiskThread::AutoAdvanceTick() {
    if (!Running || !AutoAdvance) return;
    const int cap = ProgressCap;
    int p = Progress;
    if (cap != 0 && p >= cap) return;
    Progress = ++p;
    ctx_.view.portStatus(port(), PortStatus{p, std::string(), StatusColor.load()});
}

void InitialDiskThread::Fail(std::string_view message) {
    Pass = false;
    record_->ErrorText = std::string(message);
}

void InitialDiskThread::FailWithCode(int code, const char* fmt) {
    if (code == 0) return;
    // The formats embed the whole detail text ("... error code:(%s)").
    std::string text = fmt;
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, record_->DetailText);
    record_->ErrorText = text;
    Pass = false;
}

void InitialDiskThread::SetLineStatus(int step, int phase) {
    linelink::setLineStatusByte(*record_, 0, uint8_t(step));
    if (phase >= 0) linelink::setLineStatusByte(*record_, 2, uint8_t(phase));
}

void InitialDiskThread::Sleep(uint32_t ms) {
    os().sleep(ms);
}

void InitialDiskThread::WriteDump(const char* fmt, std::span<const uint8_t> data) {
    const std::string path = format(fmt, ctx_.resultFolder.c_str(), record_->PortIndex);
    // Whole or not at all, like every file a run leaves for analysis.
    if (!writeFileAtomic(path, data)) deleteFile(path);
}

int InitialDiskThread::QueryControllerError(std::span<uint8_t> out) {
    std::array<uint8_t, kDebugInfoBytes> b{};
    int code = 0;
    InitDiskPara& r = *record_;
    if (!controller_ || !controller_->ReadDebugInfo(b, kDebugInfoBytes).ok()) {
        code = -2;
        r.DetailText = "DbgInfo command fail";
        r.ResultCode = portresult::DebugFailed;
    } else if (std::memcmp(b.data(), kDebugInfoMark.data(), kDebugInfoMark.size()) != 0) {
        code = -1;
        r.DetailText = "DbgInfo command no response";
        r.ResultCode = portresult::DebugNoAnswer;
    } else if (b[17] == 0) {
        code = b[20] * 256 + b[18];
        r.DetailText = pretestErrorDetail(uint32_t(code));
        // The detail text goes over the beginning of the answer, with its
        // terminating zero, as the pretest dump keeps it.
        const size_t n = std::min(r.DetailText.size(), b.size() - 1);
        std::memcpy(b.data(), r.DetailText.data(), n);
        b[n] = 0;
        r.ResultCode = uint32_t(code);
    }
    if (!out.empty()) std::copy_n(b.begin(), std::min(out.size(), b.size()), out.begin());
    return code;
}

// ---------------------------------------------------------------- images

std::string InitialDiskThread::imagePath(std::string_view name) const {
    return ctx_.imageFolder + std::string(name);
}

bool InitialDiskThread::loadImage(ImageBuffer& into, const std::string& path, std::string_view name) {
    InitDiskPara& r = *record_;
    const std::string n(name);
    if (!fileExists(path)) {
        r.ErrorText = "File " + n + " not found";
        return false;
    }
    const uint64_t size = fileSize(path);
    if (size < 1) {
        r.ErrorText = n + "file size is error!";
        return false;
    }
    try {
        if (size > kMaxImageBytes) throw std::bad_alloc();
        into.data.assign(size_t(size), 0);
    } catch (const std::bad_alloc&) {
        into = ImageBuffer{};
        r.ErrorText = "Allocate buffer for " + n + "fail";
        return false;
    }
    if (readFileAt(path, 0, into.data) != size) {
        into = ImageBuffer{};
        r.ErrorText = "Load " + n + "fail";
        return false;
    }
    into.length = uint32_t(size);
    return true;
}

bool InitialDiskThread::LoadImages(int variant) {
    InitDiskPara& r = *record_;
    const bool rdt = ctx_.doRdt;
    auto fail = [this] {
        ReleaseImages();
        return false;
    };
    // A variant's own file when the file set holds it, else the plain one.
    auto variantOf = [&](const char* ab, const char* aa, const char* plain) -> const char* {
        const char* want = variant == 2 ? ab : variant == 1 ? aa : plain;
        return fileExists(imagePath(want)) ? want : plain;
    };

    if (!loadImage(r.MpIsp, imagePath(imagefile::MpIsp), imagefile::MpIsp)) return fail();
    if (fileExists(imagePath(imagefile::MpIsp2))) {
        if (!loadImage(r.MpIsp2, imagePath(imagefile::MpIsp2), imagefile::MpIsp2)) return fail();
    }
    const char* boot = rdt ? (settings().EnabledFwEncryption ? imagefile::BootIspRdt : imagefile::BootIsp)
                           : variantOf(imagefile::BootIspAB, imagefile::BootIspAA, imagefile::BootIsp);
    if (!loadImage(r.BootIsp, imagePath(boot), boot)) return fail();
    const char* package =
        rdt ? imagefile::RdtPackage
            : variantOf(imagefile::IspPackageAB, imagefile::IspPackageAA, imagefile::IspPackage);
    if (!loadImage(r.IspPackage, imagePath(package), package)) return fail();
    const char* mpInfo = rdt ? imagefile::MpInfoRdt : imagefile::MpInfo;
    if (!loadImage(r.MpInfoFile, imagePath(mpInfo), mpInfo)) return fail();
    const char* table = rdt ? imagefile::DriveSettingTableRdt : imagefile::DriveSettingTable;
    if (!loadImage(r.DriveSettingTable, imagePath(table), table)) return fail();

    // The SPI image is optional: a missing or unreadable one is simply not
    // kept, but an empty file is as wrong as any other empty image.
    const std::string spiPath = resolvePath(std::string("firmware\\") + imagefile::Spi, ctx_.programFolder);
    if (fileExists(spiPath)) {
        if (fileSize(spiPath) < 1) {
            r.ErrorText = std::string(imagefile::Spi) + "file size is error!";
            return fail();
        }
        std::string kept = r.ErrorText;
        if (!loadImage(r.SpiImage, spiPath, imagefile::Spi)) {
            r.SpiImage = ImageBuffer{};
            r.ErrorText = kept;
        }
    }
    if (r.ProgramEFuse) {
        if (!loadImage(r.EFuseKey, imagePath(imagefile::EFuseKey), imagefile::EFuseKey)) return fail();
    }
    return true;
}

bool InitialDiskThread::LoadMaintenanceMpIsp() {
    InitDiskPara& r = *record_;
    // No flash part, no firmware folder: the bare names would be read from
    // the process's current folder.
    if (ctx_.flash.firmwareFolder.empty()) return false;
    auto load = [&](ImageBuffer& into, const char* name) -> int {
        const std::string path = ctx_.flash.firmwareFolder + name;
        const uint64_t size = fileSize(path);
        if (size == 0 || size > kMaxImageBytes) return 0;
        try {
            into.data.assign(size_t(size), 0);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        into.length = uint32_t(readFileAt(path, 0, into.data));
        into.data.resize(into.length);
        return into.length ? 1 : 0;
    };
    const int first = load(r.MpIsp, imagefile::MaintenanceMpIsp);
    const int second = load(r.MpIsp2, imagefile::MaintenanceMpIsp2);
    if (second <= 0) r.MpIsp2 = ImageBuffer{};
    if (first < 0 || second < 0) {
        r.ErrorText = "Allocate buffer for MpIsp fail";
        ReleaseImages();
        return false;
    }
    return first > 0;
}

void InitialDiskThread::ReleaseImages() {
    InitDiskPara& r = *record_;
    for (ImageBuffer* b : {&r.MpIsp, &r.MpIsp2, &r.IspPackage, &r.BootIsp, &r.MpInfoFile,
                           &r.DriveSettingTable, &r.SpiImage, &r.EFuseKey})
        *b = ImageBuffer{};
}

// ---------------------------------------------------------------- MPISP

bool InitialDiskThread::DownloadMpIspToRam(std::span<const uint8_t> image) {
    return controller_ && DownloadMpIspChunks(*controller_, os(), image);
}

bool InitialDiskThread::DownloadMpIspForProduction() {
    if (!controller_) return false;
    const std::string path = imagePath(imagefile::MpIsp);
    const uint64_t size = fileSize(path);
    if (size > 0 && size <= kMaxImageBytes) {
        std::vector<uint8_t> image(size_t(size), 0);
        if (readFileAt(path, 0, image) == size) DownloadMpIspToRam(image);
    }
    std::vector<uint8_t> status(flashid::Bytes, 0);
    if (!controller_->ReadFlashId(status, flashid::Bytes, 0).ok()) return false;
    return status[flashid::RunMode] == runmode::MpIsp;
}

// ---------------------------------------------------------------- lock

bool InitialDiskThread::IsDriveLocked() {
    if (!controller_) return false;
    std::array<uint8_t, kLockRecordBytes> rec{};
    if (!controller_->ReadLockStatus(rec, 1).ok()) return false;
    return lockRecordValid(rec) && rec[16] == 0;
}

bool InitialDiskThread::UnlockDrive() {
    if (!controller_) return false;
    std::vector<uint8_t> buf(kUnlockResponseBytes, 0);
    if (!controller_->ReadLockStatus(buf, 1).ok() || !lockRecordValid(buf)) return false;
    if (buf[16] != 0) return true;
    buf[17] = 1;
    SigningLibrary* signer = ctx_.signer;
    if (!signer || !signer->canSignChallenge()) return false;
    if (signer->signChallenge(buf) != 0) return false;
    if (!controller_->WriteUnlockResponse(buf, 3).ok()) return false;
    std::fill(buf.begin(), buf.end(), uint8_t(0));
    if (!controller_->ReadLockStatus(buf, 1).ok()) return false;
    return buf[16] == 1;
}

// ---------------------------------------------------------------- hold points

void InitialDiskThread::HoldPoint(const char* fileFormat) {
    const std::string path = format(fileFormat, ctx_.programFolder.c_str());
    std::string note = format("Port %d waits here. Delete this file to let it go on.\r\n", port() + 1);
    note.resize(1024, ' ');
    writeFile(path, std::span(reinterpret_cast<const uint8_t*>(note.data()), note.size()));
    // The operator releases the port by deleting the file. A run whose time
    // is up has nothing left to hold for, so an aborted worker goes on.
    do {
        Sleep(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (fileExists(path) && !Aborted);
}

} // namespace mp
