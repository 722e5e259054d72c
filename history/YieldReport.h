// The yield report: pass and fail counts per group (day, configuration,
// result code, station or port) over the production records, and the
// failure codes ranked by how often they end a drive's run (a Pareto).
#pragma once

#include "history/SqlDb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mp::history {

enum class YieldBy { Day, Config, Code, Station, Port };

struct YieldQuery {
    YieldBy by = YieldBy::Day;
    std::optional<int64_t> sinceMs, untilMs; // [since, until)
};

struct YieldGroup {
    std::string key; // the day, configuration, "0x1234", station, or panel number "1".."12"
    int64_t pass = 0, fail = 0;
    double yield() const { return pass + fail ? double(pass) / double(pass + fail) : 0.0; }
};

struct ParetoEntry {
    uint32_t code = 0;
    int64_t count = 0;
    std::string status; // one final status text with this code, to say what it is
};

struct YieldReport {
    std::vector<YieldGroup> groups;
    std::vector<ParetoEntry> pareto; // most frequent first
    int64_t pass = 0, fail = 0;
    double yield() const { return pass + fail ? double(pass) / double(pass + fail) : 0.0; }
};

bool yieldReport(SqlDb& db, const YieldQuery& q, YieldReport& out, std::string& error);

// "day", "config", ... and back.
std::optional<YieldBy> yieldByName(std::string_view name);
const char* yieldByLabel(YieldBy by);
// A result code as the report shows it: "0x0000FFFE".
std::string codeText(uint32_t code);

} // namespace mp::history
