#include "RunCommand.h"

#include "Json.h"

#include "PowerCommand.h"
#include "RemoteLink.h"
#include "ScanCommand.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "diag/RdtFile.h"
#include "diag/RdtReport.h"
#include "diag/RdtResult.h"
#include "hostutil/DiskPart.h"
#include "settings/SystemIni.h"
#include "workflow/BarcodeFile.h"
#include "workflow/HeadlessRequest.h"
#include "workflow/RunHistory.h"
#include "workflow/Station.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace mp::cli {

namespace {

// A barcode file holds at most twelve ports' codes; anything far larger is
// not one.
constexpr uint64_t kMaxBarcodeFileBytes = 64 * 1024;

using Clock = std::chrono::steady_clock;

// The live view: on a terminal one line per port, redrawn in place; into a
// file or a pipe one plain line per status change.
class CliRunView : public RunView {
public:
    CliRunView(FILE* out, PortMask ports) : out_(out), ports_(ports), tty_(isatty(fileno(out)) != 0) {
        for (int p = 0; p < kPorts; ++p)
            lines_[size_t(p)].started = Clock::now();
    }

    void portStatus(int port, const PortStatus& s) override {
        if (port < 0 || port >= kPorts) return;
        std::lock_guard g(lock_);
        Line& l = lines_[size_t(port)];
        l.progress = std::clamp(s.progress, 0, 100);
        if (!s.text.empty()) {
            l.text = s.text;
            l.failed = s.color == kStatusRed;
        }
        if (!l.done) l.elapsed = Clock::now() - l.started;
        if (s.progress >= 100 && !s.text.empty()) l.done = true;
        if (!tty_) {
            std::fprintf(out_, "Port %d: %3d%% %s\n", port + 1, l.progress, l.text.c_str());
            std::fflush(out_);
            return;
        }
        redrawLocked();
    }
    void runTime(const std::string& text) override {
        std::lock_guard g(lock_);
        time_ = text;
    }
    // Leaves the cursor below the view.
    void finish() {
        std::lock_guard g(lock_);
        if (tty_) redrawLocked();
    }

private:
    struct Line {
        int progress = 0;
        std::string text;
        bool failed = false;
        bool done = false;
        Clock::time_point started;
        Clock::duration elapsed{};
    };

    void redrawLocked() {
        std::string frame;
        if (drawn_) frame += format("\x1b[%dA", drawn_);
        int n = 0;
        for (int p = 0; p < kPorts; ++p) {
            if (!hasPort(ports_, p)) continue;
            const Line& l = lines_[size_t(p)];
            const int filled = l.progress / 5;
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(l.elapsed).count();
            std::string bar(size_t(filled), '#');
            bar.resize(20, '.');
            std::string text = l.text;
            if (text.size() > 60) text.resize(60);
            frame += format("\x1b[2KPort %2d [%s] %3d%% %02lld:%02lld %s%s\n", p + 1, bar.c_str(), l.progress,
                            static_cast<long long>(secs / 60), static_cast<long long>(secs % 60),
                            l.failed ? "FAIL " : "", text.c_str());
            ++n;
        }
        drawn_ = n;
        std::fputs(frame.c_str(), out_);
        std::fflush(out_);
    }

