/*
 * Moves queued records from the station's database to the line's in batches of 64, oldest first.
 * Each batch is loaded from the station, inserted on the line in one write transaction that skips
 * records already there, and only then deleted from the outbox. OutboxCourier runs this on its own
 * thread with its own connections, which it opens lazily and keeps between passes. Between passes
 * it sleeps on a condition variable until it is woken or stopped, or until its pause runs out.
 */
#include "history/Outbox.h"

#include "history/Databases.h"
#include "history/RecordStore.h"
#include "history/SerialCounter.h"

#include <algorithm>

namespace mp::history {

namespace {

constexpr size_t kBatch = 64;
// Failed passes wait 500, 1000, 2000 … 16000 ms, then 30000 ms from there on (32000 is capped); a
// successful pass resets this.
constexpr std::chrono::milliseconds kRetryFirst{500};
constexpr std::chrono::milliseconds kRetryLongest{30000};
// Even unwoken, the courier looks again now and then (records queued by a
// process that ended before its line came back).
constexpr std::chrono::milliseconds kIdleLook{60000};

// One batch: loaded from the station, committed on the line in one
// transaction, then taken out of the outbox.
bool deliverBatch(SqlDb& station, SqlDb& line, const SqlRows& ids, std::string& error) {
    std::vector<RunRecord> batch(ids.size());
    SqlParams idParams;
    for (size_t i = 0; i < ids.size(); ++i) {
        idParams.push_back(ids[i][0].value_or(""));
        if (!RecordStore(station).load(ids[i][0].value_or(""), batch[i], error)) return false;
    }
    SqlTransaction tx(line, true);
    if (!tx.ok() || !RecordStore(line).insertMany(batch, AddMode::Delivery) || !tx.commit()) {
        error = lineProblem(line);
        return false;
    }
    // If this delete fails after the line committed, the batch stays queued and is sent again;
    // Delivery mode lets the line keep the rows it already has.
    if (!station.exec("DELETE FROM outbox WHERE record_id IN (" + placeholders(1, ids.size()) + ")",
                      idParams)) {
        error = station.describe() + ": " + station.error();
        return false;
    }
    return true;
}

} // namespace

size_t queuedCount(SqlDb& station) {
    SqlRows rows;
    // A failed count reads as 0, the same as an empty outbox.
    if (!station.exec("SELECT COUNT(*) FROM outbox", {}, &rows)) return 0;
    return size_t(toInt(firstValue(rows)));
}

bool deliverQueued(SqlDb& station, SqlDb& line, size_t& delivered, std::string& error) {
    for (;;) {
        SqlRows ids;
        if (!station.exec("SELECT record_id FROM outbox ORDER BY queued_ms, record_id LIMIT $1",
                          {int64_t(kBatch)}, &ids)) {
            error = station.describe() + ": " + station.error();
            return false;
        }
        // Only an empty outbox ends the loop with success; each batch deletes its ids, so the next
        // select moves on to newer ones.
        if (ids.empty()) return true;
        if (!deliverBatch(station, line, ids, error)) return false;
        delivered += ids.size();
    }
}

OutboxCourier::OutboxCourier(std::string stationFile, LineTarget line)
    : stationFile_(std::move(stationFile)), target_(std::move(line)), thread_([this] { loop(); }) {}

OutboxCourier::~OutboxCourier() {
    {
        std::lock_guard g(lock_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void OutboxCourier::wake() {
    {
        std::lock_guard g(lock_);
        woken_ = true;
    }
    cv_.notify_all();
}

std::string OutboxCourier::problem() const {
    std::lock_guard g(lock_);
    return problem_;
}

bool OutboxCourier::pass() {
    std::string error;
    if (!station_) station_ = openStationDatabase(stationFile_, false, error);
    if (station_ && !line_) line_ = openLineDatabase(target_, error);
    size_t delivered = 0;
    const bool ok = station_ && line_ && deliverQueued(*station_, *line_, delivered, error);
    std::lock_guard g(lock_);
    problem_ = ok ? std::string() : error;
    return ok;
}

void OutboxCourier::loop() {
    std::chrono::milliseconds retry = kRetryFirst;
    std::unique_lock lk(lock_);
    while (!stop_) {
        // Cleared before the pass, so a wake() that arrives during the pass makes the wait below
        // return at once.
        woken_ = false;
        lk.unlock();
        const bool ok = pass();
        lk.lock();
        const std::chrono::milliseconds pause = ok ? kIdleLook : retry;
        retry = ok ? kRetryFirst : std::min(retry * 2, kRetryLongest);
        cv_.wait_for(lk, pause, [this] { return stop_ || woken_; });
    }
}

} // namespace mp::history
