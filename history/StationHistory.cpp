/*
 * Holds a station's run history, with its own file always open and a line server opened only when
 * the first call needs it. Each call is routed by whether a line is configured: serial
 * reservations and checks go to the station file alone, or to the line with the station file
 * checked as well. Records always go to the station file; the courier, when present, is woken to
 * carry them on.
 */
#include "history/StationHistory.h"

#include "common/FileUtil.h"
#include "history/Databases.h"
#include "history/RecordStore.h"

namespace mp::history {

std::unique_ptr<StationHistory> StationHistory::open(const HistoryConfig& config, std::string& error) {
    return open(config, Options{}, error);
}

std::unique_ptr<StationHistory> StationHistory::open(const HistoryConfig& config, Options options,
                                                     std::string& error) {
    LineTarget target;
    // The line setting is checked before any folder or file is created, so a bad setting leaves
    // nothing behind.
    if (!config.lineDatabase.empty()) {
        target = parseLineTarget(config.lineDatabase);
        if (!target.valid) {
            error = target.problem;
            return nullptr;
        }
    }
    const size_t slash = config.stationFile.rfind('/');
    if (slash != std::string::npos) createFolder(config.stationFile.substr(0, slash));
    auto station = openStationDatabase(config.stationFile, true, error);
    if (!station) return nullptr;
    auto h = std::make_unique<StationHistory>(Key{}, config, target, std::move(station));
    // A courier is created only when a line is configured and the options ask for one; otherwise
    // queued records move only through deliverNow.
    if (h->hasLine() && options.courier)
        h->courier_ = std::make_unique<OutboxCourier>(config.stationFile, target);
    return h;
}

StationHistory::StationHistory(Key, HistoryConfig config, LineTarget target,
                               std::unique_ptr<SqliteDb> station)
    : config_(std::move(config)), target_(std::move(target)), station_(std::move(station)) {}

StationHistory::~StationHistory() = default;

SqlDb* StationHistory::line(std::string& problem) {
    // A failed connection leaves line_ empty with the reason in problem, so the next call tries
    // again.
    if (!line_) line_ = openLineDatabase(target_, problem);
    return line_.get();
}

bool StationHistory::add(const RunRecord& record, std::string& error) {
    if (!RecordStore(*station_).add(record, AddMode::New, hasLine(), error)) return false;
    if (courier_) courier_->wake();
    return true;
}

bool StationHistory::reserveSerials(const SerialRequest& request, SerialGrant& grant, std::string& refusal) {
    if (!hasLine()) return reserveLocal(*station_, request, grant, refusal);
    SqlDb* db = line(refusal);
    // The station file is passed along so serials recorded there, and not yet delivered to the
    // line, are still found.
    return db && reserveOnLine(*db, station_.get(), request, grant, refusal);
}

bool StationHistory::checkSerials(const std::vector<SerialClaim>& claims, std::string& refusal) {
    if (!hasLine()) return checkClaims({station_.get()}, claims, refusal);
    SqlDb* db = line(refusal);
    // The line is checked before the station file, and the refusal names the first hit.
    return db && checkClaims({db, station_.get()}, claims, refusal);
}

bool StationHistory::deliverNow(size_t& delivered, std::string& error) {
    // With no line there is nothing to deliver; delivered is left as the caller set it.
    if (!hasLine()) return true;
    SqlDb* db = line(error);
    return db && deliverQueued(*station_, *db, delivered, error);
}

size_t StationHistory::queued() {
    return hasLine() ? queuedCount(*station_) : 0;
}

std::string StationHistory::deliveryProblem() const {
    return courier_ ? courier_->problem() : std::string();
}

} // namespace mp::history
