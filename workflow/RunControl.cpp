// Start: prepare, plan, reserve the serials, launch. The finish is in
// RunFinish.cpp.
#include "workflow/RunControl.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "hostutil/DiskPart.h"
#include "images/SigningLibrary.h"
#include "settings/ConfigFields.h"

#include <algorithm>

namespace mp {

namespace {

std::string local(std::string_view toolPath) {
    std::string p = resolvePath(toolPath);
    if (!p.empty() && p.back() != '/') p += '/';
    return p;
}

// The ports a request asks for that the last scan found usable.
PortMask chosenPorts(const PortModel& model, const RunRequest& req) {
    PortMask chosen = 0;
    for (int p = 0; p < kPorts; ++p)
        if (hasPort(model.sets.PresentPorts & req.ports, p) && model.isUsable(p)) chosen |= PortMask(1u << p);
    return chosen;
}

// The first value of the file set's drive setting table: the PS0 flash
// clock it was built for (0 when the file is not there).
int32_t fileSetPs0Clock(const std::string& imageFolder) {
    std::array<uint8_t, 2048> table{};
    readFileAt(imageFolder + "DriveSettingTable.bin", 0, table);
    return int32_t(getLe32(table.data()));
}

// The record a port starts with: the plan's, on the port's own buffers and
// map entry. The RDT page keeps its last read until a new one.
void takePlanned(InitDiskPara& r, const InitDiskPara& planned) {
    InitDiskPara next = planned;
    next.RdtResult = r.RdtResult;
    next.RdtResultLength = r.RdtResultLength;
    next.FlashUid = r.FlashUid;
    next.BadBlock = r.BadBlock;
    next.MapEntry = r.MapEntry;
    next.PortIndex = r.PortIndex;
    r = std::move(next);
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
    // A file set built for this Start left the library loaded; no run signs
    // with its keys now.
    if (signingLibrary().loaded()) signingLibrary().unload();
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
    RunFacts facts;
    if (!prepare(req, m, facts, out)) return refuse(m, {});
    RunPlan plan = planRun(req, planPortsOf(station_.model()), facts);
    for (const PlanNotice& notice : plan.notices)
        notice.warning ? m.warning(notice.text) : m.error(notice.text);
    if (!plan.refusal.empty()) return refuse(m, plan.refusal);
    if (const std::string why = serials_->reserve(req, plan); !why.empty()) return refuse(m, why);
    launch(req, plan, out);
    return true;
}

// Everything Start does before it can plan: the steps that refuse early,
// the ones that change the station (the disk cleaning, the file set) and the
// files the plan reads.
bool RunControl::prepare(const RunRequest& req, MessageSink& m, RunFacts& facts, StartOutcome& out) {
    out.flash = req.flash;
    out.cacheMn = req.cacheMn;
    out.cacheFwRev = req.cacheFwRev;
    if (!lookUpFlash(req, m, out.flash)) return false;
    Os* os = station_.os();
    if (!os) {
        m.error(kMsgNoDevice);
        return false;
    }
    keepRunSettings(req);
    makeContext(req, *os);
    if (mode_ == portmode::SnChanger) readSnChangerFacts(facts);
    if (mode_ == portmode::InitialCard && !prepareProduction(req, m, facts, out)) return false;
    ctx_->flash = out.flash;
    ctx_->usbBridgeMode = station_.usbBridgeMode();
    facts.cacheMn = out.cacheMn;
    facts.cacheFwRev = out.cacheFwRev;
    if (ps0ClockChecked(req)) facts.ps0Clock = fileSetPs0Clock(ctx_->imageFolder);
    if (countsSerials(req)) facts.serialBegin = serials_->begin(req);
    return true;
}

bool RunControl::lookUpFlash(const RunRequest& req, MessageSink& m, FlashSelection& flash) {
    // The flash part first: without one there is no firmware folder. An
    // empty part name has nothing to look up and is refused with its own
    // message rather than silently.
    if (req.config.FlashPartNum.empty()) {
        m.error(kMsgNoFlash);
        return false;
    }
    if (flash.valid && flash.partName == req.config.FlashPartNum) return true;
    const FlashLookupResult lookup = defaultFlashLookup(
        req.config.FlashPartNum, {req.config.ProgramRDT, req.station.System.EnabledFwEncryption});
    if (!lookup.ok) {
        if (!lookup.error.empty()) m.error(lookup.error);
        return false;
    }
    flash = lookup.selection;
    return true;
}

void RunControl::keepRunSettings(const RunRequest& req) {
    mode_ = runKindOf(req);
    visible_ = req.visible;
    options_ = req.options;
    config_ = req.config;
    commandLine_ = req.commandLine;
    autoInitialise_ = req.autoInitialise;
}

void RunControl::makeContext(const RunRequest& req, Os& os) {
    ctx_ = std::make_unique<RunContext>(station_, os, view_, req.station.System);
    ctx_->programFolder = programFolder();
    ctx_->resultFolder = local(runResultFolder(os.localTime()));
    ctx_->imageFolder = local(kLinuxFolder);
    ctx_->doRdt = req.config.ProgramRDT;
    ctx_->signer = &signingLibrary();
    ctx_->formatDisk = [this, &os](int disk, int fs, const std::string& label, int port, char letter) {
        return tools_.formatDisk && tools_.formatDisk(os, disk, fs, label, port, letter);
    };
    createFolder(ctx_->resultFolder);
}

void RunControl::readSnChangerFacts(RunFacts& facts) {
    // The SN changer writes the images of the Linux file set, which Start
    // builds only for production; its identities come from the mode file.
    facts.fileSetPresent = fileExists(ctx_->imageFolder + imagefile::MpIsp);
    facts.changes = LoadSnChangerRecords(ctx_->programFolder);
    ctx_->system.ENENGUIDChange = facts.changes.ENENGUIDChange;
}

bool RunControl::prepareProduction(const RunRequest& req, MessageSink& m, RunFacts& facts,
                                   StartOutcome& out) {
    // The file set would carry a field without its form into the images;
    // refused before any drive is touched.
    if (req.options.GenLinuxBin) {
        if (const auto bad = checkConfigForms(req.config)) {
            m.error("Configuration \"" + req.configName + "\": " + *bad);
            return false;
        }
    }
    if (!takeBarcodes(req, m, facts)) return false;
    cleanDisks(req, out);
    if (!req.options.GenLinuxBin) return true;

    // The identity record of the file set takes the barcodes of the first
    // port that is present and chosen.
    std::optional<BarcodeValues> barcode;
    const int first = lowestPort(station_.model().sets.PresentPorts & req.ports);
    if (facts.barcodes && first >= 0)
        barcode = BarcodeValues{true, facts.barcodes->serial[size_t(first)],
                                facts.barcodes->ppid[size_t(first)], facts.barcodes->psid[size_t(first)]};
    const LinuxFileSetResult built = buildRunFileSet(req, barcode, m);
    if (!built.ok) return false;
    out.cacheMn = built.CacheMn;
    out.cacheFwRev = built.CacheFwRev;
    if (built.flash.valid) out.flash = built.flash;
    return true;
}

bool RunControl::takeBarcodes(const RunRequest& req, MessageSink& m, RunFacts& facts) {
    // A station set up for barcodes takes every production run's serials
    // from a completed entry, one entry per run; without one the run is
    // refused rather than given serials from the configuration's range.
    const TSystemIni& sys = req.station.System;
    if (!sys.EnableBarCode && !sys.AutoBarCode) return true;
    if (sys.AutoBarCode)
        facts.barcodes = req.askBarcodes ? req.askBarcodes() : std::nullopt;
    else
        facts.barcodes = req.barcodes;
    // An entry made for other ports has no codes for a port chosen since:
    // that drive would get an empty serial number. Refused before any disk
    // is cleaned.
    const PortMask chosen = chosenPorts(station_.model(), req);
    for (int p = 0; facts.barcodes && p < kPorts; ++p)
        if (hasPort(chosen, p) && facts.barcodes->serial[size_t(p)].empty()) facts.barcodes.reset();
    if (facts.barcodes) return true;
    m.error(kMsgBarcodeNotFinished);
    return false;
}

void RunControl::cleanDisks(const RunRequest& req, StartOutcome& out) {
    // Drives that arrive with a volume are cleaned first, so that no old
    // partition outlives the new firmware.
    PortModel& model = station_.model();
    bool cleaned = false;
    const PortMask chosen = chosenPorts(model, req);
    for (int p = 0; p < kPorts; ++p) {
        if (!hasPort(chosen, p)) continue;
        const StorageDevice* d = model.map[size_t(p)].controller->device();
        if (!d || volumeLetter(*d) == 0) continue;
        if (tools_.cleanDisk) tools_.cleanDisk(*station_.os(), d->deviceNumber(), p);
        cleaned = true;
    }
    if (!cleaned) return;
    for (auto& panel : station_.panels())
        resetPortPanel(panel, true);
    // The rescan selects every drive it finds; the window still shows only
    // the ports the run was asked for.
    station_.rescan(lease_, true, scanSettingsOf(req.station.System), {});
    model.sets.SelectedPorts &= req.ports;
    out.rescanned = true;
}

// ---------------------------------------------------------------- launch

void RunControl::launch(const RunRequest& req, const RunPlan& plan, StartOutcome& out) {
    PortModel& model = station_.model();
    model.sets.RunningPorts = 0;
    for (int p = 0; p < kPorts; ++p) {
        InitDiskPara& r = model.records[size_t(p)];
        r.Started = 0;
        if (!plan.records[size_t(p)]) continue;
        takePlanned(r, *plan.records[size_t(p)]);
        station_.panels()[size_t(p)].statusHint.clear();
        if (!hasPort(plan.ports, p)) continue;
        workers_[size_t(p)] = std::make_unique<InitialDiskThread>(*ctx_);
        workers_[size_t(p)]->setRecord(&r);
        model.sets.RunningPorts |= PortMask(1u << p);
        r.Started = 1;
    }
    ctx_->logicalDrives = station_.os()->logicalDrives();
    int started = 0;
    for (auto& w : workers_) {
        if (!w) continue;
        w->Resume();
        ++started;
    }
    // Read by the power steps: the USB power-on count-down grows with it.
    station_.setLastRunPortCount(started);
    active_ = true;
    remoteStarted_ = plan.remoteStarted;
    refused_ = plan.refused;
    out.started = true;
    out.ports = plan.ports;
    // Only a run that starts moves Serial Begin, and it shows what was
    // stored.
    out.serialBegin = plan.serialBegin;
    out.refused = plan.refused;
    // A barcode entry serves one Start: the next batch is scanned anew.
    out.barcodesTaken = plan.barcodesTaken;
    startTimeLimit(req);
    out.pretestIntervalMs = std::max(0, req.station.System.InitPtestCardCmdTimeOut) / 10 * 500;
}

void RunControl::startTimeLimit(const RunRequest& req) {
    Os& os = *station_.os();
    const int64_t limit = leadingDecimalOr(req.config.FailTimeOut, 0);
    timeThread_ = std::make_unique<TimeOutThread>(os, view_, workers_);
    const bool countUp = limit == 0;
    timeThread_->setup(
        countUp ? "Spend Time:" : "TimeOut:", uint32_t(std::clamp<int64_t>(limit, 0, INT32_MAX)), countUp,
        uint32_t(std::max(0, req.station.System.InitCardCmdTimeOut)));
    timeThread_->Resume();
    os.sleep(100);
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

} // namespace mp
