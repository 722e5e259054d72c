// The run history as a station's run engine uses it: one object per
// process, opened at start-up.
//
//   Start:  reserveSerials() for serials from the counter ("Update SN"), or
//           checkSerials() for serials given another way; a refusal text is
//           the operator's message and the run does not start.
//   Finish: add() for every port that ran, one transaction each.
//
// Without a line everything stays in the station's file. With one, the
// counter is the line's, serials are checked against the line's records and
// the station's, and records go to the station's file first and then, by a
// courier thread, to the line (see Outbox.h).
//
// Every call but the courier's work runs on the caller's thread; one thread
// at a time (the run engine's).
#pragma once

#include "history/HistoryConfig.h"
#include "history/Outbox.h"
#include "history/PgDb.h"
#include "history/RunRecord.h"
#include "history/SerialCounter.h"
#include "history/SqliteDb.h"

#include <memory>
#include <string>
#include <vector>

namespace mp::history {

class StationHistory {
public:
    struct Options {
        bool courier = true; // deliver to the line on a thread of its own (tests deliver by hand)
    };

    // Opens (creating it when missing) the station's database. Null with a
    // message when that database cannot be used or the line setting is
    // unusable (it holds a password, or is no connection string); a line
    // that does not answer is no reason: its records wait in the outbox.
    static std::unique_ptr<StationHistory> open(const HistoryConfig& config, std::string& error);
    static std::unique_ptr<StationHistory> open(const HistoryConfig& config, Options options,
                                                std::string& error);

    const HistoryConfig& config() const { return config_; }
    bool hasLine() const { return target_.valid; }

    // A finished port's record, in one transaction of the station's file
    // (and queued for the line).
    bool add(const RunRecord& record, std::string& error);

    bool reserveSerials(const SerialRequest& request, SerialGrant& grant, std::string& refusal);
    bool checkSerials(const std::vector<SerialClaim>& claims, std::string& refusal);

    // Delivers the queued records now, on this thread.
    bool deliverNow(size_t& delivered, std::string& error);
    size_t queued();
    // The courier's last problem (empty when all is delivered or there is no line).
    std::string deliveryProblem() const;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    StationHistory(Key, HistoryConfig config, LineTarget target, std::unique_ptr<SqliteDb> station);
    ~StationHistory();

private:
    // The line's connection, made and checked on first use.
    SqlDb* line(std::string& problem);

    HistoryConfig config_;
    LineTarget target_;
    std::unique_ptr<SqliteDb> station_;
    std::unique_ptr<PgDb> line_;
    std::unique_ptr<OutboxCourier> courier_;
};

} // namespace mp::history
