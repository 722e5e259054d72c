/*
 * Rescans the station and prints the result per port, either as a padded text table or as one JSON
 * document. runScan loads the station settings, opens the station, takes a scan lease, rescans,
 * prints, and then closes the tester link. Both printers take drive data from the port model
 * through rowOf and the texts from station.panels(). The loops count ports from zero, while the
 * printed port numbers start at one.
 */
#include "ScanCommand.h"

#include "Json.h"

#include "common/NumberUtil.h"
#include "controller/KV5190DL.h"
#include "settings/SystemIni.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace mp::cli {

namespace {

struct PortRow {
    bool present = false;
    uint64_t capacityBytes = 0;
    std::string model, serial, firmware;
};

// Fills capacity only when the port is present and its controller exists and is attached. Model,
// serial and firmware stay empty when isNoCard holds for the sector count, so both printers show
// dashes or empty strings for them. Capacity is sectors times 512: for example, 1,000,215,216
// sectors give 512,110,190,592 bytes.
PortRow rowOf(const PortModel& model, int p) {
    PortRow r;
    r.present = hasPort(model.sets.PresentPorts, p);
    const KV5190DL* c = model.map[size_t(p)].controller;
    if (!r.present || !c || !c->IsAttached()) return r;
    r.capacityBytes = c->GetCapacitySectors() * 512;
    if (isNoCard(c->GetCapacitySectors())) return r;
    r.model = trim(c->modelText());
    r.serial = trim(c->serialText());
    r.firmware = trim(c->firmwareText());
    return r;
}

// The panel's texts on one line: the window's line breaks become blanks.
std::string oneLine(std::string s) {
    std::string out;
    for (char c : s) {
        // Dropping '\r' before mapping '\n' turns a "\r\n" break into one blank instead of two.
        if (c == '\r') continue;
        out.push_back(c == '\n' ? ' ' : c);
    }
    return trim(out);
}

// Uses decimal units with one decimal place: 512,110,190,592 bytes prints "512.1 GB" and
// 250,000,000 prints "250.0 MB". Zero, meaning no capacity was read, prints "-".
std::string sizeText(uint64_t bytes) {
    if (bytes == 0) return "-";
    if (bytes >= 1000000000ull) return format("%.1f GB", double(bytes) / 1e9);
    return format("%.1f MB", double(bytes) / 1e6);
}

std::string orDash(const std::string& s) {
    return s.empty() ? "-" : s;
}

} // namespace

void printScanTable(std::ostream& out, const Station& station, const ScanOutcome& outcome) {
    for (const auto& m : outcome.messages)
        out << "Message: " << m << "\n";
    out << "Devices: " << outcome.deviceCount << (outcome.usbBridgeMode ? " (USB bridge mode)" : "") << "\n";
    struct Cells {
        std::string port, mode, capacity, model, serial, firmware, status;
    };
    // The header is the first row, so the column widths below also fit the titles.
    std::vector<Cells> rows{{"PORT", "MODE", "CAPACITY", "MODEL", "SERIAL", "FIRMWARE", "STATUS"}};
    for (int p = 0; p < kPorts; ++p) {
        const PortRow r = rowOf(station.model(), p);
        const PortPanel& panel = station.panels()[size_t(p)];
        rows.push_back({std::to_string(p + 1), r.present ? orDash(panel.modeLabel) : "-",
                        r.present ? sizeText(r.capacityBytes) : "-", orDash(r.model), orDash(r.serial),
                        orDash(r.firmware), r.present ? orDash(oneLine(panel.statusLabel)) : "No device"});
    }
    // Only the first six columns are measured and padded; status is last and printed as it is.
    std::array<size_t, 6> width{};
    for (const Cells& c : rows) {
        const std::string* f[] = {&c.port, &c.mode, &c.capacity, &c.model, &c.serial, &c.firmware};
        for (size_t i = 0; i < width.size(); ++i)
            width[i] = std::max(width[i], f[i]->size());
    }
    for (const Cells& c : rows) {
        const std::string* f[] = {&c.port, &c.mode, &c.capacity, &c.model, &c.serial, &c.firmware};
        std::string line;
        for (size_t i = 0; i < width.size(); ++i) {
            std::string cell = *f[i];
            // Pads each cell with blanks to its column width. It never cuts a cell, because each
            // width is the longest cell in that column.
            cell.resize(width[i], ' ');
            line += cell + "  ";
        }
        out << line << c.status << "\n";
    }
}

// Unlike the table, keeps the status text with its line breaks, adds the button and caption texts,
// and lists absent ports too, with present false.
void printScanJson(std::ostream& out, const Station& station, const ScanOutcome& outcome) {
    Json messages = Json::array();
    for (const std::string& m : outcome.messages)
        messages.push_back(jsonString(m));
    Json ports = Json::array();
    for (int p = 0; p < kPorts; ++p) {
        const PortPanel& panel = station.panels()[size_t(p)];
        const PortRow r = rowOf(station.model(), p);
        ports.push_back({{"port", p + 1},
                         {"present", r.present},
                         {"button", jsonString(panel.buttonCaption)},
                         {"caption", jsonString(panel.captionLabel)},
                         {"mode", jsonString(panel.modeLabel)},
                         {"status", jsonString(panel.statusLabel)},
                         {"capacityBytes", r.capacityBytes},
                         {"model", jsonString(r.model)},
                         {"serial", jsonString(r.serial)},
                         {"firmware", jsonString(r.firmware)}});
    }
    const Json document = {{"deviceCount", outcome.deviceCount},
                           {"usbBridgeMode", outcome.usbBridgeMode},
                           {"messages", messages},
                           {"ports", ports}};
    out << jsonText(document) << "\n";
}

int runScan(bool json) {
    const StationSettings settings = loadStationSettings();
    // A settings load error is only reported; the scan still goes ahead with what was loaded.
    if (!settings.Error.empty()) std::cerr << "mpcli: " << settings.Error << "\n";
    std::string error;
    std::unique_ptr<Station> station = Station::open(0, &error);
    if (!station->hasPlatform()) {
        std::cerr << "mpcli: no platform: " << error << "\n";
        return 1;
    }
    // The lease is handed to rescan, which runs under this scan activity.
    Station::Lease lease = station->tryBegin(Station::Activity::Scan);
    const ScanOutcome outcome = station->rescan(lease, true, scanSettingsOf(settings.System));
    if (json)
        printScanJson(std::cout, *station, outcome);
    else
        printScanTable(std::cout, *station, outcome);
    // The tester link is closed before the successful exit, whichever format was printed.
    station->closeTesterLink();
    return 0;
}

} // namespace mp::cli
