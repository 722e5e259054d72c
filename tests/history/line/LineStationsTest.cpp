// A line: six station processes (mpcli, each its own generated station, the
// same configuration, one line database) run production at the same time
// with drive faults drawn at random, and the line's server is killed in the
// middle and started again. Afterwards no serial went to two drives, every
// started port has exactly one record on the line, the yield report counts
// what the records hold, and Start was refused while the server was down.
//
// MPTOOL_LINE_RUNS sets the runs per station (30 by default, the line
// trial's figure; fewer for a quick look while working on it).
#include "history/Databases.h"
#include "history/StationHistory.h"
#include "history/YieldReport.h"
#include "tests/history/HistoryFixture.h"
#include "tests/mpcli/CliRun.h"
#include "tests/workflow/RunFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace mp::test {
namespace {

constexpr int kStations = 6;

int runsPerStation() {
    const char* n = std::getenv("MPTOOL_LINE_RUNS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 30;
}

void edit(const std::string& path, const std::string& section, const std::string& key,
          const std::string& value) {
    IniFile ini(path);
    ini.writeString(section, key, value);
    ASSERT_TRUE(ini.saveAs(path));
}

struct LineStation {
    TempDir dir;
    std::string name;
    int portsRun = 0;         // ports of the runs that started, as the result tables listed them
    int refusedWhileDown = 0; // Starts refused with the line's message
    int otherFailures = 0;    // exit statuses that are neither a run's nor that refusal
    std::string lastProblem;
};

void prepare(LineStation& s, int k, const std::string& line) {
    s.name = "ST-" + std::to_string(k + 1);
    std::filesystem::copy(stationTemplate(), s.dir.str(), std::filesystem::copy_options::recursive);
    edit(s.dir.str() + "Sim/Rig.ini", "Station", "TimeScalePercent", "0");
    edit(s.dir.str() + "System.ini", "INITIAL", "InitCardCmdTimeOut", "3600");
    edit(s.dir.str() + "System.ini", "STATION", "Name", s.name);
    edit(s.dir.str() + "System.ini", "HISTORY", "Database", line);
}

int portsListed(const std::string& json) {
    int n = 0;
    for (size_t at = json.find("\"port\":"); at != std::string::npos; at = json.find("\"port\":", at + 1))
        ++n;
    return n;
}

// One station's runs, each with faults drawn afresh for its four drives.
void runStation(LineStation& s, int runs, unsigned seed, std::atomic<int>& done, std::atomic<int>& refusals) {
    std::mt19937 random(seed);
    const char* faults[] = {"0", "0", "0", "0x0D01", "0x2002"};
    for (int n = 0; n < runs; ++n, ++done) {
        for (int d = 0; d < 4; ++d)
            edit(s.dir.str() + "Sim/Rig.ini", "Drive" + std::to_string(d), "PretestCode",
                 faults[random() % std::size(faults)]);
        const std::string err = s.dir.file("err");
        const CliRun r = runTool(s.dir.str(), "mpcli", "run --json", err);
        if (r.exitCode == 0 || r.exitCode == 1) {
            s.portsRun += portsListed(r.out);
            continue;
        }
        // Refused because the line is down: at Start it cannot be reached;
        // killed in the middle of the reservation, its connection broke.
        const std::string why = slurp(err);
        if (r.exitCode == 2 && why.find("the line database") != std::string::npos) {
            if (why.find("cannot be reached") != std::string::npos) ++s.refusedWhileDown, ++refusals;
            continue;
        }
        ++s.otherFailures;
        s.lastProblem = std::to_string(r.exitCode) + ": " + why;
    }
}

int64_t count(history::SqlDb& db, const std::string& sql, const history::SqlParams& params = {}) {
    history::SqlRows rows;
    EXPECT_TRUE(db.exec(sql, params, &rows)) << db.error();
    return rows.empty() || !rows[0][0] ? -1 : std::stoll(*rows[0][0]);
}

TEST(LineStations, SixStationsAcrossAKilledServerNeverShareASerialAndLoseNoRecord) {
    std::string problem;
    PgServer* pg = sharedPg(problem);
    ASSERT_TRUE(pg) << problem;
    const std::string line = freshLineDatabase();
    std::vector<std::unique_ptr<LineStation>> stations;
    for (int k = 0; k < kStations; ++k) {
        stations.push_back(std::make_unique<LineStation>());
        prepare(*stations.back(), k, line);
    }

    const int runs = runsPerStation();
    std::atomic<int> done{0}, refusals{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kStations; ++k)
        threads.emplace_back(runStation, std::ref(*stations[size_t(k)]), runs, 1000u + unsigned(k),
                             std::ref(done), std::ref(refusals));
    // The server goes away a third of the way through, without a word, and
    // comes back once a Start has met it down (the runs under way when it
    // went finish first), while the stations go on.
    while (done < kStations * runs / 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pg->kill();
    while (refusals == 0 && done < kStations * runs)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(pg->restart()) << pg->problem();
    for (std::thread& t : threads)
        t.join();

    // What a station still holds goes out at its next start.
    int portsRun = 0, refused = 0;
    for (auto& s : stations) {
        SCOPED_TRACE(s->name);
        EXPECT_EQ(s->otherFailures, 0) << s->lastProblem;
        std::string error;
        auto h = history::StationHistory::open({s->name, s->dir.str() + "Log File/history.db", line}, {false},
                                               error);
        ASSERT_TRUE(h) << error;
        size_t delivered = 0;
        ASSERT_TRUE(h->deliverNow(delivered, error)) << error;
        EXPECT_EQ(h->queued(), 0u);
        portsRun += s->portsRun;
        refused += s->refusedWhileDown;
    }
    EXPECT_GT(refused, 0) << "no Start met the line while it was down";
    EXPECT_GT(portsRun, 0);

    std::string error;
    auto db = history::openLineDatabase(history::parseLineTarget(line), error);
    ASSERT_TRUE(db) << error;
    EXPECT_EQ(count(*db, "SELECT count(*) FROM run_records"), portsRun) << "one record per started port";
    EXPECT_EQ(count(*db, "SELECT count(*) FROM (SELECT serial FROM run_records WHERE pass = 1 "
                         "GROUP BY serial HAVING count(*) > 1) AS twice"),
              0)
        << "a serial on two passed drives";
    EXPECT_EQ(count(*db, "SELECT count(*) FROM run_records r WHERE NOT EXISTS "
                         "(SELECT 1 FROM serials_issued i WHERE i.serial = r.serial)"),
              0)
        << "a drive got a serial the counter never handed out";
    for (auto& s : stations) {
        auto local = history::openStationDatabase(s->dir.str() + "Log File/history.db", false, error);
        ASSERT_TRUE(local) << error;
        EXPECT_EQ(count(*local, "SELECT count(*) FROM run_records"),
                  count(*db, "SELECT count(*) FROM run_records WHERE station = $1", {s->name}))
            << s->name;
    }
    history::YieldReport yield;
    ASSERT_TRUE(history::yieldReport(*db, {}, yield, error)) << error;
    EXPECT_EQ(yield.pass, count(*db, "SELECT count(*) FROM run_records WHERE pass = 1"));
    EXPECT_EQ(yield.fail, count(*db, "SELECT count(*) FROM run_records WHERE pass = 0"));
    EXPECT_GT(yield.fail, 0) << "the faults drawn made no drive fail";
}

} // namespace
} // namespace mp::test
