// The finish of a run, tick by tick, and the runs that follow one: ReStart
// and Repeat MP.
#include "workflow/RunControl.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "device/DiskLocation.h"
#include "device/PortMapping.h"
#include "images/SigningLibrary.h"
#include "workflow/LineLink.h"
#include "workflow/RunLog.h"

#include <cstring>

namespace mp {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::string local(std::string_view toolPath) {
    std::string p = resolvePath(toolPath);
    if (!p.empty() && p.back() != '/') p += '/';
    return p;
}

} // namespace

void RunControl::AutoAdvanceTick() {
    if (!active_) return;
    for (auto& w : workers_)
        if (w) w->AutoAdvanceTick();
}

// ---------------------------------------------------------------- finish

FinishOutcome RunControl::FinishTick() {
    FinishOutcome out;
    if (!active_) return out;
    PortModel& model = station_.model();
    PortMask running;
    {
        std::lock_guard g(station_.ThreadMap);
        running = model.sets.RunningPorts;
    }
    if (remoteStarted_ && link_) sendPortStatus();
    if (running != 0) return out;
    out.finished = true;
    out.commandLine = commandLine_;
    out.refused = refused_;
    out.mode = mode_;
    closeWorkers(out);
    if (mode_ == portmode::SnChanger) writeSpareBlockFile(out);
    // Indicators the board did not take during the run.
    for (std::string& problem : station_.tester().takeProblems())
        out.problems.push_back(std::move(problem));

    if (mode_ == portmode::ReadRdt) {
        finishReadRdt(out);
    } else if (mode_ != portmode::DumpSystemBlock) {
        for (int p = 0; p < kPorts; ++p)
            if (model.records[size_t(p)].Started) refreshFinishedPanel(p);
        // The Format box belongs to production: a drive just erased back to
        // ROM, given a new SPI image or a new identity is not formatted.
        if (mode_ == portmode::InitialCard && !station_.usbBridgeMode() && visible_.format &&
            config_.FormatSet)
            formatAfterRun(out);
        finishPower(out);
    }
    // A stop asked for during this run ends its series here, whatever run
    // it was.
    if (repeatStop_.exchange(false)) out.repeatDue = false;
    endRun();
    last_ = out.ports;
    return out;
}

// Message 3 to the line controller: the status bytes of every port with a
// worker.
void RunControl::sendPortStatus() {
    PortMask withWorker = 0;
    for (int p = 0; p < kPorts; ++p)
        if (workers_[size_t(p)]) withWorker |= PortMask(1u << p);
    link_->send(linelink::kPortStatus, linelink::portStatusData(station_.model(), withWorker));
}

// Every worker has ended: each is joined and its port's outcome written.
void RunControl::closeWorkers(FinishOutcome& out) {
    timeThread_->Stop();
    bool flashIdWritten = false;
    for (int p = 0; p < kPorts; ++p) {
        if (!workers_[size_t(p)]) continue;
        workers_[size_t(p)]->Terminate();
        workers_[size_t(p)]->WaitFor();
        const std::string shown = workers_[size_t(p)]->lastStatusText();
        workers_[size_t(p)].reset();
        finishPort(p, out, flashIdWritten, shown);
    }
    timeThread_.reset();
}

void RunControl::finishPort(int p, FinishOutcome& out, bool& flashIdWritten, const std::string& shown) {
    InitDiskPara& r = station_.model().records[size_t(p)];
    PortPanel& panel = station_.panels()[size_t(p)];
    if (mode_ == portmode::InitialCard) {
        if (commandLine_) {
            const std::string path = resolvePath(format("TestResult\\Disk%d_InitCardStatus.txt", p));
            if (!writeInitCardStatusFile(path, r.FinalStatus))
                out.problems.push_back("The status file " + path + " could not be written");
        }
        KV5190DL* c = r.MapEntry ? r.MapEntry->controller : nullptr;
        if (!flashIdWritten && c && startsWith(r.FinalStatus, "Initial card Successful")) {
            std::vector<uint8_t> id(flashid::Bytes, 0);
            if (c->ReadFlashId(id, flashid::Bytes, 1).ok()) {
                const std::string path = ctx_->imageFolder + "FlashId.bin";
                if (!writeFileAtomic(path, id))
                    out.problems.push_back("The flash id file " + path + " could not be written");
                flashIdWritten = true;
            }
        }
        std::string error;
        if (!appendRunLog(local("Log File\\"), ctx_->os.localTime(), r, error))
            out.problems.push_back("The run log could not be written: " + error);
    }
    panel.statusHint = (r.ResultCode != 0 && !r.DetailText.empty()) ? r.DetailText : std::string();
    // Erase and dump keep their result code at 0 and tell a failure by
    // their error text; a maintenance run that keeps no final status text
    // ends with what its status line shows.
    const bool pass = r.ResultCode == 0 && r.ErrorText.empty();
    out.ports.push_back({p, r.SerialNumber, pass, r.ResultCode, r.FinalStatus.empty() ? shown : r.FinalStatus,
                         r.StartTime, r.EndTime});
}

