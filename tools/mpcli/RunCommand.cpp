#include "RunCommand.h"

#include "LineCtlCommand.h"
#include "PowerCommand.h"
#include "ScanCommand.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "diag/RdtFile.h"
#include "diag/RdtReport.h"
#include "diag/RdtResult.h"
#include "hostutil/DiskPart.h"
#include "settings/SystemIni.h"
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

// Ticks the finish timer (and the pre-test gauges) until the run is closed.
FinishOutcome waitForFinish(RunControl& run, const StartOutcome& started) {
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
}

void printRunJson(std::ostream& out, const std::vector<PortResult>& ports) {
    int passed = 0, failed = 0;
    out << "{\"ports\":[";
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortResult& r = ports[i];
        (r.pass ? passed : failed)++;
        out << (i ? "," : "") << "{\"port\":" << r.port + 1 << ",\"serial\":\"" << jsonEscape(r.serial)
            << "\",\"result\":\"" << (r.pass ? "PASS" : "FAIL") << "\",\"resultCode\":" << r.resultCode
            << ",\"status\":\"" << jsonEscape(r.status) << "\",\"start\":\"" << timeText(r.start)
            << "\",\"end\":\"" << timeText(r.end) << "\"}";
    }
    out << "],\"passed\":" << passed << ",\"failed\":" << failed << "}\n";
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

} // namespace

int runProduction(const RunCommandOptions& options) {
    HeadlessRequest req = loadRunRequest(options.config);
    if (!req.ok) {
        std::cerr << "mpcli: " << req.error << "\n";
        return kExitRefused;
    }
    // A remote start: the drives are scanned once the line controller says
    // they are in place.
    CliLineLink link;
    if (options.remote) {
        if (req.request.station.System.VendorName != "Borvitz") {
            std::cerr << "mpcli: the line controller's link is off: VendorName in System.ini is not "
                         "\"Borvitz\"\n";
            return kExitRefused;
        }
        std::string linkError;
        if (!link.start(req.request.station.System.BorvitzUiName, linkError)) {
            std::cerr << "mpcli: " << linkError << "\n";
            return kExitRefused;
        }
        const std::optional<int> tag = link.waitForStart(req.request.remoteBlock, options.remoteWaitSeconds);
        if (!tag) {
            std::cerr << "mpcli: no start from the line controller\n";
            return kExitRefused;
        }
        req.request.remoteStart = *tag;
    }
    std::string historyUnusable;
    const auto history = openStationHistory(req.request.station.System, historyUnusable);
    const size_t rdtBytes = size_t(std::max(req.request.station.System.RDTResultSize, kMinRdtResultBytes));
    std::string error;
    std::unique_ptr<Station> station = Station::open(rdtBytes, &error);
    if (!station->hasPlatform()) std::cerr << "mpcli: no platform: " << error << "\n";
    {
        Station::Lease lease = station->tryBegin(Station::Activity::Scan);
        const ScanOutcome scanned = station->rescan(lease, true, scanSettingsOf(req.request.station.System));
        for (const std::string& m : scanned.messages)
            std::cerr << "mpcli: " << m << "\n";
    }
    PortSets& sets = station->model().sets;
    if (options.ports) sets.SelectedPorts = sets.PresentPorts & *options.ports;
    if (options.ports) req.request.portChoice = *options.ports;
    if (options.label) req.request.options.FormatLabel = *options.label;
    chooseRun(req.request, options.kind);
    // On a tester the run ends with the drives switched off, as the window's
    // finish does, unless asked to keep them powered; a station without a
    // tester keeps its drives.
    const bool fixture = station->testerPresent() || station->usbBridgeMode();
    req.request.visible.notPowerOff = true;
    req.request.options.NotPowerOFF = options.keepPower || !fixture;

    // With --json the documents are all that goes to standard output.
    FILE* viewOut = options.json ? stderr : stdout;
    CliPowerView power(viewOut);
    StderrMessageSink messages;
    FinishOutcome finished;
    bool allPassed = true;
    int status = kExitPassed;
    for (int n = 1; n <= std::max(1, options.repeat); ++n) {
        const PortMask ports = options.ports ? sets.PresentPorts & *options.ports : sets.PresentPorts;
        CliRunView view(viewOut, ports);
        RunControl run(*station, view);
        run.setPowerView(&power);
        run.setHistory(history.get(), historyUnusable);
        if (options.remote) run.setLineLink(&link);
        StartOutcome started;
        const bool ok = n == 1 ? run.Start(req.request, messages, started)
                               : run.RepeatMp(finished, req.request, messages, started);
        if (!ok) {
            status = kExitRefused;
            break;
        }
        // What the window's fields show after Start: the next serial, the
        // flash part looked up and the identity texts of the file set.
        req.request.config.SERIALBEGIN = started.serialBegin;
        req.request.flash = started.flash;
        req.request.cacheMn = started.cacheMn;
        req.request.cacheFwRev = started.cacheFwRev;
        finished = waitForFinish(run, started);
        view.finish();
        for (const std::string& p : finished.problems)
            std::cerr << "mpcli: " << p << "\n";
        if (options.kind == portmode::ReadRdt)
            reportRdt(*station, finished, options, req.request.station.System);
        // A port asked for and refused at Start is a port not done: it is
        // listed, and the run does not count as passed.
        std::vector<PortResult> rows = finished.ports;
        rows.insert(rows.end(), finished.refused.begin(), finished.refused.end());
        std::stable_sort(rows.begin(), rows.end(),
                         [](const PortResult& a, const PortResult& b) { return a.port < b.port; });
        if (options.json) {
            printRunJson(std::cout, rows);
        } else {
            if (options.repeat > 1) std::cout << format("Run %d of %d\n", n, options.repeat);
            printRunTable(std::cout, rows);
        }
        allPassed =
            allPassed && std::all_of(rows.begin(), rows.end(), [](const PortResult& r) { return r.pass; });
    }
    station->closeTesterLink();
    if (history) deliverBeforeExit(*history);
    if (status != kExitPassed) return status;
    return allPassed ? kExitPassed : kExitFailed;
}

} // namespace mp::cli
