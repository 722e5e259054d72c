// The records on both engines: written whole, found by every filter, kept
// once, counted by the yield report as they were written, and the serial
// lookup that decides whether a drive already carries a serial.
#include "history/RecordStore.h"
#include "HistoryFixture.h"
#include "history/YieldReport.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace mp::test {
namespace {

using namespace history;

// Every TEST_P runs once per engine, so both backends must give the same answers.
enum class Engine { Sqlite, Postgres };

class EngineTest : public ::testing::TestWithParam<Engine> {
protected:
    // Each Postgres run gets a database of its own, so the two engines and the tests never see
    // each other's rows. When the server is missing, freshLineDatabase has already added a failure
    // and the test is skipped.
    void SetUp() override {
        std::string error;
        if (GetParam() == Engine::Sqlite) {
            db_ = openStationDatabase(dir_.file("history.db"), true, error);
        } else {
            const std::string info = freshLineDatabase();
            if (info.empty()) GTEST_SKIP_("no server"); // the failure is already reported
            db_ = openLineDatabase(parseLineTarget(info), error);
        }
        ASSERT_TRUE(db_) << error;
    }
    // AddMode::New treats the record as freshly made, so adding the same one twice fails.
    void add(const RunRecord& r) {
        std::string error;
        ASSERT_TRUE(RecordStore(*db_).add(r, AddMode::New, false, error)) << error;
    }
    // Returns the serials in the order find gives them. more receives whether rows exist beyond
    // f.limit.
    std::vector<std::string> serials(const RecordFilter& f, bool* more = nullptr) {
        std::vector<RunRecord> out;
        std::string error;
        EXPECT_TRUE(RecordStore(*db_).find(f, out, more, error)) << error;
        std::vector<std::string> s;
        for (const auto& r : out)
            s.push_back(r.serial);
        return s;
    }

    TempDir dir_;
    std::unique_ptr<SqlDb> db_;
};

// 08:00 local time on 2026-03-07; records placed 26 hours later fall on the next day.
const int64_t kDay = msOfLocal({2026, 3, 7, 8, 0, 0, 0});
constexpr int64_t kHour = 3600 * 1000;

// Fills in optional fields that sampleRecord leaves empty, so that the round trip covers them too.
TEST_P(EngineTest, ARecordComesBackWholeWithItsStepsAndImages) {
    RunRecord r = sampleRecord("ST-1", 4, "KA0001", true, kDay);
    r.before = {"OLD01", "KV SSD", "FW0.9", ""};
    r.barcodeSerial = "KA0001";
    r.barcodePpid = "PPID-123";
    r.msid = "MSID0123456789AB";
    r.psid = std::string(32, 'P');
    add(r);
    RunRecord back;
    std::string error;
    ASSERT_TRUE(RecordStore(*db_).load(r.recordId, back, error)) << error;
    EXPECT_EQ(back.station, "ST-1");
    EXPECT_EQ(back.port, 4);
    EXPECT_EQ(back.before.serial, "OLD01");
    EXPECT_EQ(back.after.eui64, "0011223344556677");
    EXPECT_EQ(back.barcodePpid, "PPID-123");
    EXPECT_EQ(back.psid, r.psid);
    EXPECT_TRUE(back.pass);
    EXPECT_EQ(back.pretestCode, std::optional<int64_t>(0));
    EXPECT_EQ(back.badBlocks, std::optional<int64_t>(3));
    EXPECT_EQ(back.spareBlocks, std::nullopt);
    EXPECT_EQ(back.startMs, kDay);
    EXPECT_EQ(back.day, "2026-03-07");
    ASSERT_EQ(back.steps.size(), 3u);
    EXPECT_EQ(back.steps[1].text, "DoPretest");
    EXPECT_EQ(back.steps[1].durationMs, 40000);
    ASSERT_EQ(back.images.size(), 2u);
    EXPECT_EQ(back.images[0].name, "5190DL_ISP_Package.bin");
}

// The records are at 0 h, 1 h, 2 h and 26 h after kDay, so newest first gives KA04, KA03, KA02,
// KA01. since is inclusive: b, at exactly kDay+kHour, is kept. until excludes it.
TEST_P(EngineTest, FiltersSelectTheRecordsAskedNewestFirst) {
    RunRecord a = sampleRecord("ST-1", 0, "KA01", true, kDay);
    RunRecord b = sampleRecord("ST-1", 1, "KA02", false, kDay + kHour, 0x1234);
    RunRecord c = sampleRecord("ST-2", 0, "KA03", true, kDay + 2 * kHour);
    c.before.serial = "KA02"; // the drive that failed as KA02, reworked as KA03
    RunRecord d = sampleRecord("ST-2", 5, "KA04", true, kDay + 26 * kHour);
    for (const auto* r : {&a, &b, &c, &d})
        add(*r);
    struct Case {
        const char* what;
        void (*set)(RecordFilter&);
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"all", [](RecordFilter&) {}, {"KA04", "KA03", "KA02", "KA01"}},
        {"serial, given or carried before", [](RecordFilter& f) { f.serial = "KA02"; }, {"KA03", "KA02"}},
        {"station", [](RecordFilter& f) { f.station = "ST-2"; }, {"KA04", "KA03"}},
        {"port", [](RecordFilter& f) { f.port = 0; }, {"KA03", "KA01"}},
        {"since", [](RecordFilter& f) { f.sinceMs = kDay + kHour; }, {"KA04", "KA03", "KA02"}},
        {"until (exclusive)", [](RecordFilter& f) { f.untilMs = kDay + kHour; }, {"KA01"}},
        {"failures", [](RecordFilter& f) { f.pass = false; }, {"KA02"}},
        {"passes on ST-1",
         [](RecordFilter& f) {
             f.station = "ST-1";
             f.pass = true;
         },
         {"KA01"}},
        {"unknown serial", [](RecordFilter& f) { f.serial = "nothing"; }, {}},
    };
    for (const Case& k : cases) {
        RecordFilter f;
        k.set(f);
        EXPECT_EQ(serials(f), k.want) << k.what;
    }
    // With four records, a limit of 2 reports more; a limit of 4 equals the count and reports
    // none.
    bool more = false;
    RecordFilter two;
    two.limit = 2;
    EXPECT_EQ(serials(two, &more), (std::vector<std::string>{"KA04", "KA03"}));
    EXPECT_TRUE(more);
    two.limit = 4;
    serials(two, &more);
    EXPECT_FALSE(more);
}

