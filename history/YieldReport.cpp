#include "history/YieldReport.h"

#include "history/RunRecord.h"

#include <cstdio>

namespace mp::history {

namespace {

struct ByColumn {
    YieldBy by;
    const char* name;   // as typed
    const char* label;  // as the report heads its column
    const char* column; // a fixed column name: never taken from the caller
    const char* index;  // the index that walks the groups in order
};
const ByColumn kBy[] = {
    {YieldBy::Day, "day", "Day", "day", "run_records_by_day"},
    {YieldBy::Config, "config", "Configuration", "config_name", "run_records_by_config"},
    {YieldBy::Code, "code", "Result code", "result_code", "run_records_by_code"},
    {YieldBy::Station, "station", "Station", "station", "run_records_by_station"},
    {YieldBy::Port, "port", "Port", "port", "run_records_by_port"},
};

const ByColumn& columnOf(YieldBy by) {
    for (const auto& b : kBy)
        if (b.by == by) return b;
    return kBy[0];
}

std::string groupKey(YieldBy by, const std::optional<std::string>& v) {
    if (by == YieldBy::Code) return codeText(uint32_t(toInt(v)));
    if (by == YieldBy::Port) return std::to_string(toInt(v) + 1);
    return v.value_or("");
}

// "FROM run_records ... WHERE ..." for the query's range. SQLite is told
// the index: without statistics its planner may take the start-time index
// and sort a million rows; PostgreSQL's planner has its statistics.
std::string fromWhere(const SqlDb& db, const char* index, const YieldQuery& q, SqlParams& p) {
    std::string sql = " FROM run_records";
    if (db.dialect() == SqlDialect::Sqlite) sql += std::string(" INDEXED BY ") + index;
    p = {std::string(runkind::Production)};
    sql += " WHERE run_kind = $1";
    if (q.sinceMs) {
        p.emplace_back(std::in_place_type<int64_t>, *q.sinceMs);
        sql += " AND start_ms >= $" + std::to_string(p.size());
    }
    if (q.untilMs) {
        p.emplace_back(std::in_place_type<int64_t>, *q.untilMs);
        sql += " AND start_ms < $" + std::to_string(p.size());
    }
    return sql;
}

bool groups(SqlDb& db, const YieldQuery& q, YieldReport& out) {
    const ByColumn& by = columnOf(q.by);
    SqlParams p;
    const std::string col = by.column;
    const std::string sql = "SELECT " + col + ", SUM(pass), COUNT(*) - SUM(pass)" +
                            fromWhere(db, by.index, q, p) + " GROUP BY " + col + " ORDER BY " + col;
    SqlRows rows;
    if (!db.exec(sql, p, &rows)) return false;
    for (const auto& r : rows) {
        YieldGroup g{groupKey(q.by, r[0]), toInt(r[1]), toInt(r[2])};
        out.pass += g.pass;
        out.fail += g.fail;
        out.groups.push_back(std::move(g));
    }
    return true;
}

// The failure codes by count, and one final status text of each to say
// what the code means.
bool pareto(SqlDb& db, const YieldQuery& q, YieldReport& out) {
    SqlParams p;
    const std::string from = fromWhere(db, "run_records_fails", q, p) + " AND pass = 0";
    SqlRows rows;
    if (!db.exec("SELECT result_code, COUNT(*)" + from +
                     " GROUP BY result_code ORDER BY COUNT(*) DESC, result_code",
                 p, &rows))
        return false;
    for (const auto& r : rows) {
        ParetoEntry e{uint32_t(toInt(r[0])), toInt(r[1]), ""};
        SqlParams withCode = p;
        withCode.emplace_back(std::in_place_type<int64_t>, toInt(r[0]));
        SqlRows example;
        if (!db.exec("SELECT final_status" + from + " AND result_code = $" + std::to_string(withCode.size()) +
                         " LIMIT 1",
                     withCode, &example))
            return false;
        e.status = firstValue(example).value_or("");
        out.pareto.push_back(std::move(e));
    }
    return true;
}

} // namespace

std::optional<YieldBy> yieldByName(std::string_view name) {
    for (const auto& b : kBy)
        if (name == b.name) return b.by;
    return std::nullopt;
}

const char* yieldByLabel(YieldBy by) {
    return columnOf(by).label;
}

std::string codeText(uint32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", code);
    return buf;
}

bool yieldReport(SqlDb& db, const YieldQuery& q, YieldReport& out, std::string& error) {
    out = {};
    if (groups(db, q, out) && pareto(db, q, out)) return true;
    error = db.describe() + ": " + db.error();
    return false;
}

} // namespace mp::history
