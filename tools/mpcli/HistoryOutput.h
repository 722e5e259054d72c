// How `mpcli history` and `mpcli yield` print: a table for people, JSON and
// CSV for programs, and the yield chart as an SVG file.
#pragma once

#include "history/RunRecord.h"
#include "history/YieldReport.h"

#include <ostream>
#include <string>
#include <vector>

namespace mp::cli {

enum class OutputFormat { Table, Json, Csv };

// Records newest first; ports as panel numbers (1 to 12).
void printRecords(std::ostream& out, const std::vector<history::RunRecord>& records, OutputFormat format);
// Each record's steps with the moment shown and how long each took.
void printSteps(std::ostream& out, const std::vector<history::RunRecord>& records, OutputFormat format);

void printYieldTable(std::ostream& out, const history::YieldReport& report, history::YieldBy by);
void printYieldJson(std::ostream& out, const history::YieldReport& report, history::YieldBy by);
bool writeYieldSvg(const std::string& path, const history::YieldReport& report,
                   const history::YieldQuery& query, std::string& error);

// RFC 4180: a field with a comma, a quote or a line break goes in quotes.
std::string csvField(std::string_view s);

} // namespace mp::cli
