#include "HistoryCommand.h"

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
constexpr int kExitUsage = 2;

int usage(const std::string& problem) {
    std::cerr
        << "mpcli: " << problem << "\n"
        << "usage: mpcli history [--serial S] [--station NAME] [--port N] [--since DATE] [--until DATE]\n"
        << "         [--result PASS|FAIL] [--limit N] [--local] [--json|--csv]\n"
        << "       mpcli history --serial S --steps [--json|--csv]\n"
        << "       mpcli yield [--by day|config|code|station|port] [--since DATE] [--until DATE] [--local]\n"
        << "         [--svg FILE] [--json]\n"
        << "         DATE: YYYY-MM-DD or \"YYYY-MM-DD HH:MM[:SS]\", local time; --until takes the whole day\n"
        << "         N: panel number 1 to 12; --local: this station's own records, not the line's\n";
    return kExitUsage;
}

struct HistoryArgs {
    history::RecordFilter filter;
    bool steps = false;
    bool local = false;
    OutputFormat format = OutputFormat::Table;
};

bool bad(std::string& problem, std::string text) {
    problem = std::move(text);
    return false;
}

// One option with its value; false with a usage problem.
bool historyOption(const std::vector<std::string>& args, size_t& i, HistoryArgs& o, std::string& problem) {
    const std::string& a = args[i];
    if (a == "--steps" || a == "--local" || a == "--json" || a == "--csv") {
        o.steps = o.steps || a == "--steps";
        o.local = o.local || a == "--local";
        if (a == "--json") o.format = OutputFormat::Json;
        if (a == "--csv") o.format = OutputFormat::Csv;
        return true;
    }
    static const char* const kValued[] = {"--serial", "--station", "--port", "--since",
                                          "--until",  "--result",  "--limit"};
    if (std::find(std::begin(kValued), std::end(kValued), a) == std::end(kValued))
        return bad(problem, "unknown option '" + a + "' for history");
    if (i + 1 >= args.size()) return bad(problem, "'" + a + "' needs a value");
    const std::string& v = args[++i];
    if (a == "--serial" || a == "--station") {
        (a == "--serial" ? o.filter.serial : o.filter.station) = v;
        return !v.empty() || bad(problem, a + " needs a value");
    }
    if (a == "--port") {
        const auto n = parseInteger(v);
        if (!n || *n < 1 || *n > 12) return bad(problem, "--port takes a panel number from 1 to 12");
        o.filter.port = int(*n) - 1;
        return true;
    }
    if (a == "--since" || a == "--until") {
        const auto ms = a == "--since" ? history::parseSince(v) : history::parseUntil(v);
        if (!ms) return bad(problem, a + " takes YYYY-MM-DD or \"YYYY-MM-DD HH:MM[:SS]\"");
        (a == "--since" ? o.filter.sinceMs : o.filter.untilMs) = *ms;
        return true;
    }
    if (a == "--result") {
        if (v != "PASS" && v != "FAIL") return bad(problem, "--result takes PASS or FAIL");
        o.filter.pass = v == "PASS";
        return true;
    }
    if (a == "--limit") {
        const auto n = parseInteger(v);
        if (!n || *n < 0) return bad(problem, "--limit takes a number of records (0: all)");
        o.filter.limit = size_t(*n);
        return true;
    }
    return true;
}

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

int runHistory(const std::vector<std::string>& args) {
    HistoryArgs o;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string problem;
        if (!historyOption(args, i, o, problem)) return usage(problem);
    }
    if (o.steps && o.filter.serial.empty()) return usage("--steps needs --serial");
    auto q = openQueries(o.local);
    if (!q) return kExitFailed;
    std::vector<history::RunRecord> records;
    bool more = false;
    std::string error;
    if (!q->find(o.filter, records, &more, error)) {
        std::cerr << "mpcli: " << error << "\n";
        return kExitFailed;
    }
    if (o.steps) {
        for (auto& r : records) {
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

int runYield(const std::vector<std::string>& args) {
    history::YieldQuery query;
    bool local = false, json = false;
    std::string svg;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--by") {
            const auto by = hasValue ? history::yieldByName(args[++i]) : std::nullopt;
            if (!by) return usage("--by takes day, config, code, station or port");
            query.by = *by;
        } else if (a == "--since" || a == "--until") {
            const auto ms = !hasValue        ? std::nullopt
                            : a == "--since" ? history::parseSince(args[++i])
                                             : history::parseUntil(args[++i]);
            if (!ms) return usage(a + " takes YYYY-MM-DD or \"YYYY-MM-DD HH:MM[:SS]\"");
            (a == "--since" ? query.sinceMs : query.untilMs) = *ms;
        } else if (a == "--svg") {
            if (!hasValue) return usage("--svg needs a file name");
            svg = args[++i];
        } else if (a == "--local") {
            local = true;
        } else if (a == "--json") {
            json = true;
        } else {
            return usage("unknown option '" + a + "' for yield");
        }
    }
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
    if (!svg.empty() && !writeYieldSvg(svg, report, query, error)) {
        std::cerr << "mpcli: " << error << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace mp::cli
