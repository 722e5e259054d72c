// The board rules as pure functions: slot orders, slot codes, which board
// port stands for a tool port, the slot mapping and the USB count-down.
#include "common/ByteOrder.h"
#include "pcicheck/DrvInstall.h"
#include "platform/WinIoctl.h"
#include "tester/PowerControl.h"
#include "tester/SlotMap.h"

#include <gtest/gtest.h>

#include <vector>

namespace mp {
namespace {

// Copies slotOrder's result into a vector so EXPECT_EQ can compare it with a literal list and
// print both on failure.
std::vector<int> order(uint32_t id, int ports) {
    auto s = slotOrder(id, ports);
    return {s.begin(), s.end()};
}

// The 8748 order depends on the port count passed, 4 or 8, while the 8673 and 8618 orders are
// fixed and are asked for with 0.
TEST(SlotRules, EachSwitchHasItsSlotOrder) {
    EXPECT_EQ(order(kBoardId8748, 4), (std::vector<int>{3, 4, 8, 7}));
    EXPECT_EQ(order(kBoardId8748, 8), (std::vector<int>{1, 2, 3, 4, 8, 7, 6, 5}));
    EXPECT_EQ(order(kBoardId8673, 0), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(order(kBoardId8618, 0), (std::vector<int>{2, 7, 9, 11, 1, 4, 5, 6, 3, 8, 10, 12}));
    // An unknown switch, or the 874810B5h switch before a board was found,
    // has no ports.
    EXPECT_EQ(portsPerBoard(0x12345678u, 4), 0);
    EXPECT_EQ(portsPerBoard(kBoardId8748, 0), 0);
    // The two switches with fixed orders count as switch-only boards; the 8748 does not.
    EXPECT_TRUE(isSwitchOnlyBoard(kBoardId8673));
    EXPECT_TRUE(isSwitchOnlyBoard(kBoardId8618));
    EXPECT_FALSE(isSwitchOnlyBoard(kBoardId8748));
}

TEST(SlotRules, PortCodesAndTheBoardPortOfEachToolPort) {
    // Ports 0 to 4 keep their number, while ports 5, 6 and 8 become codes 17, 18 and 20; ports 9
    // and -1 have no code.
    const std::pair<int, int> codes[] = {{0, 0}, {1, 1}, {4, 4}, {5, 17}, {6, 18}, {8, 20}};
    for (auto [port, code] : codes)
        EXPECT_EQ(testerPortCode(port), std::optional<uint8_t>(uint8_t(code))) << port;
    EXPECT_FALSE(testerPortCode(9));
    EXPECT_FALSE(testerPortCode(-1));

    struct Case {
        int n, perBoard, board, port;
    };
    // boardPortOf splits a 1-based tool port into a 0-based board and a 1-based port on it: for
    // example, n=5 with 4 per board gives board 1, port 1, and n=12 gives board 2, port 4.
    const Case cases[] = {{1, 4, 0, 1},  {4, 4, 0, 4}, {5, 4, 1, 1},
                          {12, 4, 2, 4}, {9, 8, 1, 1}, {8, 8, 0, 8}};
    for (const Case& c : cases) {
        const auto bp = boardPortOf(c.n, c.perBoard);
        ASSERT_TRUE(bp) << c.n;
        EXPECT_EQ(bp->board, c.board) << c.n;
        EXPECT_EQ(bp->port, c.port) << c.n;
    }
    // Tool port 0, port 13 with 4 per board, and a per-board count of 0 all give no result.
    EXPECT_FALSE(boardPortOf(0, 4));
    EXPECT_FALSE(boardPortOf(13, 4));
    EXPECT_FALSE(boardPortOf(1, 0));
    EXPECT_FALSE(boardPortOf(10, 12)); // a 12-slot board has no tester port 10
}

// Board information as the PCI check driver returns it.
struct InfoBuilder {
    // A zeroed buffer of the driver's board-info size, holding one record of
    // kPciCheckBoardRecordBytes per board at b times that size.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(win::kPciCheckBoardInfoBytes, 0);
    void board(int b, uint32_t id) {
        // Writes the board id at offset 0 of its record and 1 at offset 4.
        putLe32(&bytes[size_t(b) * win::kPciCheckBoardRecordBytes], id);
        putLe32(&bytes[size_t(b) * win::kPciCheckBoardRecordBytes + 4], 1);
    }
    void link(int b, int slot, uint32_t word) {
        uint8_t* rec = &bytes[size_t(b) * win::kPciCheckBoardRecordBytes];
        // Sets bit slot-1 in the link mask at record offset 12, then stores the word in the slot's
        // 20-byte entry at 244 + 20*slot + 4; for slot 3 that is record offset 308.
        putLe32(rec + 12, getLe32(rec + 12) | 1u << (slot - 1));
        putLe32(rec + 244 + 20 * slot + 4, word);
    }
};

// Board 0 is left empty and only board 1 has links, so indexes 0 to 3 stay absent and board 1's
// slots fill indexes 4 to 7.
TEST(SlotRules, AMissingBoardLeavesTheLaterBoardsOnTheirPorts) {
    InfoBuilder info;
    info.board(1, 7);
    info.link(1, 3, 0x1300); // position 0 of board 1
    info.link(1, 8, 0x1800); // position 2
    info.link(1, 7, 0x1700); // linked, but no controller sits there
    // Controller words by index: 0 has 0x1800, 1 has none, 2 has 0x1300, and the lambda answers
    // nothing from index 3 on. Slot 3's word 0x1300 matches controller 2 at index 4, and slot 8's
    // word 0x1800 matches controller 0 at index 6.
    const std::vector<std::optional<uint32_t>> words = {0x1800, std::nullopt, 0x1300};
    const TesterPorts ports = mapTesterSlots(parseBoardInfo(info.bytes), slotOrder(kBoardId8748, 4),
                                             [&](int i) { return i < 3 ? words[size_t(i)] : std::nullopt; });
    for (int p = 0; p < 4; ++p)
        EXPECT_FALSE(ports[size_t(p)].present) << p;
    EXPECT_TRUE(ports[4].present);
    EXPECT_EQ(ports[4].controller, 2);
    EXPECT_EQ(ports[4].slot, (std::array<uint32_t, 3>{2, 7, 1}));
    EXPECT_FALSE(ports[5].present); // slot 4: no link
    EXPECT_EQ(ports[5].slot, (std::array<uint32_t, 3>{0, 7, 0}));
    EXPECT_TRUE(ports[6].present);
    EXPECT_EQ(ports[6].controller, 0);
    // Slot 7 is linked, but no controller has its word 0x1700, so the port is absent and its
    // controller stays -1.
    EXPECT_FALSE(ports[7].present); // slot 7: linked, nobody bound there
    EXPECT_EQ(ports[7].controller, -1);
    EXPECT_EQ(ports[7].slot, (std::array<uint32_t, 3>{0, 7, 1}));
}

TEST(PowerRules, UsbCountdownGrowsWithTheLastRunsPorts) {
    // The base of 10 with 4 ports gives 30, while 1 or 0 ports leave it at 10, and a negative base
    // gives 0.
    EXPECT_EQ(usbPowerOnCountdown(10, 4), 30);
    EXPECT_EQ(usbPowerOnCountdown(10, 1), 10);
    EXPECT_EQ(usbPowerOnCountdown(10, 0), 10);
    EXPECT_EQ(usbPowerOnCountdown(-3, 5), 0);
}

TEST(PowerRules, InstallerCommandLinesAreFixed) {
    // The parameter strings are compared exactly, quotes included, because the installer receives
    // them as they are built.
    EXPECT_EQ(installerRescanParameters(true), "rescan -sync");
    EXPECT_EQ(installerRescanParameters(false), "rescan");
    EXPECT_EQ(installerChangePropertyParameters(kBoardId8748), "chgproperty \"10B58748\"");
    EXPECT_EQ(installerChangePropertyParameters(kBoardId8618), "chgproperty \"10B58618\"");
    EXPECT_EQ(installerRemoveNvmeParameters(), "remove \"NVM Express\"");
}

} // namespace
} // namespace mp
