// history_bench: the run history's figures, each measured side by side in
// one run (the machine is shared and noisy):
//
//   1. a run's serials reserved on the line's server with twelve stations
//      asking at once, against one station reserving from its own file:
//      median and 99th percentile in ms;
//   2. a twelve-port production run (simulated drives, real waits) and the
//      time to write its twelve records, as a share of the run's time: on
//      the station's file, and on a line (station file, outbox, delivery);
//   3. a million records on each engine: the history query by serial and
//      the yield report by each grouping.
//
// It starts its own PostgreSQL server, as the tests do.
//
// Usage: history_bench [records] [pretestMs] [runsPerStation]
//        (1000000, 1000, 100)
#include "PgServer.h"
#include "TwelvePortRun.h"

#include "history/Databases.h"
#include "history/RecordStore.h"
#include "history/SerialCounter.h"
#include "history/StationHistory.h"
#include "history/TimeText.h"
#include "history/YieldReport.h"

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

using namespace mp::history;
using Clock = std::chrono::steady_clock;

// Prints the reason to stderr and exits with status 1. Any failed open, reservation, write or
// query stops the whole bench, so no figures are ever printed from a partial measurement.
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "history_bench: %s\n", why.c_str());
    std::exit(1);
}

// Elapsed steady-clock time in milliseconds as a double, so sub-millisecond reservations and
// queries keep their fraction.
double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Summary of a set of timings in ms. All three fields stay zero when there were no samples.
struct Spread {
    double median = 0, p99 = 0, max = 0;
};
// Takes the vector by value so sorting leaves the caller's samples alone. The median is v[size/2]
// (the upper middle for even counts) and p99 is v[size*99/100]. For 1200 samples that is v[600]
// and v[1188], with max at v[1199]; for 5 samples p99 lands on v[4], the max.
Spread spreadOf(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

// A reservation for one run on all twelve ports (0..11), with a fresh run id from the current time
// and the given begin serial. The ports list starts empty in the initializer and is filled by the
// loop.
SerialRequest runRequest(const std::string& station, const std::string& begin) {
    SerialRequest r{station, newRunId(nowMs()), "Bench", begin, "KA##########", {}};
    for (int p = 0; p < 12; ++p)
        r.ports.push_back(p);
    return r;
}

// ---------------------------------------------------------------- 1

Spread lineReservations(const std::string& info, int stations, int runs) {
    // One vector per station thread, so the threads never push into a shared container; they are
    // merged only after every thread has joined.
    std::vector<std::vector<double>> times(static_cast<size_t>(stations));
    // Each thread opens its own connection before arriving here, which keeps connection set-up out
    // of the timings and makes all stations start reserving at the same moment.
    std::barrier start(stations);
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s)
        threads.emplace_back([&, s] {
            std::string error;
            auto db = openLineDatabase(parseLineTarget(info), error);
            if (!db) fail(error);
            start.arrive_and_wait();
            for (int r = 0; r < runs; ++r) {
                SerialGrant g;
                // Only the reserve call is timed. Every request from every station passes the same
                // begin serial, and the grant is not carried into the next request.
                const auto t0 = Clock::now();
                if (!reserveOnLine(*db, nullptr, runRequest("ST-" + std::to_string(s), "KA0000000001"), g,
                                   error))
                    fail(error);
                times[size_t(s)].push_back(msSince(t0));
            }
        });
    for (auto& t : threads)
        t.join();
    // Merged over all stations: twelve stations at 100 runs each give 1200 samples for one spread.
    std::vector<double> all;
    for (const auto& t : times)
        all.insert(all.end(), t.begin(), t.end());
    return spreadOf(all);
}

Spread localReservations(const std::string& file, int runs) {
    std::string error;
    // The station's own file in the bench folder, with no server involved.
    auto db = openStationDatabase(file, true, error);
    if (!db) fail(error);
    std::vector<double> times;
    std::string begin = "KA0000000001";
    for (int r = 0; r < runs; ++r) {
        SerialGrant g;
        const auto t0 = Clock::now();
        if (!reserveLocal(*db, runRequest("ST-1", begin), g, error)) fail(error);
        times.push_back(msSince(t0));
        // Carries the grant's next begin into the following request, so each run starts where the
        // previous one ended.
        begin = g.nextBegin;
    }
    return spreadOf(times);
}

