/*
 * Renders run records, their steps and yield reports as an aligned text table, CSV or JSON, and
 * writes the yield chart to an SVG file. Table and CSV output are both built as lists of string
 * rows whose first row is the header; printTable and printCsv only lay those rows out. JSON output
 * is built with the Json type and turned into text by jsonText. Ports are stored from 0 and shown
 * from 1 in every format.
 */
#include "HistoryOutput.h"

#include "Json.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "history/TimeText.h"
#include "history/YieldChart.h"

#include <algorithm>
#include <cmath>

namespace mp::cli {

namespace {

using history::RunRecord;

std::string resultText(const RunRecord& r) {
    return r.pass ? "PASS" : "FAIL";
}

// An absent value becomes JSON null rather than 0, so a missing count stays distinct from a zero
// one.
Json optJson(const std::optional<int64_t>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json identityJson(const history::DriveIdentity& id) {
    return {{"serial", jsonString(id.serial)},
            {"model", jsonString(id.model)},
            {"firmware", jsonString(id.firmware)},
            {"eui64", jsonString(id.eui64)}};
}

// Each time is given both as local-time text and as milliseconds, and optional counts are null
// when absent.
Json recordJson(const RunRecord& r) {
    Json images = Json::array();
    for (const auto& image : r.images)
        images.push_back({{"name", jsonString(image.name)}, {"sha256", jsonString(image.sha256)}});
    return {{"record_id", jsonString(r.recordId)},
            {"station", jsonString(r.station)},
            {"run_id", jsonString(r.runId)},
            {"port", r.port + 1},
            {"run_kind", jsonString(r.runKind)},
            {"serial", jsonString(r.serial)},
            {"start", history::localTimeText(r.startMs)},
            {"end", history::localTimeText(r.endMs)},
            {"start_ms", r.startMs},
            {"end_ms", r.endMs},
            {"result", resultText(r)},
            {"result_code", r.resultCode},
            {"final_status", jsonString(r.finalStatus)},
            {"config", jsonString(r.configName)},
            {"config_sha256", jsonString(r.configSha256)},
            {"before", identityJson(r.before)},
            {"after", identityJson(r.after)},
            {"barcode_serial", jsonString(r.barcodeSerial)},
            {"barcode_ppid", jsonString(r.barcodePpid)},
            {"msid", jsonString(r.msid)},
            {"psid", jsonString(r.psid)},
            {"pretest_code", optJson(r.pretestCode)},
            {"bad_blocks", optJson(r.badBlocks)},
            {"spare_blocks", optJson(r.spareBlocks)},
            {"images", images}};
}

Json stepsJson(const RunRecord& r) {
    Json steps = Json::array();
    for (const auto& st : r.steps)
        steps.push_back({{"text", jsonString(st.text)},
                         {"at", history::localClockText(st.atMs)},
                         {"at_ms", st.atMs},
                         {"duration_ms", st.durationMs}});
    return steps;
}

// One record a line, so that a long list still reads line by line.
void printJsonList(std::ostream& out, const std::vector<RunRecord>& records, bool withSteps) {
    // Prints "[", then each record on its own line after a newline and a blank with commas leading
    // from the second on, then a closing line "]"; with no records the output is just "[]".
    out << "[";
    for (size_t i = 0; i < records.size(); ++i) {
        Json record = recordJson(records[i]);
        if (withSteps) record["steps"] = stepsJson(records[i]);
        out << (i ? ",\n " : "\n ") << jsonText(record);
    }
    out << (records.empty() ? "]\n" : "\n]\n");
}

// A share as the report gives it: four decimals.
double shareJson(double share) {
    // Rounds to four decimals: 0.87654 → 8765.4 → 8765 → 0.8765.
    return std::round(share * 10000.0) / 10000.0;
}

// A table with columns as wide as their widest cell.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    // width grows whenever a longer row appears, so rows of different lengths are allowed.
    std::vector<size_t> width;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            if (width.size() <= c) width.push_back(0);
            width[c] = std::max(width[c], row[c].size());
        }
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c] + std::string(width[c] - row[c].size() + 2, ' ') : row[c];
        out << line << "\n";
    }
}

void printCsv(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c)
            out << (c ? "," : "") << csvField(row[c]);
        // CSV lines end with CR LF on every platform.
        out << "\r\n";
    }
}

std::string percent(double share) {
    // Keeps one decimal: 0.875 → "87.5%".
    return format("%.1f%%", share * 100.0);
}

} // namespace

