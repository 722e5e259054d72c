// "Sim\Rig.ini" of a demo station: the fixture and one section per drive,
// each drive in the firmware state asked for.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mp::station {

enum class Fixture { None, Pcie, Usb };
enum class DriveState { Rom, MpIsp, Isp, Rdt };

inline constexpr int kMaxDrives = 12;
inline constexpr int kDefaultDrives = 4;
// Drives per tester board or hub of the demo fixtures.
inline constexpr int kPortsPerBoard = 4;

bool parseFixture(std::string_view text, Fixture& out);
// "rom,mpisp,isp,rdt": comma-separated, letter case ignored.
bool parseStates(std::string_view text, std::vector<DriveState>& out, std::string& error);
std::string_view fixtureName(Fixture f);
std::string_view stateKey(DriveState s);   // "rom", "mpisp", "isp", "rdt"
std::string_view stateLabel(DriveState s); // "ROM", "MPISP", "ISP", "RDT"
// The four states in turn: ROM, MPISP, ISP, RDT, ROM, ...
std::vector<DriveState> defaultStates(int drives);

struct RigOptions {
    Fixture fixture = Fixture::None;
    std::vector<DriveState> states; // one per drive
    std::array<uint8_t, 8> flashId{};
    std::string cssPublicKey; // key file, relative to the rig file's folder
    int keySetOffset = -1;
    std::string ispKeyFile; // the drives' ISP key, relative to the station folder
    uint32_t pretestMs = 2000;
};

std::string rigText(const RigOptions& options);

} // namespace mp::station
