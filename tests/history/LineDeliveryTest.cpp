// A station on a line: records kept at the station first and delivered to
// the line exactly once, across a server killed mid-run and started again;
// Start refused while the line's counter cannot be reached.
#include "HistoryFixture.h"
#include "history/Outbox.h"
#include "history/StationHistory.h"

#include <chrono>
#include <set>
#include <thread>

namespace mp::test {
namespace {

using namespace history;

const int64_t kDay = msOfLocal({2026, 3, 7, 8, 0, 0, 0});

// No courier thread: the test delivers when it chooses.
StationHistory::Options byHand() {
    StationHistory::Options o;
    o.courier = false;
    return o;
}

class LineStation : public ::testing::Test {
protected:
    void SetUp() override {
        info_ = freshLineDatabase();
        if (info_.empty()) GTEST_SKIP_("no server");
        std::string problem;
        pg_ = sharedPg(problem);
        config_ = {"ST-1", dir_.file("Log File/history.db"), info_};
    }
    // The records on the line: how many rows, how many distinct ids.
    std::pair<size_t, size_t> lineRecords() {
        std::string error;
        auto line = openLineDatabase(parseLineTarget(info_), error);
        EXPECT_TRUE(line) << error;
        // One statement, one snapshot: the courier may be delivering meanwhile.
        SqlRows rows;
        if (!line || !line->exec("SELECT r.record_id, (SELECT COUNT(*) FROM run_steps s WHERE s.record_id = "
                                 "r.record_id) FROM run_records r",
                                 {}, &rows))
            return {0, 0};
        std::set<std::string> ids;
        for (const auto& r : rows) {
            ids.insert(r[0].value_or(""));
            EXPECT_EQ(toInt(r[1]), 3) << "steps delivered once with each record";
        }
        return {rows.size(), ids.size()};
    }
    void addRuns(StationHistory& h, int first, int count) {
        for (int i = first; i < first + count; ++i) {
            std::string error;
            ASSERT_TRUE(
                h.add(sampleRecord("ST-1", i % 12, "KA" + std::to_string(1000 + i), true, kDay + i), error))
                << error;
        }
    }