// A Delivery add of a record that already exists succeeds without adding anything, and its three
// steps are not doubled.
TEST_P(EngineTest, ARecordIsKeptOnceWhateverIsSentTwice) {
    const RunRecord r = sampleRecord("ST-1", 2, "KA10", true, kDay);
    add(r);
    std::string error;
    EXPECT_FALSE(RecordStore(*db_).add(r, AddMode::New, false, error)) << "a record made twice is a fault";
    EXPECT_TRUE(RecordStore(*db_).add(r, AddMode::Delivery, false, error)) << error;
    EXPECT_EQ(serials({}).size(), 1u);
    std::vector<RunStep> steps;
    ASSERT_TRUE(RecordStore(*db_).steps(r.recordId, steps, error)) << error;
    EXPECT_EQ(steps.size(), 3u);
}

// Quotes and SQL text are stored and matched literally. The placeholder-looking serial "$1" is
// looked up as plain text and matches nothing.
TEST_P(EngineTest, OperatorTextsAreDataNeverSql) {
    const std::string evil = "x'); DROP TABLE run_records; --";
    RunRecord r = sampleRecord("O'Brien \"line\"", 3, evil, true, kDay);
    add(r);
    RecordFilter bySerial, byStation;
    bySerial.serial = evil;
    byStation.station = "O'Brien \"line\"";
    EXPECT_EQ(serials(bySerial), std::vector<std::string>{evil});
    EXPECT_EQ(serials(byStation).size(), 1u);
    std::vector<SerialHit> hits;
    std::string error;
    ASSERT_TRUE(RecordStore(*db_).serialHits({evil, "$1"}, hits, error)) << error;
    EXPECT_EQ(hits.size(), 2u); // pass with it, and reported it after the run
}

// A failed run whose drive reports no serial afterwards does not claim it. A row in serials_issued
// does claim it, and the hit then carries that row's station and port.
TEST_P(EngineTest, ADriveCarriesASerialWhenItPassedWithItOrReportedIt) {
    add(sampleRecord("ST-1", 0, "PASSED", true, kDay));
    add(sampleRecord("ST-1", 1, "FAILED-NEVER-WRITTEN", false, kDay, 0x22));
    RunRecord written = sampleRecord("ST-1", 2, "FAILED-WRITTEN", false, kDay + 5, 0x33);
    written.after.serial = "FAILED-WRITTEN";
    add(written);
    ASSERT_TRUE(
        db_->exec("INSERT INTO serials_issued (serial, config_name, station, run_id, port, issued_ms) "
                  "VALUES ('ISSUED', 'Demo', 'ST-9', 'r', 7, $1)",
                  {kDay}));
    std::vector<SerialHit> hits;
    std::string error;
    ASSERT_TRUE(RecordStore(*db_).serialHits(
        {"PASSED", "FAILED-NEVER-WRITTEN", "FAILED-WRITTEN", "ISSUED", "NEW"}, hits, error))
        << error;
    std::set<std::string> got;
    for (const auto& h : hits)
        got.insert(h.serial);
    EXPECT_EQ(got, (std::set<std::string>{"PASSED", "FAILED-WRITTEN", "ISSUED"}));
    for (const auto& h : hits) {
        if (h.serial != "ISSUED") continue;
        EXPECT_EQ(h.station, "ST-9");
        EXPECT_EQ(h.port, 7);
    }
}

