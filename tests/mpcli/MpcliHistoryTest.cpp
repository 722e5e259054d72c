// `mpcli history` and `mpcli yield` over a station's run history, through
// the built executable: the table, JSON and CSV, one drive's steps, the
// yield with its chart, and reading beside a run that is writing.
#include "history/Databases.h"
#include "history/RecordStore.h"
#include "history/StationHistory.h"
#include "history/TimeText.h"
#include "tests/common/TempDir.h"
#include "tests/mpcli/CliRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace mp::history;
using mp::test::CliRun;

// kDay is 08:00 local time on one day; the three records sit at kDay, an hour later and a day
// later, so filtering by day splits them two and one.
const int64_t kDay = msOfLocal({2026, 3, 7, 8, 0, 0, 0});
constexpr int64_t kHour = 3600 * 1000;

// The record is complete and its pass flag follows the code, with zero meaning a pass. A failure's
// finalStatus holds quotes and a comma, so the JSON and CSV outputs must escape it. The run lasts
// 60 s.
RunRecord record(const std::string& station, int port, const std::string& serial, uint32_t code,
                 int64_t start) {
    RunRecord r;
    r.recordId = newRecordId();
    r.station = station;
    r.runId = newRunId(start);
    r.port = port;
    r.runKind = "production";
    r.serial = serial;
    r.configName = "Demo";
    r.configSha256 = std::string(64, 'a');
    r.pass = code == 0;
    r.resultCode = code;
    r.finalStatus =
        code ? "Pretest error (\"bad\", block)" : "Initial card Successful, Pretest Total FBlock Bad:1 ";
    r.startMs = start;
    r.endMs = start + 60000;
    r.day = localDayText(start);
    // Each step is a name, a start and a duration in ms, and the second step starts where the
    // first ends; the `--steps` checks read 1500 and 40000 back.
    r.steps = {{"Check flash", start, 1500}, {"DoPretest", start + 1500, 40000}};
    return r;
}

class MpcliHistory : public ::testing::Test {
protected:
    // The fixture adds three records: ST-1's stored port 0 passing, ST-1's stored port 1 failing
    // an hour later, and ST-2's stored port 0 passing a day later. Every test then runs the built
    // mpcli against this home folder.
    void SetUp() override {
        std::string error;
        auto h = StationHistory::open({"ST-1", file(), ""}, error);
        ASSERT_TRUE(h) << error;
        for (const RunRecord& r :
             {record("ST-1", 0, "KA0001", 0, kDay), record("ST-1", 1, "KA0002", 0x2002, kDay + kHour),
              record("ST-2", 0, "KA0003", 0, kDay + 24 * kHour)})
            ASSERT_TRUE(h->add(r, error)) << error;
    }
    // This is where the history database lives in the station folder; mpcli finds it from the home
    // that runTool passes.
    std::string file() const { return home.str() + "Log File/history.db"; }
    CliRun mpcli(const std::string& args) {
        return mp::test::runTool(home.str(), "mpcli", args, home.file("err"));
    }
    // Lines of the output that hold `needle`, in order.
    std::vector<std::string> linesWith(const std::string& out, const std::string& needle) {
        std::vector<std::string> got;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (l.find(needle) != std::string::npos) got.push_back(l);
        return got;
    }
    // The check runs as an inline python3 script, with the written file as argv[1]. A failed
    // assert or parse gives a nonzero exit and so false. The script sits inside single quotes, so
    // it must hold none, which is why the checks use escaped double quotes.
    bool pythonAccepts(const std::string& text, const std::string& check) {
        std::ofstream(home.file("out")) << text;
        return std::system(("python3 -c '" + check + "' '" + home.file("out") + "'").c_str()) == 0;
    }
    mp::test::TempDir home;
};

