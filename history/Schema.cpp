#include "history/Schema.h"

#include <string_view>
#include <vector>

namespace mp::history {

namespace {

constexpr std::string_view kApplication = "kv5190dl-mptool-run-history";
// Serialises the stations of a line that open a new database at once.
constexpr int64_t kPgMigrationLock = 0x4B5631390001;

// Version 1. The type names mean the same to both engines (SQLite takes
// "bigint" and "integer" as integers). Statements are separated by ';'.
// The yield report walks one index per grouping, in the group's order and
// without touching the table (a million records in well under a second).
constexpr std::string_view kVersion1 = R"(
CREATE TABLE run_records (
  record_id text PRIMARY KEY NOT NULL,
  station text NOT NULL,
  run_id text NOT NULL,
  port integer NOT NULL,
  run_kind text NOT NULL,
  serial text NOT NULL,
  serial_before text, model_before text, firmware_before text, eui64_before text,
  serial_after text, model_after text, firmware_after text, eui64_after text,
  config_name text NOT NULL,
  config_sha256 text NOT NULL,
  barcode_serial text, barcode_ppid text, msid text, psid text,
  pass integer NOT NULL,
  result_code bigint NOT NULL,
  final_status text NOT NULL,
  pretest_code bigint, bad_blocks bigint, spare_blocks bigint,
  start_ms bigint NOT NULL,
  end_ms bigint NOT NULL,
  day text NOT NULL);
CREATE INDEX run_records_serial ON run_records (serial);
CREATE INDEX run_records_serial_before ON run_records (serial_before);
CREATE INDEX run_records_serial_after ON run_records (serial_after);
CREATE INDEX run_records_start ON run_records (start_ms);
CREATE INDEX run_records_by_day ON run_records (run_kind, day, start_ms, pass);
CREATE INDEX run_records_by_config ON run_records (run_kind, config_name, start_ms, pass);
CREATE INDEX run_records_by_code ON run_records (run_kind, result_code, start_ms, pass);
CREATE INDEX run_records_by_station ON run_records (run_kind, station, start_ms, pass);
CREATE INDEX run_records_by_port ON run_records (run_kind, port, start_ms, pass);
CREATE INDEX run_records_fails ON run_records (run_kind, pass, result_code, start_ms);
CREATE TABLE run_steps (
  record_id text NOT NULL,
  ordinal integer NOT NULL,
  at_ms bigint NOT NULL,
  duration_ms bigint NOT NULL,
  text text NOT NULL,
  PRIMARY KEY (record_id, ordinal));
CREATE TABLE run_images (
  record_id text NOT NULL,
  name text NOT NULL,
  sha256 text NOT NULL,
  PRIMARY KEY (record_id, name));
CREATE TABLE serials_issued (
  serial text PRIMARY KEY NOT NULL,
  config_name text NOT NULL,
  station text NOT NULL,
  run_id text NOT NULL,
  port integer NOT NULL,
  issued_ms bigint NOT NULL)
)";

// The station keeps the records still to be delivered to its line.
constexpr std::string_view kVersion1Sqlite = R"(
CREATE TABLE outbox (
  record_id text PRIMARY KEY NOT NULL,
  queued_ms bigint NOT NULL)
)";

// A line's serial counters, one per configuration: the number its mask's
// counting positions hold next.
constexpr std::string_view kVersion1Postgres = R"(
CREATE TABLE serial_counters (
  config_name text PRIMARY KEY NOT NULL,
  next_value numeric NOT NULL,
  digits integer NOT NULL,
  station text NOT NULL,
  updated_ms bigint NOT NULL);
CREATE TABLE mptool_history_schema (
  key text PRIMARY KEY NOT NULL,
  value text NOT NULL)
)";

struct Migration {
    int version;
    std::string_view common, sqlite, postgres;
};
const Migration kMigrations[] = {
    {1, kVersion1, kVersion1Sqlite, kVersion1Postgres},
};

bool execScript(SqlDb& db, std::string_view script) {
    size_t at = 0;
    while (at < script.size()) {
        size_t end = script.find(';', at);
        if (end == std::string_view::npos) end = script.size();
        const std::string_view stmt = script.substr(at, end - at);
        at = end + 1;
        if (stmt.find_first_not_of(" \n\t") == std::string_view::npos) continue;
        if (!db.exec(stmt)) return false;
    }
    return true;
}

// What a database says about itself.
struct Found {
    bool ours = false;
    int version = 0;
    std::vector<std::string> foreignTables; // tables of a database that is not ours
};

std::string tableList(const std::vector<std::string>& tables) {
    std::string out;
    for (const auto& t : tables)
        out += (out.empty() ? "" : ", ") + t;
    return out;
}

