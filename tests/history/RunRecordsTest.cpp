// The run engine with a station's history: every started port of a run
// leaves one record with its steps and its verdict, and Start refuses a run
// whose serials a drive already carries before any drive gets one; on a
// line, Start is refused while the line's database is down and the records
// of a run that was going reach the line once it is back.
#include "HistoryFixture.h"
#include "history/Databases.h"
#include "history/HistoryQueries.h"
#include "history/RecordStore.h"
#include "history/StationHistory.h"
#include "tests/workflow/RunFixture.h"

#include <gtest/gtest.h>

namespace mp::test {
namespace {

using history::RecordFilter;
using history::RunRecord;
using history::StationHistory;

class RunRecords : public RunFixture {
public:
    void SetUp() override {
        RunFixture::SetUp();
        editRig("Drive1", "PretestCode", "0x0D01");
    }
    void TearDown() override {
        RunFixture::TearDown();
        stationHistory.reset();
    }
    // The station's history as a front end opens it (the line when given).
    void openHistory(const std::string& line = {}) {
        std::string error;
        stationHistory = StationHistory::open({"ST-1", path("Log File\\history.db"), line}, {false}, error);
        ASSERT_TRUE(stationHistory) << error;
    }
    bool start(RunRequest request) {
        run = std::make_unique<RunControl>(*station, view);
        run->setHistory(stationHistory.get());
        return run->Start(request, messages, started);
    }
    FinishOutcome runOnce(const std::function<void(RunRequest&)>& adjust = {}) {
        HeadlessRequest req = loadRunRequest({});
        EXPECT_TRUE(req.ok) << req.error;
        if (adjust) adjust(req.request);
        if (!start(req.request)) {
            ADD_FAILURE() << "the run did not start: " << messagesText();
            return {};
        }
        return finishRun();
    }
    std::vector<RunRecord> records(history::SqlDb& db) {
        std::vector<RunRecord> out;
        std::string error;
        RecordFilter all;
        all.limit = 0;
        EXPECT_TRUE(history::RecordStore(db).find(all, out, nullptr, error)) << error;
        std::sort(out.begin(), out.end(),
                  [](const RunRecord& a, const RunRecord& b) { return a.port < b.port; });
        return out;
    }
    std::vector<RunRecord> stationRecords() {
        std::string error;
        auto db = history::openStationDatabase(path("Log File\\history.db"), false, error);
        EXPECT_TRUE(db) << error;
        return db ? records(*db) : std::vector<RunRecord>{};
    }
    std::string storedSerialBegin() {
        std::string s;
        EXPECT_TRUE(ConfigStore().readSerialBegin("KV5190DL_BiCS5_512GB", s).ok);
        return s;
    }

