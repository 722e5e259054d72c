// mpcli: the tool without a window.
//
//   mpcli scan [--json]
//
// The program folder comes from MPTOOL_HOME (else the executable's folder);
// the platform is chosen like the main window chooses it.
#include "ScanCommand.h"

#include "controller/PortScan.h"
#include "device/AspiLib.h"
#include "platform/OsFactory.h"
#include "settings/SystemIni.h"

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int usage(const std::string& problem) {
    if (!problem.empty()) std::cerr << "mpcli: " << problem << "\n";
    std::cerr << "usage: mpcli scan [--json]\n";
    return kExitUsage;
}

int runScan(bool json) {
    std::string error;
    std::unique_ptr<mp::Os> os = mp::createOs(error);
    if (!os) {
        std::cerr << "mpcli: no platform: " << error << "\n";
        return kExitFailure;
    }
    mp::setCurrentOs(os.get());

    const mp::StationSettings station = mp::loadStationSettings();
    if (!station.Error.empty()) std::cerr << "mpcli: " << station.Error << "\n";
    mp::ScanSettings settings;
    settings.usbBridgeSupport = station.System.UsbBridgeSupport;
    settings.useInboxDriver = station.System.ShowUseInboxDriver && station.System.UseInboxDriver;
    settings.cmdDefaultTimeOut = uint32_t(std::max(0, station.System.CmdDefaultTimeOut));
    settings.testerFixed = station.System.TesterFixed;

    auto aspi = std::make_unique<mp::AspiLib>(*os);
    auto controllers = std::make_unique<std::array<mp::KV5190DL, mp::kPorts>>();
    auto model = std::make_unique<mp::PortModel>(0);
    mp::DeviceScanner scanner(*os, *aspi, *controllers);
    const mp::ScanOutcome outcome = scanner.RescanKvrDisk(true, settings, *model);

    if (json)
        mp::cli::printScanJson(std::cout, *model, outcome);
    else
        mp::cli::printScanText(std::cout, *model, outcome);
    mp::setCurrentOs(nullptr);
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage("no command given");
    if (args[0] == "-h" || args[0] == "--help") {
        usage("");
        return kExitOk;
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