bool readSqlite(SqlDb& db, Found& found) {
    SqlRows rows;
    if (!db.exec("PRAGMA application_id", {}, &rows)) return false;
    const int64_t app = toInt(firstValue(rows));
    if (!db.exec("PRAGMA user_version", {}, &rows)) return false;
    found.version = int(toInt(firstValue(rows)));
    if (!db.exec("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name", {}, &rows))
        return false;
    found.ours = app == kSqliteApplicationId;
    if (!found.ours && (app != 0 || !rows.empty())) {
        for (const auto& r : rows)
            found.foreignTables.push_back(r[0].value_or(""));
        if (found.foreignTables.empty())
            found.foreignTables.push_back("(application id " + std::to_string(app) + ")");
    }
    return true;
}

bool readPostgres(SqlDb& db, Found& found) {
    SqlRows rows;
    // The catalog as the transaction's snapshot sees it (to_regclass would see
    // a table another station created after it, whose rows it cannot see).
    if (!db.exec(
            "SELECT EXISTS (SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() "
            "AND table_name = 'mptool_history_schema')",
            {}, &rows))
        return false;
    if (firstValue(rows) == "t") {
        if (!db.exec("SELECT key, value FROM mptool_history_schema", {}, &rows)) return false;
        for (const auto& r : rows) {
            if (r[0] == "application") found.ours = r[1] == kApplication;
            if (r[0] == "version") found.version = int(toInt(r[1]));
        }
        if (!found.ours) found.foreignTables.push_back("mptool_history_schema");
        return true;
    }
    if (!db.exec("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
                 "ORDER BY table_name LIMIT 5",
                 {}, &rows))
        return false;
    for (const auto& r : rows)
        found.foreignTables.push_back(r[0].value_or(""));
    return true;
}

bool stamp(SqlDb& db, int version) {
    if (db.dialect() == SqlDialect::Sqlite) {
        return db.exec("PRAGMA application_id = " + std::to_string(kSqliteApplicationId)) &&
               db.exec("PRAGMA user_version = " + std::to_string(version));
    }
    return db.exec("INSERT INTO mptool_history_schema (key, value) VALUES ('application', $1) "
                   "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
                   {std::string(kApplication)}) &&
           db.exec("INSERT INTO mptool_history_schema (key, value) VALUES ('version', $1) "
                   "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
                   {std::to_string(version)});
}

bool migrate(SqlDb& db, int from) {
    for (const Migration& m : kMigrations) {
        if (m.version <= from) continue;
        const std::string_view own = db.dialect() == SqlDialect::Sqlite ? m.sqlite : m.postgres;
        if (!execScript(db, m.common) || !execScript(db, own) || !stamp(db, m.version)) return false;
    }
    return true;
}

bool refuse(const SqlDb& db, const Found& f, std::string& error) {
    if (!f.foreignTables.empty()) {
        error = db.describe() + " holds tables of another program (" + tableList(f.foreignTables) +
                "); it is left as it is: give the run history a database of its own";
        return true;
    }
    if (f.version > kSchemaVersion) {
        error = db.describe() + " has run-history schema version " + std::to_string(f.version) +
                ", newer than this program's " + std::to_string(kSchemaVersion) +
                "; it is left as it is: use a newer program with it";
        return true;
    }
    return false;
}

// Why a database could not even be looked at.
std::string unreadable(const SqlDb& db) {
    switch (db.failure()) {
    case SqlFailure::NotADatabase:
        return db.describe() + " is not a database this program can read (" + db.error() +
               "); it is left as it is";
    case SqlFailure::Busy:
        return db.describe() + " is held by another program longer than we wait (" + db.error() + ")";
    default:
        return db.describe() + ": " + db.error();
    }
}

// What the database holds, read in a transaction of its own (a reader never
// takes the write lock: a run may hold it).
bool look(SqlDb& db, bool write, Found& found, std::string& error) {
    found = {};
    const bool sqlite = db.dialect() == SqlDialect::Sqlite;
    // Stations of a line that find a new database at once migrate one by one.
    auto lock = [&] {
        return sqlite || !write || db.exec("SELECT pg_advisory_xact_lock($1)", {kPgMigrationLock});
    };
    if (!db.begin(write) || !lock() || !(sqlite ? readSqlite(db, found) : readPostgres(db, found))) {
        error = unreadable(db);
        db.rollback();
        return false;
    }
    if (!refuse(db, found, error)) return true;
    db.rollback();
    return false;
}

} // namespace

bool prepareSchema(SqlDb& db, std::string& error) {
    Found found;
    if (!look(db, false, found, error)) return false;
    db.rollback();
    if (found.version == kSchemaVersion) return true;
    // Another station or process may migrate at the same moment: look again
    // under the write lock before changing anything.
    if (!look(db, true, found, error)) return false;
    if (migrate(db, found.version) && db.commit()) return true;
    error = db.describe() + ": the run-history tables could not be set up: " + db.error();
    db.rollback();
    return false;
}

} // namespace mp::history
