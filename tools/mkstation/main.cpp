// mkstation DIR [--drives N] [--fixture none|pcie|usb] [--states rom,mpisp,isp,rdt,...]
//               [--signing-library FILE] [--new-keys] [--force]
// mkstation --power-cycle DIR
//
// Writes a demo program folder for the simulated station. Without --states
// the drives take the states ROM, MPISP, ISP, RDT in turn; a shorter list
// is repeated, and without --drives the list's length is the drive count.
// --power-cycle switches an existing station off and on instead: its drives
// keep their flash and boot what it holds, as at a station's mains switch.
// It holds the station's lock meanwhile (exit status 2 when a tool has it).
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "common/StationLock.h"
#include "common/Version.h"
#include "platform/sim/SimStation.h"
#include "tools/mkstation/StationGenerator.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace mp::station;

const char* const kUsage =
    "Usage: mkstation DIR [--drives N] [--fixture KIND] [--states LIST] [--signing-library FILE] [--new-keys] "
    "[--force]\n"
    "  or:  mkstation --power-cycle DIR\n"
    "  or:  mkstation --version | --help\n";

const char* const kHelp =
    "Writes a complete simulated station (a demo program folder) into DIR: settings, configurations,\n"
    "flash database, firmware folders, fresh keys and the rig file of its emulated drives.\n"
    "\n"
    "  --drives N            1 to 12 drives (default 4, or as many as --states names)\n"
    "  --fixture KIND        none, pcie (a PCIe tester) or usb (USB sockets)\n"
    "  --states LIST         each drive's firmware state: rom, mpisp, isp, rdt, ...; repeated to N\n"
    "  --signing-library F   the signing library to install as RSA/DLL_RSA.dll (default: the one\n"
    "                        installed with the tool)\n"
    "  --new-keys            fresh keys even where the station has some\n"
    "  --force               rewrite a folder that is not empty\n"
    "  --power-cycle DIR     switch the station's mains off and on: its drives boot what their\n"
    "                        flash holds\n";

void usage() {
    std::fputs(kUsage, stderr);
}

// The signing library built beside this program (a build tree), or the one
// installed with it in the package's private library folder.
std::string builtSigningLibrary() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const auto bin = self.parent_path();
    for (const auto& lib :
         {bin / "RSA" / "DLL_RSA.dll", bin.parent_path() / "lib" / "mptool" / "RSA" / "DLL_RSA.dll"})
        if (std::filesystem::exists(lib, ec)) return lib.string();
    return {};
}

struct Args {
    std::string dir;
    int drives = 0; // 0: not given
    std::vector<DriveState> states;
    StationOptions options;
    bool libraryGiven = false;
    bool powerCycle = false;
    bool stationOptions = false; // any option that shapes a new station
};

bool parseArgs(const std::vector<std::string>& argv, Args& a, std::string& error) {
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argv.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        a.stationOptions = a.stationOptions || (arg.starts_with("--") && arg != "--power-cycle");
        if (arg == "--power-cycle") {
            a.powerCycle = true;
        } else if (arg == "--drives") {
            if (!value(v)) return false;
            auto n = mp::parseInteger(v);
            if (!n || *n < 1 || *n > kMaxDrives) {
                error = "--drives takes 1 to " + std::to_string(kMaxDrives);
                return false;
            }
            a.drives = int(*n);
        } else if (arg == "--fixture") {
            if (!value(v)) return false;
            if (!parseFixture(v, a.options.fixture)) {
                error = "--fixture takes none, pcie or usb";
                return false;
            }
        } else if (arg == "--states") {
            if (!value(v) || !parseStates(v, a.states, error)) return false;
        } else if (arg == "--signing-library") {
            if (!value(a.options.signingLibrary)) return false;
            a.libraryGiven = true;
        } else if (arg == "--new-keys") {
            a.options.newKeys = true;
        } else if (arg == "--force") {
            a.options.force = true;
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (a.dir.empty()) {
            a.dir = arg;
        } else {
            error = "more than one folder given";
            return false;
        }
    }
    if (a.dir.empty()) {
        error = "no station folder given";
        return false;
    }
    if (a.powerCycle && a.stationOptions) {
        error = "--power-cycle takes no other option";
        return false;
    }
    return true;
}

// Drive states: the list repeated up to the drive count; a list longer than
// an explicit count is a mistake rather than something to cut silently.
bool resolveStates(Args& a, std::string& error) {
    if (a.states.empty()) {
        a.options.states = defaultStates(a.drives ? a.drives : kDefaultDrives);
        return true;
    }
    int n = a.drives ? a.drives : int(a.states.size());
    if (int(a.states.size()) > n || n > kMaxDrives) {
        error = "--states names more drives than the station has (" + std::to_string(n) + ")";
        return false;
    }
    a.options.states.clear();
    for (int i = 0; i < n; ++i)
        a.options.states.push_back(a.states[size_t(i) % a.states.size()]);
    return true;
}

// The mains of a station a tool is working on are not switched: that tool
// would go on with drives it believes powered and write their state back.
int powerCycle(const std::string& dir) {
    std::string folder = dir.ends_with('/') ? dir : dir + "/";
    std::string error;
    auto lock = mp::StationLock::acquire(folder, "mkstation --power-cycle", error);
    if (!lock) {
        std::fprintf(stderr, "mkstation: %s\n", error.c_str());
        return 2;
    }
    std::string rig = mp::resolvePath("Sim\\Rig.ini", folder);
    auto station = mp::sim::SimStation::load(rig, error);
    if (!station) {
        std::fprintf(stderr, "mkstation: %s\n", error.c_str());
        return 1;
    }
    station->powerCycle();
    std::printf("station %s power-cycled: %d drive(s) boot what their flash holds\n", dir.c_str(),
                station->driveCount());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("%s\n", mp::versionLine("mkstation").c_str());
        return 0;
    }
    if (args.size() == 1 && args[0] == "--help") {
        std::printf("%s\n%s", kUsage, kHelp);
        return 0;
    }
    Args a;
    std::string error;
    if (!parseArgs(args, a, error) || !resolveStates(a, error)) {
        std::fprintf(stderr, "mkstation: %s\n", error.c_str());
        usage();
        return 2;
    }
    if (a.powerCycle) return powerCycle(a.dir);
    if (!a.libraryGiven) a.options.signingLibrary = builtSigningLibrary();

    GenerateResult r = generateStation(a.dir, a.options);
    for (const auto& n : r.notes)
        std::fprintf(stderr, "mkstation: note: %s\n", n.c_str());
    if (!r.ok) {
        std::fprintf(stderr, "mkstation: %s\n", r.error.c_str());
        return 1;
    }
    std::string states;
    for (DriveState s : a.options.states)
        states += (states.empty() ? "" : ",") + std::string(stateLabel(s));
    std::printf("station written to %s: %zu drive(s) [%s], fixture %s\n", a.dir.c_str(),
                a.options.states.size(), states.c_str(), std::string(fixtureName(a.options.fixture)).c_str());
    return 0;
}
