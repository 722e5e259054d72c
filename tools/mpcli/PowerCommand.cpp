/*
 * Works the Power ON / Power OFF buttons from a terminal. It opens the station and rescans it so
 * the procedure follows the fixture found, then powers on or off. Status texts go through
 * CliPowerView as lines. After power-on a second rescan prints the port table.
 */
#include "PowerCommand.h"

#include "ScanCommand.h"
#include "settings/SystemIni.h"
#include "workflow/Station.h"

#include <iostream>
#include <memory>

namespace mp::cli {

void CliPowerView::status(const std::string& text) {
    // Skips empty texts and a text equal to the last one printed, so a status that repeats prints
    // once.
    if (text.empty() || text == last_) return;
    last_ = text;
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

void CliPowerView::problem(const std::string& text) {
    std::fprintf(stderr, "mpcli: %s\n", text.c_str());
}

int runPower(bool on) {
    const StationSettings settings = loadStationSettings();
    if (!settings.Error.empty()) std::cerr << "mpcli: " << settings.Error << "\n";
    std::string error;
    std::unique_ptr<Station> station = Station::open(0, &error);
    // Exits with 2 and the reason from Station::open when there is no platform.
    if (!station->hasPlatform()) {
        std::cerr << "mpcli: no platform: " << error << "\n";
        return 2;
    }
    const ScanSettings scan = scanSettingsOf(settings.System);
    Station::Lease lease = station->tryBegin(Station::Activity::Power);
    // The procedure follows the fixture the scan finds, as in the window.
    station->rescan(lease, true, scan);

    CliPowerView view(stdout);
    const PowerRequest request = station->powerRequest(settings.System);
    PowerOutcome outcome;
    if (on) {
        outcome = station->powerOn(lease, view, request);
        // Rescans after power-on so the drives now powered show up in the table.
        const ScanOutcome scanned = station->rescan(lease, true, scan);
        for (const std::string& m : scanned.messages)
            std::cerr << "mpcli: " << m << "\n";
        printScanTable(std::cout, *station, scanned);
    } else {
        outcome = station->powerOff(lease, view, request);
        if (outcome.ok) std::cout << "Power is off\n";
    }
    // The tester link is closed on both the on and off paths, before the exit status is returned.
    station->closeTesterLink();
    return outcome.ok ? 0 : 1;
}

} // namespace mp::cli
