#include "workflow/RunControl.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "device/DiskLocation.h"
#include "device/PortMapping.h"
#include "hostutil/DiskPart.h"
#include "hostutil/ModeFile.h"
#include "identity/SerialAssignment.h"
#include "images/LinuxFileSet.h"
#include "images/SettingsAdapter.h"
#include "images/SigningLibrary.h"
#include "settings/ConfigFields.h"
#include "workflow/LineLink.h"
#include "workflow/RunLog.h"

#include <algorithm>
#include <cstring>

namespace mp {

namespace {

constexpr int kFinishTickMs = 500;

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::string local(std::string_view toolPath) {
    std::string p = resolvePath(toolPath);
    if (!p.empty() && p.back() != '/') p += '/';
    return p;
}

} // namespace

RunVisibility runVisibilityOf(const TSystemIni& s) {
    RunVisibility v;
    v.slcNsPercentage = s.ShowSlcNsPercentage;
    v.format = s.ShowFormatDisk;
    v.programEfuse = true;
    v.programSignFwKey = v.productionFlag = v.programFwAes = v.keyRevocation = s.ShowProgramEFuse;
    v.notPowerOff = s.ShowDoNotPowerOff;
    v.repeatMp = s.ShowRepeatMP;
    return v;
}

int32_t runKindOf(const RunRequest& r) {
    if (r.snChanger) return portmode::SnChanger;
    if (r.options.ReadRDT) return portmode::ReadRdt;
    if (r.options.DownloadSPI) return portmode::DownloadSpi;
    if (r.options.EraseSysBlock) return portmode::EraseSystemBlock;
    if (r.options.DumpSystemBlock) return portmode::DumpSystemBlock;
    return portmode::InitialCard;
}

bool isMaintenanceRun(int32_t mode) {
    return mode != portmode::InitialCard;
}

std::string runResultFolder(const SystemTime& d) {
    return format("TestResult\\LogFile_%d_%02d_%02d\\", d.year, d.month, d.day);
}

int64_t copyCompareSectors(bool bySize, int64_t megabytes, int64_t percent, uint64_t capacity) {
    if (bySize) return std::max<int64_t>(0, megabytes) * 2048;
    const unsigned __int128 product = (unsigned __int128)capacity * uint64_t(std::max<int64_t>(0, percent));
    const uint64_t sectors = uint64_t(product / 100);
    return int64_t(sectors / 128 * 128);
}

HostTools HostTools::system() {
    HostTools t;
    t.cleanDisk = [](Os& os, int disk, int port) { return CleanDisk(os, disk, port); };
    t.formatDisk = [](Os& os, int disk, int fs, const std::string& label, int port, char letter) {
        return FormatDisk(os, disk, fs, label, port, letter);
    };
    return t;
}

RunControl::RunControl(Station& station, RunView& view, HostTools tools)
    : station_(station), view_(view), tools_(std::move(tools)) {}

RunControl::~RunControl() {
    // A run still going when its owner goes away: every worker stops at its
    // next step, and all are waited for before their records go.
    for (auto& w : workers_) {
        if (!w) continue;
        w->Aborted = true;
        w->TimedOut = true;
    }
    if (timeThread_) timeThread_->Stop();
    for (auto& w : workers_)
        if (w) w->WaitFor();
}

std::string RunControl::runTimeText() const {
    return timeThread_ ? timeThread_->lastShown() : std::string();
}

bool RunControl::refuse(MessageSink& m, std::string_view text) {
    if (!text.empty()) m.error(text);
    lease_.release();
    ctx_.reset();
    return false;
}

// ---------------------------------------------------------------- Start

bool RunControl::Start(const RunRequest& req, MessageSink& m, StartOutcome& out) {
    out = StartOutcome{};
    if (active_) return false;
    lease_ = station_.tryBegin(Station::Activity::Run);
    if (!lease_) return false; // a scan is under way; Start is not offered then
    Os* os = station_.os();
    const TSystemIni& sys = req.station.System;
    out.flash = req.flash;
    out.cacheMn = req.cacheMn;
    out.cacheFwRev = req.cacheFwRev;

    // The flash part first: without one there is no firmware folder. An
    // empty part name has nothing to look up and is refused with its own
    // message rather than silently.
    if (req.config.FlashPartNum.empty()) return refuse(m, kMsgNoFlash);
    if (!out.flash.valid || out.flash.partName != req.config.FlashPartNum) {
        const FlashLookupResult lookup =
            defaultFlashLookup(req.config.FlashPartNum, {req.config.ProgramRDT, sys.EnabledFwEncryption});
        if (!lookup.ok) return refuse(m, lookup.error);
        out.flash = lookup.selection;
    }
    if (!os) return refuse(m, kMsgNoDevice);
    if (!history_.refusal().empty()) return refuse(m, history_.refusal());

    mode_ = runKindOf(req);
    visible_ = req.visible;
    options_ = req.options;
    config_ = req.config;
    commandLine_ = req.commandLine;
    autoInitialise_ = req.autoInitialise;

    const SystemTime now = os->localTime();
    ctx_ = std::make_unique<RunContext>(station_, *os, view_, sys);
    ctx_->programFolder = programFolder();
    ctx_->resultFolder = local(runResultFolder(now));
    ctx_->imageFolder = local(kLinuxFolder);
    ctx_->doRdt = req.config.ProgramRDT;
    ctx_->signer = &signingLibrary();
    ctx_->formatDisk = [this, os](int disk, int fs, const std::string& label, int port, char letter) {
        return tools_.formatDisk && tools_.formatDisk(*os, disk, fs, label, port, letter);
    };
    createFolder(ctx_->resultFolder);

    // The SN changer writes the images of the Linux file set, which Start
    // builds only for production. Without the set every drive would fail on
    // its first file, and its panel would show a serial it never got.
    if (mode_ == portmode::SnChanger && !fileExists(ctx_->imageFolder + imagefile::MpIsp))
        return refuse(m, kMsgSnChangerNeedsFileSet);
    if (mode_ == portmode::InitialCard && !prepareProduction(req, m, out)) return refuse(m, {});
    ctx_->flash = out.flash;
    ctx_->usbBridgeMode = station_.usbBridgeMode();

    if (sys.PS0FlashClockChk != 0 && !req.config.ProgramRDT) {
        std::array<uint8_t, 2048> table{};
        readFileAt(ctx_->imageFolder + "DriveSettingTable.bin", 0, table);
        const int32_t clock = int32_t(getLe32(table.data()));
        if (clock != sys.PS0FlashClockChk)
            return refuse(m, format(kFmtPs0ClockCheck, clock, sys.PS0FlashClockChk));
    }

    // Serial numbers for every port that will run, in port order.
    PortModel& model = station_.model();
    model.sets.RunningPorts = 0;
    station_.setLastRunPortCount(0);
    // The SN changer's identities come from the mode file; a port whose
    // entries are unusable is not changed at all.
    SnChangerRecords changes;
    if (mode_ == portmode::SnChanger) {
        changes = LoadSnChangerRecords(ctx_->programFolder);
        ctx_->system.ENENGUIDChange = changes.ENENGUIDChange;
    }
    SerialAssignmentInput serials;
    serials.kind = mode_ == portmode::InitialCard ? SerialRunKind::Production
                   : mode_ == portmode::SnChanger ? SerialRunKind::SerialChanger
                                                  : SerialRunKind::Maintenance;
    serials.mode = SerialMode(std::clamp(req.config.SNRULE, 0, 2));
    serials.serialBegin = req.config.SERIALBEGIN;
    if (mode_ == portmode::InitialCard && serials.mode == SerialMode::UpdateSn &&
        !readStoredSerialBegin(req, m, serials.serialBegin))
        return refuse(m, {});
    serials.mask = req.config.SERIALMASK;
    serials.enablePsid = sys.EnablePSID;
    serials.enablePpid = sys.EnablePPID;
    serials.msid = req.config.MSIDInfo;
    serials.psid = req.config.PSIDInfo;
    // Barcodes when an entry was completed; a remote start's block from the
    // line controller; the serial rules otherwise.
    const bool production = mode_ == portmode::InitialCard;
    const bool fromBarcodes = production && barcodes_.has_value();
    // A run the line controller started reports to it whatever it runs;
    // its serials and EUI-64s count only for a production run without
    // barcodes.
    remoteStarted_ = sys.VendorName == "Borvitz" && (req.remoteStart == 1 || req.remoteStart == 2);
    const bool remoteSerials = production && !fromBarcodes && remoteStarted_;
    if (fromBarcodes) serials.source = SerialSource::Barcode;
    if (remoteSerials) serials.source = SerialSource::CustomerRecord;
    const PortMask candidates = model.sets.PresentPorts & model.sets.SelectedPorts & req.portChoice;
    std::string refusedChanges;
    refused_.clear();
    history_.beginRun({req.configName, ConfigStore().pathOf(req.configName),
                       runImagePaths(mode_, req.config.ProgramRDT, ctx_->imageFolder, ctx_->programFolder),
                       fromBarcodes});
    for (int p = 0; p < kPorts; ++p) {
        model.records[size_t(p)].Started = 0;
        if (!hasPort(candidates, p) || !model.isUsable(p)) continue;
        if (mode_ == portmode::SnChanger && !changes.usable(p)) {
            std::string why;
            for (const std::string& problem : changes.problems[size_t(p)])
                why += (why.empty() ? "" : ", ") + problem;
            refusedChanges += format("[Port%d] ", p + 1) + why + "\n";
            // Asked for and not done: the run's outcome must not read as
            // though every port had passed.
            PortResult left;
            left.port = p;
            left.resultCode = portresult::FailNoCode;
            left.status = "\"Setting.Set\" cannot change this port: " + why;
            refused_.push_back(std::move(left));
            continue;
        }
        serials.ports[size_t(p)].started = true;
        serials.ports[size_t(p)].driveSerial = model.map[size_t(p)].controller->serialText();
        history_.noteBefore(p, model.map[size_t(p)].controller);
        if (mode_ == portmode::SnChanger) {
            PortIdentity id;
            id.serial = changes.serial(p);
            serials.ports[size_t(p)].external = id;
        } else if (fromBarcodes) {
            PortIdentity id;
            id.serial = barcodes_->serial[size_t(p)];
            id.psid = barcodes_->psid[size_t(p)];
            id.ppid = barcodes_->ppid[size_t(p)];
            serials.ports[size_t(p)].external = id;
        } else if (remoteSerials) {
            PortIdentity id;
            id.serial = linelink::remoteSerial(std::span(req.remoteBlock).subspan(size_t(p) * 64, 64));
            serials.ports[size_t(p)].external = id;
        }
    }
    if (!refusedChanges.empty())
        m.error("\"Setting.Set\" cannot change these ports; they are left as they are:\n" + refusedChanges);
    // No serial goes to a second drive: the run's serials are reserved from
    // the counter, or looked up, before any drive gets one.
    const SerialGuard guard = serialGuardOf(serials);
    std::string serialRefusal;
    if (guard == SerialGuard::Reserve && !history_.reserve(serials, serialRefusal))
        return refuse(m, serialRefusal);
    const SerialAssignment assigned = assignSerials(serials);
    if (!history_.check(guard, serials, assigned, serialRefusal)) return refuse(m, serialRefusal);

    for (int p = 0; p < kPorts; ++p) {
        if (!serials.ports[size_t(p)].started) continue;
        InitDiskPara& r = model.records[size_t(p)];
        fillRecord(r, req, out, p);
        if (mode_ == portmode::SnChanger) r.SnChangerRecord = changes.records[size_t(p)];
        if (remoteSerials) {
            // The EUI-64 the line controller gives goes into the drive's record.
            std::copy_n(req.remoteBlock.begin() + ptrdiff_t(p * 64 + 20), 8, r.Eui64.begin());
            r.RemoteStart = req.remoteStart == 1;
        }
        if (const auto& id = assigned.ports[size_t(p)]) {
            r.SerialNumber = id->serial;
            r.Msid = id->msid;
            r.Psid = id->psid;
            r.Ppid = id->ppid;
        }
        if (r.SerialNumber == "mask Serial") continue;
        workers_[size_t(p)] = std::make_unique<InitialDiskThread>(*ctx_);
        workers_[size_t(p)]->setRecord(&r);
        model.sets.RunningPorts |= PortMask(1u << p);
        r.Started = 1;
    }

    if (model.sets.RunningPorts != 0 && assigned.saveSerialBegin) {
        // The next serial must be on disk before any drive gets this run's
        // serials; otherwise the next run would hand them out again.
        const ConfigResult saved = ConfigStore().writeSerialBegin(req.configName, assigned.serialBegin);
        if (!saved.ok) {
            for (auto& w : workers_)
                w.reset();
            model.sets.RunningPorts = 0;
            return refuse(m, "Serial Begin could not be stored in configuration \"" + req.configName +
                                 "\", the run is not started: " + saved.error);
        }
    }

    if (model.sets.RunningPorts == 0) {
        if (signingLibrary().loaded()) signingLibrary().unload();
        return refuse(m, kMsgNoDevice);
    }

    ctx_->logicalDrives = os->logicalDrives();
    for (int p = 0; p < kPorts; ++p) {
        if (!workers_[size_t(p)]) continue;
        workers_[size_t(p)]->Resume();
        out.ports |= PortMask(1u << p);
        station_.setLastRunPortCount(station_.lastRunPortCount() + 1);
    }
    active_ = true;
    out.started = true;
    // Only a run that starts moves Serial Begin, and it shows what was
    // stored.
    out.serialBegin = assigned.serialBegin;
    out.refused = refused_;
    // A barcode entry serves one Start: the next batch is scanned anew.
    out.barcodesTaken = fromBarcodes;
    barcodes_.reset();

    const int64_t limit = leadingDecimalOr(req.config.FailTimeOut, 0);
    timeThread_ = std::make_unique<TimeOutThread>(*os, view_, workers_);
    const bool countUp = limit == 0;
    timeThread_->setup(
        countUp ? "Spend Time:" : "TimeOut:", uint32_t(std::clamp<int64_t>(limit, 0, INT32_MAX)), countUp,
        uint32_t(std::max(0, sys.InitCardCmdTimeOut)));
    timeThread_->Resume();
    os->sleep(100);
    out.pretestIntervalMs = std::max(0, sys.InitPtestCardCmdTimeOut) / 10 * 500;
    return true;
}

LinuxFileSetResult buildRunFileSet(const RunRequest& req, const std::optional<BarcodeValues>& barcode,
                                   MessageSink& m) {
    // A field without its form would go into the images as it stands.
    if (const auto bad = checkConfigForms(req.config)) {
        m.error("Configuration \"" + req.configName + "\": " + *bad);
        return {};
    }
    // The page holds the configuration's fields; the RDT and flash driving
    // sections have their own forms and are read from the file.
    const LoadedConfiguration loaded = loadConfiguration(ConfigStore(), req.configName, req.station);
    const ImageSettings settings = makeImageSettings(
        {req.station, req.config, loaded.rdt, loaded.driving, nullptr, barcode, req.keySelectionValid});
    return generateLinuxFiles(settings, m, signingLibrary());
}

bool RunControl::readStoredSerialBegin(const RunRequest& req, MessageSink& m, std::string& serialBegin) {
    // The range continues from what the configuration file holds, the file
    // this Start writes the next serial back to. A window's field may be
    // stale, and a run that began from it would hand out serials again.
    std::string stored;
    const ConfigResult read = ConfigStore().readSerialBegin(req.configName, stored);
    if (!read.ok) {
        m.error("Serial Begin could not be read from configuration \"" + req.configName +
                "\", the run is not started: " + read.error);
        return false;
    }
    if (!req.config.SERIALBEGIN.empty() && req.config.SERIALBEGIN != stored)
        m.warning("Serial Begin shows " + req.config.SERIALBEGIN + " but configuration \"" + req.configName +
                  "\" holds " + stored + ": the run begins with " + stored);
    serialBegin = stored;
    return true;
}

bool RunControl::prepareProduction(const RunRequest& req, MessageSink& m, StartOutcome& out) {
    const TSystemIni& sys = req.station.System;
    PortModel& model = station_.model();
    Os& os = *station_.os();

    // The file set would carry a field without its form into the images;
    // refused before any drive is touched.
    if (req.options.GenLinuxBin) {
        if (const auto bad = checkConfigForms(req.config)) {
            m.error("Configuration \"" + req.configName + "\": " + *bad);
            return false;
        }
    }

    // A station set up for barcodes takes every production run's serials
    // from a completed entry, one entry per run; without one the run is
    // refused rather than given serials from the configuration's range.
    barcodes_.reset();
    if (sys.EnableBarCode || sys.AutoBarCode) {
        if (sys.AutoBarCode)
            barcodes_ = req.askBarcodes ? req.askBarcodes() : std::nullopt;
        else
            barcodes_ = req.barcodes;
        if (!barcodes_) {
            m.error(kMsgBarcodeNotFinished);
            return false;
        }
    }
    // An entry made for other ports has no codes for a port selected since:
    // that drive would get an empty serial number.
    if (barcodes_) {
        const PortMask wanted = model.sets.PresentPorts & model.sets.SelectedPorts & req.portChoice;
        for (int p = 0; p < kPorts; ++p) {
            if (hasPort(wanted, p) && model.isUsable(p) && barcodes_->serial[size_t(p)].empty()) {
                m.error(kMsgBarcodeNotFinished);
                return false;
            }
        }
    }

    // Drives that arrive with a volume are cleaned first, so that no old
    // partition outlives the new firmware.
    bool cleaned = false;
    const PortMask candidates = model.sets.PresentPorts & model.sets.SelectedPorts & req.portChoice;
    for (int p = 0; p < kPorts; ++p) {
        if (!hasPort(candidates, p) || !model.isUsable(p)) continue;
        KV5190DL* c = model.map[size_t(p)].controller;
        const StorageDevice* d = c->device();
        if (!d || volumeLetter(*d) == 0) continue;
        if (tools_.cleanDisk) tools_.cleanDisk(os, d->deviceNumber(), p);
        cleaned = true;
    }
    if (cleaned) {
        for (auto& panel : model.panels)
            resetPortPanel(panel, true);
        // The rescan selects every drive it finds; the run still covers only
        // the ports the operator chose.
        const PortMask chosen = model.sets.SelectedPorts;
        station_.rescan(lease_, true, scanSettingsOf(sys), {});
        model.sets.SelectedPorts &= chosen;
        out.rescanned = true;
    }

    if (req.options.GenLinuxBin) {
        // The identity record of the file set takes the barcodes of the
        // first port that is present and selected.
        std::optional<BarcodeValues> barcode;
        if (barcodes_) {
            const int first = lowestPort(model.sets.PresentPorts & model.sets.SelectedPorts);
            if (first >= 0)
                barcode = BarcodeValues{true, barcodes_->serial[size_t(first)],
                                        barcodes_->ppid[size_t(first)], barcodes_->psid[size_t(first)]};
        }
        const LinuxFileSetResult built = buildRunFileSet(req, barcode, m);
        if (!built.ok) return false;
        out.cacheMn = built.CacheMn;
        out.cacheFwRev = built.CacheFwRev;
        if (built.flash.valid) out.flash = built.flash;
    }
    return true;
}

void RunControl::fillRecord(InitDiskPara& r, const RunRequest& req, const StartOutcome& out, int port) {
    const ProductConfig& c = req.config;
    const RunVisibility& v = req.visible;
    const uint32_t rdtLength = r.RdtResultLength;
    r.clear();
    r.RdtResultLength = rdtLength; // the RDT page keeps its last read until a new one
    r.Mode = mode_;
    station_.model().panels[size_t(port)].statusHint.clear();
    if (isMaintenanceRun(mode_)) {
        // A maintenance run takes only what its sequence reads.
        if (mode_ == portmode::SnChanger) {
            r.ClearSmart = req.options.DoClearSmart;
        } else {
            r.AutoSaveRdt = c.RdtAutoSaveLog;
            r.LoadMpIspOrSecondWritten = req.options.LoadMpIsp;
        }
        r.ModelName = out.cacheMn;
        r.FirmwareRevision = out.cacheFwRev;
        return;
    }
    r.QcProcedure = c.DoQC;
    r.AutoSaveRdt = c.RdtAutoSaveLog;
    r.DoRdt = c.ProgramRDT;
    r.KeepRdt = c.KeepRDTResult;
    r.CheckRdt = c.CheckRDTResult;
    r.CopyCompare = c.DoCopyCompare;
    r.CleanCopyCompare = c.DoCopyCompare && c.ClearCopyCompare;
    r.CheckFlashId = c.CheckFlashID;
    r.MsidPsidEnabled = req.station.System.EnablePSID;
    r.SlcNamespacePercentage = v.slcNsPercentage && c.EnableSlcNsPercentage;
    r.NamespacePercentage = c.SlcNsPercentage;
    r.Format = v.format && c.FormatSet;
    r.BadReferenceMode = c.PretestOption;
    if (r.Format) {
        r.FileSystem = normalizeFormatFS(c.FormatFS);
        r.VolumeLabel = req.options.FormatLabel;
    }
    if (r.CopyCompare) {
        r.CopyComparePattern = c.RWCPattenIndex;
        const KV5190DL* ctl = station_.model().map[size_t(port)].controller;
        r.CopyCompareSectors =
            copyCompareSectors(c.CopyCompareCap, leadingDecimalOr(c.RWCPattenMB, 0),
                               leadingDecimalOr(c.RWCPattenPercent, 0), ctl ? ctl->GetCapacitySectors() : 0);
    }
    r.ProgramEFuse = v.programEfuse && c.ProgramEfuse;
    r.ProductionFlag = v.productionFlag && c.ProductionFlag;
    r.ProgramSignFwKey = v.programSignFwKey && c.ProgramSignFWKey;
    r.ProgramFwAesFlag = v.programFwAes && c.ProgramFwAES;
    r.KeyRevocation = v.keyRevocation && c.KeyRevocation;
    if (r.KeyRevocation) r.KeyRevocationMap = req.keyRevocationMap;
    r.ModelName = out.cacheMn;
    r.FirmwareRevision = out.cacheFwRev;
}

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
    if (remoteStarted_ && link_) {
        PortMask withWorker = 0;
        for (int p = 0; p < kPorts; ++p)
            if (workers_[size_t(p)]) withWorker |= PortMask(1u << p);
        link_->send(linelink::kPortStatus, linelink::portStatusData(model, withWorker));
    }
    recordEndedPorts(running);
    if (running != 0) return out;
    timeThread_->Stop();
    out.finished = true;
    out.commandLine = commandLine_;
    out.refused = refused_;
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
    for (std::string& problem : history_.takeProblems())
        out.problems.push_back(std::move(problem));
    out.mode = mode_;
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

void RunControl::recordEndedPorts(PortMask running) {
    // A port's record is kept as soon as its worker has ended, so that a
    // crash loses at most the ports still running.
    for (int p = 0; p < kPorts; ++p) {
        InitialDiskThread* w = workers_[size_t(p)].get();
        if (!w || hasPort(running, p) || history_.recorded(p)) continue;
        w->WaitFor();
        history_.portEnded(station_.model().records[size_t(p)], *w,
                           station_.model().map[size_t(p)].controller);
    }
}

void RunControl::finishPort(int p, FinishOutcome& out, bool& flashIdWritten, const std::string& shown) {
    InitDiskPara& r = station_.model().records[size_t(p)];
    PortPanel& panel = station_.model().panels[size_t(p)];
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
        refreshFinishedPortPanel(model.panels[size_t(p)], p, in);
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
    refreshFinishedPortPanel(model.panels[size_t(p)], p, in);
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
    out.panelsBeforeRescan = station_.model().panels;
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