void reservationFigures(mp::test::PgServer& pg, const std::string& dir, int runs) {
    // All line measurements use the one "reserve" database. The one-station run comes second and
    // meets the rows the twelve-station run left behind.
    if (!pg.createDatabase("reserve")) fail(pg.problem());
    const Spread line = lineReservations(pg.conninfo("reserve"), 12, runs);
    // The same function with a single station; its barrier of one lets the thread pass at once.
    const Spread alone = lineReservations(pg.conninfo("reserve"), 1, runs);
    const Spread local = localReservations(dir + "reserve.db", runs);
    std::printf("1. a run's 12 serials reserved (%d runs per station)\n", runs);
    std::printf("   %-40s median %7.2f ms   p99 %7.2f ms   max %7.2f ms\n", "line, twelve stations at once",
                line.median, line.p99, line.max);
    std::printf("   %-40s median %7.2f ms   p99 %7.2f ms   max %7.2f ms\n", "line, one station alone",
                alone.median, alone.p99, alone.max);
    std::printf("   %-40s median %7.2f ms   p99 %7.2f ms   max %7.2f ms\n", "station's own file (no line)",
                local.median, local.p99, local.max);
}

// ---------------------------------------------------------------- 2

double writeRecords(StationHistory& h, const std::vector<RunRecord>& records, bool deliver) {
    const auto t0 = Clock::now();
    std::string error;
    // Each record is copied so it can get a fresh record id without touching the shared vector.
    // Every call therefore writes twelve records under new ids.
    for (RunRecord r : records) {
        r.recordId = newRecordId();
        if (!h.add(r, error)) fail(error);
    }
    size_t delivered = 0;
    // On the line, the time includes the explicit delivery from the outbox. The delivered count is
    // not used.
    if (deliver && !h.deliverNow(delivered, error)) fail(error);
    return msSince(t0);
}

void runRecordFigures(mp::test::PgServer& pg, const std::string& dir, const std::string& pretestMs) {
    // The production run comes first; its duration is the denominator of both shares printed
    // below.
    const bench::RunWithRecords run = bench::twelvePortRun(dir + "station/", pretestMs);
    size_t steps = 0;
    for (const auto& r : run.records)
        steps += r.steps.size();
    if (!pg.createDatabase("records")) fail(pg.problem());
    std::string error;
    // Both histories open with the courier option off. The line history delivers only through
    // writeRecords's deliverNow call.
    StationHistory::Options byHand;
    byHand.courier = false;
    // The third field is the line target: empty for the file-only history, and the "records"
    // database for the line history.
    auto local = StationHistory::open({"BENCH-1", dir + "records-local.db", ""}, byHand, error);
    auto line =
        StationHistory::open({"BENCH-1", dir + "records-line.db", pg.conninfo("records")}, byHand, error);
    if (!local || !line) fail(error);
    // Untimed first round, as the trailing comment says. Both histories then enter the timed
    // rounds with their files already written once.
    writeRecords(*local, run.records, false); // first writes create the files' pages
    writeRecords(*line, run.records, true);
    std::vector<double> l, n;
    // Five timed rounds that alternate file and line, so noise on the shared machine falls on both
    // sides alike.
    for (int i = 0; i < 5; ++i) {
        l.push_back(writeRecords(*local, run.records, false));
        n.push_back(writeRecords(*line, run.records, true));
    }
    // Share = median ms / run ms × 100. For example, a 90 s run is 90000 ms, and a 9 ms median
    // gives 0.0100 %.
    const double runMs = run.seconds * 1000;
    std::printf("2. a twelve-port run: %.2f s, %d passed, %zu records with %zu steps\n", run.seconds,
                run.passed, run.records.size(), steps);
    std::printf("   %-40s %7.2f ms = %.4f %% of the run (goal <= 1 %%)\n", "records on the station's file",
                spreadOf(l).median, 100 * spreadOf(l).median / runMs);
    std::printf("   %-40s %7.2f ms = %.4f %% of the run (goal <= 1 %%)\n",
                "on a line: file, outbox and delivery", spreadOf(n).median, 100 * spreadOf(n).median / runMs);
}

