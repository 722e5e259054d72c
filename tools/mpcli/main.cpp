// mpcli: the tool without a window, over the same core as the main window.
//
//   mpcli scan [--json]
//   mpcli run [--config NAME] [--ports LIST] [--json] [--keep-power] [--repeat N] [--label TEXT]
//   mpcli power on|off
//   mpcli identify-ctrl|identify-ns|smart|flashmap|mpinfo|badinfo --port N [--raw] [--json]
//   mpcli linectl start|power-on|power-off|close|listen ...
//   mpcli parvex [--config NAME] [--csv FILE] [--set TABLE:ITEM=VALUE]...
//   mpcli drives [--smart] [--json] [--inbox]
//   mpcli history [...] | yield [...]
//
// The program folder comes from MPTOOL_HOME (else the executable's folder);
// the platform is chosen like the main window chooses it. Every command but
// help and linectl holds the station's lock while it runs; when another
// process holds it the command is refused at once with exit status 2.
#include "DiagCommand.h"
#include "DriveInfoCommand.h"
#include "HistoryCommand.h"
#include "LineCtlCommand.h"
#include "ParvexCommand.h"
#include "PowerCommand.h"
#include "RunCommand.h"
#include "ScanCommand.h"

#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "common/StationLock.h"
#include "settings/SystemIni.h"
#include "workflow/Station.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitStationBusy = 2; // refused, as a run that cannot start

const char* const kUsage =
    "usage: mpcli help\n"
    "       mpcli scan [--json]\n"
    "       mpcli run [--config NAME] [--ports LIST] [--json] [--keep-power] [--repeat N] [--label TEXT]\n"
    "         [--remote]\n"
    "         LIST: panel numbers 1 to 12, e.g. 1,3-5\n"
    "         --keep-power: the drives on a tester stay powered after the run\n"
    "         --repeat N: N runs, each after the first preceded by Power ON and a rescan\n"
    "         --label TEXT: the volume label of the format, at most 8 characters\n"
    "       mpcli rdt|erase|dump|spi|snchange [--config NAME] [--ports LIST] [--json] [--keep-power]\n"
    "         rdt: read the RDT results and print each port's report; --save writes the RDT files\n"
    "         erase: erase the system block; dump: dump it; spi: program the SPI ROM;\n"
    "         snchange: change the drives' identity as \"Setting.Set\" says\n"
    "       mpcli power on|off\n"
    "       mpcli identify-ctrl|identify-ns|smart|flashmap|mpinfo|badinfo --port N [--raw] [--json]\n"
    "       mpcli run --remote ...: waits for the line controller's start and takes its serials\n"
    "       mpcli linectl start [--remote] [--serials FILE] | power-on | power-off | close | listen\n"
    "         [--timeout SEC]: plays the line controller (docs/linelink.md)\n"
    "       mpcli parvex [--config NAME] [--csv FILE] [--set TABLE:ITEM=VALUE]...\n"
    "         lists the Parvex definition; --set changes items and writes the definition,\n"
    "         its image and the production copy\n"
    "       mpcli drives [--smart] [--json] [--inbox]\n"
    "         every NVMe drive found, KV5190DL or not: Identify Controller fields, or the SMART / health\n"
    "         log with --smart; --inbox: through the inbox driver's path instead of the miniport's\n"
    "       mpcli history [--serial S] [--station NAME] [--port N] [--since DATE] [--until DATE]\n"
    "         [--result PASS|FAIL] [--limit N] [--local] [--json|--csv]; --serial S --steps: its steps\n"
    "         the run records, newest first (the line's when the station has one)\n"
    "       mpcli yield [--by day|config|code|station|port] [--since DATE] [--until DATE] [--svg FILE] [--json]\n"
    "         pass and fail counts and yield per group, failure codes ranked; --svg writes the chart\n";

constexpr int kMaxRepeat = 1000;

// Every other command drives the drives or writes the station's files, and
// holds the station's lock while it runs: two processes on one station
// would hand out one serial twice. These take none: the help, and linectl,
// which plays the line controller as a client of the tool that holds the
// station, and the queries of the run records, which read beside a running
// station (its history file is in WAL mode) and write nothing.
constexpr std::array<std::string_view, 6> kWithoutStationLock = {"help",    "-h",      "--help",
                                                                 "linectl", "history", "yield"};

bool takesStationLock(std::string_view command) {
    return std::find(kWithoutStationLock.begin(), kWithoutStationLock.end(), command) ==
           kWithoutStationLock.end();
}

int usage(const std::string& problem) {
    if (!problem.empty()) std::cerr << "mpcli: " << problem << "\n";
    std::cerr << kUsage;
    return kExitUsage;
}

