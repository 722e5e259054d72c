/*
 * Draws a yield report as a standalone SVG text. The top panel stacks each group's passes and
 * failures; a Pareto panel of failure codes with a cumulative line is drawn below it only when the
 * report has failure codes. Both panels share the plot layout in Panel and the axis and label
 * helpers, and every text passes through esc before it is written.
 */
#include "history/YieldChart.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace mp::history {

namespace {

constexpr int kWidth = 960;
constexpr int kLeft = 70, kRight = 60;
constexpr int kPanelHeight = 300;
constexpr int kTitleHeight = 40;
constexpr int kLabelRoom = 90; // below a panel's axis, for turned labels
constexpr size_t kMaxParetoBars = 15;
constexpr const char* kPassColour = "#3a8f3a";
constexpr const char* kFailColour = "#c83232";
constexpr const char* kLineColour = "#1f4e9c";

// The five XML special characters are escaped so a group key or title cannot break the document.
std::string esc(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Control characters are not allowed in XML 1.0 text.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
        }
    }
    return out;
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

std::string percent(double share) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f%%", share * 100.0);
    return buf;
}

struct Panel {
    int top = 0; // of the plot area
    int height = kPanelHeight;
    int left = kLeft;
    int width = kWidth - kLeft - kRight;
    // Each bar takes 80 percent of its slot with 10 percent margins; with n = 4 and a width of 830
    // the slot is 207.5, the bar 166 wide, and the first one starts at 90.75.
    double x(size_t i, size_t n) const { return left + width * (double(i) + 0.1) / double(n); }
    double barWidth(size_t n) const { return width * 0.8 / double(n); }
    // Maps a value to a height, with top_ at the top edge; a non-positive top_ puts every value on
    // the base line.
    double y(double v, double top_) const { return top + height - height * (top_ > 0 ? v / top_ : 0.0); }
};

void text(std::ostream& o, double x, double y, std::string_view s, const char* anchor = "middle",
          int size = 11, const char* extra = "") {
    o << "<text x=\"" << num(x) << "\" y=\"" << num(y) << "\" font-size=\"" << size << "\" text-anchor=\""
      << anchor << "\"" << extra << ">" << esc(s) << "</text>\n";
}

void rect(std::ostream& o, double x, double y, double w, double h, const char* fill) {
    o << "<rect x=\"" << num(x) << "\" y=\"" << num(y) << "\" width=\"" << num(w) << "\" height=\""
      << num(std::max(0.0, h)) << "\" fill=\"" << fill << "\"/>\n";
}

void axes(std::ostream& o, const Panel& p, int64_t top, const std::string& caption) {
    o << "<line x1=\"" << p.left << "\" y1=\"" << p.top + p.height << "\" x2=\"" << p.left + p.width
      << "\" y2=\"" << p.top + p.height << "\" stroke=\"#000\"/>\n";
    o << "<line x1=\"" << p.left << "\" y1=\"" << p.top << "\" x2=\"" << p.left << "\" y2=\""
      << p.top + p.height << "\" stroke=\"#000\"/>\n";
    // Five grid lines at 0, 1/4, 1/2, 3/4 and all of top, labelled with rounded integers.
    for (int k = 0; k <= 4; ++k) {
        const double v = double(top) * k / 4.0;
        const double y = p.y(v, double(top));
        text(o, p.left - 6, y + 4, std::to_string(int64_t(v + 0.5)), "end", 10);
        o << "<line x1=\"" << p.left << "\" y1=\"" << num(y) << "\" x2=\"" << p.left + p.width << "\" y2=\""
          << num(y) << "\" stroke=\"#ddd\"/>\n";
    }
    text(o, p.left, p.top - 10, caption, "start", 13, " font-weight=\"bold\"");
}

// Labels turned when there are many bars; every k-th when there are very many.
void barLabel(std::ostream& o, const Panel& p, size_t i, size_t n, std::string_view label) {
    // Above 40 bars only every (n / 40)-th is labelled: at 100 bars every second one, at 120 every
    // third.
    const size_t every = std::max<size_t>(1, n / 40);
    if (i % every) return;
    const double x = p.x(i, n) + p.barWidth(n) / 2;
    const double y = p.top + p.height + 14;
    const std::string turn = " transform=\"rotate(-45 " + num(x) + " " + num(y) + ")\"";
    // Labels are cut to 24 characters; beyond 8 bars they are turned 45 degrees and end at the
    // bar's middle.
    text(o, x, y, label.substr(0, 24), n > 8 ? "end" : "middle", 10, n > 8 ? turn.c_str() : "");
}