// ---------------------------------------------------------------- 3

// A year of a 24-station line: 92 % pass, twenty failure codes (a few
// frequent), one drive in twenty reworked with its old serial.
std::vector<RunRecord> bulkBatch(size_t first, size_t count, int64_t yearStart) {
    static const char* kConfigs[] = {"KV5190DL_BiCS5_512GB", "KV5190DL_BiCS5_1TB", "KV5190DL_B58R_512GB",
                                     "KV5190DL_B58R_2TB", "KV5190DL_N48R_1TB"};
    // Seeded by the batch's first index, so a given record count always produces the same data and
    // each batch draws its own sequence.
    std::mt19937_64 rng(first);
    std::vector<RunRecord> out;
    for (size_t i = first; i < first + count; ++i) {
        RunRecord r;
        r.recordId = newRecordId();
        r.station = "ST-" + std::to_string(1 + rng() % 24);
        // Twelve consecutive records share a run id and take ports 0..11. For example, i = 25
        // gives "run-2", port 1.
        r.runId = "run-" + std::to_string(i / 12);
        r.port = int(i % 12);
        r.runKind = "production";
        char serial[24];
        // "KA" plus the index zero-padded to ten digits, e.g. i = 42 gives "KA0000000042".
        // queryFigures builds the same form to look serials up.
        std::snprintf(serial, sizeof serial, "KA%010zu", i);
        r.serial = serial;
        // One record in twenty (i % 20 == 19) gets a before serial: its own serial with the first
        // digit after "KA" replaced by '9'. For example, i = 19 gives "KA9000000019".
        if (i % 20 == 19) r.before.serial = "KA" + std::string(serial + 2).replace(0, 1, "9");
        r.pass = rng() % 100 < 92;
        // Failures take 0x1000 plus the smaller of two draws (0..39 and 0..19). The result is at
        // most 0x1013, with the low codes drawn far more often.
        r.resultCode = r.pass ? 0 : uint32_t(0x1000 + std::min<uint64_t>(rng() % 40, rng() % 20));
        if (r.pass) r.after = {serial, "KV SSD", "FW1.0", "00112233445566" + std::to_string(10 + i % 90)};
        r.configName = kConfigs[rng() % 5];
        r.configSha256 = std::string(64, 'a');
        r.finalStatus = r.pass ? "Initial card Successful, Pretest Total FBlock Bad:3 "
                               : "Pretest error (" + codeText(r.resultCode) + ")";
        // Records start 31 s apart; a million records span 31,000,000 s, about 359 days.
        r.startMs = yearStart + int64_t(i) * 31 * 1000; // about a million in a year
        r.endMs = r.startMs + 180000;
        r.day = localDayText(r.startMs);
        out.push_back(std::move(r));
    }
    return out;
}

void fill(SqlDb& db, size_t records, int64_t yearStart) {
    // Records go in batches of 20000, each in its own transaction; the last batch is the
    // remainder. For example, 50001 records give 20000, 20000 and 10001.
    constexpr size_t kBatch = 20000;
    for (size_t at = 0; at < records; at += kBatch) {
        const auto batch = bulkBatch(at, std::min(kBatch, records - at), yearStart);
        SqlTransaction tx(db, true);
        // A failed begin, insert or commit stops the bench with the database's error.
        if (!tx.ok() || !RecordStore(db).insertMany(batch, AddMode::New) || !tx.commit()) fail(db.error());
    }
    // Refreshes the planner statistics after the load, so queries are timed against current
    // statistics. Whatever the exec call reports is not checked.
    db.exec(db.dialect() == SqlDialect::Sqlite ? "ANALYZE" : "VACUUM ANALYZE");
}