int runScan(bool json) {
    const mp::StationSettings settings = mp::loadStationSettings();
    if (!settings.Error.empty()) std::cerr << "mpcli: " << settings.Error << "\n";
    std::string error;
    std::unique_ptr<mp::Station> station = mp::Station::open(0, &error);
    if (!station->hasPlatform()) {
        std::cerr << "mpcli: no platform: " << error << "\n";
        return 1;
    }
    mp::Station::Lease lease = station->tryBegin(mp::Station::Activity::Scan);
    const mp::ScanOutcome outcome = station->rescan(lease, true, mp::scanSettingsOf(settings.System));
    if (json)
        mp::cli::printScanJson(std::cout, *station, outcome);
    else
        mp::cli::printScanTable(std::cout, *station, outcome);
    station->closeTesterLink();
    return kExitOk;
}

// The maintenance commands and the run they start.
int32_t maintenanceKind(const std::string& command) {
    if (command == "rdt") return mp::portmode::ReadRdt;
    if (command == "erase") return mp::portmode::EraseSystemBlock;
    if (command == "dump") return mp::portmode::DumpSystemBlock;
    if (command == "spi") return mp::portmode::DownloadSpi;
    if (command == "snchange") return mp::portmode::SnChanger;
    return 0;
}

int runCommand(const std::vector<std::string>& args) {
    mp::cli::RunCommandOptions o;
    const bool production = args[0] == "run";
    if (!production) o.kind = maintenanceKind(args[0]);
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        if (a == "--json") {
            o.json = true;
        } else if (a == "--config") {
            if (!value(o.config)) return usage("--config needs a configuration name");
        } else if (a == "--ports") {
            std::string list, error;
            if (!value(list)) return usage("--ports needs a list");
            o.ports = mp::cli::parsePortList(list, error);
            if (!o.ports) return usage(error);
        } else if (a == "--save" && o.kind == mp::portmode::ReadRdt) {
            o.save = true;
        } else if (a == "--keep-power") {
            o.keepPower = true;
        } else if (a == "--repeat" && production) {
            std::string n;
            const auto count = value(n) ? mp::parseInteger(n) : std::nullopt;
            if (!count || *count < 1 || *count > kMaxRepeat)
                return usage("--repeat needs a number of runs from 1 to " + std::to_string(kMaxRepeat));
            o.repeat = int(*count);
        } else if (a == "--remote" && production) {
            o.remote = true;
        } else if (a == "--label" && production) {
            std::string label;
            if (!value(label)) return usage("--label needs a text");
            const std::string problem = mp::cli::labelProblem(label);
            if (!problem.empty()) return usage(problem);
            o.label = label;
        } else {
            return usage("unknown option '" + a + "' for " + args[0]);
        }
    }
    if (o.remote && o.repeat > 1) return usage("--remote takes one run; the line controller starts the next");
    return mp::cli::runProduction(o);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage("no command given");
    std::optional<mp::StationLock> station;
    if (takesStationLock(args[0])) {
        std::string refusal;
        station = mp::StationLock::acquire(mp::programFolder(), "mpcli " + args[0], refusal);
        if (!station) {
            std::cerr << "mpcli: " << refusal << "\n";
            return kExitStationBusy;
        }
    }
    if (args[0] == "help" || args[0] == "-h" || args[0] == "--help") {
        std::cout << kUsage;
        return kExitOk;
    }
    if (args[0] == "history") return mp::cli::runHistory(args);
    if (args[0] == "yield") return mp::cli::runYield(args);
    if (args[0] == "run" || maintenanceKind(args[0]) != 0) return runCommand(args);
    if (mp::cli::isDiagCommand(args[0])) return mp::cli::runDiag(args);
    if (args[0] == "linectl") return mp::cli::runLineCtl(args);
    if (args[0] == "power") {
        if (args.size() != 2 || (args[1] != "on" && args[1] != "off")) return usage("power takes on or off");
        return mp::cli::runPower(args[1] == "on");
    }
    if (args[0] == "parvex") {
        mp::cli::ParvexOptions o;
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (i + 1 >= args.size()) return usage("'" + a + "' needs a value");
            if (a == "--config")
                o.config = args[++i];
            else if (a == "--csv")
                o.csv = args[++i];
            else if (a == "--set")
                o.sets.push_back(args[++i]);
            else
                return usage("unknown option '" + a + "' for parvex");
        }
        return mp::cli::runParvex(o);
    }
    if (args[0] == "drives") {
        mp::cli::DriveInfoOptions o;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--smart")
                o.smart = true;
            else if (args[i] == "--json")
                o.json = true;
            else if (args[i] == "--inbox")
                o.inbox = true;
            else
                return usage("unknown option '" + args[i] + "' for " + args[0]);
        }
        return mp::cli::runDriveInfo(o);
    }
    if (args[0] != "scan") return usage("unknown command '" + args[0] + "'");
    bool json = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json")
            json = true;
        else
            return usage("unknown option '" + args[i] + "' for scan");
    }
    return runScan(json);
}
