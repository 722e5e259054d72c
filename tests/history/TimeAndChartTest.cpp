// Dates as operators type them, and the yield chart as an SVG document.
#include "history/TimeText.h"
#include "history/YieldChart.h"

#include <gtest/gtest.h>

namespace mp::history {
namespace {

// parseSince gives the start of the typed moment and parseUntil the end, exclusive: a bare date
// runs to the next midnight (31 December rolls into the next year) and a time to the next minute.
// Only zero-padded fields are taken.
TEST(TimeText, DatesAsTyped) {
    const int64_t midnight = msOfLocal({2026, 3, 7, 0, 0, 0, 0});
    EXPECT_EQ(parseSince("2026-03-07"), midnight);
    EXPECT_EQ(parseUntil("2026-03-07"), msOfLocal({2026, 3, 8, 0, 0, 0, 0})) << "the whole day";
    EXPECT_EQ(parseUntil("2026-12-31"), msOfLocal({2027, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(parseSince("2026-03-07 10:15"), msOfLocal({2026, 3, 7, 10, 15, 0, 0}));
    EXPECT_EQ(parseSince("2026-03-07T10:15:30"), msOfLocal({2026, 3, 7, 10, 15, 30, 0}));
    EXPECT_EQ(parseUntil("2026-03-07 10:15"), msOfLocal({2026, 3, 7, 10, 16, 0, 0}));
    for (const char* bad : {"", "2026-3-7", "07.03.2026", "2026-13-01", "2026-03-07 25:00", "2026-03-07x",
                            "2026-03-07 10:1", "yesterday"})
        EXPECT_FALSE(parseSince(bad).has_value()) << bad;
    EXPECT_EQ(localTimeText(msOfLocal({2026, 3, 7, 10, 15, 2, 0})), "2026-03-07 10:15:02");
    EXPECT_EQ(localClockText(msOfLocal({2026, 3, 7, 10, 15, 2, 250})), "10:15:02.250");
}

// Group names and the title have &, <, > and " escaped. The overall yield is 140 of 150, 93.3%,
// and the first group's is 90 of 100, 90.0%.
TEST(YieldChart, AWholeSvgDocumentWithEveryTextEscaped) {
    YieldReport r;
    r.groups = {{"ST<1>&\"x\"", 90, 10}, {"ST-2", 50, 0}};
    r.pass = 140;
    r.fail = 10;
    r.pareto = {{0x2002, 7, "Pretest error (<bad>)"}, {0xFFFF, 3, "timeout"}};
    const std::string svg = yieldChartSvg(r, YieldBy::Station, "Yield by station & day");
    EXPECT_EQ(
        svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"", 0),
        0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_NE(svg.find("ST&lt;1&gt;&amp;&quot;x&quot;"), std::string::npos);
    EXPECT_NE(svg.find("Yield by station &amp; day"), std::string::npos);
    EXPECT_EQ(svg.find("ST<1>"), std::string::npos);
    EXPECT_NE(svg.find("0x2002"), std::string::npos);
    EXPECT_NE(svg.find("93.3%"), std::string::npos) << "the overall yield";
    EXPECT_NE(svg.find("90.0%"), std::string::npos) << "a group's yield";
    // An empty report is still a picture.
    const std::string empty = yieldChartSvg({}, YieldBy::Day, "none");
    EXPECT_NE(empty.find("</svg>"), std::string::npos);
    EXPECT_EQ(empty.find("Pareto"), std::string::npos);
}

} // namespace
} // namespace mp::history
