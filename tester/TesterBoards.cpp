/*
 * Runs the station's PCIe tester. It starts and stops the PCI check driver, searches the
 * enumerated SCSI devices for tester controllers, and registers them into a fixed array of slots.
 * It then maps board slots to controllers and switches slot power and result indicators. The
 * search fills slots_ from index 0, and slot 0 alone decides found_. IsTesterPresent needs both
 * found_ and a running driver. Failed requests never stop the work; they are queued as text under
 * a lock until takeProblems empties the queue.
 */
#include "tester/TesterBoards.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "device/Location.h"
#include "pcicheck/DrvInstall.h"
#include "pcicheck/HelperFiles.h"
#include "platform/WinIoctl.h"
#include "tester/UsbSocket.h"

#include <optional>

namespace mp {

namespace {

// Waits in milliseconds: the per-port steps of switchAll, the off and settle times of a full power
// cycle, and the waits after the socket's off and on codes.
constexpr uint32_t kPowerOnStepMs = 200;
constexpr uint32_t kPowerOffStepMs = 100;
constexpr uint32_t kCycleOffMs = 500;
constexpr uint32_t kCycleSettleMs = 2000;
constexpr uint32_t kSocketOffWaitMs = 500;
constexpr uint32_t kSocketOnWaitMs = 10;

// The word a controller is mapped by: the tester port word when the socket
// gave one, else the controller's location.
uint32_t mappingWord(KV5190DL& c) {
    return isTesterPortWord(c.testerPortInfo()) ? c.testerPortInfo() : c.GetPortLocation();
}

} // namespace

TesterBoards::TesterBoards(Os& os) : os_(os), pci_(os), aspi_(os) {}

void TesterBoards::noteProblem(std::string text) {
    std::lock_guard g(problemsLock_);
    problems_.push_back(std::move(text));
}

std::vector<std::string> TesterBoards::takeProblems() {
    std::lock_guard g(problemsLock_);
    std::vector<std::string> out;
    // Swapping hands over every queued problem and leaves the queue empty under the same lock. A
    // problem noted concurrently lands either in this batch or the next.
    out.swap(problems_);
    return out;
}

void TesterBoards::clearSlots() {
    for (auto& s : slots_)
        s.Clear();
}

int TesterBoards::portsPerBoard() const {
    // Passes the first slot's port count, which Clear resets to 0.
    return mp::portsPerBoard(pci_.GetBoardId(), slots_[0].portCount);
}

// ---------------------------------------------------------------- search

bool TesterBoards::FindTesterBoards() {
    // Each search enumerates anew and clears every slot first, so no slot survives from an earlier
    // search.
    aspi_.Enumerate(enumflag::TesterSearch, kTesterSearchTimeoutSeconds);
    clearSlots();
    size_t registered = 0;
    bool kv734Seen = false;
    for (int i = 0; i < aspi_.GetCount() && registered < slots_.size(); ++i) {
        StorageDevice* d = aspi_.GetDevice(i);
        // The candidate always goes into the next free slot. A device that fails Probe or has
        // another model clears that slot, and the next device reuses it, so registered boards stay
        // packed from slot 0.
        Tester734A& slot = slots_[registered];
        if (!d || !slot.Probe(*d)) {
            slot.Clear();
            continue;
        }
        const auto model = slot.ReadBoardModel();
        // An empty optional compares unequal, so a failed model read falls to Clear. Example:
        // devices reading KV734, KV734, KV733 register two 4-port boards and drop the KV733. A
        // KV733 seen first registers alone with 8 ports and ends the loop.
        if (model == "KV734") {
            kv734Seen = true;
            slot.Register(4, kBoardKindKV734);
            ++registered;
        } else if (model == "KV733" && !kv734Seen) {
            // One 8-port board is the whole tester.
            slot.Register(8, kBoardKindKV733);
            ++registered;
            break;
        } else {
            slot.Clear();
        }
    }
    // Because slots are packed, slot 0 is registered whenever any slot is.
    found_ = slots_[0].registered();
    return found_;
}

bool TesterBoards::InitTester() {
    driverRunning_ = pci_.StartPciCheck();
    if (!driverRunning_) {
        clearSlots();
        found_ = false;
        return false;
    }
    // A switch-only board counts as found with no slots registered, so later power and result
    // calls skip every slot.
    if (isSwitchOnlyBoard(pci_.GetBoardId())) {
        clearSlots();
        found_ = true;
    } else {
        FindTesterBoards();
    }
    if (!found_) {
        // No driver stays loaded on a station without a tester.
        pci_.StopPciCheck();
        driverRunning_ = false;
    }
    return IsTesterPresent();
}

bool TesterBoards::RecheckTester() {
    if (isSwitchOnlyBoard(pci_.GetBoardId())) return true;
    // A failed search has already set found_ false, so after the driver stops, IsTesterPresent is
    // false either way.
    aspi_.ResetAll();
    if (FindTesterBoards()) return true;
    pci_.StopPciCheck();
    driverRunning_ = false;
    return false;
}

void TesterBoards::CloseTester() {
    aspi_.ResetAll();
    clearSlots();
    pci_.StopPciCheck();
    // The driver file is deleted only after the driver has been stopped.
    const std::string driver = os_.hostPath(kPciCheckDriverPath);
    if (fileExists(driver)) deleteFile(driver);
    driverRunning_ = false;
    found_ = false;
}

bool TesterBoards::findOrRecheckTester() {
    // A present tester is only searched again; otherwise the driver is started first.
    if (IsTesterPresent()) return RecheckTester();
    return InitTester();
}

// ---------------------------------------------------------------- mapping

void TesterBoards::mapTesterPorts(std::array<KV5190DL, kPorts>& controllers,
                                  std::array<PortMapEntry, kPorts>& map, PortMask& present) {
    std::vector<uint8_t> info(win::kPciCheckBoardInfoBytes, 0);
    if (!pci_.ReadBoardInfo(info)) return;
    const uint32_t id = pci_.ReadBoardId();
    std::vector<uint8_t> table(win::kPciCheckDeviceTableBytes, 0);
    pci_.ReadDeviceTable(table, true);

    std::array<std::optional<uint32_t>, kPorts> words{};
    for (int i = 0; i < kPorts; ++i)
        if (controllers[size_t(i)].IsAttached()) words[size_t(i)] = mappingWord(controllers[size_t(i)]);
    const TesterPorts ports = mapTesterSlots(parseBoardInfo(info), slotOrder(id, slots_[0].portCount),
                                             [&](int i) { return words[size_t(i)]; });
    for (int p = 0; p < kPorts; ++p) {
        const TesterPortEntry& e = ports[size_t(p)];
        PortMapEntry& m = map[size_t(p)];
        m.slot = e.slot;
        // A port with no controller keeps only its slot; its controller and device number stay as
        // map had them.
        if (e.controller < 0) continue;
        KV5190DL& c = controllers[size_t(e.controller)];
        m.controller = &c;
        m.deviceNumber = c.device() ? c.device()->deviceNumber() : 255;
        // Bit p counts ports from 0, so port 2 sets 0b100; bits already set in present are kept.
        if (e.present) present |= PortMask(1u << p);
    }
}

// ---------------------------------------------------------------- power

void TesterBoards::switchAll(bool on, const Waiter& waiter) {
    const int perBoard = portsPerBoard();
    for (size_t b = 0; b < slots_.size(); ++b) {
        Tester734A& slot = slots_[b];
        if (!slot.registered()) continue;
        for (int port = 1; port <= slot.portCount; ++port) {
            if (!slot.SetPortPower(port, on)) {
                // The panel number counts ports across boards from 1. With 4 ports per board,
                // board index 1 port 3 is [Port7]. With no per-board count it is 0.
                const int panel = perBoard > 0 ? int(b) * perBoard + port : 0;
                noteProblem(format("Tester board %zu port %d ([Port%d]): the power %s request failed", b + 1,
                                   port, panel, on ? "on" : "off"));
            }
            // The wait follows every port, failed ones included, so the steps keep their spacing.
            waiter.wait(on ? kPowerOnStepMs : kPowerOffStepMs);
        }
    }
}

void TesterBoards::PowerOnAllPorts(const Waiter& waiter) {
    switchAll(true, waiter);
}

void TesterBoards::PowerOffAllPorts(const Waiter& waiter) {
    switchAll(false, waiter);
}

bool TesterBoards::ReportPortResult(int n, uint8_t value) {
    // An empty result from boardPortOf refuses the report without sending anything.
    const auto bp = boardPortOf(n, portsPerBoard());
    if (!bp) return false;
    Tester734A& slot = slots_[size_t(bp->board)];
    if (!slot.registered()) return false;
    if (slot.SetPortResult(bp->port, value)) return true;
    noteProblem(format("Tester board %d port %d ([Port%d]): the result could not be shown", bp->board + 1,
                       bp->port, n));
    return false;
}

void TesterBoards::reportPortResult(int boardPort, bool pass) {
    // Pass is sent as 1 and fail as 0. The returned flag is dropped, so a failure shows only in
    // the problem list.
    ReportPortResult(boardPort, pass ? 1 : 0);
}

void TesterBoards::powerCycleUsbPort(int port, StorageDevice& socket) {
    const Waiter waiter(os_);
    if (!UsbPortPowerOff(socket, true, kSocketOffWaitMs, waiter))
        noteProblem(format("[Port%d]: the socket did not switch power off", port + 1));
    if (!UsbPortPowerOn(socket, kSocketOnWaitMs, waiter))
        noteProblem(format("[Port%d]: the socket did not switch power on", port + 1));
}

bool TesterBoards::powerCycleAllPorts(const std::function<void()>& keepAlive) {
    const Waiter waiter(os_, keepAlive);
    PowerOffAllPorts(waiter);
    // Order: all off, 500 ms, all on, 2000 ms, then the rescan. Port failures are only noted, so
    // the rescan alone decides the return value.
    waiter.wait(kCycleOffMs);
    PowerOnAllPorts(waiter);
    waiter.wait(kCycleSettleMs);
    // The drives come back powered; the system takes them in at a rescan,
    // as after Power ON.
    const InstallerResult rescan = InstallerRescan(waiter, true);
    if (!rescan.ok) noteProblem(rescan.error);
    return rescan.ok;
}

} // namespace mp