    std::unique_ptr<StationHistory> stationHistory;
};

TEST_F(RunRecords, EveryStartedPortLeavesOneRecordWithItsStepsAndVerdict) {
    openHistory();
    openAndScan();
    const FinishOutcome f = runOnce();
    ASSERT_TRUE(f.finished);
    ASSERT_EQ(f.ports.size(), 4u);
    const std::vector<RunRecord> got = stationRecords();
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < got.size(); ++i) {
        const RunRecord& r = got[i];
        const PortResult& shown = f.ports[i];
        SCOPED_TRACE(r.port);
        EXPECT_EQ(r.port, shown.port);
        EXPECT_EQ(r.pass, shown.pass) << "the record and the result table tell one verdict";
        EXPECT_EQ(r.resultCode, shown.resultCode);
        EXPECT_EQ(r.serial, history::trimSerial(shown.serial));
        EXPECT_EQ(r.runKind, "production");
        EXPECT_EQ(r.runId, got[0].runId);
        EXPECT_EQ(r.configSha256.size(), 64u);
        RunRecord whole;
        std::string loadError;
        auto db = history::openStationDatabase(path("Log File\\history.db"), false, loadError);
        ASSERT_TRUE(db && history::RecordStore(*db).load(r.recordId, whole, loadError)) << loadError;
        EXPECT_TRUE(std::any_of(whole.images.begin(), whole.images.end(), [](auto& i) {
            return i.name == "5190DL_ISP_Package.bin" && i.sha256.size() == 64;
        }));
        EXPECT_LE(r.startMs, r.endMs);
        // Every step shown, on the port's own clock.
        std::vector<history::RunStep> steps;
        std::string error;
        auto q = history::HistoryQueries::open({"ST-1", path("Log File\\history.db"), ""},
                                               history::HistorySource::Station, error);
        ASSERT_TRUE(q && q->steps(r.recordId, steps, error)) << error;
        ASSERT_GT(steps.size(), 3u);
        EXPECT_EQ(steps.front().text, "Check Run mode");
        EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](auto& s) { return s.text == "DoPretest"; }));
        EXPECT_GE(steps.front().atMs, r.startMs);
        EXPECT_LE(steps.back().atMs + steps.back().durationMs, r.endMs);
    }
    // The drive whose pretest failed is a failure in its record, with the code.
    EXPECT_FALSE(got[1].pass);
    EXPECT_EQ(got[1].resultCode, 0x0D01u);
    EXPECT_EQ(got[1].pretestCode, 0x0D01);
    EXPECT_FALSE(got[1].badBlocks.has_value());
    EXPECT_TRUE(got[0].pass);
    EXPECT_EQ(got[0].pretestCode, 0);
    EXPECT_TRUE(got[0].badBlocks.has_value());
    EXPECT_EQ(got[0].after.serial, got[0].serial) << "a passed drive reports the serial it was given";
}

TEST_F(RunRecords, MaintenanceRunsLeaveRecordsOfTheirKind) {
    openHistory();
    openAndScan();
    const FinishOutcome f = runOnce([](RunRequest& r) { r.options.ReadRDT = true; });
    ASSERT_TRUE(f.finished);
    const std::vector<RunRecord> got = stationRecords();
    ASSERT_EQ(got.size(), f.ports.size());
    for (const RunRecord& r : got)
        EXPECT_EQ(r.runKind, "readrdt");
}

