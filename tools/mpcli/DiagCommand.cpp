#include "DiagCommand.h"

#include "ScanCommand.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "diag/HexDump.h"
#include "images/LinuxFileSet.h"
#include "settings/SystemIni.h"
#include "workflow/DiagViews.h"
#include "workflow/HeadlessRequest.h"
#include "workflow/Station.h"

#include <iostream>
#include <memory>

namespace mp::cli {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int usage(const std::string& command, const std::string& problem) {
    std::cerr << "mpcli: " << problem << "\n"
              << "usage: mpcli " << command << " --port N [--raw] [--json]   (N: panel number 1 to 12)\n";
    return kExitUsage;
}

// The firmware folder of the configuration's flash part, as the window's
// flash lookup finds it; empty when there is none (only the MPInfo of a
// drive in RDT firmware and the bad-block view need it).
std::string firmwareFolder(const StationSettings& settings) {
    const HeadlessRequest req = loadRunRequest({});
    if (!req.ok || req.request.config.FlashPartNum.empty()) return {};
    const FlashLookupResult found =
        defaultFlashLookup(req.request.config.FlashPartNum,
                           {req.request.config.ProgramRDT, settings.System.EnabledFwEncryption});
    return found.ok ? found.selection.firmwareFolder : std::string();
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    s.reserve(2 * bytes.size());
    for (uint8_t b : bytes)
        s += format("%02X", b);
    return s;
}

// The bad-block view's drive line without the blanks that pad its model
// name.
std::string driveLine(const DiagViewResult& r) {
    return r.diskInfo.substr(0, r.diskInfo.find_last_not_of(' ') + 1);
}

void printJson(std::ostream& out, DiagView view, int panel, const DiagViewResult& r) {
    out << "{\"view\":\"" << diagViewName(view) << "\",\"port\":" << panel;
    if (!r.diskInfo.empty()) out << ",\"disk\":\"" << jsonEscape(driveLine(r)) << "\"";
    out << ",\"rows\":[";
    const std::vector<IdTableRow> rows = diagPrintRows(r);
    for (size_t i = 0; i < rows.size(); ++i)
        out << (i ? "," : "") << "\n  {\"item\":\"" << jsonEscape(rows[i].item) << "\",\"description\":\""
            << jsonEscape(rows[i].description) << "\"}";
    out << "],\n\"raw\":\"" << hex(r.raw) << "\"}\n";
}

void printRows(std::ostream& out, const DiagViewResult& r, bool raw) {
    // The bad-block summary is the form's text: its drive line once, then
    // the memo's lines as they stand.
    if (!r.badInfo.empty()) {
        out << driveLine(r) << '\n';
        for (const std::string& line : r.badInfo)
            out << line << '\n';
    } else {
        for (const IdTableRow& row : diagPrintRows(r))
            out << row.item << '\t' << row.description << '\n';
    }
    if (!raw) return;
    for (const std::string& line : ShowHexDump(r.raw))
        out << line << '\n';
}

} // namespace

bool isDiagCommand(const std::string& command) {
    return diagViewOf(command).has_value();
}

int runDiag(const std::vector<std::string>& args) {
    const DiagView view = *diagViewOf(args[0]);
    int panel = 0;
    bool raw = false, json = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--raw") {
            raw = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--port") {
            const auto n = i + 1 < args.size() ? parseInteger(args[++i]) : std::nullopt;
            if (!n || *n < 1 || *n > kPorts)
                return usage(args[0], "--port needs a panel number from 1 to 12");
            panel = int(*n);
        } else {
            return usage(args[0], "unknown option '" + a + "' for " + args[0]);
        }
    }
    if (panel == 0) return usage(args[0], args[0] + " needs --port N");
    const int port = panel - 1;

    const StationSettings settings = loadStationSettings();
    if (!settings.Error.empty()) std::cerr << "mpcli: " << settings.Error << "\n";
    std::string error;
    std::unique_ptr<Station> station = Station::open(0, &error);
    if (!station->hasPlatform()) {
        std::cerr << "mpcli: no platform: " << error << "\n";
        return kExitFailed;
    }
    {
        Station::Lease scan = station->tryBegin(Station::Activity::Scan);
        const ScanOutcome scanned = station->rescan(scan, true, scanSettingsOf(settings.System));
        for (const std::string& m : scanned.messages)
            std::cerr << "mpcli: " << m << "\n";
    }

    DiagViewRequest req;
    req.view = view;
    req.port = port;
    req.programFolder = programFolder();
    if (view == DiagView::MpInfo || view == DiagView::BadInfo) req.firmwareFolder = firmwareFolder(settings);
    req.badInfoByPlane = settings.System.BadInfoByPlane;
    req.badInfoByDie = settings.System.BadInfoByDie;

    Station::Lease lease = station->tryBegin(Station::Activity::DriveRead);
    const DiagViewResult r = runDiagView(*station, lease, req);
    lease.release();
    station->closeTesterLink();

    if (!r.ran) {
        if (station->model().isUsable(port))
            std::cerr << "mpcli: port " << panel << ": the drive is not in ISP firmware\n";
        else
            std::cerr << "mpcli: port " << panel << " has no usable drive\n";
        return kExitFailed;
    }
    if (!r.ok) {
        std::cerr << "mpcli: port " << panel << ": " << r.error << "\n";
        return kExitFailed;
    }
    if (json)
        printJson(std::cout, view, panel, r);
    else
        printRows(std::cout, r, raw);
    return kExitOk;
}

} // namespace mp::cli