void yieldPanel(std::ostream& o, const YieldReport& r, YieldBy by, const Panel& p) {
    // The scale starts at 1 so an empty report or all-zero groups still divide by something.
    int64_t top = 1;
    for (const auto& g : r.groups)
        top = std::max(top, g.pass + g.fail);
    axes(o, p, top,
         std::string("Pass and fail by ") + yieldByLabel(by) + " (yield " + percent(r.yield()) + ")");
    // At least one slot, so the position and width arithmetic never divide by zero.
    const size_t n = std::max<size_t>(1, r.groups.size());
    for (size_t i = 0; i < r.groups.size(); ++i) {
        const YieldGroup& g = r.groups[i];
        const double x = p.x(i, n), w = p.barWidth(n);
        const double yPass = p.y(double(g.pass), double(top));
        const double yAll = p.y(double(g.pass + g.fail), double(top));
        // The pass part rises from the base to yPass, and the fail part is stacked on top of it up
        // to the group's total.
        rect(o, x, yPass, w, p.top + p.height - yPass, kPassColour);
        rect(o, x, yAll, w, yPass - yAll, kFailColour);
        if (n <= 40) text(o, x + w / 2, yAll - 4, percent(g.yield()), "middle", 9);
        barLabel(o, p, i, n, g.key);
    }
    rect(o, p.left + p.width - 150, p.top - 24, 10, 10, kPassColour);
    text(o, p.left + p.width - 136, p.top - 15, "pass", "start", 10);
    rect(o, p.left + p.width - 90, p.top - 24, 10, 10, kFailColour);
    text(o, p.left + p.width - 76, p.top - 15, "fail", "start", 10);
}

void paretoPanel(std::ostream& o, const YieldReport& r, const Panel& p) {
    const size_t n = std::min(kMaxParetoBars, r.pareto.size());
    // The scale comes from the first entry; only the first 15 entries are drawn.
    const int64_t top = std::max<int64_t>(1, r.pareto.front().count);
    axes(o, p, top, "Failure codes (Pareto of " + std::to_string(r.fail) + " failures)");
    std::string line;
    int64_t cumulative = 0;
    for (size_t i = 0; i < n; ++i) {
        const ParetoEntry& e = r.pareto[i];
        const double x = p.x(i, n), w = p.barWidth(n);
        const double y = p.y(double(e.count), double(top));
        rect(o, x, y, w, p.top + p.height - y, kFailColour);
        text(o, x + w / 2, y - 4, std::to_string(e.count), "middle", 9);
        barLabel(o, p, i, n, codeText(e.code));
        cumulative += e.count;
        // The share is of all failures, not of the bars drawn, so with more than 15 codes the line
        // ends below 100%. With 10 failures and counts 6, 3, 1 it passes 60%, 90% and 100%.
        const double share = r.fail ? double(cumulative) / double(r.fail) : 0.0;
        line += (i ? " " : "") + num(x + w / 2) + "," + num(p.top + p.height - p.height * share);
    }
    o << "<polyline points=\"" << line << "\" fill=\"none\" stroke=\"" << kLineColour
      << "\" stroke-width=\"2\"/>\n";
    // The right-hand labels belong to the cumulative line, whose full height is 100% of the
    // failures.
    text(o, p.left + p.width + 6, p.top + 4, "100%", "start", 10);
    text(o, p.left + p.width + 6, p.top + p.height / 2 + 4, "50%", "start", 10);
}

} // namespace

std::string yieldChartSvg(const YieldReport& report, YieldBy by, const std::string& title) {
    const bool pareto = !report.pareto.empty();
    Panel top;
    // The 30 above the plot area holds the panel caption and the legend, drawn 10 to 24 above it.
    top.top = kTitleHeight + 30;
    Panel bottom;
    // The bottom panel starts at 70 + 300 + 90 + 40 = 500, leaving room for the top panel's turned
    // labels and the Pareto caption.
    bottom.top = top.top + top.height + kLabelRoom + 40;
    // The whole picture is 890 high with a Pareto panel and 460 without, each with label room
    // under the last axis.
    const int height = (pareto ? bottom.top + bottom.height : top.top + top.height) + kLabelRoom;
    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << kWidth << " " << height
      << "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    text(o, kWidth / 2.0, 26, title, "middle", 16, " font-weight=\"bold\"");
    yieldPanel(o, report, by, top);
    if (pareto) paretoPanel(o, report, bottom);
    o << "</svg>\n";
    return o.str();
}

} // namespace mp::history