    TempDir dir_;
    std::string info_;
    PgServer* pg_ = nullptr;
    HistoryConfig config_;
};

TEST_F(LineStation, RecordsReachTheLineExactlyOnceAcrossAKilledServer) {
    std::string error;
    auto h = StationHistory::open(config_, byHand(), error);
    ASSERT_TRUE(h) << error;
    addRuns(*h, 0, 5);
    size_t delivered = 0;
    ASSERT_TRUE(h->deliverNow(delivered, error)) << error;
    EXPECT_EQ(delivered, 5u);

    pg_->kill(); // the server's machine loses power in the middle of a run
    addRuns(*h, 5, 7);
    EXPECT_EQ(h->queued(), 7u);
    EXPECT_FALSE(h->deliverNow(delivered, error));
    EXPECT_NE(error.find("cannot be reached"), std::string::npos) << error;
    SerialGrant g;
    std::string refusal;
    EXPECT_FALSE(h->reserveSerials({"ST-1", "run", "Demo", "KA0001", "KA####", {0, 1}}, g, refusal));
    EXPECT_EQ(refusal.rfind("the line database host=" + pg_->socketDir(), 0), 0u) << refusal;
    EXPECT_NE(refusal.find("cannot be reached: "), std::string::npos) << refusal;

    ASSERT_TRUE(pg_->restart()) << pg_->problem();
    delivered = 0;
    ASSERT_TRUE(h->deliverNow(delivered, error)) << error;
    EXPECT_EQ(delivered, 7u);
    // Killed and back again between two calls: the station's connection is
    // stale, and the next Start still gets its serials.
    pg_->kill();
    ASSERT_TRUE(pg_->restart()) << pg_->problem();
    EXPECT_TRUE(h->reserveSerials({"ST-1", "run", "Demo", "KA0001", "KA####", {0, 1}}, g, refusal))
        << refusal;
    EXPECT_EQ(h->queued(), 0u);
    EXPECT_EQ(lineRecords(), (std::pair<size_t, size_t>{12, 12}));

    // The line committed but its answer was lost: the record is still queued
    // at the station and goes again. The line keeps the one it has.
    auto station = openStationDatabase(config_.stationFile, false, error);
    ASSERT_TRUE(station) << error;
    ASSERT_TRUE(
        station->exec("INSERT INTO outbox (record_id, queued_ms) SELECT record_id, 0 FROM run_records"));
    ASSERT_TRUE(h->deliverNow(delivered, error)) << error;
    EXPECT_EQ(lineRecords(), (std::pair<size_t, size_t>{12, 12}));
    // And the station keeps every record itself.
    SqlRows rows;
    ASSERT_TRUE(station->exec("SELECT COUNT(*) FROM run_records", {}, &rows));
    EXPECT_EQ(toInt(firstValue(rows)), 12);
}

TEST_F(LineStation, TheCourierDeliversWhenTheLineAnswersAgain) {
    std::string error;
    auto h = StationHistory::open(config_, error);
    ASSERT_TRUE(h) << error;
    auto waitFor = [&](size_t n) {
        for (int i = 0; i < 200 && lineRecords().first < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return lineRecords().first;
    };
    addRuns(*h, 0, 3);
    EXPECT_EQ(waitFor(3), 3u);
    pg_->kill();
    addRuns(*h, 3, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(pg_->restart()) << pg_->problem();
    addRuns(*h, 6, 1); // the next finished port wakes the courier
    EXPECT_EQ(waitFor(7), 7u);
    EXPECT_EQ(lineRecords(), (std::pair<size_t, size_t>{7, 7}));
    EXPECT_EQ(h->deliveryProblem(), "");
}

// A new line: its stations start at the same moment, each finds the
// database empty, and one of them creates the tables while the others wait.
TEST_F(LineStation, StationsOpeningANewLineAtOnceAllGetIt) {
    std::vector<std::string> errors(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < errors.size(); ++i)
        threads.emplace_back([&, i] {
            if (!openLineDatabase(parseLineTarget(info_), errors[i]))
                errors[i] = "failed: " + errors[i];
            else
                errors[i].clear();
        });
    for (auto& t : threads)
        t.join();
    for (const auto& e : errors)
        EXPECT_EQ(e, "");
}

TEST_F(LineStation, SerialsAreCheckedOnTheLineAndAtTheStation) {
    std::string error;
    auto h = StationHistory::open(config_, byHand(), error);
    ASSERT_TRUE(h) << error;
    // A record not yet delivered is found at the station.
    ASSERT_TRUE(h->add(sampleRecord("ST-1", 2, "KA0003", true, kDay), error)) << error;
    SerialGrant g;
    std::string refusal;
    EXPECT_FALSE(h->reserveSerials({"ST-1", "r1", "Demo", "KA0001", "KA####", {0, 1, 2, 3}}, g, refusal));
    EXPECT_NE(refusal.find("serial KA0003 was given to a drive on ST-1 port 3"), std::string::npos)
        << refusal;
    EXPECT_FALSE(h->checkSerials({{0, "KA0003", ""}}, refusal));
    size_t delivered = 0;
    ASSERT_TRUE(h->deliverNow(delivered, error)) << error;
    // Another station of the line sees it there.
    HistoryConfig other = config_;
    other.station = "ST-2";
    other.stationFile = dir_.file("other/Log File/history.db");
    auto h2 = StationHistory::open(other, byHand(), error);
    ASSERT_TRUE(h2) << error;
    EXPECT_FALSE(h2->checkSerials({{5, "KA0003", ""}}, refusal));
    EXPECT_NE(refusal.find("on ST-1 port 3"), std::string::npos) << refusal;
    ASSERT_TRUE(h2->reserveSerials({"ST-2", "r2", "Demo", "KA0004", "KA####", {0, 1}}, g, refusal))
        << refusal;
    EXPECT_EQ(g.serials, (std::vector<std::string>{"KA0004", "KA0005"}));
}

} // namespace
} // namespace mp::test
