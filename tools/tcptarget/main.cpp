// nvme_tcp_target: serves the emulated KV5190DL drives of a simulated
// station over NVMe/TCP, so that a real Linux kernel (its NVMe core and TCP
// host) can reach them as /dev/nvmeX. A test instrument: see
// docs/nvme-tcp-target.md.
#include "TargetServer.h"

#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "platform/sim/SimStation.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace mp;

// Each served subsystem's NQN is this prefix followed by its rig section in lower case.
constexpr const char* kNqnPrefix = "nqn.2024-01.io.mptool.sim:";

struct Options {
    std::string station;
    std::string address = "127.0.0.1";
    uint16_t port = 4420;
    std::set<std::string> drives; // rig sections, upper case; empty: all
};

int usage(const std::string& problem) {
    std::cerr << "nvme_tcp_target: " << problem << "\n"
              << "usage: nvme_tcp_target STATION [--address IPV4] [--port N] [--drives Drive0,Drive1]\n"
              << "  STATION: a program folder holding Sim/Rig.ini (written by mkstation)\n";
    // Bad arguments exit with 2, while a station that fails to load or a listener that fails exits
    // with 1.
    return 2;
}

bool parse(int argc, char** argv, Options& o, std::string& problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given as the last argument has no value and falls through to the
        // unknown-option error.
        const bool hasValue = i + 1 < argc;
        if (a == "--address" && hasValue) {
            o.address = argv[++i];
        } else if (a == "--port" && hasValue) {
            const auto n = parseInteger(argv[++i]);
            if (!n || *n < 1 || *n > 65535) return problem = "--port needs a number from 1 to 65535", false;
            o.port = uint16_t(*n);
        } else if (a == "--drives" && hasValue) {
            std::string list = argv[++i];
            // Splits on commas, trimming and upper-casing each name, so "Drive0, drive1" gives
            // DRIVE0 and DRIVE1. The <= bound lets the text after the last comma through.
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                o.drives.insert(toUpper(trim(list.substr(at, comma - at))));
                at = comma + 1;
            }
        } else if (!a.empty() && a[0] != '-' && o.station.empty()) {
            o.station = a;
        } else {
            return problem = "unknown option '" + a + "'", false;
        }
    }
    if (o.station.empty()) return problem = "no station folder given", false;
    return true;
}

// Lets the signal handler reach the server. It is set just before the handlers are installed and
// cleared once serve() returns.
tcpt::TargetServer* gServer = nullptr;

void onSignal(int) {
    if (gServer) gServer->stop();
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    std::string problem;
    if (!parse(argc, argv, o, problem)) return usage(problem);
    std::string error;
    auto station = sim::SimStation::load(resolvePath("Sim\\Rig.ini", joinPath(o.station, "")), error);
    if (!station) {
        std::cerr << "nvme_tcp_target: " << error << "\n";
        return 1;
    }
    std::vector<std::unique_ptr<tcpt::Subsystem>> subsystems;
    for (int i = 0; i < station->driveCount(); ++i) {
        const std::string section = station->driveSection(i);
        // Sections are compared in upper case, the way --drives stored them.
        if (!o.drives.empty() && !o.drives.count(toUpper(section))) continue;
        subsystems.push_back(
            std::make_unique<tcpt::Subsystem>(kNqnPrefix + toLower(section), *station->drive(i)));
    }
    if (subsystems.empty()) return usage("the station has none of the drives named");
    tcpt::TargetServer server(std::move(subsystems));
    if (!server.listen(o.address, o.port, error)) {
        std::cerr << "nvme_tcp_target: " << error << "\n";
        return 1;
    }
    if (o.address.rfind("127.", 0) != 0)
        std::cerr << "nvme_tcp_target: warning: serving beyond this machine; the target checks no host "
                     "and no credentials\n";
    for (const auto& s : server.subsystems())
        std::cout << s->nqn() << "\n";
    // std::endl flushes, so whoever reads stdout sees the NQNs and the listening line before
    // serve() blocks.
    std::cout << "listening on " << o.address << ":" << server.port() << std::endl;
    gServer = &server;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    server.serve();
    gServer = nullptr;
    return 0;
}
