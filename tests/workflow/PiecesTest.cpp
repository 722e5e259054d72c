// The engine's pieces on their own: the log line, the time display, the
// gauge's automatic advance, the copy-compare size.
#include "tests/workflow/RunFixture.h"

#include "common/NumberUtil.h"
#include "workflow/InitialDiskThread.h"
#include "workflow/RunLog.h"
#include "workflow/TimeOutThread.h"

namespace mp::test {
namespace {

TEST(RunLog, LinesFollowTheFileSizeAndTheRecord) {
    TempDir dir;
    InitDiskPara r;
    r.PortIndex = 3;
    r.StartTime = {2026, 12, 2, 15, 9, 5, 7, 0};
    r.EndTime = {2026, 12, 2, 15, 9, 7, 59, 0};
    r.SerialNumber = "KA000000000000000001XYZ"; // cut to 20
    r.FinalStatus = "Initial card Successful, Pretest Total FBlock Bad:12 ";
    std::string error;
    ASSERT_TRUE(appendRunLog(dir.str() + "Log File/", r.StartTime, r, error)) << error;
    r.PortIndex = 4;
    r.ResultCode = 0xFFFF;
    r.MsidPsidEnabled = 1;
    r.Msid = "QXRTQXRTQXRTQXRT";
    r.Psid = "WBNK";
    r.FinalStatus = "(Initial card timeout)";
    ASSERT_TRUE(appendRunLog(dir.str() + "Log File/", r.StartTime, r, error));

    std::string log;
    ASSERT_TRUE(readTextFile(dir.str() + "Log File/20261215_000.txt", log));
    ASSERT_EQ(kRunLogHeader.size(), 188u);
    EXPECT_EQ(log.substr(0, 188), kRunLogHeader);
    const std::string first =
        "00001    \t00003   \t2026/12/15 09:05:07    \t2026/12/15 09:07:59   \t"
        "KA000000000000000001  \t----------------  \t--------------------------------  \t"
        "0000000000000000   \tPASS    \t\"Initial card Successful, Pretest Total FBlock Bad:12 \"\r\n";
    EXPECT_EQ(log.substr(188, first.size()), first);
    // The second number is the file size over 188, not a count of lines.
    const std::string second = format("%05d    \t00004   \t", int((188 + first.size()) / 188));
    EXPECT_EQ(log.substr(188 + first.size(), second.size()), second);
    EXPECT_NE(
        log.find(
            "\tQXRTQXRTQXRTQXRT  \tWBNK  \t0000000000000000   \tFAIL    \t\"(Initial card timeout)\"\r\n"),
        std::string::npos);

    // Somewhere that is not a folder: an error, nothing half written.
    ASSERT_TRUE(writeFileAtomic(dir.str() + "blocked", std::string_view("x")));
    EXPECT_FALSE(appendRunLog(dir.str() + "blocked/", r.StartTime, r, error));
    EXPECT_FALSE(error.empty());
}

TEST(TimeOutText, CountsAsTheDisplayShowsThem) {
    EXPECT_EQ(spendTimeText("Spend Time:", 0), "Spend Time: 0:00:00");
    EXPECT_EQ(spendTimeText("Spend Time:", 299), "Spend Time: 0:04:59");
    EXPECT_EQ(spendTimeText("Spend Time:", 36000), "Spend Time:10:00:00");
    EXPECT_EQ(countText("TimeOut:", 5), "TimeOut:5S");
}

TEST(CopyCompareSize, MegabytesOrAPercentageRoundedDownTo128) {
    EXPECT_EQ(copyCompareSectors(true, 100, 0, 0), 204800);
    EXPECT_EQ(copyCompareSectors(false, 0, 1, 1000215216), 10002048); // 10002152 rounded down
    EXPECT_EQ(copyCompareSectors(false, 0, 1, 1000), 0);              // a tiny drive: nothing
    // 100 % of a drive beyond 2 TiB neither overflows nor wraps.
    EXPECT_EQ(copyCompareSectors(false, 0, 100, 7814037168ull), 7814037120);
}

// The time-limit thread on a station clock that only moves when something
// waits: the count-down shows every second and then flags the workers.
class TimeLimit : public RunFixture {};

TEST_F(TimeLimit, CountsDownOnTheStationClockAndFlagsRunningWorkers) {
    keepDrives(1);
    openAndScan();
    Os& os = *station->os();
    RunContext ctx(*station, os, view, TSystemIni{});
    std::array<std::unique_ptr<InitialDiskThread>, kPorts> workers{};
    workers[0] = std::make_unique<InitialDiskThread>(ctx);
    workers[0]->setRecord(&station->model().records[0]);
    workers[0]->Running = true; // as a worker in the middle of a step
    TimeOutThread t(os, view, workers);
    t.setup("TimeOut:", 3, false, 0);
    t.Resume();
    for (int i = 0; i < 100 && !t.expired(); ++i) {
        os.sleep(970);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    t.WaitFor();
    EXPECT_TRUE(t.expired());
    EXPECT_TRUE(workers[0]->TimedOut && workers[0]->Aborted);
    const std::vector<std::string> shown = view.timeTexts();
    EXPECT_EQ(shown, (std::vector<std::string>{"TimeOut:3S", "TimeOut:2S", "TimeOut:1S", "TimeOut:0S"}));
    workers[0]->Running = false;
}

TEST_F(TimeLimit, TheGaugeAdvancesUpToItsCap) {
    keepDrives(1);
    openAndScan();
    RunContext ctx(*station, *station->os(), view, TSystemIni{});
    InitialDiskThread w(ctx);
    w.setRecord(&station->model().records[2]);
    w.Running = true;
    w.AutoAdvance = true;
    w.Progress = 35;
    w.ProgressCap = 45;
    for (int i = 0; i < 30; ++i)
        w.AutoAdvanceTick();
    EXPECT_EQ(w.Progress, 45);
    const std::vector<PortStatus> shown = view.of(2);
    ASSERT_EQ(shown.size(), 10u);
    EXPECT_EQ(shown.back().progress, 45);
    EXPECT_TRUE(shown.back().text.empty()) << "the advance leaves the status text alone";
    w.AutoAdvance = false;
    w.AutoAdvanceTick();
    EXPECT_EQ(view.of(2).size(), 10u);
    w.Running = false;
}

} // namespace
} // namespace mp::test
