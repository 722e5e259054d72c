// The PCIe tester of the station: the PCI check driver, a second device
// enumerator that looks for the tester controllers, and up to three
// registered boards. It is the scan's TesterBoardHooks: the scan looks for
// the tester, maps the board slots to ports and the workers report their
// outcome to the board's indicators through it.
//
// Threads: the search, the mapping and the power switching run on the front
// end's thread; ReportPortResult runs on the workers' threads one at a time
// (they hold ThreadMap), and the socket power cycle on a worker's thread
// under ThreadFormat.
#pragma once

#include "controller/PortScan.h"
#include "device/AspiLib.h"
#include "pcicheck/PciCheck.h"
#include "pcicheck/Waiter.h"
#include "tester/SlotMap.h"
#include "tester/Tester734.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace mp {

inline constexpr uint32_t kTesterSearchTimeoutSeconds = 10;

class TesterBoards : public TesterBoardHooks {
public:
    explicit TesterBoards(Os& os);
    TesterBoards(const TesterBoards&) = delete;
    TesterBoards& operator=(const TesterBoards&) = delete;

    // --- the scan's side -------------------------------------------------
    void closeTester() override { CloseTester(); }
    bool findOrRecheckTester() override;
    void mapTesterPorts(std::array<KV5190DL, kPorts>& controllers, std::array<PortMapEntry, kPorts>& map,
                        PortMask& present) override;
    void reportPortResult(int boardPort, bool pass) override;
    void powerCycleUsbPort(int port, StorageDevice& socket) override;
    bool powerCycleAllPorts(const std::function<void()>& keepAlive) override;
    std::vector<std::string> takeProblems() override;

    // --- tester management -----------------------------------------------
    // Starts the PCI check driver and looks for the boards; the driver is
    // stopped again when none is found.
    bool InitTester();
    // A later scan: the boards are looked for again (a switch that alone
    // tells the tester is there needs no search).
    bool RecheckTester();
    // Forgets the boards, stops the driver and deletes its file.
    void CloseTester();
    bool FindTesterBoards();
    bool IsTesterPresent() const { return driverRunning_ && found_; }

    // Slot power of every registered board, ports 1 .. portCount, with 200 ms
    // (on) or 100 ms (off) after each. A port that does not take the request
    // is noted as a problem and the others go on.
    void PowerOnAllPorts(const Waiter& waiter);
    void PowerOffAllPorts(const Waiter& waiter);
    // The indicator of the tool's port n (1 .. 12): 1 pass, 0 fail. False
    // when the port's board is not registered or did not take it.
    bool ReportPortResult(int n, uint8_t value);

    PciCheckDriver& pciCheck() { return pci_; }
    uint32_t boardId() const { return pci_.GetBoardId(); }
    bool pciDriverRunning() const { return driverRunning_; }
    const std::array<Tester734A, kTesterSlotCount>& testerSlots() const { return slots_; }
    // Ports per board of the found tester (0 while none is).
    int portsPerBoard() const;

    // Records a request that failed, for the operator.
    void noteProblem(std::string text);

private:
    void clearSlots();
    void switchAll(bool on, const Waiter& waiter);

    Os& os_;
    PciCheckDriver pci_;
    AspiLib aspi_;
    std::array<Tester734A, kTesterSlotCount> slots_{};
    bool driverRunning_ = false;
    bool found_ = false;
    std::mutex problemsLock_;
    std::vector<std::string> problems_;
};

} // namespace mp
