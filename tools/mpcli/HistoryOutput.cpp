#include "HistoryOutput.h"

#include "ScanCommand.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "history/TimeText.h"
#include "history/YieldChart.h"

#include <algorithm>

namespace mp::cli {

namespace {

using history::RunRecord;

std::string resultText(const RunRecord& r) {
    return r.pass ? "PASS" : "FAIL";
}

std::string q(std::string_view s) {
    return "\"" + jsonEscape(s) + "\"";
}

std::string optJson(const std::optional<int64_t>& v) {
    return v ? std::to_string(*v) : "null";
}

std::string identityJson(const history::DriveIdentity& id) {
    return "{\"serial\": " + q(id.serial) + ", \"model\": " + q(id.model) +
           ", \"firmware\": " + q(id.firmware) + ", \"eui64\": " + q(id.eui64) + "}";
}

std::string recordJson(const RunRecord& r) {
    std::string s =
        "{\"record_id\": " + q(r.recordId) + ", \"station\": " + q(r.station) +
        ", \"run_id\": " + q(r.runId) + ", \"port\": " + std::to_string(r.port + 1) +
        ", \"run_kind\": " + q(r.runKind) + ", \"serial\": " + q(r.serial) +
        ", \"start\": " + q(history::localTimeText(r.startMs)) +
        ", \"end\": " + q(history::localTimeText(r.endMs)) + ", \"start_ms\": " + std::to_string(r.startMs) +
        ", \"end_ms\": " + std::to_string(r.endMs) + ", \"result\": " + q(resultText(r)) +
        ", \"result_code\": " + std::to_string(r.resultCode) + ", \"final_status\": " + q(r.finalStatus) +
        ", \"config\": " + q(r.configName) + ", \"config_sha256\": " + q(r.configSha256) +
        ", \"before\": " + identityJson(r.before) + ", \"after\": " + identityJson(r.after) +
        ", \"barcode_serial\": " + q(r.barcodeSerial) + ", \"barcode_ppid\": " + q(r.barcodePpid) +
        ", \"msid\": " + q(r.msid) + ", \"psid\": " + q(r.psid) +
        ", \"pretest_code\": " + optJson(r.pretestCode) + ", \"bad_blocks\": " + optJson(r.badBlocks) +
        ", \"spare_blocks\": " + optJson(r.spareBlocks);
    s += ", \"images\": [";
    for (size_t i = 0; i < r.images.size(); ++i)
        s += (i ? ", " : "") + std::string("{\"name\": ") + q(r.images[i].name) +
             ", \"sha256\": " + q(r.images[i].sha256) + "}";
    return s + "]";
}

std::string stepsJson(const RunRecord& r) {
    std::string s = ", \"steps\": [";
    for (size_t i = 0; i < r.steps.size(); ++i) {
        const auto& st = r.steps[i];
        s += (i ? ", " : "") + std::string("{\"text\": ") + q(st.text) +
             ", \"at\": " + q(history::localClockText(st.atMs)) + ", \"at_ms\": " + std::to_string(st.atMs) +
             ", \"duration_ms\": " + std::to_string(st.durationMs) + "}";
    }
    return s + "]";
}

// A table with columns as wide as their widest cell.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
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
        out << "\r\n";
    }
}

std::string percent(double share) {
    return format("%.1f%%", share * 100.0);
}

} // namespace

std::string csvField(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

void printRecords(std::ostream& out, const std::vector<RunRecord>& records, OutputFormat format) {
    if (format == OutputFormat::Json) {
        out << "[";
        for (size_t i = 0; i < records.size(); ++i)
            out << (i ? ",\n " : "\n ") << recordJson(records[i]) << "}";
        out << (records.empty() ? "]\n" : "\n]\n");
        return;
    }
    std::vector<std::vector<std::string>> rows;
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
        out << "[";
        for (size_t i = 0; i < records.size(); ++i)
            out << (i ? ",\n " : "\n ") << recordJson(records[i]) << stepsJson(records[i]) << "}";
        out << (records.empty() ? "]\n" : "\n]\n");
        return;
    }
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
    rows.push_back({"All", std::to_string(report.pass), std::to_string(report.fail),
                    std::to_string(report.pass + report.fail), percent(report.yield())});
    printTable(out, rows);
    out << "\nFailure codes, most frequent first\n";
    std::vector<std::vector<std::string>> pareto{{"Code", "Count", "Share", "Cumulative", "Status"}};
    int64_t cumulative = 0;
    for (const auto& e : report.pareto) {
        cumulative += e.count;
        const double total = double(std::max<int64_t>(1, report.fail));
        pareto.push_back({history::codeText(e.code), std::to_string(e.count),
                          percent(double(e.count) / total), percent(double(cumulative) / total), e.status});
    }
    printTable(out, pareto);
}

void printYieldJson(std::ostream& out, const history::YieldReport& report, history::YieldBy by) {
    out << "{\"by\": " << q(history::yieldByLabel(by)) << ", \"pass\": " << report.pass
        << ", \"fail\": " << report.fail << ", \"yield\": " << format("%.4f", report.yield())
        << ", \"groups\": [";
    for (size_t i = 0; i < report.groups.size(); ++i) {
        const auto& g = report.groups[i];
        out << (i ? ", " : "") << "{\"key\": " << q(g.key) << ", \"pass\": " << g.pass
            << ", \"fail\": " << g.fail << ", \"yield\": " << format("%.4f", g.yield()) << "}";
    }
    out << "], \"pareto\": [";
    for (size_t i = 0; i < report.pareto.size(); ++i) {
        const auto& e = report.pareto[i];
        out << (i ? ", " : "") << "{\"code\": " << e.code
            << ", \"code_text\": " << q(history::codeText(e.code)) << ", \"count\": " << e.count
            << ", \"status\": " << q(e.status) << "}";
    }
    out << "]}\n";
}

bool writeYieldSvg(const std::string& path, const history::YieldReport& report,
                   const history::YieldQuery& query, std::string& error) {
    std::string title = std::string("Yield by ") + history::yieldByLabel(query.by);
    if (query.sinceMs) title += " since " + history::localTimeText(*query.sinceMs).substr(0, 16);
    if (query.untilMs) title += " until " + history::localTimeText(*query.untilMs).substr(0, 16);
    if (writeFileAtomic(path, history::yieldChartSvg(report, query.by, title))) return true;
    error = "cannot write " + path;
    return false;
}

} // namespace mp::cli
