#include "diag/MsgBox.h"

#include <gtest/gtest.h>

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