void RunControl::refreshFinishedPanel(int p) {
    PortModel& model = station_.model();
    InitDiskPara& r = model.records[size_t(p)];
    FinishedPortInputs in;
    // A timed-out port may have no error text; its result code tells.
    in.passed = r.ResultCode == portresult::Pass && r.ErrorText.empty();
    KV5190DL* c = model.map[size_t(p)].controller;
    if (!in.passed || !c) {
        in.passed = false;
        in.serial = r.SerialNumber;
        in.firmware = r.FirmwareRevision;
        in.model = r.ModelName;
        refreshFinishedPortPanel(station_.panels()[size_t(p)], p, in);
        return;
    }
    std::vector<uint8_t> id(4096, 0);
    std::span<uint8_t, 4096> idSpan(id.data(), 4096);
    in.capacitySectors = c->IdentifyNamespace(idSpan, 1).ok() ? getLe64(&id[8]) : c->GetCapacitySectors();
    (void)c->IdentifyController(idSpan);
    in.serial = c->serialText();
    in.model = c->modelText();
    in.firmware = c->firmwareText();
    std::vector<uint8_t> status(flashid::Bytes, 0);
    if (c->ReadFlashId(status, flashid::Bytes, 1).ok()) {
        in.runMode = status[flashid::RunMode];
        if (in.runMode == runmode::Isp) {
            std::vector<uint8_t> info(1024, 0);
            in.driveInfoSaysRdt = c->ReadDriveInfo(info, 1024).ok() && std::memcmp(&info[518], "RDT", 3) == 0;
        }
    }
    in.formatted = r.Format != 0;
    in.driveLetter = r.DriveLetter;
    in.usbBridgeMode = station_.usbBridgeMode();
    if (in.usbBridgeMode)
        in.locationId = isTesterPortWord(c->testerPortInfo()) ? c->testerPortInfo() : c->GetPortLocation();
    refreshFinishedPortPanel(station_.panels()[size_t(p)], p, in);
}

void RunControl::keepAlive() {
    if (powerView_) powerView_->keepAlive();
}

void RunControl::formatAfterRun(FinishOutcome& out) {
    PortModel& model = station_.model();
    // On a tester the finished drives are switched off and on again so that
    // the system takes them in with their new firmware. They may come back
    // under other disk numbers; each is formatted where it sits now.
    const bool cycled = station_.testerPresent();
    if (cycled) {
        station_.tester().powerCycleAllPorts([this] { keepAlive(); });
        for (std::string& problem : station_.tester().takeProblems())
            out.problems.push_back(std::move(problem));
    }
    for (int p = 0; p < kPorts; ++p) {
        InitDiskPara& r = model.records[size_t(p)];
        if (!r.Started) continue;
        KV5190DL* c = model.map[size_t(p)].controller;
        view_.portStatus(p, PortStatus{100, "formatting disk", kStatusBlue});
        if (c && tools_.formatDisk) {
            const StorageDevice* d = c->device();
            int disk = d ? d->deviceNumber() : -1;
            if (cycled && d) disk = DiskNumberAtPciLocation(ctx_->os, d->locationValue());
            if (disk >= 0) {
                tools_.formatDisk(ctx_->os, disk, normalizeFormatFS(config_.FormatFS), options_.FormatLabel,
                                  p, r.DriveLetter);
            } else {
                out.problems.push_back(format(
                    "[Port%d]: the drive did not come back after the power cycle and was not formatted",
                    p + 1));
            }
        }
        view_.portStatus(p, PortStatus{100, r.FinalStatus, r.ResultCode == 0 ? kStatusBlue : kStatusRed});
    }
}

