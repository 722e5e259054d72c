#include "history/YieldReport.h"

#include "history/RunRecord.h"

#include <cstdio>
#include <limits>

namespace mp::history {

namespace {

struct ByColumn {
    YieldBy by;
    const char* name;   // as typed
    const char* label;  // as the report heads its column
    const char* column; // a fixed column name: never taken from the caller
};
const ByColumn kBy[] = {
    {YieldBy::Day, "day", "Day", "day"},
    {YieldBy::Config, "config", "Configuration", "config_name"},
    {YieldBy::Code, "code", "Result code", "result_code"},
    {YieldBy::Station, "station", "Station", "station"},
    {YieldBy::Port, "port", "Port", "port"},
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

SqlParams rangeParams(const YieldQuery& q) {
    return {std::string(runkind::Production), q.sinceMs.value_or(std::numeric_limits<int64_t>::min()),
            q.untilMs.value_or(std::numeric_limits<int64_t>::max())};
}

constexpr const char* kRange = " FROM run_records WHERE run_kind = $1 AND start_ms >= $2 AND start_ms < $3";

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
    const std::string col = columnOf(q.by).column;
    out = {};
    SqlRows rows;
    const std::string groups = "SELECT " + col + ", SUM(pass), COUNT(*) - SUM(pass)" + kRange + " GROUP BY " +
                               col + " ORDER BY " + col;
    if (!db.exec(groups, rangeParams(q), &rows)) {
        error = db.describe() + ": " + db.error();
        return false;
    }
    for (const auto& r : rows) {
        YieldGroup g{groupKey(q.by, r[0]), toInt(r[1]), toInt(r[2])};
        out.pass += g.pass;
        out.fail += g.fail;
        out.groups.push_back(std::move(g));
    }
    const std::string pareto = std::string("SELECT result_code, COUNT(*), MIN(final_status)") + kRange +
                               " AND pass = 0 GROUP BY result_code ORDER BY COUNT(*) DESC, result_code";
    if (!db.exec(pareto, rangeParams(q), &rows)) {
        error = db.describe() + ": " + db.error();
        return false;
    }
    for (const auto& r : rows)
        out.pareto.push_back({uint32_t(toInt(r[0])), toInt(r[1]), r[2].value_or("")});
    return true;
}

} // namespace mp::history
