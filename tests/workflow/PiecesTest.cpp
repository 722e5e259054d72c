// The engine's pieces on their own: the log line, the time display, the
// gauge's automatic advance, the copy-compare size.
#include "tests/workflow/RunFixture.h"

#include "common/NumberUtil.h"
#include "workflow/InitialDiskThread.h"
#include "workflow/RdtRead.h"
#include "workflow/RunLog.h"
#include "workflow/Sequences.h"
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

// The result size the table announces for the read by the running
// firmware: a table without a page size announces nothing, which is no
// reason to stop the read.
TEST(RdtResultSize, FromTheTableOrTheDefault) {
    struct Case {
        int first, end, sectors; // bytes 191, 69, 67
        bool read;
        uint64_t bytes;
        bool fits;
    };
    const Case cases[] = {
        {10, 20, 32, true, 10u * 32 * 512, true}, {10, 20, 0, true, 0, true},
        {20, 20, 32, true, 163840, true},         {30, 20, 32, true, 163840, true},
        {10, 20, 32, false, 163840, true},        {0, 255, 255, true, 255u * 255 * 512, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> t(2048, 0);
        t[191] = uint8_t(c.first);
        t[69] = uint8_t(c.end);
        t[67] = uint8_t(c.sectors);
        EXPECT_EQ(AnnouncedRdtResultBytes(t, c.read), c.bytes) << c.first << " " << c.end << " " << c.sectors;
        EXPECT_EQ(RdtResultBufferFits(c.bytes), c.fits);
    }
    EXPECT_FALSE(RdtResultBufferFits(uint64_t(64) << 20));
}

// The dump's page reads: every one ends with the page's spare sector, so
// pages of fewer than 4 sectors have no header read and are refused.
TEST(DumpLayout, PageSizesAndTheirReads) {
    std::vector<uint8_t> t(2048, 0);
    t[118] = 10; // pages before the system information
    t[123] = 2;  // header pages
    for (int unit : {0, 1, 3}) {
        t[67] = uint8_t(unit);
        const DumpLayout l = systemBlockDumpLayout(t, 64 * 1024);
        EXPECT_EQ(l.error, format("Can't dump System block with a page of %d sectors", unit));
        EXPECT_EQ(l.pages, 0u);
    }
    t[67] = 4;
    DumpLayout l = systemBlockDumpLayout(t, 64 * 1024);
    EXPECT_EQ(l.error, "");
    EXPECT_EQ(l.pages, 10u + 32u);
    EXPECT_EQ(l.readBytes(0), 512u);
    EXPECT_EQ(l.readMode(1), 0x95);
    EXPECT_EQ(l.readBytes(2), 2048u + 512u);
    EXPECT_EQ(l.readMode(2), 0xC5);
    t[67] = 32;
    l = systemBlockDumpLayout(t, 64 * 1024);
    EXPECT_EQ(l.pages, 10u + 4u);
    EXPECT_EQ(l.readBytes(1), 16384u - 1536u);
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