// Serials given to drives before, in every way a run can meet them again:
// Start refuses with the record that holds the serial, no drive is touched
// and Serial Begin stays where it was.
TEST_F(RunRecords, ADuplicateSerialRefusesStartBeforeAnyDriveGetsOne) {
    struct Case {
        const char* name;
        int drives;
        const char* rule; // SNRULE
        const char* begin;
        const char* refusal;
    };
    const Case cases[] = {
        {"no increase, a serial a drive carries", 1, "1", "KA000000000000000101",
         "serial KA000000000000000101 was given to a drive on ST-9 port 3"},
        {"no increase, two ports", 2, "1", "KA000000000000000500",
         "would go to port 1 and port 2 of this run"},
        {"update sn, begin typed back down", 2, "0", "KA000000000000000100",
         "serial KA000000000000000101 was given to a drive on ST-9 port 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        keepDrives(c.drives);
        editConfig("SNRULE", c.rule);
        editConfig("SERIALBEGIN", c.begin);
        openHistory();
        std::string error;
        ASSERT_TRUE(stationHistory->add(
            sampleRecord("ST-9", 2, "KA000000000000000101", true, history::nowMs()), error))
            << error;
        openAndScan();
        const std::string before = station->model().map[0].controller->serialText();
        HeadlessRequest req = loadRunRequest({});
        ASSERT_TRUE(req.ok);
        EXPECT_FALSE(start(req.request));
        EXPECT_NE(messagesText().find(c.refusal), std::string::npos) << messagesText();
        EXPECT_FALSE(run->active());
        EXPECT_EQ(station->model().sets.RunningPorts, 0);
        EXPECT_EQ(storedSerialBegin(), c.begin);
        EXPECT_EQ(stationRecords().size(), 1u) << "a refused run leaves no record";
        std::vector<uint8_t> id(4096);
        ASSERT_TRUE(station->model().map[0].controller->IdentifyController(
            std::span<uint8_t, 4096>(id.data(), 4096)));
        EXPECT_EQ(station->model().map[0].controller->serialText(), before);
    }
}

TEST_F(RunRecords, NoIncreaseOnOnePortRunsWithAFreshSerial) {
    keepDrives(1);
    editConfig("SNRULE", "1");
    editConfig("SERIALBEGIN", "KA000000000000000777");
    openHistory();
    openAndScan();
    const FinishOutcome f = runOnce();
    ASSERT_EQ(f.ports.size(), 1u);
    EXPECT_TRUE(f.ports[0].pass) << f.ports[0].status;
    EXPECT_EQ(stationRecords().at(0).serial, "KA000000000000000777");
}

// A station whose history file is no database: no run starts (its records
// would be lost, its serials unchecked), and the file is left as it is.
TEST_F(RunRecords, NoRunStartsWhenTheHistoryCannotBeKept) {
    const std::string junk = "not a database, but somebody's notes";
    createFolder(path("Log File\\"));
    ASSERT_TRUE(writeFileAtomic(path("Log File\\history.db"), junk));
    std::string unusable;
    EXPECT_FALSE(openStationHistory(loadStationSettings().System, unusable));
    EXPECT_NE(unusable.find("The run history cannot be kept, so no run starts"), std::string::npos)
        << unusable;
    openAndScan();
    run = std::make_unique<RunControl>(*station, view);
    run->setHistory(nullptr, unusable);
    HeadlessRequest req = loadRunRequest({});
    EXPECT_FALSE(run->Start(req.request, messages, started));
    EXPECT_NE(messagesText().find(unusable), std::string::npos) << messagesText();
    EXPECT_EQ(readText("Log File\\history.db"), junk);
}

// Serials from the line's counter: Start is refused while the line's
// database cannot be reached, and a run that was going when it went away
// finishes, its records kept at the station and delivered once it is back.
TEST_F(RunRecords, OnALineStartWaitsForTheLineAndNoRecordIsLost) {
    std::string problem;
    PgServer* pg = sharedPg(problem);
    ASSERT_TRUE(pg) << problem;
    const std::string line = freshLineDatabase();
    keepDrives(2);
    openHistory(line);
    openAndScan();
    ASSERT_TRUE(runOnce().finished);

    // Down while a run goes on: the run finishes, its records wait.
    HeadlessRequest req = loadRunRequest({});
    ASSERT_TRUE(start(req.request)) << messagesText();
    pg->kill();
    const FinishOutcome f = finishRun();
    ASSERT_TRUE(f.finished);
    EXPECT_TRUE(f.problems.empty());
    EXPECT_EQ(stationHistory->queued(), 4u);

    // Down at Start: refused with the reason, the drives untouched.
    messages.all.clear();
    EXPECT_FALSE(start(req.request));
    EXPECT_NE(messagesText().find("cannot be reached"), std::string::npos) << messagesText();
    EXPECT_NE(messagesText().find("the line database"), std::string::npos) << messagesText();

    ASSERT_TRUE(pg->restart()) << pg->problem();
    size_t delivered = 0;
    std::string error;
    ASSERT_TRUE(stationHistory->deliverNow(delivered, error)) << error;
    EXPECT_EQ(delivered, 4u);
    auto lineDb = history::openLineDatabase(history::parseLineTarget(line), error);
    ASSERT_TRUE(lineDb) << error;
    const std::vector<RunRecord> onLine = records(*lineDb);
    EXPECT_EQ(onLine.size(), 4u);
    std::set<std::string> passedSerials;
    for (const RunRecord& r : onLine) {
        if (r.pass) EXPECT_TRUE(passedSerials.insert(r.serial).second) << r.serial << " twice";
    }
}

} // namespace
} // namespace mp::test
