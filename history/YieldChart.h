// The yield report as an SVG picture an engineer can paste into a report:
// pass and fail counts per group as stacked bars with the yield above each,
// and below them the failure codes as a Pareto chart (bars most frequent
// first, the cumulative share as a line).
#pragma once

#include "history/YieldReport.h"

#include <string>

namespace mp::history {

std::string yieldChartSvg(const YieldReport& report, YieldBy by, const std::string& title);

} // namespace mp::history