void queryFigures(SqlDb& db, const char* engine, size_t records) {
    // A fixed seed, so both engines are asked for the same 300 serials in the same order.
    std::mt19937_64 rng(7);
    std::vector<double> times;
    std::string error;
    for (int i = 0; i < 300; ++i) {
        RecordFilter f;
        char serial[24];
        // The index is drawn from [0, records), so the serial was written by fill. An empty result
        // counts as a failure.
        std::snprintf(serial, sizeof serial, "KA%010zu", size_t(rng() % records));
        f.serial = serial;
        std::vector<RunRecord> found;
        const auto t0 = Clock::now();
        if (!RecordStore(db).find(f, found, nullptr, error) || found.empty())
            fail("query by serial: " + error);
        times.push_back(msSince(t0));
    }
    const Spread s = spreadOf(times);
    std::printf("   %-9s history --serial:   median %7.2f ms   p99 %7.2f ms   max %7.2f ms (goal <= 10 ms)\n",
                engine, s.median, s.p99, s.max);
    // Each grouping runs three times. The first time is printed on its own; the median of the
    // three, t sorted at index 1, is printed as "then".
    for (YieldBy by : {YieldBy::Day, YieldBy::Config, YieldBy::Code, YieldBy::Station, YieldBy::Port}) {
        YieldQuery q;
        q.by = by;
        YieldReport rep;
        std::vector<double> t;
        for (int i = 0; i < 3; ++i) {
            const auto t0 = Clock::now();
            if (!yieldReport(db, q, rep, error)) fail(error);
            t.push_back(msSince(t0));
        }
        std::printf(
            "   %-9s yield --by %-8s  first %7.1f ms   then %7.1f ms  (%lld records, goal <= 1000 ms)\n",
            engine, yieldByLabel(by), t[0], spreadOf(t).median, (long long)(rep.pass + rep.fail));
    }
}

void bulkFigures(mp::test::PgServer& pg, const std::string& dir, size_t records) {
    // A fixed local start-of-year time, shared by both engines so their data matches.
    const int64_t yearStart = msOfLocal({2025, 1, 1, 0, 0, 0, 0});
    std::string error;
    auto sqlite = openStationDatabase(dir + "bulk.db", true, error);
    // The message joins the file error and the server's problem text, because either open may be
    // the one that failed.
    if (!sqlite || !pg.createDatabase("bulk")) fail(error + pg.problem());
    auto line = openLineDatabase(parseLineTarget(pg.conninfo("bulk")), error);
    if (!line) fail(error);
    auto t0 = Clock::now();
    // Each engine's fill is timed on its own and reported in seconds. SQLite is filled before the
    // line.
    fill(*sqlite, records, yearStart);
    const double sqliteFill = msSince(t0) / 1000;
    t0 = Clock::now();
    fill(*line, records, yearStart);
    const double lineFill = msSince(t0) / 1000;
    std::printf("3. %zu records (written in %.0f s to the file, %.0f s to the line; %.0f MiB file)\n",
                records, sqliteFill, lineFill,
                double(std::filesystem::file_size(dir + "bulk.db")) / (1 << 20));
    queryFigures(*sqlite, "file", records);
    queryFigures(*line, "line", records);
}

} // namespace

int main(int argc, char** argv) {
    // A records argument of 0, or text that does not parse (atoll returns 0), skips part 3.
    const size_t records = argc > 1 ? size_t(std::atoll(argv[1])) : 1000000;
    const std::string pretestMs = argc > 2 ? argv[2] : "1000";
    const int runs = argc > 3 ? std::atoi(argv[3]) : 100;
    // The folder is named by process id, so runs started at the same time do not share files.
    const std::string dir = std::filesystem::temp_directory_path().string() + "/history-bench-" +
                            std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(dir);
    mp::test::PgServer pg;
    if (!pg.start()) fail(pg.problem());
    reservationFigures(pg, dir, runs);
    runRecordFigures(pg, dir, pretestMs);
    if (records) bulkFigures(pg, dir, records);
    pg.stop();
    // Reached only when every part succeeded; fail exits before any of this cleanup.
    std::filesystem::remove_all(dir);
    return 0;
}
