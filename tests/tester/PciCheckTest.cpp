// The PCI check driver, the driver installer and the tester search against
// the simulated station.
#include "pcicheck/PciCheck.h"
#include "common/FileUtil.h"
#include "pcicheck/DrvInstall.h"
#include "pcicheck/HelperFiles.h"
#include "tester/TesterBoards.h"
#include "tests/common/TempDir.h"
#include "tests/platform/SimTestSupport.h"

#include <gtest/gtest.h>

namespace mp {
namespace {

using test::FakeRig;
using test::TempDir;

// Runs once for each host build: the rig's Wow64 setting decides which driver image StartPciCheck
// writes, and the two images are told apart here only by their file size. PciCheckLoaded=1 makes
// the rig start with the driver already loaded, so the start must get past that and still end with
// its own service running.
TEST(PciCheck, ADriverLeftLoadedIsReplacedAndTheBuildFollowsTheHost) {
    for (const bool wow64 : {true, false}) {
        SCOPED_TRACE(wow64);
        TempDir dir;
        FakeRig rig(std::string("[Station]\nFixture=pcie\nPciCheckLoaded=1\nTimeScalePercent=0\nWow64=") +
                        (wow64 ? "1" : "0") + "\n",
                    dir.str());
        Os& os = rig.os();
        PciCheckDriver driver(os);
        // A failed start makes every later check meaningless, so it is asserted rather than
        // expected.
        ASSERT_TRUE(driver.StartPciCheck());
        EXPECT_TRUE(rig.os().serviceRunning(kPciCheckService));
        EXPECT_EQ(fileSize(os.hostPath(kPciCheckDriverPath)),
                  wow64 ? kPciCheckDriverBytes64 : kPciCheckDriverBytes32);
        // The board id comes from the rig's pcie fixture, read through the driver that was just
        // started.
        EXPECT_EQ(driver.GetBoardId(), 0x874810B5u);
        // Right after a successful start, IsPciCheckOpen is still expected to report false.
        EXPECT_FALSE(driver.IsPciCheckOpen());

        // Stopping removes the service entirely, not just stops it, and the board id read
        // afterwards falls back to 0.
        ASSERT_TRUE(driver.StopPciCheck());
        EXPECT_FALSE(rig.os().serviceExists(kPciCheckService));
        EXPECT_EQ(driver.GetBoardId(), 0u);
    }
}

// With Elevated=0 the start is expected to fail; the point is that the failure leaves no service
// behind and ReadBoardId gives 0.
TEST(PciCheck, AStartThatFailsLeavesNoService) {
    TempDir dir;
    FakeRig rig("[Station]\nFixture=pcie\nElevated=0\nTimeScalePercent=0\n", dir.str());
    PciCheckDriver driver(rig.os());
    EXPECT_FALSE(driver.StartPciCheck());
    EXPECT_FALSE(rig.os().serviceExists(kPciCheckService));
    EXPECT_EQ(driver.ReadBoardId(), 0u);
}

// Each case names an InstallerFault the rig injects, and the error text is compared whole, so the
// exact wording, including the parameters in parentheses, is part of the contract.
TEST(DrvInstall, AWaitedRunEndsInTimeOrSaysWhyNot) {
    struct Case {
        const char* fault;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {"none", true, ""},
        {"fail", false, "The driver installer failed (rescan -sync): exit code 1"},
        {"hang", false, "The driver installer did not end within 60 s (rescan -sync)"},
        {"refuse", false, "The driver installer could not be started (rescan -sync): system error 1223"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        TempDir dir;
        FakeRig rig(std::string("[Station]\nTimeScalePercent=0\nInstallerFault=") + c.fault + "\n",
                    dir.str());
        Os& os = rig.os();
        int kept = 0;
        // The callback only counts its calls; a count above zero shows the wait called it while
        // polling instead of blocking silently.
        const Waiter waiter(os, [&] { ++kept; });
        // Ticks are taken before the run so that even the "none" case, where the installer ends at
        // once, must show at least one poll step of 100 ticks.
        const uint64_t before = os.tickCount();
        const InstallerResult r = InstallerRescan(waiter, true);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.error, c.error);
        // At least one poll step passes, the front end is kept alive, and
        // the installer is never left behind.
        EXPECT_GE(os.tickCount() - before, 100u);
        EXPECT_GT(kept, 0);
        // Checked for every fault, failures included: the installer file must be gone once the
        // call returns.
        EXPECT_FALSE(fileExists(os.hostPath(kDrvInstallPath)));
        // A refused start has no launch to inspect, so the launch checks below apply only to the
        // other faults.
        if (std::string(c.fault) == "refuse") continue;
        const auto launches = rig.os().launches();
        // Exactly one launch, with the runas verb and show set to 0, carrying the same parameters
        // the error text names.
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].parameters, "rescan -sync");
        EXPECT_EQ(launches[0].verb, "runas");
        EXPECT_EQ(launches[0].show, 0);
    }
}

// Each case lists the boards the rig carries, in order, and the port count of each slot expected
// to be registered, in slot order.
TEST(TesterSearch, BoardsAreRegisteredByTheirModels) {
    struct Case {
        const char* boards;
        std::vector<int> ports; // port count of each registered slot
    };
    const Case cases[] = {
        {"KV734", {4}},
        {"KV733", {8}},
        {"KV734,KV734", {4, 4}},
        // A KV733 after a KV734 is ignored; a KV733 first is the whole tester.
        {"KV734,KV733", {4}},
        {"KV733,KV734", {8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boards);
        TempDir dir;
        FakeRig rig(std::string("[Station]\nFixture=pcie\nTimeScalePercent=0\nTesterBoards=") + c.boards +
                        "\n",
                    dir.str());
        TesterBoards tester(rig.os());
        ASSERT_TRUE(tester.InitTester());
        EXPECT_TRUE(tester.IsTesterPresent());
        std::vector<int> found;
        // Only registered slots are collected, so an ignored board leaves no entry at all.
        for (const auto& slot : tester.testerSlots())
            if (slot.registered()) found.push_back(slot.portCount);
        EXPECT_EQ(found, c.ports);
    }
}

// Without Fixture=pcie no tester is found; the search must not leave its driver service behind,
// and after CloseTester the driver file is gone too.
TEST(TesterSearch, WithoutATesterNoDriverStaysLoaded) {
    TempDir dir;
    FakeRig rig("[Station]\nTimeScalePercent=0\n", dir.str());
    TesterBoards tester(rig.os());
    EXPECT_FALSE(tester.InitTester());
    EXPECT_FALSE(tester.pciDriverRunning());
    EXPECT_FALSE(rig.os().serviceExists(kPciCheckService));
    tester.CloseTester();
    EXPECT_FALSE(fileExists(rig.os().hostPath(kPciCheckDriverPath)));
}

// The rig's BoardId setting gives the tester its id directly; since no search runs, no slot is
// registered even though a KV734 controller is present, and RecheckTester still succeeds.
TEST(TesterSearch, ASwitchThatNamesTheTesterNeedsNoSearch) {
    TempDir dir;
    FakeRig rig("[Station]\nFixture=pcie\nBoardId=867320B5\nTimeScalePercent=0\n", dir.str());
    TesterBoards tester(rig.os());
    ASSERT_TRUE(tester.InitTester());
    EXPECT_EQ(tester.boardId(), 0x867320B5u);
    // The KV734 controller on the rig would have been registered by a search.
    for (const auto& slot : tester.testerSlots())
        EXPECT_FALSE(slot.registered());
    EXPECT_TRUE(tester.RecheckTester());
}

} // namespace
} // namespace mp
