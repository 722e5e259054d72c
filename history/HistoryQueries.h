// The queries both front ends show (mpcli history and yield, the window's
// History page): over the line's database when the station has one, or over
// the station's own file. They never create a database, and they read beside
// a run that writes (the station's file is in WAL mode), so they need no
// station lock.
#pragma once

#include "history/HistoryConfig.h"
#include "history/RecordStore.h"
#include "history/SqlDb.h"
#include "history/YieldReport.h"

#include <memory>
#include <string>
#include <vector>

namespace mp::history {

enum class HistorySource {
    Configured, // the line when the station has one, else the station's file
    Station,    // the station's own file, line or not
};

class HistoryQueries {
public:
    // Null with a message when the database cannot be used. A station that
    // has no file yet has no records: the queries answer with none.
    static std::unique_ptr<HistoryQueries> open(const HistoryConfig& config, HistorySource source,
                                                std::string& error);

    // What is read: a file path or the line's connection without password.
    std::string describe() const;

    bool find(const RecordFilter& filter, std::vector<RunRecord>& out, bool* more, std::string& error);
    bool steps(const std::string& recordId, std::vector<RunStep>& out, std::string& error);
    bool yield(const YieldQuery& query, YieldReport& out, std::string& error);

private:
    struct Key {
        explicit Key() = default;
    };

public:
    HistoryQueries(Key, std::unique_ptr<SqlDb> db, std::string describe);

private:
    std::unique_ptr<SqlDb> db_; // null: no records yet
    std::string describe_;
};

} // namespace mp::history
