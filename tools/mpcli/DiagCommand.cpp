#include "DiagCommand.h"

#include "CommandTable.h"
#include "Json.h"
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

// One row a line, as the window's list shows them, and the raw data last.
void printJson(std::ostream& out, DiagView view, int panel, const DiagViewResult& r) {
    Json head = {{"view", diagViewName(view)}, {"port", panel}};
    if (!r.diskInfo.empty()) head["disk"] = jsonString(driveLine(r));
    std::string text = jsonText(head);
    text.pop_back(); // the rows follow inside the same object
    out << text << ",\"rows\":[";
    const std::vector<IdTableRow> rows = diagPrintRows(r);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Json row = {{"item", jsonString(rows[i].item)},
                          {"description", jsonString(rows[i].description)}};
        out << (i ? "," : "") << "\n  " << jsonText(row);
    }
    out << "],\n\"raw\":" << jsonText(hex(r.raw)) << "}\n";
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

int runDiag(const DiagCommandLine& line) {
    const DiagView view = *diagViewOf(line.view);
    if (!line.port) return usageError(line.view + " needs --port N");
    const auto n = parseInteger(*line.port);
    if (!n || *n < 1 || *n > kPorts) return usageError("--port needs a panel number from 1 to 12");
    const int panel = int(*n);
    const int port = panel - 1;
    const bool raw = line.raw, json = line.json;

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
