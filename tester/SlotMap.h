// The rules of the PCIe tester boards as pure functions: the switch
// identities and their slot orders, the slot codes of the F0h commands, the
// board information the PCI check driver returns, and which port of which
// board a port of the tool stands for.
//
// Port numbering, the same everywhere: the tool's port index i (0..11) sits
// on board i / portsPerBoard, at position i % portsPerBoard of the board's
// slot order; the tester controller calls that position port
// position + 1 (1..8) when it powers the slot or shows its result.
#pragma once

#include "controller/PortModel.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace mp {

// Switch identities (PCI device id << 16 | vendor id).
inline constexpr uint32_t kBoardId8748 = 0x874810B5u;
inline constexpr uint32_t kBoardId8673 = 0x867320B5u;
inline constexpr uint32_t kBoardId8618 = 0x861810B5u;

inline constexpr int kTesterSlots = 3; // tester controllers (boards) at most
inline constexpr size_t kTesterSlotCount = 3;
inline constexpr int kMaxTesterPort = 8; // ports of one tester controller
inline constexpr int kMaxBoardSlot = 12; // physical slots of one board

// Boards whose switch alone tells the tester is there: no SCSI search.
bool isSwitchOnlyBoard(uint32_t boardId);

// Physical slot numbers in port order. For 874810B5h the tester
// controller's port count (4 or 8) chooses the order; empty for an unknown
// switch.
std::span<const int> slotOrder(uint32_t boardId, int controllerPorts);
// Ports per board: the length of the slot order (0 for an unknown switch).
int portsPerBoard(uint32_t boardId, int controllerPorts);

// The F0h command code of a tester port: the port for 0..4, the port + 12
// for 5..8; nothing outside 0..8 (such a request is never sent).
std::optional<uint8_t> testerPortCode(int port);

// Board and tester port (1..portsPerBoard) of the tool's port n = index + 1.
struct BoardPort {
    int board = 0;
    int port = 0;
};
std::optional<BoardPort> boardPortOf(int n, int portsPerBoard);

// One board's record of the board information (504 bytes each, three).
struct BoardRecord {
    bool present = false;                               // dword 1 nonzero
    uint32_t id = 0;                                    // dword 0, kept in the port map
    uint32_t linkMask = 0;                              // dword 3: bit s - 1 when slot s has a link
    std::array<uint32_t, kMaxBoardSlot + 1> slotWord{}; // per slot s: the drive's location word
    bool linked(int slot) const { return slot >= 1 && slot <= 32 && (linkMask >> (slot - 1)) & 1; }
};
using BoardInfo = std::array<BoardRecord, kTesterSlots>;
BoardInfo parseBoardInfo(std::span<const uint8_t> info);

// What the tester mapping puts into one port's map entry.
struct TesterPortEntry {
    std::array<uint32_t, 3> slot{}; // slot index (s - 1), the record's id, the board index
    int controller = -1;            // index of the bound controller, -1 none
    bool present = false;
};
using TesterPorts = std::array<TesterPortEntry, kPorts>;

// Maps the linked slots of every present board to the bound controllers by
// their location words; wordOf(i) is controller i's word, nullopt when it is
// not bound. Port b x portsPerBoard + p takes board b's position p, so that
// a missing board never moves the ports of the boards after it.
TesterPorts mapTesterSlots(const BoardInfo& boards, std::span<const int> order,
                           const std::function<std::optional<uint32_t>(int)>& wordOf);

} // namespace mp
