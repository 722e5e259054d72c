/*
 * Opens one view over either the line's database or the station's file, and runs record, step and
 * yield queries through a RecordStore or yieldReport built over that connection for each call. A
 * station file that does not exist yet gives an object with no database, whose queries succeed
 * with empty results.
 */
#include "history/HistoryQueries.h"

#include "common/FileUtil.h"
#include "history/Databases.h"

namespace mp::history {

std::unique_ptr<HistoryQueries> HistoryQueries::open(const HistoryConfig& config, HistorySource source,
                                                     std::string& error) {
    // Only Configured with a line setting reads the line; Station, or no line, falls through to
    // the file, which is opened without being created.
    if (source == HistorySource::Configured && !config.lineDatabase.empty()) {
        auto line = openLineDatabase(parseLineTarget(config.lineDatabase), error);
        if (!line) return nullptr;
        const std::string shown = line->describe();
        return std::make_unique<HistoryQueries>(Key{}, std::move(line), "the line database " + shown);
    }
    if (!fileExists(config.stationFile))
        return std::make_unique<HistoryQueries>(Key{}, nullptr, config.stationFile);
    auto station = openStationDatabase(config.stationFile, false, error);
    if (!station) return nullptr;
    return std::make_unique<HistoryQueries>(Key{}, std::move(station), config.stationFile);
}

HistoryQueries::HistoryQueries(Key, std::unique_ptr<SqlDb> db, std::string describe)
    : db_(std::move(db)), describe_(std::move(describe)) {}

std::string HistoryQueries::describe() const {
    return describe_;
}

bool HistoryQueries::find(const RecordFilter& filter, std::vector<RunRecord>& out, bool* more,
                          std::string& error) {
    out.clear();
    if (more) *more = false;
    // Outputs are cleared first, so with no database the call returns true and nothing.
    return !db_ || RecordStore(*db_).find(filter, out, more, error);
}

bool HistoryQueries::steps(const std::string& recordId, std::vector<RunStep>& out, std::string& error) {
    out.clear();
    return !db_ || RecordStore(*db_).steps(recordId, out, error);
}

bool HistoryQueries::yield(const YieldQuery& query, YieldReport& out, std::string& error) {
    out = {};
    return !db_ || yieldReport(*db_, query, out, error);
}

} // namespace mp::history