TEST_F(MpcliHistory, TheTableNewestFirstAndItsFilters) {
    CliRun r = mpcli("history");
    ASSERT_EQ(r.exitCode, 0) << mp::test::slurp(home.file("err"));
    // The table's header comes first in the output, with "Start" as its first column.
    EXPECT_EQ(r.out.rfind("Start", 0), 0u) << r.out;
    // Every serial contains "KA000", so this picks out the data rows, newest first: ST-2's record
    // from a day later, then the failure, then the first pass.
    const auto rows = linesWith(r.out, "KA000");
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_NE(rows[0].find("KA0003"), std::string::npos);
    EXPECT_NE(rows[1].find("0x2002"), std::string::npos);
    EXPECT_NE(rows[2].find("KA0001"), std::string::npos);

    // Ports are shown one-based, so port 1 means stored port 0, which matches KA0001 and KA0003.
    // Both are passes, which gives 2 rows.
    r = mpcli("history --port 1 --result PASS");
    EXPECT_EQ(linesWith(r.out, "KA000").size(), 2u) << r.out;
    // Only ST-2's record, at kDay + 24 h, starts on or after the second day.
    r = mpcli("history --since 2026-03-08");
    EXPECT_EQ(linesWith(r.out, "KA000").size(), 1u) << r.out;
    // The until day counts whole, so both of ST-1's records on the first day match.
    r = mpcli("history --station ST-1 --until 2026-03-07");
    EXPECT_EQ(linesWith(r.out, "ST-1").size(), 2u) << r.out;
    // The limit keeps only the newest row, and stderr says that more rows exist.
    r = mpcli("history --limit 1");
    EXPECT_EQ(linesWith(r.out, "KA000").size(), 1u);
    EXPECT_NE(mp::test::slurp(home.file("err")).find("--limit N shows more"), std::string::npos);

    // Each of these, whether an out-of-range port, a date in another format, an unknown result, a
    // flag without what it needs, an unknown flag or an unknown grouping, is refused with exit
    // code 2.
    for (const char* bad : {"history --port 13", "history --since 7.3.2026", "history --result MAYBE",
                            "history --steps", "history --serial", "history --bogus", "yield --by week"}) {
        r = mpcli(bad);
        EXPECT_EQ(r.exitCode, 2) << bad;
    }
}

TEST_F(MpcliHistory, JsonAndCsvForPrograms) {
    CliRun r = mpcli("history --json");
    ASSERT_EQ(r.exitCode, 0);
    // The JSON array is newest first. The failed record, stored at port 1, appears as port 2 with
    // result FAIL, and its final_status keeps the quotes and the comma intact.
    EXPECT_TRUE(pythonAccepts(r.out,
                              "import json,sys; d=json.load(open(sys.argv[1])); "
                              "assert [x[\"serial\"] for x in d] == [\"KA0003\",\"KA0002\",\"KA0001\"]; "
                              "assert d[1][\"port\"] == 2 and d[1][\"result\"] == \"FAIL\"; "
                              "assert d[1][\"final_status\"] == \"Pretest error (\\\"bad\\\", block)\""))
        << r.out;
    // The CSV has a header and three rows. rows[2] is the failure, and column 9 holds its final
    // status as one field despite the quotes and the comma.
    r = mpcli("history --csv");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(pythonAccepts(r.out,
                              "import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline=\"\"))); "
                              "assert len(rows) == 4 and rows[0][0] == \"start\"; "
                              "assert rows[2][9] == \"Pretest error (\\\"bad\\\", block)\""))
        << r.out;
    // With --steps, each step's duration_ms is added for the chosen serial, in the order the steps
    // were stored.
    r = mpcli("history --serial KA0002 --steps --json");
    EXPECT_TRUE(pythonAccepts(r.out, "import json,sys; d=json.load(open(sys.argv[1])); "
                                     "assert [s[\"duration_ms\"] for s in d[0][\"steps\"]] == [1500, 40000]"))
        << r.out;
}

