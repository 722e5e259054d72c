// Delivery of a station's records to its line. Every record is first kept in
// the station's own database, in the same transaction as its place in the
// outbox; it leaves the outbox only after the line has committed it. A
// record whose delivery was cut off after the line's commit is sent again,
// and the line keeps the one it has (the record id is made at the station):
// nothing lost, nothing doubled, whenever the server goes away.
#pragma once

#include "history/PgDb.h"
#include "history/SqlDb.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace mp::history {

// Delivers everything queued, oldest first, on the caller's thread. False
// with the problem when the line or the station's database fails; what was
// delivered until then stays delivered.
bool deliverQueued(SqlDb& station, SqlDb& line, size_t& delivered, std::string& error);
size_t queuedCount(SqlDb& station);

// A thread that delivers whenever woken, and retries with growing pauses
// while the line cannot be reached. It has its own connections.
class OutboxCourier {
public:
    OutboxCourier(std::string stationFile, LineTarget line);
    ~OutboxCourier();
    OutboxCourier(const OutboxCourier&) = delete;
    OutboxCourier& operator=(const OutboxCourier&) = delete;

    void wake();
    // Why the last pass did not deliver everything; empty when it did.
    std::string problem() const;

private:
    void loop();
    bool pass();

    const std::string stationFile_;
    const LineTarget target_;
    std::unique_ptr<SqlDb> station_, line_; // the courier thread's own
    mutable std::mutex lock_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool woken_ = true;
    std::string problem_;
    std::thread thread_; // last: starts once everything above exists
};

} // namespace mp::history