    FILE* out_;
    PortMask ports_;
    bool tty_;
    std::mutex lock_;
    std::array<Line, kPorts> lines_{};
    std::string time_;
    int drawn_ = 0;
};

std::string timeText(const SystemTime& t) {
    return format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Ticks the finish timer (and the pre-test gauges) until the run is closed;
// the line controller's requests meanwhile are answered (not now: a run is
// going).
FinishOutcome waitForFinish(RunControl& run, const StartOutcome& started, RemoteLink* link) {
    auto nextFinish = Clock::now();
    auto nextAdvance = Clock::now() + std::chrono::milliseconds(started.pretestIntervalMs);
    for (;;) {
        const auto now = Clock::now();
        if (now >= nextFinish) {
            FinishOutcome finished = run.FinishTick();
            if (finished.finished) return finished;
            nextFinish = now + std::chrono::milliseconds(500);
        }
        if (started.pretestIntervalMs > 0 && now >= nextAdvance) {
            run.AutoAdvanceTick();
            nextAdvance = now + std::chrono::milliseconds(started.pretestIntervalMs);
        }
        if (link) link->pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

std::string labelProblem(std::string_view label) {
    std::string problem = volumeLabelProblem(label);
    if (problem.empty() && label.size() > RunOptions::kMaxFormatLabel)
        problem = format("The disk label has at most %zu characters", RunOptions::kMaxFormatLabel);
    return problem;
}

std::optional<PortMask> parsePortList(std::string_view text, std::string& error) {
    PortMask mask = 0;
    size_t at = 0;
    auto number = [&](int& out) {
        size_t start = at;
        int v = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3)
            v = v * 10 + (text[at++] - '0');
        if (at == start || v < 1 || v > kPorts) return false;
        out = v;
        return true;
    };
    if (text.empty()) {
        error = "empty port list";
        return std::nullopt;
    }
    while (at <= text.size()) {
        int from = 0, to = 0;
        if (!number(from)) {
            error = "ports are numbered 1 to 12: '" + std::string(text) + "'";
            return std::nullopt;
        }
        to = from;
        if (at < text.size() && text[at] == '-') {
            ++at;
            if (!number(to) || to < from) {
                error = "bad port range in '" + std::string(text) + "'";
                return std::nullopt;
            }
        }
        for (int p = from; p <= to; ++p)
            mask |= PortMask(1u << (p - 1));
        if (at == text.size()) break;
        if (text[at] != ',') {
            error = "bad port list '" + std::string(text) + "'";
            return std::nullopt;
        }
        ++at;
    }
    return mask;
}

void printRunTable(std::ostream& out, const std::vector<PortResult>& ports) {
    out << "PORT  SERIAL                RESULT  CODE        STATUS\n";
    for (const PortResult& r : ports) {
        std::string serial = r.serial.empty() ? "-" : r.serial;
        serial.resize(std::max<size_t>(serial.size(), 20), ' ');
        out << format("%4d  %s  %-6s  0x%08X  ", r.port + 1, serial.c_str(), r.pass ? "PASS" : "FAIL",
                      r.resultCode)
            << r.status << "\n";
    }
    const auto passed = std::count_if(ports.begin(), ports.end(), [](const PortResult& r) { return r.pass; });
    out << format("%d passed, %d failed\n", int(passed), int(ports.size() - size_t(passed)));
}

void printRunJson(std::ostream& out, const std::vector<PortResult>& ports) {
    int passed = 0, failed = 0;
    Json results = Json::array();
    for (const PortResult& r : ports) {
        (r.pass ? passed : failed)++;
        results.push_back({{"port", r.port + 1},
                           {"serial", jsonString(r.serial)},
                           {"result", r.pass ? "PASS" : "FAIL"},
                           {"resultCode", r.resultCode},
                           {"status", jsonString(r.status)},
                           {"start", timeText(r.start)},
                           {"end", timeText(r.end)}});
    }
    const Json document = {{"ports", results}, {"passed", passed}, {"failed", failed}};
    out << jsonText(document) << "\n";
}

namespace {

// The request of a maintenance command: its box checked, the others and the
// changer switch as the command says.
void chooseRun(RunRequest& r, int32_t kind) {
    RunOptions& o = r.options;
    if (kind == portmode::InitialCard) return; // as the station's mode file says
    o.ReadRDT = kind == portmode::ReadRdt;
    o.DownloadSPI = kind == portmode::DownloadSpi;
    o.EraseSysBlock = kind == portmode::EraseSystemBlock;
    o.DumpSystemBlock = kind == portmode::DumpSystemBlock;
    r.snChanger = kind == portmode::SnChanger;
}

// After a read-RDT run: each port's report as the RDT page shows it (the
// RDT file's text), and the RDT files when asked for.
void reportRdt(Station& station, const FinishOutcome& finished, const RunCommandOptions& options,
               const TSystemIni& system) {
    const RdtReportOptions report{system.EnableReadFlashUidInRDT, system.EnableReadMaxEccByDieInRDT};
    std::ostream& out = options.json ? std::cerr : std::cout;
    for (const PortResult& p : finished.ports) {
        const InitDiskPara& r = station.model().records[size_t(p.port)];
        const std::span<const uint8_t> record =
            r.RdtResult.first(std::min<size_t>(r.RdtResultLength, r.RdtResult.size()));
        const KV5190DL* c = station.model().map[size_t(p.port)].controller;
        out << rdtDriveLine(p.port, c ? c->GetCapacitySectors() : 0, c ? c->modelText() : std::string())
            << "\n";
        out << rdtReportFileText(RdtResultView(record), r.FlashUid, report) << "\n";
        if (options.save && !record.empty()) {
            const RdtSaveResult saved =
                saveRdtResult(programFolder(), r.SerialNumber, record, record.size(), r.FlashUid, report);
            if (!saved.ok) std::cerr << "mpcli: " << saved.message << "\n";
        }
    }
}

// The barcode file as the entry the window's scan fills; it serves this
// Start, and AutoBarCode's question at Start is answered with it.
bool takeBarcodes(const std::string& path, RunRequest& request, PortMask selected) {
    std::string text;
    if (!readTextFile(path, text, kMaxBarcodeFileBytes)) {
        std::cerr << "mpcli: cannot read the barcode file " << path << "\n";
        return false;
    }
    const BarcodeFileEntry entry = barcodeEntryForRun(text, request, selected);
    if (!entry.tables) {
        std::cerr << "mpcli: " << path << ": " << entry.error << "\n";
        return false;
    }
    request.barcodes = entry.tables;
    request.askBarcodes = [tables = entry.tables] { return tables; };
    return true;
}

} // namespace

namespace {

// The command's choices over the request as the files give it.
void applyOptions(RunRequest& r, const RunCommandOptions& options, const Station& station,
                  const std::optional<LinkStart>& remote) {
    if (options.ports) r.ports = *options.ports;
    if (options.label) r.options.FormatLabel = *options.label;
    chooseRun(r, options.kind);
    // On a tester the run ends with the drives switched off, as the window's
    // finish does, unless asked to keep them powered; a station without a
    // tester keeps its drives.
    const bool fixture = station.testerPresent() || station.usbBridgeMode();
    r.visible.notPowerOff = true;
    r.options.NotPowerOFF = options.keepPower || !fixture;
    if (remote) applyLinkStart(r, *remote);
}

// --remote: the link opened and the line controller's start waited for.
// The drives are scanned once it says they are in place.
std::optional<LinkStart> waitForRemoteStart(RemoteLink& link, const RunCommandOptions& options,
                                            const TSystemIni& system) {
    if (system.VendorName != "Borvitz") {
        std::cerr << "mpcli: the line controller's link is off: VendorName in "
                     "System.ini is not "
                     "\"Borvitz\"\n";
        return std::nullopt;
    }
    if (!link.open(system.BorvitzUiName)) return std::nullopt;
    std::optional<LinkStart> start = link.waitForStart(options.remoteWaitSeconds);
    if (!start) std::cerr << "mpcli: no start from the line controller\n";
    return start;
}

std::unique_ptr<Station> openAndScan(const TSystemIni& system) {
    const size_t rdtBytes = size_t(std::max(system.RDTResultSize, kMinRdtResultBytes));
    std::string error;
    std::unique_ptr<Station> station = Station::open(rdtBytes, &error);
    if (!station->hasPlatform()) std::cerr << "mpcli: no platform: " << error << "\n";
    Station::Lease lease = station->tryBegin(Station::Activity::Scan);
    const ScanOutcome scanned = station->rescan(lease, true, scanSettingsOf(system));
    for (const std::string& m : scanned.messages)
        std::cerr << "mpcli: " << m << "\n";
    return station;
}

// The result rows of a run: a port asked for and refused at Start is a port
// not done, listed with the others, in port order.
std::vector<PortResult> resultRows(const FinishOutcome& finished) {
    std::vector<PortResult> rows = finished.ports;
    rows.insert(rows.end(), finished.refused.begin(), finished.refused.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PortResult& a, const PortResult& b) { return a.port < b.port; });
    return rows;
}

// The records this run queued for the line go out before the process ends;
// those the line does not take now wait in the station's file for the next
// start.
void deliverBeforeExit(history::StationHistory& history) {
    if (!history.hasLine() || history.queued() == 0) return;
    size_t delivered = 0;
    std::string error;
    if (history.deliverNow(delivered, error)) return;
    std::cerr << "mpcli: " << history.queued()
              << " run records wait in the station's file until the line takes them: " << error << "\n";
}

// The runs of one command ("Repeat MP" makes them several) on one station.
class Runs {
public:
    // history: the station's (null with why: no run starts).
    Runs(const RunCommandOptions& options, Station& station, RemoteLink* link,
         history::StationHistory* history, std::string historyUnusable)
        : options_(options), station_(station), link_(link), history_(history),
          historyUnusable_(std::move(historyUnusable)), viewOut_(options.json ? stderr : stdout),
          power_(viewOut_) {}

    // Run n of the series; false when it was refused or could not be asked
    // for.
    bool runOnce(int n, const std::optional<LinkStart>& remote) {
        // Each run takes the configuration as its file holds it then: the
        // run before has moved Serial Begin on where the file keeps it.
        HeadlessRequest req = loadRunRequest(options_.config);
        if (!req.ok) {
            std::cerr << "mpcli: " << req.error << "\n";
            return false;
        }
        applyOptions(req.request, options_, station_, remote);
        // The barcode entry covers the ports this run is asked for, as the
        // window's covers the selected ones.
        const PortMask asked = station_.model().sets.PresentPorts & req.request.ports;
        if (!options_.barcodes.empty() && !takeBarcodes(options_.barcodes, req.request, asked)) return false;
        CliRunView view(viewOut_, station_.model().sets.PresentPorts & req.request.ports);
        RunControl run(station_, view);
        run.setPowerView(&power_);
        run.setHistory(history_, historyUnusable_);
        if (link_) {
            run.setLineLink(&link_->control());
            link_->control().attach(&station_, &run);
        }
        StartOutcome started;
        const bool ok = n == 1 ? run.Start(req.request, messages_, started)
                               : run.RepeatMp(finished_, req.request, messages_, started);
        if (link_) link_->control().startEnded(ok);
        if (ok) finished_ = waitForFinish(run, started, link_);
        if (link_) link_->control().attach(&station_, nullptr);
        if (!ok) return false;
        view.finish();
        report(n, req.request.station.System);
        return true;
    }
    bool allPassed() const { return allPassed_; }

private:
    void report(int n, const TSystemIni& system) {
        for (const std::string& p : finished_.problems)
            std::cerr << "mpcli: " << p << "\n";
        if (options_.kind == portmode::ReadRdt) reportRdt(station_, finished_, options_, system);
        const std::vector<PortResult> rows = resultRows(finished_);
        if (options_.json) {
            printRunJson(std::cout, rows);
        } else {
            if (options_.repeat > 1) std::cout << format("Run %d of %d\n", n, options_.repeat);
            printRunTable(std::cout, rows);
        }
        allPassed_ =
            allPassed_ && std::all_of(rows.begin(), rows.end(), [](const PortResult& r) { return r.pass; });
    }

    const RunCommandOptions& options_;
    Station& station_;
    RemoteLink* link_;
    history::StationHistory* history_;
    std::string historyUnusable_;
    FILE* viewOut_; // with --json the documents are all that goes to standard output
    CliPowerView power_;
    StderrMessageSink messages_;
    FinishOutcome finished_;
    bool allPassed_ = true;
};

} // namespace

int runProduction(const RunCommandOptions& options) {
    const HeadlessRequest first = loadRunRequest(options.config);
    if (!first.ok) {
        std::cerr << "mpcli: " << first.error << "\n";
        return kExitRefused;
    }
    const TSystemIni& system = first.request.station.System;
    std::unique_ptr<RemoteLink> link;
    std::optional<LinkStart> remote;
    if (options.remote) {
        link = std::make_unique<RemoteLink>();
        remote = waitForRemoteStart(*link, options, system);
        if (!remote) return kExitRefused;
    }
    std::string historyUnusable;
    const auto history = openStationHistory(system, historyUnusable);
    std::unique_ptr<Station> station = openAndScan(system);
    if (link) link->control().attach(station.get(), nullptr);
    Runs runs(options, *station, link.get(), history.get(), historyUnusable);
    int status = kExitPassed;
    for (int n = 1; n <= std::max(1, options.repeat); ++n) {
        if (!runs.runOnce(n, remote)) {
            status = kExitRefused;
            break;
        }
    }
    station->closeTesterLink();
    if (history) deliverBeforeExit(*history);
    if (status != kExitPassed) return status;
    return runs.allPassed() ? kExitPassed : kExitFailed;
}

} // namespace mp::cli