std::string csvField(std::string_view s) {
    // Fields without a comma, quote, CR or LF go out unchanged; the rest are quoted with each
    // quote doubled, so a"b → "a""b".
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

void printRecords(std::ostream& out, const std::vector<RunRecord>& records, OutputFormat format) {
    if (format == OutputFormat::Json) {
        printJsonList(out, records, false);
        return;
    }
    std::vector<std::vector<std::string>> rows;
    // CSV adds the end time, the record and run ids and the numeric result code; the table shows
    // fewer columns and the code as codeText gives it.
    if (format == OutputFormat::Csv)
        rows.push_back({"start", "end", "station", "port", "run_kind", "serial", "result", "result_code",
                        "config", "final_status", "record_id", "run_id"});
    else
        rows.push_back(
            {"Start", "Station", "Port", "Kind", "Serial", "Result", "Code", "Configuration", "Status"});
    for (const RunRecord& r : records) {
        if (format == OutputFormat::Csv)
            rows.push_back({history::localTimeText(r.startMs), history::localTimeText(r.endMs), r.station,
                            std::to_string(r.port + 1), r.runKind, r.serial, resultText(r),
                            std::to_string(r.resultCode), r.configName, r.finalStatus, r.recordId, r.runId});
        else
            rows.push_back({history::localTimeText(r.startMs), r.station, std::to_string(r.port + 1),
                            r.runKind, r.serial, resultText(r), history::codeText(r.resultCode), r.configName,
                            r.finalStatus});
    }
    format == OutputFormat::Csv ? printCsv(out, rows) : printTable(out, rows);
}

void printSteps(std::ostream& out, const std::vector<RunRecord>& records, OutputFormat format) {
    if (format == OutputFormat::Json) {
        printJsonList(out, records, true);
        return;
    }
    // CSV gives one row per step, numbered from 1 within its record, so a record with no steps
    // gives no rows.
    if (format == OutputFormat::Csv) {
        std::vector<std::vector<std::string>> rows{
            {"record_id", "serial", "station", "port", "step", "at", "duration_ms", "text"}};
        for (const RunRecord& r : records)
            for (size_t i = 0; i < r.steps.size(); ++i)
                rows.push_back({r.recordId, r.serial, r.station, std::to_string(r.port + 1),
                                std::to_string(i + 1), history::localClockText(r.steps[i].atMs),
                                std::to_string(r.steps[i].durationMs), r.steps[i].text});
        printCsv(out, rows);
        return;
    }
    // Each record gets a heading line, then its steps with the time indented by two blanks and the
    // duration in seconds (1234 ms → "1.234 s"), then a blank line.
    for (const RunRecord& r : records) {
        out << r.serial << "  " << r.station << " port " << r.port + 1 << "  "
            << history::localTimeText(r.startMs) << "  " << resultText(r) << "  " << r.finalStatus << "\n";
        std::vector<std::vector<std::string>> rows{{"  Shown", "Took", "Step"}};
        for (const auto& st : r.steps)
            rows.push_back({"  " + history::localClockText(st.atMs),
                            mp::format("%.3f s", st.durationMs / 1000.0), st.text});
        printTable(out, rows);
        out << "\n";
    }
}

void printYieldTable(std::ostream& out, const history::YieldReport& report, history::YieldBy by) {
    std::vector<std::vector<std::string>> rows{{history::yieldByLabel(by), "Pass", "Fail", "Total", "Yield"}};
    for (const auto& g : report.groups)
        rows.push_back({g.key, std::to_string(g.pass), std::to_string(g.fail),
                        std::to_string(g.pass + g.fail), percent(g.yield())});
    // The All row uses the report's own pass and fail totals.
    rows.push_back({"All", std::to_string(report.pass), std::to_string(report.fail),
                    std::to_string(report.pass + report.fail), percent(report.yield())});
    printTable(out, rows);
    out << "\nFailure codes, most frequent first\n";
    std::vector<std::vector<std::string>> pareto{{"Code", "Count", "Share", "Cumulative", "Status"}};
    // Pareto rows keep the report's order and cumulative adds each count: with 10 failures and
    // codes counting 6 and 4, the shares read 60.0% and 40.0%, and the cumulative column reads
    // 60.0% and 100.0%.
    int64_t cumulative = 0;
    for (const auto& e : report.pareto) {
        cumulative += e.count;
        // Using at least 1 keeps the division defined when the report has no failures.
        const double total = double(std::max<int64_t>(1, report.fail));
        pareto.push_back({history::codeText(e.code), std::to_string(e.count),
                          percent(double(e.count) / total), percent(double(cumulative) / total), e.status});
    }
    printTable(out, pareto);
}

void printYieldJson(std::ostream& out, const history::YieldReport& report, history::YieldBy by) {
    Json groups = Json::array();
    for (const auto& g : report.groups)
        groups.push_back({{"key", jsonString(g.key)},
                          {"pass", g.pass},
                          {"fail", g.fail},
                          {"yield", shareJson(g.yield())}});
    Json pareto = Json::array();
    for (const auto& e : report.pareto)
        pareto.push_back({{"code", e.code},
                          {"code_text", history::codeText(e.code)},
                          {"count", e.count},
                          {"status", jsonString(e.status)}});
    // Shares in JSON are fractions rounded to four decimals, not the percentages the table shows.
    const Json document = {{"by", history::yieldByLabel(by)},    {"pass", report.pass}, {"fail", report.fail},
                           {"yield", shareJson(report.yield())}, {"groups", groups},    {"pareto", pareto}};
    out << jsonText(document) << "\n";
}

bool writeYieldSvg(const std::string& path, const history::YieldReport& report,
                   const history::YieldQuery& query, std::string& error) {
    std::string title = std::string("Yield by ") + history::yieldByLabel(query.by);
    // The title keeps the first 16 characters of each bound's local-time text.
    if (query.sinceMs) title += " since " + history::localTimeText(*query.sinceMs).substr(0, 16);
    if (query.untilMs) title += " until " + history::localTimeText(*query.untilMs).substr(0, 16);
    // On failure, error names the path and the caller reports it.
    if (writeFileAtomic(path, history::yieldChartSvg(report, query.by, title))) return true;
    error = "cannot write " + path;
    return false;
}

} // namespace mp::cli
