/*
 * Writes the rig file that describes a simulated station as INI text with CRLF line ends, and
 * parses and names the fixture and drive-state values it holds. rigText writes a header comment,
 * then the [Station] section, then one [DriveN] section per entry of RigOptions::states, in order.
 * The Drives= list and the section names come from the same index, so they always match. stateKey
 * gives the same lower-case words that parseStates accepts.
 */
#include "tools/mkstation/RigFile.h"

#include "common/NumberUtil.h"

#include <algorithm>

namespace mp::station {

bool parseFixture(std::string_view text, Fixture& out) {
    std::string t = toLower(trim(text));
    // The text is trimmed and lower-cased first, so " PCIe " is read as Fixture::Pcie. On an
    // unknown word, out is left unchanged.
    if (t == "none")
        out = Fixture::None;
    else if (t == "pcie")
        out = Fixture::Pcie;
    else if (t == "usb")
        out = Fixture::Usb;
    else
        return false;
    return true;
}

bool parseStates(std::string_view text, std::vector<DriveState>& out, std::string& error) {
    out.clear();
    size_t i = 0;
    // Using <= lets the last token be read. An empty text or a trailing comma gives an empty
    // token, which is rejected as an unknown state.
    while (i <= text.size()) {
        size_t j = text.find(',', i);
        if (j == std::string_view::npos) j = text.size();
        std::string s = toLower(trim(text.substr(i, j - i)));
        // j + 1 steps past the comma. After the last token i becomes size + 1, which ends the
        // loop.
        i = j + 1;
        if (s == "rom")
            out.push_back(DriveState::Rom);
        else if (s == "mpisp")
            out.push_back(DriveState::MpIsp);
        else if (s == "isp")
            out.push_back(DriveState::Isp);
        else if (s == "rdt")
            out.push_back(DriveState::Rdt);
        else {
            error = "unknown drive state \"" + s + "\" (rom, mpisp, isp, rdt)";
            // On error out is cleared, so a caller never gets part of a list.
            out.clear();
            return false;
        }
    }
    return true;
}

std::string_view fixtureName(Fixture f) {
    switch (f) {
    case Fixture::Pcie:
        return "pcie";
    case Fixture::Usb:
        return "usb";
    default:
        return "none";
    }
}

std::string_view stateKey(DriveState s) {
    switch (s) {
    case DriveState::MpIsp:
        return "mpisp";
    case DriveState::Isp:
        return "isp";
    case DriveState::Rdt:
        return "rdt";
    // Any other value is written as "rom".
    default:
        return "rom";
    }
}

std::string_view stateLabel(DriveState s) {
    switch (s) {
    case DriveState::MpIsp:
        return "MPISP";
    case DriveState::Isp:
        return "ISP";
    case DriveState::Rdt:
        return "RDT";
    default:
        return "ROM";
    }
}

std::vector<DriveState> defaultStates(int drives) {
    static constexpr DriveState cycle[] = {DriveState::Rom, DriveState::MpIsp, DriveState::Isp,
                                           DriveState::Rdt};
    std::vector<DriveState> out;
    // Cycles rom, mpisp, isp, rdt, so six drives get rom, mpisp, isp, rdt, rom, mpisp. Zero or
    // negative gives an empty list.
    for (int i = 0; i < drives; ++i)
        out.push_back(cycle[i % 4]);
    return out;
}

namespace {

std::string hexBytes(const std::array<uint8_t, 8>& b) {
    std::string s;
    for (size_t i = 0; i < b.size(); ++i)
        s += format(i ? " %02X" : "%02X", unsigned(b[i]));
    return s;
}

// A KV734 board on the station's switch (874810B5h) serves these physical
// slots, in port order; the drives sit in them so that each takes a port.
constexpr int kKv734Slots[kPortsPerBoard] = {3, 4, 8, 7};

int boardsFor(size_t drives) {
    // Rounds up, so one drive more than a full board needs a second board.
    return int((drives + kPortsPerBoard - 1) / kPortsPerBoard);
}

void stationSection(std::string& t, const RigOptions& o) {
    t += "[Station]\r\n";
    t += "Fixture=" + std::string(fixtureName(o.fixture)) + "\r\n";
    std::string list;
    for (size_t i = 0; i < o.states.size(); ++i)
        list += format(i ? ",Drive%zu" : "Drive%zu", i);
    t += "Drives=" + list + "\r\n";
    // At least one board or hub is written even when there are no drives. With Fixture::None, no
    // board or hub line is written at all.
    int boards = std::max(1, boardsFor(o.states.size()));
    if (o.fixture == Fixture::Pcie) {
        std::string models;
        for (int b = 0; b < boards; ++b)
            models += b ? ",KV734" : "KV734";
        t += "TesterBoards=" + models + "\r\n";
    } else if (o.fixture == Fixture::Usb) {
        t += format("TesterHubs=%d\r\nHubPorts=%d\r\n", boards, kPortsPerBoard);
    }
    t += "\r\n";
}

void driveSection(std::string& t, const RigOptions& o, size_t i) {
    DriveState s = o.states[i];
    t += format("[Drive%zu]\r\n", i);
    t += "State=" + std::string(stateKey(s)) + "\r\n";
    if (o.fixture == Fixture::Pcie)
        t += format("Board=%zu\r\nSlot=%d\r\n", i / kPortsPerBoard, kKv734Slots[i % kPortsPerBoard]);
    else if (o.fixture == Fixture::Usb)
        t += format("Attach=socket\r\nHub=%zu\r\nPort=%zu\r\n", i / kPortsPerBoard, i % kPortsPerBoard + 1);
    t += "FlashId=" + hexBytes(o.flashId) + "\r\n";
    // A drive that left the line with finished firmware has its own
    // identity and passed its reliability test.
    if (s == DriveState::Isp || s == DriveState::Rdt) {
        // Numbering starts at 1. Drive 0 gets serial SIM00000000000000001 and EUI-64
        // 0012AB0000000001.
        t += format("Serial=SIM%017zu\r\n", i + 1);
        t += "Model=KV5190DL SIM SSD\r\n";
        t += std::string("Firmware=") + (s == DriveState::Rdt ? "RDT10001" : "SIM10001") + "\r\n";
        t += format("Eui64=0012AB%010zX\r\n", i + 1);
        t += "RdtResult=pass\r\n";
    }
    if (!o.cssPublicKey.empty()) {
        // The one key is written as both the CSS key and the lock key.
        t += "CssPublicKey=" + o.cssPublicKey + "\r\n";
        t += "LockPublicKey=" + o.cssPublicKey + "\r\n";
    }
    // A negative offset means the line is left out.
    if (o.keySetOffset >= 0) t += format("KeySetOffset=%d\r\n", o.keySetOffset);
    if (!o.ispKeyFile.empty()) t += "IspKeyFile=" + o.ispKeyFile + "\r\n";
    t += format("PretestMs=%u\r\n", o.pretestMs);
    t += "\r\n";
}

} // namespace

std::string rigText(const RigOptions& o) {
    std::string t = "; Simulated station of the demo program folder (written by mkstation).\r\n";
    stationSection(t, o);
    for (size_t i = 0; i < o.states.size(); ++i)
        driveSection(t, o, i);
    return t;
}

} // namespace mp::station
