#include "history/Databases.h"

#include "history/Schema.h"

namespace mp::history {

std::unique_ptr<SqliteDb> openStationDatabase(const std::string& path, bool createMissing,
                                              std::string& error) {
    auto db = SqliteDb::open(path, createMissing, error);
    if (!db) {
        error = "the station's run history " + error;
        return nullptr;
    }
    if (!prepareSchema(*db, error)) {
        error = "the station's run history " + error;
        return nullptr;
    }
    // Only a database that is ours is switched to WAL: switching rewrites
    // its header. FULL: a finished port's record survives a power loss.
    if (!db->exec("PRAGMA journal_mode = WAL") || !db->exec("PRAGMA synchronous = FULL")) {
        error = "the station's run history " + db->describe() + ": " + db->error();
        return nullptr;
    }
    return db;
}

std::unique_ptr<PgDb> openLineDatabase(const LineTarget& target, std::string& error) {
    if (!target.valid) {
        error = target.problem;
        return nullptr;
    }
    std::string why;
    auto db = PgDb::connect(target, why);
    if (!db) {
        error = "the line database " + target.shown + " cannot be reached: " + why;
        return nullptr;
    }
    if (!prepareSchema(*db, why)) {
        error = "the line database " + why;
        return nullptr;
    }
    return db;
}

} // namespace mp::history
