/*
 * Holds the PCIe tester's board rules as pure functions. The switch identity selects a slot-order
 * table, and the table's length is the number of ports per board. parseBoardInfo decodes the
 * driver's little-endian board records. mapTesterSlots then combines those records with a slot
 * order and each controller's location word to fill the port map.
 */
#include "tester/SlotMap.h"

#include "common/ByteOrder.h"
#include "platform/WinIoctl.h"

namespace mp {

namespace {

// Each table lists physical slot numbers in port-position order.
constexpr int kOrder8748x4[] = {3, 4, 8, 7};
constexpr int kOrder8748x8[] = {1, 2, 3, 4, 8, 7, 6, 5};
constexpr int kOrder8673[] = {1, 2, 3, 4};
constexpr int kOrder8618[] = {2, 7, 9, 11, 1, 4, 5, 6, 3, 8, 10, 12};

} // namespace

bool isSwitchOnlyBoard(uint32_t boardId) {
    return boardId == kBoardId8673 || boardId == kBoardId8618;
}

// An 8748 switch whose controller reports neither 8 nor 4 ports gets an empty order, so
// portsPerBoard returns 0.
std::span<const int> slotOrder(uint32_t boardId, int controllerPorts) {
    switch (boardId) {
    case kBoardId8748:
        if (controllerPorts == 8) return kOrder8748x8;
        if (controllerPorts == 4) return kOrder8748x4;
        return {};
    case kBoardId8673:
        return kOrder8673;
    case kBoardId8618:
        return kOrder8618;
    default:
        return {};
    }
}

int portsPerBoard(uint32_t boardId, int controllerPorts) {
    return int(slotOrder(boardId, controllerPorts).size());
}

// For example, 3 gives 3, 5 gives 17 and 8 gives 20, while 9 or -1 give nothing.
std::optional<uint8_t> testerPortCode(int port) {
    if (port < 0 || port > kMaxTesterPort) return std::nullopt;
    return uint8_t(port <= 4 ? port : port + 12);
}

// Example: n = 6 with 4 per board gives board 1, port 2. With 12 per board, n = 10 would be port
// 10, which is above 8 and is rejected.
std::optional<BoardPort> boardPortOf(int n, int perBoard) {
    if (n < 1 || n > kPorts || perBoard <= 0) return std::nullopt;
    const BoardPort bp{(n - 1) / perBoard, (n - 1) % perBoard + 1};
    if (bp.board >= kTesterSlots || bp.port > kMaxTesterPort) return std::nullopt;
    return bp;
}

BoardInfo parseBoardInfo(std::span<const uint8_t> info) {
    BoardInfo out;
    for (int b = 0; b < kTesterSlots; ++b) {
        const size_t base = size_t(b) * win::kPciCheckBoardRecordBytes;
        // A short buffer stops at the first incomplete record; the remaining boards stay at their
        // defaults with present false.
        if (base + win::kPciCheckBoardRecordBytes > info.size()) break;
        const uint8_t* rec = info.data() + base;
        BoardRecord& r = out[size_t(b)];
        r.id = getLe32(rec);
        r.present = getLe32(rec + 4) != 0;
        r.linkMask = getLe32(rec + win::kBoardRecordLinkMaskOffset);
        // Index 0 of slotWord is never filled; slots are numbered from 1.
        for (int s = 1; s <= kMaxBoardSlot; ++s)
            r.slotWord[size_t(s)] =
                getLe32(rec + win::kBoardRecordSlotBase + win::kBoardRecordSlotBytes * size_t(s) + 4);
    }
    return out;
}

TesterPorts mapTesterSlots(const BoardInfo& boards, std::span<const int> order,
                           const std::function<std::optional<uint32_t>(int)>& wordOf) {
    TesterPorts out;
    const int perBoard = int(order.size());
    for (int b = 0; b < kTesterSlots; ++b) {
        const BoardRecord& rec = boards[size_t(b)];
        if (!rec.present) continue;
        for (int p = 0; p < perBoard; ++p) {
            const int port = b * perBoard + p;
            // With 12 ports per board, board 1 would start at port 12, so mapping ends after board
            // 0.
            if (port >= kPorts) return out;
            const int s = order[size_t(p)];
            TesterPortEntry& e = out[size_t(port)];
            // An unlinked slot on a present board still records the board's id but stays without a
            // controller.
            e.slot = {0, rec.id, 0};
            if (!rec.linked(s)) continue;
            e.slot[2] = uint32_t(b);
            // If two controllers report the same word, the lower index binds.
            for (int i = 0; i < kPorts; ++i) {
                const auto w = wordOf(i);
                if (!w || *w != rec.slotWord[size_t(s)]) continue;
                e.slot[0] = uint32_t(s - 1);
                e.controller = i;
                e.present = true;
                break;
            }
        }
    }
    return out;
}

} // namespace mp