void RunControl::writeSpareBlockFile(FinishOutcome& out) {
    std::string text = "[SpareblockInfo]\n";
    for (int p = 0; p < kPorts; ++p) {
        const InitDiskPara& r = station_.model().records[size_t(p)];
        if (r.Started) text += format("Port%d=%d\n", p, r.SpareBlockCount);
    }
    // Written whole: a file cut short would give a line a wrong count.
    const std::string path = ctx_->programFolder + "TLC_Avaliaible_SpareBlockNumber.txt";
    if (!writeFileAtomic(path, text))
        out.problems.push_back("The spare block file " + path + " could not be written");
}

void RunControl::finishReadRdt(FinishOutcome& out) {
    // The ports' RDT results are read; the drives are scanned again and
    // the front end shows the focused port's report.
    out.readRdtFinished = true;
    out.panelsBeforeRescan = station_.panels();
    station_.rescan(lease_, true, scanSettingsOf(ctx_->system), {});
    PowerControls after;
    after.baseForm = true;
    if (options_.PowerOffAfterReadRDT && powerView_) {
        PowerRequest request = station_.powerRequest(ctx_->system);
        // The results just read stay on show: the port strip keeps letting
        // the operator pick whose report to see.
        request.rdtResultsAvailable = true;
        const PowerOutcome off = station_.powerOff(lease_, *powerView_, request);
        out.problems.insert(out.problems.end(), off.problems.begin(), off.problems.end());
        out.poweredOff = true;
        after.powerOn = true;
        after.powerOff = false;
        after.readRdt = false;
    } else {
        after.powerOn = false;
        after.powerOff = true;
        after.start = true;
    }
    if (powerView_) powerView_->controls(after);
}

void RunControl::finishPower(FinishOutcome& out) {
    // A read-RDT run and a system block dump end with power of their own.
    if (mode_ == portmode::ReadRdt || mode_ == portmode::DumpSystemBlock) return;
    out.repeatDue = visible_.repeatMp && options_.RepeatMP;
    PowerControls after;
    after.baseForm = true;
    if ((visible_.notPowerOff && options_.NotPowerOFF) || autoInitialise_) {
        out.closeAfterScan = autoInitialise_;
        after.powerOn = false;
        after.powerOff = true;
        after.start = true;
        if (powerView_) powerView_->controls(after);
        return;
    }
    out.powerOffDue = true;
    if (!powerView_) return;
    PowerRequest request = station_.powerRequest(ctx_->system);
    request.afterRun = true;
    const PowerOutcome off = station_.powerOff(lease_, *powerView_, request);
    out.problems.insert(out.problems.end(), off.problems.begin(), off.problems.end());
    out.poweredOff = true;
    out.restartOffered = true;
    if (remoteStarted_ && link_) link_->send(linelink::kPowerIsOff, {});
    after.powerOn = true;
    after.powerOff = !off.ok; // a step that failed may be tried again
    after.startShown = false;
    powerView_->controls(after);
}

bool RunControl::ReStart(const RunRequest& req, MessageSink& m, StartOutcome& out, bool rdtResultsAvailable) {
    out = StartOutcome{};
    if (active_) return false;
    {
        Station::Lease lease = station_.tryBegin(Station::Activity::Power);
        if (!lease) return false;
        PowerView quiet;
        PowerRequest request = station_.powerRequest(req.station.System);
        request.rdtResultsAvailable = rdtResultsAvailable;
        const PowerOutcome on = station_.powerOn(lease, powerView_ ? *powerView_ : quiet, request);
        const ScanOutcome scanned = station_.rescan(lease, true, scanSettingsOf(req.station.System));
        for (const std::string& text : scanned.messages)
            m.error(text);
        if (!on.ok) {
            for (const std::string& text : on.problems)
                m.error(text);
            return false;
        }
    }
    return Start(req, m, out);
}

bool RunControl::RepeatMp(const FinishOutcome& finished, const RunRequest& req, MessageSink& m,
                          StartOutcome& out) {
    out = StartOutcome{};
    if (active_ || !station_.os()) return false;
    const Waiter waiter(*station_.os(), [this] { keepAlive(); });
    for (int i = 0; i < 20 && !repeatStopAsked(); ++i)
        waiter.wait(100);
    // Stopped during the pause: the series ends without another run.
    if (takeRepeatStop()) return false;
    return finished.restartOffered ? ReStart(req, m, out) : Start(req, m, out);
}

void RunControl::endRun() {
    // The library stays loaded for the run (the unlock signs through it);
    // its keys are released with it now.
    if (signingLibrary().loaded()) signingLibrary().unload();
    active_ = false;
    lease_.release();
}

} // namespace mp
