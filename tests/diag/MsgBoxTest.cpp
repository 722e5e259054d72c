#include "diag/MsgBox.h"

#include <gtest/gtest.h>
#include <string>

namespace mp {
namespace {

TEST(MsgBox, SizeRule) {
    struct Case {
        size_t length;
        int width;
        int panel;
    };
    const Case cases[] = {
        {0, 380, 77},   {10, 380, 77},  {41, 380, 77},  {42, 386, 77},   {74, 642, 77},   {75, 650, 77},
        {200, 650, 77}, {224, 650, 77}, {225, 650, 96}, {300, 650, 120}, {375, 650, 144},
    };
    for (const auto& c : cases) {
        MsgBoxLayout l = msgBoxLayout(c.length);
        EXPECT_EQ(l.windowWidth, c.width) << c.length;
        EXPECT_EQ(l.panelHeight, c.panel) << c.length;
        EXPECT_EQ(l.labelHeight, c.panel - 4);
        EXPECT_EQ(l.windowHeight, c.panel + 80);
        EXPECT_EQ(l.buttonTop, c.panel + 10);
        EXPECT_EQ(l.okLeft, c.width - 100);
    }
    // A pathological length neither overflows nor shrinks the box.
    MsgBoxLayout huge = msgBoxLayout(size_t(1) << 40);
    EXPECT_EQ(huge.windowWidth, 650);
    EXPECT_GT(huge.panelHeight, 77);
}

// A message with line breaks: each line takes its own rows, and past twenty
// rows the box stops growing and its text scrolls.
TEST(MsgBox, EachLineTakesItsOwnRowsUpToTheTallestBox) {
    auto lines = [](int n, size_t width) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += (i ? "\n" : "") + std::string(width, 'x');
        return text;
    };
    struct Case {
        std::string text;
        int panel;
        int textHeight;
    };
    const Case cases[] = {
        {lines(3, 10), 77, 73},                          // three short rows fit the smallest box
        {lines(12, 40), 288, 284},                       // one row per port
        {lines(1, 150) + "\n" + lines(2, 10), 120, 116}, // a long line wraps to three rows
        {lines(30, 40), kMsgBoxMaxPanelHeight, 716},     // scrolls
    };
    for (const Case& c : cases) {
        const MsgBoxLayout l = msgBoxLayout(std::string_view(c.text));
        EXPECT_EQ(l.panelHeight, c.panel) << c.text.size();
        EXPECT_EQ(l.textHeight, c.textHeight) << c.text.size();
        EXPECT_EQ(l.scrolls(), c.textHeight > c.panel - 4);
        EXPECT_EQ(l.windowHeight, l.panelHeight + 80);
        EXPECT_EQ(l.windowWidth, msgBoxLayout(c.text.size()).windowWidth);
    }
    // A message of one line keeps the rule of its length.
    for (size_t n : {10u, 224u, 225u, 375u}) {
        const std::string text(n, 'x');
        EXPECT_EQ(msgBoxLayout(std::string_view(text)).panelHeight, msgBoxLayout(n).panelHeight) << n;
    }
}

TEST(MsgBox, CaptionsAndCentring) {
    EXPECT_EQ(msgBoxCaption(MsgKind::Error), "Error");
    EXPECT_EQ(msgBoxCaption(MsgKind::Warning), "WARNING");
    EXPECT_EQ(msgBoxCaption(MsgKind::Information), "INFORMATION");

    WindowPos p = centreOn(100, 50, 1000, 700, 380, 157);
    EXPECT_EQ(p.left, 100 + 310);
    EXPECT_EQ(p.top, 50 + 271); // 543 / 2 rounded toward zero
    WindowPos big = centreOn(0, 0, 300, 200, 651, 401);
    EXPECT_EQ(big.left, -175); // -351 / 2 rounded toward zero
    EXPECT_EQ(big.top, -100);
}

} // namespace
} // namespace mp
