/*
 * Stores and reads run records, with their steps and image digests, through the SqlDb interface,
 * so the same SQL serves SQLite and PostgreSQL. Writes flatten each record into bound parameters
 * in kColumns order and send many rows per INSERT; reads map rows back in that same order. add
 * wraps a record and its optional outbox entry in one transaction, while insertMany relies on its
 * caller's transaction.
 */
#include "history/RecordStore.h"

#include "history/TimeText.h"

#include <algorithm>
#include <limits>

namespace mp::history {

namespace {

// recordParams, recordOf and kColumnCount must all follow this exact order and count; a new column
// needs all three changed.
constexpr const char* kColumns =
    "record_id, station, run_id, port, run_kind, serial, "
    "serial_before, model_before, firmware_before, eui64_before, "
    "serial_after, model_after, firmware_after, eui64_after, "
    "config_name, config_sha256, barcode_serial, barcode_ppid, msid, psid, "
    "pass, result_code, final_status, pretest_code, bad_blocks, spare_blocks, start_ms, end_ms, day";
constexpr size_t kColumnCount = 29;
// Bound parameters of one multi-row INSERT: well below every engine's limit
// (SQLite 32766, PostgreSQL 65535).
constexpr size_t kParamsPerInsert = 8000;

// Empty text is stored as NULL, and recordOf reads NULL back as empty, so the field survives the
// round trip; fields passed as plain strings keep an empty string instead.
SqlValue textOrNull(const std::string& s) {
    if (s.empty()) return std::monostate{};
    return s;
}
SqlValue intOrNull(const std::optional<int64_t>& v) {
    if (!v) return std::monostate{};
    return *v;
}

SqlParams recordParams(const RunRecord& r) {
    return {r.recordId,
            r.station,
            r.runId,
            int64_t(r.port),
            r.runKind,
            r.serial,
            textOrNull(r.before.serial),
            textOrNull(r.before.model),
            textOrNull(r.before.firmware),
            textOrNull(r.before.eui64),
            textOrNull(r.after.serial),
            textOrNull(r.after.model),
            textOrNull(r.after.firmware),
            textOrNull(r.after.eui64),
            r.configName,
            r.configSha256,
            textOrNull(r.barcodeSerial),
            textOrNull(r.barcodePpid),
            textOrNull(r.msid),
            textOrNull(r.psid),
            int64_t(r.pass ? 1 : 0),
            int64_t(r.resultCode),
            r.finalStatus,
            intOrNull(r.pretestCode),
            intOrNull(r.badBlocks),
            intOrNull(r.spareBlocks),
            r.startMs,
            r.endMs,
            r.day};
}

// NULL stays absent; any other value goes through toInt.
std::optional<int64_t> optInt(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return toInt(v);
}

RunRecord recordOf(const SqlRow& row) {
    size_t i = 0;
    // Each call consumes the next column, so the order of the statements below is the column
    // order; numeric columns advance i directly.
    auto text = [&] { return row[i++].value_or(""); };
    RunRecord r;
    r.recordId = text();
    r.station = text();
    r.runId = text();
    r.port = int(toInt(row[i++]));
    r.runKind = text();
    r.serial = text();
    // Before, then after, each with serial, model, firmware and eui64, as in kColumns.
    for (DriveIdentity* id : {&r.before, &r.after}) {
        id->serial = text();
        id->model = text();
        id->firmware = text();
        id->eui64 = text();
    }
    r.configName = text();
    r.configSha256 = text();
    r.barcodeSerial = text();
    r.barcodePpid = text();
    r.msid = text();
    r.psid = text();
    r.pass = toInt(row[i++]) != 0;
    r.resultCode = uint32_t(toInt(row[i++]));
    r.finalStatus = text();
    r.pretestCode = optInt(row[i++]);
    r.badBlocks = optInt(row[i++]);
    r.spareBlocks = optInt(row[i++]);
    r.startMs = toInt(row[i++]);
    r.endMs = toInt(row[i++]);
    r.day = text();
    return r;
}

// INSERT of many rows of `width` values each, in chunks.
template <typename Rows, typename ToParams>
bool insertRows(SqlDb& db, const std::string& head, const std::string& tail, const Rows& rows, size_t width,
                ToParams toParams) {
    // Rows per statement: 8000 / 29 gives 275 records, 1600 steps, 2666 images, so 600 records go
    // as 275, 275 and 50. width must be at most 8000 so that a chunk holds at least one row; no
    // rows means no statement.
    const size_t perInsert = kParamsPerInsert / width;
    for (size_t at = 0; at < rows.size(); at += perInsert) {
        const size_t n = std::min(perInsert, rows.size() - at);
        std::string sql = head;
        SqlParams params;
        for (size_t k = 0; k < n; ++k) {
            // Placeholders continue from the parameters bound so far, so the second record of a
            // chunk starts at $30.
            sql += (k ? ", (" : " (") + placeholders(params.size() + 1, width) + ")";
            toParams(rows[at + k], at + k, params);
        }
        // The tail, a conflict clause or nothing, follows the last row group.
        if (!db.exec(sql + tail, params)) return false;
    }
    return true;
}

} // namespace

// Only trailing spaces and NULs are removed: "AB12  \0" becomes "AB12", and leading blanks stay.
std::string trimSerial(std::string_view s) {
    size_t end = s.size();
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\0'))
        --end;
    return std::string(s.substr(0, end));
}

// Always false, so callers can return it straight after a failed statement.
bool RecordStore::fail(std::string& error) const {
    error = db_.describe() + ": " + db_.error();
    return false;
}

bool RecordStore::insert(const RunRecord& r, AddMode mode) {
    return insertMany(std::span(&r, 1), mode);
}

bool RecordStore::insertMany(std::span<const RunRecord> records, AddMode mode) {
    // In Delivery mode all three inserts skip rows already present, so a record sent again leaves
    // what the line holds untouched.
    const std::string conflict = mode == AddMode::Delivery ? " ON CONFLICT DO NOTHING" : "";
    const std::string head = std::string("INSERT INTO run_records (") + kColumns + ") VALUES";
    if (!insertRows(db_, head, conflict, records, kColumnCount, [](const RunRecord& r, size_t, SqlParams& p) {
            const SqlParams one = recordParams(r);
            p.insert(p.end(), one.begin(), one.end());
        }))
        return false;
    // Pointers into records, which outlives both inserts below.
    struct Step {
        const std::string* id;
        size_t ordinal;
        const RunStep* step;
    };
    struct Image {
        const std::string* id;
        const ImageDigest* image;
    };
    std::vector<Step> steps;
    std::vector<Image> images;
    for (const RunRecord& r : records) {
        // The ordinal is the step's index, which steps() orders by to restore the sequence.
        for (size_t i = 0; i < r.steps.size(); ++i)
            steps.push_back({&r.recordId, i, &r.steps[i]});
        for (const ImageDigest& d : r.images)
            images.push_back({&r.recordId, &d});
    }
    return insertRows(db_, "INSERT INTO run_steps (record_id, ordinal, at_ms, duration_ms, text) VALUES",
                      conflict, steps, 5,
                      [](const Step& s, size_t, SqlParams& p) {
                          p.insert(p.end(), {*s.id, int64_t(s.ordinal), s.step->atMs, s.step->durationMs,
                                             s.step->text});
                      }) &&
           insertRows(db_, "INSERT INTO run_images (record_id, name, sha256) VALUES", conflict, images, 3,
                      [](const Image& d, size_t, SqlParams& p) {
                          p.insert(p.end(), {*d.id, d.image->name, d.image->sha256});
                      });
}

bool RecordStore::add(const RunRecord& r, AddMode mode, bool queue, std::string& error) {
    SqlTransaction tx(db_, true);
    // The record and its outbox entry share one write transaction and are committed together at
    // the end; with queue false, only the record is stored.
    if (!tx.ok() || !insert(r, mode)) return fail(error);
    if (queue &&
        !db_.exec("INSERT INTO outbox (record_id, queued_ms) VALUES ($1, $2)", {r.recordId, nowMs()}))
        return fail(error);
    if (!tx.commit()) return fail(error);
    return true;
}

bool RecordStore::find(const RecordFilter& f, std::vector<RunRecord>& out, bool* more, std::string& error) {
    std::string sql = std::string("SELECT ") + kColumns + " FROM run_records WHERE 1 = 1";
    SqlParams p;
    // Binds the value and returns its $n name, numbered by its position in p, so the text and the
    // parameters stay in step.
    auto next = [&](SqlValue v) {
        p.push_back(std::move(v));
        return "$" + std::to_string(p.size());
    };
    if (!f.serial.empty()) {
        // One indexed lookup per column; an OR over three columns would let
        // the planner walk the whole table in start order instead.
        const std::string s = next(f.serial);
        // The one parameter is named three times and bound once.
        sql += " AND record_id IN (SELECT record_id FROM run_records WHERE serial = " + s +
               " UNION SELECT record_id FROM run_records WHERE serial_before = " + s +
               " UNION SELECT record_id FROM run_records WHERE serial_after = " + s + ")";
    }
    if (!f.station.empty()) sql += " AND station = " + next(f.station);
    if (f.port) sql += " AND port = " + next(int64_t(*f.port));
    if (f.sinceMs) sql += " AND start_ms >= " + next(*f.sinceMs);
    if (f.untilMs) sql += " AND start_ms < " + next(*f.untilMs);
    if (f.pass) sql += " AND pass = " + next(int64_t(*f.pass ? 1 : 0));
    // Newest first; port and record_id break ties, so the order is the same from call to call.
    sql += " ORDER BY start_ms DESC, port DESC, record_id";
    // One row more than asked shows whether more exist: limit 50 asks for 51, and 51 rows back set
    // more and are cut to 50. A limit of 0 means no limit, and more stays false.
    if (f.limit) sql += " LIMIT " + next(int64_t(f.limit + 1));
    SqlRows rows;
    if (!db_.exec(sql, p, &rows)) return fail(error);
    if (more) *more = f.limit && rows.size() > f.limit;
    if (f.limit && rows.size() > f.limit) rows.resize(f.limit);
    out.clear();
    for (const auto& row : rows)
        out.push_back(recordOf(row));
    return true;
}

bool RecordStore::steps(const std::string& recordId, std::vector<RunStep>& out, std::string& error) {
    SqlRows rows;
    if (!db_.exec("SELECT text, at_ms, duration_ms FROM run_steps WHERE record_id = $1 ORDER BY ordinal",
                  {recordId}, &rows))
        return fail(error);
    out.clear();
    for (const auto& r : rows)
        out.push_back({r[0].value_or(""), toInt(r[1]), toInt(r[2])});
    return true;
}

bool RecordStore::load(const std::string& recordId, RunRecord& out, std::string& error) {
    SqlRows rows;
    const std::string sql = std::string("SELECT ") + kColumns + " FROM run_records WHERE record_id = $1";
    if (!db_.exec(sql, {recordId}, &rows)) return fail(error);
    // An absent id is a failure, not an empty result, so delivery stops before it deletes that
    // outbox entry.
    if (rows.empty()) {
        error = db_.describe() + ": no record " + recordId;
        return false;
    }
    out = recordOf(rows.front());
    if (!steps(recordId, out.steps, error)) return false;
    if (!db_.exec("SELECT name, sha256 FROM run_images WHERE record_id = $1 ORDER BY name", {recordId},
                  &rows))
        return fail(error);
    // out came fresh from recordOf, so images start empty; they are ordered by name.
    for (const auto& r : rows)
        out.images.push_back({r[0].value_or(""), r[1].value_or("")});
    return true;
}

bool RecordStore::serialHits(const std::vector<std::string>& serials, std::vector<SerialHit>& out,
                             std::string& error) {
    out.clear();
    // No serials means no query: the call returns true with nothing.
    if (serials.empty()) return true;
    SqlParams p(serials.begin(), serials.end());
    const std::string in = "(" + placeholders(1, serials.size()) + ")";
    // Three sources, all kept by UNION ALL: passing runs under that serial, any run that wrote it
    // as its new serial, and issued serials. ORDER BY 4 sorts them all by their time, oldest
    // first, and the IN list is repeated with one set of parameters.
    const std::string sql =
        "SELECT serial, station, port, start_ms FROM run_records WHERE pass = 1 AND serial IN " + in +
        " UNION ALL SELECT serial_after, station, port, start_ms FROM run_records WHERE serial_after IN " +
        in + " UNION ALL SELECT serial, station, port, issued_ms FROM serials_issued WHERE serial IN " + in +
        " ORDER BY 4";
    SqlRows rows;
    if (!db_.exec(sql, p, &rows)) return fail(error);
    for (const auto& r : rows)
        out.push_back({r[0].value_or(""), r[1].value_or(""), int(toInt(r[2])), toInt(r[3])});
    return true;
}

} // namespace mp::history
