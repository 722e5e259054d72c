/*
 * Turns the history and yield command lines into a record filter or a yield query, opens the
 * run-history database and prints what it returns through the HistoryOutput functions. Every value
 * is checked before the database is opened, so a usage error gives exit 2 without touching it,
 * while a database that cannot be opened or read gives 1. runHistory reads the records first and,
 * with --steps, each record's steps after; runYield prints the report and then writes the chart.
 */
#include "HistoryCommand.h"

#include "CommandTable.h"
#include "HistoryOutput.h"

#include "common/NumberUtil.h"
#include "history/HistoryConfig.h"
#include "history/HistoryQueries.h"
#include "history/TimeText.h"
#include "settings/SystemIni.h"

#include <algorithm>
#include <iostream>

namespace mp::cli {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

struct HistoryArgs {
    history::RecordFilter filter;
    bool steps = false;
    bool local = false;
    OutputFormat format = OutputFormat::Table;
};

// Stores the usage problem and gives false, so each reader can end with return bad(...).
bool bad(std::string& problem, std::string text) {
    problem = std::move(text);
    return false;
}

bool readPort(const std::string& v, HistoryArgs& o, std::string& problem) {
    const auto n = parseInteger(v);
    if (!n || *n < 1 || *n > 12) return bad(problem, "--port takes a panel number from 1 to 12");
    // Panels are 1–12 on the command line and 0–11 in the filter: panel 3 becomes port 2.
    o.filter.port = int(*n) - 1;
    return true;
}

bool readTime(const char* name, const std::string& v, std::optional<int64_t>& ms, std::string& problem) {
    // The option name picks the parser, so --since and --until may read the same date as different
    // bounds; either result is kept in milliseconds.
    const bool since = std::string_view(name) == "--since";
    const auto t = since ? history::parseSince(v) : history::parseUntil(v);
    if (!t) return bad(problem, std::string(name) + " takes YYYY-MM-DD or \"YYYY-MM-DD HH:MM[:SS]\"");
    ms = *t;
    return true;
}

bool readResult(const std::string& v, HistoryArgs& o, std::string& problem) {
    if (v != "PASS" && v != "FAIL") return bad(problem, "--result takes PASS or FAIL");
    o.filter.pass = v == "PASS";
    return true;
}

bool readLimit(const std::string& v, HistoryArgs& o, std::string& problem) {
    const auto n = parseInteger(v);
    if (!n || *n < 0) return bad(problem, "--limit takes a number of records (0: all)");
    // A limit of 0 is passed on as it is, which the usage message calls all.
    o.filter.limit = size_t(*n);
    return true;
}

// The filter and the output the command line asks for; false with a usage
// problem.
bool readHistoryArgs(const HistoryCommandLine& c, HistoryArgs& o, std::string& problem) {
    o.steps = c.steps;
    o.local = c.local;
    // --csv wins over --json when both are given, and neither gives the table.
    o.format = c.csv ? OutputFormat::Csv : c.json ? OutputFormat::Json : OutputFormat::Table;
    // An option given with an empty value is a usage error, while an absent one leaves the filter
    // field empty.
    if (c.serial && c.serial->empty()) return bad(problem, "--serial needs a value");
    if (c.station && c.station->empty()) return bad(problem, "--station needs a value");
    o.filter.serial = c.serial.value_or("");
    o.filter.station = c.station.value_or("");
    // The && chain stops at the first bad value, so problem names only that one, checked in the
    // order port, since, until, result, limit.
    return (!c.port || readPort(*c.port, o, problem)) &&
           (!c.since || readTime("--since", *c.since, o.filter.sinceMs, problem)) &&
           (!c.until || readTime("--until", *c.until, o.filter.untilMs, problem)) &&
           (!c.result || readResult(*c.result, o, problem)) && (!c.limit || readLimit(*c.limit, o, problem));
}

// --local reads the station's own source, and otherwise the configured one. A settings error is
// only reported and opening still goes on. Gives null on failure, with the reason already on
// standard error.
std::unique_ptr<history::HistoryQueries> openQueries(bool local) {
    const StationSettings settings = loadStationSettings();
    if (!settings.Error.empty()) std::cerr << "mpcli: " << settings.Error << "\n";
    std::string error;
    auto q = history::HistoryQueries::open(
        history::historyConfigOf(settings.System),
        local ? history::HistorySource::Station : history::HistorySource::Configured, error);
    if (!q) std::cerr << "mpcli: " << error << "\n";
    return q;
}

} // namespace

int runHistory(const HistoryCommandLine& line) {
    HistoryArgs o;
    std::string problem;
    if (!readHistoryArgs(line, o, problem)) return usageError(problem);
    if (o.steps && o.filter.serial.empty()) return usageError("--steps needs --serial");
    auto q = openQueries(o.local);
    if (!q) return kExitFailed;
    std::vector<history::RunRecord> records;
    bool more = false;
    std::string error;
    // more is set when the limit cut the list; its note goes to standard error after the output.
    if (!q->find(o.filter, records, &more, error)) {
        std::cerr << "mpcli: " << error << "\n";
        return kExitFailed;
    }
    if (o.steps) {
        for (auto& r : records) {
            // Steps are fetched per record into r.steps, and the first failure ends the command
            // with exit 1 before anything is printed.
            if (!q->steps(r.recordId, r.steps, error)) {
                std::cerr << "mpcli: " << error << "\n";
                return kExitFailed;
            }
        }
        printSteps(std::cout, records, o.format);
    } else {
        printRecords(std::cout, records, o.format);
    }
    if (more)
        std::cerr << "mpcli: the newest " << records.size()
                  << " records shown; --limit N shows more (0: all)\n";
    return kExitOk;
}

int runYield(const YieldCommandLine& line) {
    history::YieldQuery query;
    std::string problem;
    if (line.by) {
        const auto by = history::yieldByName(*line.by);
        // Without --by the query keeps its default grouping.
        if (!by) return usageError("--by takes day, config, code, station or port");
        query.by = *by;
    }
    if ((line.since && !readTime("--since", *line.since, query.sinceMs, problem)) ||
        (line.until && !readTime("--until", *line.until, query.untilMs, problem)))
        return usageError(problem);
    if (line.svg && line.svg->empty()) return usageError("--svg needs a file name");
    const bool local = line.local, json = line.json;
    const std::string svg = line.svg.value_or("");
    auto q = openQueries(local);
    if (!q) return kExitFailed;
    history::YieldReport report;
    std::string error;
    if (!q->yield(query, report, error)) {
        std::cerr << "mpcli: " << error << "\n";
        return kExitFailed;
    }
    if (json)
        printYieldJson(std::cout, report, query.by);
    else
        printYieldTable(std::cout, report, query.by);
    // The chart is written after the report is printed, so a failed write leaves the report on
    // standard output but gives exit 1.
    if (!svg.empty() && !writeYieldSvg(svg, report, query, error)) {
        std::cerr << "mpcli: " << error << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace mp::cli
