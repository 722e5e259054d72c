/*
 * Hands out the serials for a run's ports and guards them against reuse. reserveLocal counts
 * forward from the station's Serial Begin under its mask; reserveOnLine takes the run's first
 * number from the line's shared counter in serial_counters. Both then refuse a serial that repeats
 * within the run or that RecordStore::serialHits finds in any checked database. Only after both
 * checks pass are the serials written to serials_issued, inside the same write transaction.
 * checkClaims runs the same checks on serials a run already holds, but registers nothing.
 */
#include "history/SerialCounter.h"

#include "history/TimeText.h"
#include "identity/SerialRules.h"

#include <algorithm>
#include <map>
#include <set>

namespace mp::history {

namespace {

// A Postgres database here is the line's, so its message comes from lineProblem.
std::string dbProblem(const SqlDb& db) {
    if (db.dialect() == SqlDialect::Postgres) return lineProblem(db);
    return "the station's run history " + db.describe() + ": " + db.error();
}

// Ports are 0-based in records; messages number them from 1.
std::string panel(int port) {
    return std::to_string(port + 1);
}

// The same serial twice in one run is refused before anything is asked.
bool refuseRepeats(const std::vector<std::string>& serials, const std::vector<int>& ports,
                   std::string& refusal) {
    // Maps each serial to the first port that takes it. Serials {A,B,A} on ports {0,1,2} give
    // "serial A would go to port 1 and port 3". ports must be at least as long as serials.
    std::map<std::string, int> seen;
    for (size_t i = 0; i < serials.size(); ++i) {
        const auto [it, fresh] = seen.emplace(serials[i], ports[i]);
        if (fresh) continue;
        refusal = "serial " + serials[i] + " would go to port " + panel(it->second) + " and port " +
                  panel(ports[i]) + " of this run";
        return false;
    }
    return true;
}

// Serials already carried by a drive, or handed out by a counter before.
bool refuseHits(const std::vector<SqlDb*>& dbs, const std::vector<std::string>& serials,
                const std::set<std::string>& exempt, std::string& refusal) {
    // Null entries are skipped, so reserveOnLine can pass a missing station database. A failed
    // lookup refuses as well, since nothing could be checked.
    for (SqlDb* db : dbs) {
        if (!db) continue;
        std::vector<SerialHit> hits;
        std::string error;
        if (!RecordStore(*db).serialHits(serials, hits, error)) {
            refusal = dbProblem(*db);
            return false;
        }
        for (const SerialHit& h : hits) {
            // Serials that the drive already reports as its own, as set up by checkClaims.
            if (exempt.count(h.serial)) continue;
            refusal = givenText(h);
            return false;
        }
    }
    return true;
}

// Registers the serials as handed out. A unique-constraint refusal means
// another run got one of them after our check: name that run.
bool registerIssued(SqlDb& db, const SerialRequest& req, const std::vector<std::string>& serials,
                    std::string& refusal) {
    std::string sql =
        "INSERT INTO serials_issued (serial, config_name, station, run_id, port, issued_ms) VALUES";
    SqlParams p;
    const int64_t now = nowMs();
    for (size_t i = 0; i < serials.size(); ++i) {
        // One multi-row INSERT with six parameters per row, numbered from p.size() + 1; the second
        // row starts at 7.
        sql += (i ? ", (" : " (") + placeholders(p.size() + 1, 6) + ")";
        p.insert(p.end(), {serials[i], req.configName, req.station, req.runId, int64_t(req.ports[i]), now});
    }
    if (db.exec(sql, p)) return true;
    // Only a unique-key clash gets the explanation naming the other run; any other failure is
    // reported as a database problem.
    if (db.failure() != SqlFailure::Unique) {
        refusal = dbProblem(db);
        return false;
    }
    // The failed INSERT leaves a Postgres transaction unusable, so it is rolled back before
    // serialHits looks up which run took the serial.
    db.rollback();
    std::vector<SerialHit> hits;
    std::string error;
    if (RecordStore(db).serialHits(serials, hits, error) && !hits.empty())
        refusal = givenText(hits.front());
    else
        refusal = "a serial of this run was handed out at the same time by another run";
    return false;
}

// Runs the steps in this order, and stops at the first refusal.
bool guardAndRegister(SqlDb& registerIn, const std::vector<SqlDb*>& checkIn, const SerialRequest& req,
                      const std::vector<std::string>& serials, std::string& refusal) {
    return refuseRepeats(serials, req.ports, refusal) && refuseHits(checkIn, serials, {}, refusal) &&
           registerIssued(registerIn, req, serials, refusal);
}

// With positions {2,3} and digits "07", "AB##" becomes "AB07".
std::string withNumber(std::string serial, const std::vector<size_t>& positions, std::string_view digits) {
    // digits holds exactly positions.size() characters
    for (size_t i = 0; i < positions.size(); ++i)
        serial[positions[i]] = digits[i];
    return serial;
}

// "7" padded to width 3 gives "007"; a longer string stays as it is.
std::string padded(std::string digits, size_t width) {
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// The counter's number in a serial; nothing when a counting position holds
// something else than a digit.
std::optional<std::string> numberIn(std::string_view serial, const std::vector<size_t>& positions) {
    std::string out;
    for (size_t p : positions) {
        // Positions come from countingPositions, so they lie inside the serial.
        if (serial[p] < '0' || serial[p] > '9') return std::nullopt;
        out += serial[p];
    }
    return out;
}

// Takes the run's first number from the line's counter (created from this
// station's Serial Begin when the configuration has none yet). A station
// whose own Serial Begin is ahead of the line moves the line on: it may have
// handed those serials out while it was off the line.
bool takeFromCounter(SqlDb& line, const SerialRequest& req, const std::string& number, std::string& first,
                     std::string& refusal) {
    // The INSERT only creates the counter when this configuration has none. The UPDATE raises
    // next_value to at least this station's number, adds the port count and returns the old value.
    // With next_value 100, number "0042" and 3 ports, it stores 103 and returns 100; with number
    // "0150" it stores 153 and returns 150.
    const int64_t count = int64_t(req.ports.size()), digits = int64_t(number.size()), now = nowMs();
    if (!line.exec("INSERT INTO serial_counters (config_name, next_value, digits, station, updated_ms) "
                   "VALUES ($1, CAST($2 AS numeric), $3, $4, $5) ON CONFLICT (config_name) DO NOTHING",
                   {req.configName, number, digits, req.station, now})) {
        refusal = lineProblem(line);
        return false;
    }
    SqlRows rows;
    if (!line.exec("UPDATE serial_counters SET next_value = GREATEST(next_value, CAST($2 AS numeric)) + $6, "
                   "station = $4, updated_ms = $5 WHERE config_name = $1 AND digits = $3 "
                   "RETURNING next_value - $6",
                   {req.configName, number, digits, req.station, now, count}, &rows)) {
        refusal = lineProblem(line);
        return false;
    }
    // No row means the stored digits differ from this mask's count, since the row itself exists
    // after the INSERT.
    if (rows.empty()) {
        // Read only for the message; if it fails, "?" is shown.
        line.exec("SELECT digits FROM serial_counters WHERE config_name = $1", {req.configName}, &rows);
        refusal = "the line counts the serials of " + req.configName + " in " +
                  firstValue(rows).value_or("?") + " digits, but this station's mask " + req.mask +
                  " counts " + std::to_string(digits);
        return false;
    }
    // numeric comes back without leading zeros: "100" at width 4 becomes "0100".
    first = padded(firstValue(rows).value_or("0"), number.size());
    return true;
}

} // namespace

// Indices of '#', limited to the shorter string: "SN0042" under "SN####" gives {2,3,4,5}.
std::vector<size_t> countingPositions(std::string_view serial, std::string_view mask) {
    std::vector<size_t> out;
    for (size_t i = 0; i < std::min(serial.size(), mask.size()); ++i)
        if (mask[i] == '#') out.push_back(i);
    return out;
}

std::string addDecimal(std::string_view digits, uint64_t n) {
    std::string out(digits);
    uint64_t carry = n;
    // Adds n from the rightmost digit: "0998" + 5 gives "1003". Carry left over is prepended: "99"
    // + 1 gives "100".
    for (size_t i = out.size(); i-- > 0 && carry;) {
        const uint64_t sum = uint64_t(out[i] - '0') + carry % 10;
        out[i] = char('0' + sum % 10);
        carry = carry / 10 + sum / 10;
    }
    if (carry) out.insert(0, std::to_string(carry));
    return out;
}

std::string givenText(const SerialHit& hit) {
    return "serial " + hit.serial + " was given to a drive on " + hit.station + " port " + panel(hit.port) +
           " at " + localTimeText(hit.atMs);
}

std::string lineProblem(const SqlDb& line) {
    if (line.failure() == SqlFailure::Unreachable)
        return "the line database " + line.describe() + " cannot be reached: " + line.error();
    return "the line database " + line.describe() + ": " + line.error();
}

bool reserveLocal(SqlDb& station, const SerialRequest& req, SerialGrant& out, std::string& refusal) {
    out = {};
    // Serials are worked out before the transaction; nextBegin is set even for a run with no
    // ports.
    std::string running = req.serialBegin;
    for (size_t i = 0; i < req.ports.size(); ++i) {
        out.serials.push_back(running);
        incrementSerial(running, req.mask);
    }
    out.nextBegin = running;
    if (req.ports.empty()) return true;
    SqlTransaction tx(station, true);
    if (!tx.ok()) {
        refusal = dbProblem(station);
        return false;
    }
    // Only the station's own database is checked and written.
    if (!guardAndRegister(station, {&station}, req, out.serials, refusal)) return false;
    if (tx.commit()) return true;
    refusal = dbProblem(station);
    return false;
}

bool reserveOnLine(SqlDb& line, SqlDb* alsoCheck, const SerialRequest& req, SerialGrant& out,
                   std::string& refusal) {
    out = {};
    out.nextBegin = req.serialBegin;
    if (req.ports.empty()) return true;
    const std::vector<size_t> positions = countingPositions(req.serialBegin, req.mask);
    const auto number = numberIn(req.serialBegin, positions);
    // The line's counter is numeric, so every '#' position must hold a digit.
    if (positions.empty() || !number) {
        refusal = "Serial Begin " + req.serialBegin + " does not count in digits under the mask " + req.mask +
                  "; the line's counter needs digits at every '#' position";
        return false;
    }
    SqlTransaction tx(line, true);
    std::string first;
    if (!tx.ok()) {
        refusal = lineProblem(line);
        return false;
    }
    if (!takeFromCounter(line, req, *number, first, refusal)) return false;
    const size_t width = positions.size();
    // The last serial is first + ports − 1. With width 4, first "9998" and 3 ports, the last would
    // be "10000", so the run is refused.
    if (addDecimal(first, req.ports.size() - 1).size() > width) {
        refusal = "the serial range of " + req.configName + " is used up: the line's counter stands at " +
                  withNumber(req.serialBegin, positions, first.substr(first.size() - width)) +
                  " and the run needs " + std::to_string(req.ports.size()) + " serials";
        return false;
    }
    for (size_t i = 0; i < req.ports.size(); ++i)
        out.serials.push_back(withNumber(req.serialBegin, positions, padded(addDecimal(first, i), width)));
    // Keeps the low width digits, so "9999" + 1 gives "0000".
    const std::string next = addDecimal(first, req.ports.size());
    out.nextBegin =
        withNumber(req.serialBegin, positions, next.substr(next.size() - width)); // wraps like the mask
    // Checks the line and the station, but registers only on the line.
    if (!guardAndRegister(line, {&line, alsoCheck}, req, out.serials, refusal)) return false;
    if (tx.commit()) return true;
    refusal = lineProblem(line);
    return false;
}

bool checkClaims(const std::vector<SqlDb*>& dbs, const std::vector<SerialClaim>& claims,
                 std::string& refusal) {
    std::vector<std::string> serials;
    std::vector<int> ports;
    std::set<std::string> exempt;
    for (const SerialClaim& c : claims) {
        // Blank claims are skipped; trimming matches the stored form of serials.
        const std::string s = trimSerial(c.serial);
        if (s.empty()) continue;
        serials.push_back(s);
        ports.push_back(c.port);
        // A drive that already reports the serial it claims is not refused by its own record.
        if (trimSerial(c.driveSerial) == s) exempt.insert(s);
    }
    return refuseRepeats(serials, ports, refusal) && refuseHits(dbs, serials, exempt, refusal);
}

} // namespace mp::history