TEST_F(MpcliHistory, OneDrivesStepsWithTheirTimes) {
    const CliRun r = mpcli("history --serial KA0002 --steps");
    ASSERT_EQ(r.exitCode, 0);
    // The first line holds the serial, the station, the one-based port, the local start time and
    // the result, separated by two spaces.
    EXPECT_EQ(r.out.rfind("KA0002  ST-1 port 2  " + localTimeText(kDay + kHour) + "  FAIL", 0), 0u) << r.out;
    // Durations print in seconds with three decimals and are padded so names line up: 40000 ms
    // gives "40.000 s " and 1500 ms gives "1.500 s  ".
    EXPECT_EQ(linesWith(r.out, "40.000 s  DoPretest").size(), 1u) << r.out;
    EXPECT_EQ(linesWith(r.out, "1.500 s   Check flash").size(), 1u) << r.out;
}

TEST_F(MpcliHistory, YieldTableAndChart) {
    const CliRun r = mpcli("yield --by port --svg '" + home.file("yield.svg") + "'");
    ASSERT_EQ(r.exitCode, 0) << mp::test::slurp(home.file("err"));
    // Port 1 (stored 0) has 2 passes, 0 fails, 2 runs and 100.0%. Port 2 has 0 of 1. All together
    // come to 2 of 3, which is 66.7%.
    EXPECT_EQ(linesWith(r.out, "1     2     0     2      100.0%").size(), 1u) << r.out;
    EXPECT_EQ(linesWith(r.out, "2     0     1     1      0.0%").size(), 1u) << r.out;
    EXPECT_EQ(linesWith(r.out, "All   2     1     3      66.7%").size(), 1u) << r.out;
    EXPECT_EQ(linesWith(r.out, "0x2002  1      100.0%  100.0%      Pretest error").size(), 1u) << r.out;
    // The chart file must parse as XML with an svg root element.
    EXPECT_TRUE(pythonAccepts(mp::test::slurp(home.file("yield.svg")),
                              "import sys, xml.dom.minidom as m; d=m.parse(sys.argv[1]); "
                              "assert d.documentElement.tagName == \"svg\""));
    // Grouped by day, the first day has one pass and one fail, and the second day has one pass.
    const CliRun json = mpcli("yield --by day --json");
    EXPECT_TRUE(pythonAccepts(json.out,
                              "import json,sys; d=json.load(open(sys.argv[1])); "
                              "assert [(g[\"key\"], g[\"pass\"], g[\"fail\"]) for g in d[\"groups\"]] == "
                              "[(\"2026-03-07\", 1, 1), (\"2026-03-08\", 1, 0)]"))
        << json.out;
}

// A run holds its write transaction open: the queries read what was
// committed and do not wait for it.
TEST_F(MpcliHistory, ReadsBesideARunThatWrites) {
    std::string error;
    auto writer = openStationDatabase(file(), false, error);
    ASSERT_TRUE(writer) << error;
    // The writer's transaction stays open across the following mpcli calls, so the inserted KA0099
    // record is uncommitted while they run.
    ASSERT_TRUE(writer->begin(true));
    ASSERT_TRUE(RecordStore(*writer).insert(record("ST-1", 5, "KA0099", 0, kDay + 30 * kHour), AddMode::New));
    // history must finish rather than wait on the writer, and show only the three committed
    // records.
    const CliRun r = mpcli("history");
    EXPECT_EQ(r.exitCode, 0) << mp::test::slurp(home.file("err"));
    EXPECT_EQ(linesWith(r.out, "KA000").size(), 3u) << r.out;
    EXPECT_EQ(r.out.find("KA0099"), std::string::npos);
    EXPECT_EQ(mpcli("yield").exitCode, 0);
    ASSERT_TRUE(writer->commit());
    // "KA00" also matches KA0099, unlike "KA000", so after the commit all four records count.
    EXPECT_EQ(linesWith(mpcli("history").out, "KA00").size(), 4u);
}

// With no database in an empty home, history prints an empty JSON array and leaves no Log File
// folder behind.
TEST(MpcliHistoryEmpty, AStationWithoutRecordsShowsNoneAndCreatesNothing) {
    mp::test::TempDir home;
    const CliRun r = mp::test::runTool(home.str(), "mpcli", "history --json");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_FALSE(std::filesystem::exists(home.str() + "Log File"));
}

} // namespace