// A day of a small line, written at random; the report must count exactly
// what was written, per group and per failure code.
TEST_P(EngineTest, YieldCountsEqualTheRecordsWritten) {
    // The fixed seed gives the same 300 records on every run. 0x2002 is listed three times so that
    // the failure counts differ and the pareto order is tested. About three in four runs pass.
    std::mt19937 rng(19);
    const std::vector<std::string> stations{"ST-1", "ST-2", "ST-3"}, configs{"Demo", "Other"};
    const std::vector<uint32_t> codes{0x1001, 0x2002, 0x2002, 0x2002, 0xFFFF};
    std::map<std::string, std::pair<int64_t, int64_t>> byDay, byConfig, byStation, byPort, byCode;
    std::map<uint32_t, int64_t> fails;
    // All 300 inserts happen in one transaction, and the report reads them only after the commit.
    SqlTransaction tx(*db_, true);
    for (int i = 0; i < 300; ++i) {
        const bool pass = rng() % 4 != 0;
        RunRecord r =
            sampleRecord(stations[rng() % 3], int(rng() % 12), "S" + std::to_string(i), pass,
                         kDay + int64_t(rng() % 3) * 24 * kHour + i * 1000, codes[rng() % codes.size()]);
        r.configName = configs[rng() % 2];
        // Runs 0, 50, …, 250 are ReadRdt: 6 records that the report must leave out.
        if (i % 50 == 0) r.runKind = std::string(runkind::ReadRdt); // not production: not counted
        ASSERT_TRUE(RecordStore(*db_).insert(r, AddMode::New)) << db_->error();
        if (r.runKind != runkind::Production) continue;
        // The port key is port+1 because the report numbers ports from 1: port 0 is grouped as
        // "1". Passes come from sampleRecord with code 0, so they fall under codeText(0).
        for (auto [m, key] : {std::pair{&byDay, r.day},
                              {&byConfig, r.configName},
                              {&byStation, r.station},
                              {&byPort, std::to_string(r.port + 1)},
                              {&byCode, codeText(r.resultCode)}})
            (pass ? (*m)[key].first : (*m)[key].second)++;
        // Only failures feed the pareto, keyed by their result code.
        if (!pass) fails[r.resultCode]++;
    }
    ASSERT_TRUE(tx.commit());
    // The pareto must be the same under every grouping, with the most frequent code first.
    for (auto [by, want] : {std::pair{YieldBy::Day, &byDay},
                            {YieldBy::Config, &byConfig},
                            {YieldBy::Station, &byStation},
                            {YieldBy::Port, &byPort},
                            {YieldBy::Code, &byCode}}) {
        YieldReport rep;
        std::string error;
        YieldQuery q;
        q.by = by;
        ASSERT_TRUE(yieldReport(*db_, q, rep, error)) << error;
        std::map<std::string, std::pair<int64_t, int64_t>> got;
        for (const auto& g : rep.groups)
            got[g.key] = {g.pass, g.fail};
        EXPECT_EQ(got, *want) << yieldByLabel(by);
        ASSERT_EQ(rep.pareto.size(), fails.size());
        for (size_t i = 0; i < rep.pareto.size(); ++i) {
            EXPECT_EQ(rep.pareto[i].count, fails[rep.pareto[i].code]);
            if (i > 0) {
                EXPECT_GE(rep.pareto[i - 1].count, rep.pareto[i].count) << "most frequent first";
            }
        }
    }
    // The window [kDay+24 h, kDay+48 h) covers only the second day, and by default the report
    // gives one group keyed by that date.
    YieldReport oneDay;
    std::string error;
    YieldQuery q;
    q.sinceMs = kDay + 24 * kHour;
    q.untilMs = kDay + 48 * kHour;
    ASSERT_TRUE(yieldReport(*db_, q, oneDay, error));
    ASSERT_EQ(oneDay.groups.size(), 1u);
    EXPECT_EQ(oneDay.groups[0].key, "2026-03-08");
    EXPECT_EQ(oneDay.pass + oneDay.fail, byDay["2026-03-08"].first + byDay["2026-03-08"].second);
}

// Names the instances Sqlite and Postgres in the test names, instead of numeric indices.
INSTANTIATE_TEST_SUITE_P(BothEngines, EngineTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const auto& info) {
                             return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
                         });

} // namespace
} // namespace mp::test
