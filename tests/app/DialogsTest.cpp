// The small dialogs: message-box sizes, the pretest error list and export.
#include "WindowFixture.h"
#include "app/window/PretestErrorCodeForm.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>

namespace mp::test {
namespace {

TEST(MsgBoxTest, SizeFollowsTheMessageLength) {
    struct Case {
        int length;
        int width;
        int panel;
    };
    // Each case gives message length, box width and panel height. Lengths 10 and 200 keep the
    // smallest panel and 300 gets a taller one. Width grows from 380 to 650 between 10 and 200,
    // and an empty message gets the smallest size.
    const Case cases[] = {{10, 380, 77}, {200, 650, 77}, {300, 650, 120}, {0, 380, 77}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        TFM_MsgBox box(nullptr);
        box.prepare(MsgKind::Error, QString(c.length, 'x'));
        EXPECT_EQ(box.width(), c.width);
        EXPECT_EQ(box.Panel1->height(), c.panel);
        // Height is the panel plus 80. OK sits 10 below the panel and 100 from the right edge, so
        // length 300 gives a 200-high box with OK at y 130 and x 550.
        EXPECT_EQ(box.height(), c.panel + 80);
        EXPECT_EQ(box.BTN_OK->y(), c.panel + 10);
        EXPECT_EQ(box.BTN_OK->x(), c.width - 100);
        EXPECT_EQ(box.windowTitle(), "Error");
        EXPECT_TRUE(box.BTN_NO->isHidden());
    }
}

// The refusal of "Setting.Set" lists every port on a line of its own: the
// box is as tall as the list, and a list longer than the tallest box
// scrolls, its last line within reach.
TEST(MsgBoxTest, AListOfPortsIsShownWholeAndScrollsWhenLong) {
    auto refusal = [](int ports) {
        QString text = "\"Setting.Set\" cannot change these ports; they are left as they are:";
        for (int p = 1; p <= ports; ++p)
            text += QString("\n[Port%1] no PHYSICALDRIVE%2_SN entry").arg(p).arg(p - 1);
        return text;
    };
    for (int ports : {4, 12, 60}) {
        SCOPED_TRACE(ports);
        TFM_MsgBox box(nullptr);
        box.prepare(MsgKind::Error, refusal(ports));
        // The box is shown and events are processed so the layout gives the label and scroll area
        // real sizes before they are measured.
        box.show();
        QApplication::processEvents();
        QScrollBar* bar = box.SCB_Msg->verticalScrollBar();
        EXPECT_LE(box.Panel1->height(), kMsgBoxMaxPanelHeight);
        EXPECT_EQ(box.BTN_OK->y(), box.Panel1->height() + 10);
        // Every line of the list is in the label, none outside what can be seen.
        EXPECT_GE(box.LB_Msg->height(), box.LB_Msg->heightForWidth(box.LB_Msg->width()));
        const bool scrolls = bar->maximum() > 0;
        // Of 4, 12 and 60 ports, only 60 overflows the tallest panel and scrolls.
        EXPECT_EQ(scrolls, ports == 60);
        if (!scrolls) {
            EXPECT_LE(box.LB_Msg->heightForWidth(box.LB_Msg->width()), box.SCB_Msg->height());
            continue;
        }
        bar->setValue(bar->maximum());
        // After scrolling to the end, the label's last pixel row, mapped into the scroll area,
        // must lie inside its visible height.
        const QPoint last = box.LB_Msg->mapTo(box.SCB_Msg, QPoint(0, box.LB_Msg->height() - 1));
        EXPECT_LT(last.y(), box.SCB_Msg->height());
    }
}

TEST(MsgBoxTest, EachKindShowsItsCaptionAndPicture) {
    struct Case {
        MsgKind kind;
        const char* caption;
        const char* picture;
    };
    const Case cases[] = {{MsgKind::Error, "Error", "IMG_Error"},
                          {MsgKind::Warning, "WARNING", "IMG_Warnning"},
                          {MsgKind::Information, "INFORMATION", "IMG_Information"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        TFM_MsgBox box(nullptr);
        box.prepare(c.kind, "message");
        EXPECT_EQ(box.windowTitle(), c.caption);
        for (const char* name : {"IMG_Error", "IMG_Warnning", "IMG_Information", "IMG_Question"}) {
            auto* img = box.findChild<QLabel*>(name);
            ASSERT_NE(img, nullptr) << name;
            EXPECT_EQ(img->size(), QSize(64, 64));
            // All four pictures exist at 64 by 64 but lie outside the box; IMG_Icon must share the
            // chosen picture's pixmap, compared by cache key.
            EXPECT_FALSE(img->geometry().intersects(box.rect())) << name; // out of sight
        }
        EXPECT_EQ(box.IMG_Icon->pixmap().cacheKey(), box.findChild<QLabel*>(c.picture)->pixmap().cacheKey());
    }
}

TEST_F(WindowTest, PretestErrorListShowsGroupsAndExports) {
    start();
    messages.clear(); // the empty program folder holds no station: start-up said so
    TFM_PretestErrorCode& f = *p().FM_PretestErrorCode;
    f.fillList();
    int entries = 0, separators = 0;
    for (int i = 0; i < f.LV_PretestErrorList->topLevelItemCount(); ++i)
        (f.LV_PretestErrorList->topLevelItem(i)->text(0) == "------------" ? separators : entries)++;
    EXPECT_EQ(entries, 74);
    EXPECT_EQ(separators, 22);
    EXPECT_TRUE(f.BTN_PretestErrorCodeExport->toolTip().endsWith("KV5190DL_PretestErrorCode.csv"));

    f.MI_ExportClick();
    std::string csv;
    ASSERT_TRUE(readTextFile(dir.str() + "Log File/KV5190DL_PretestErrorCode.csv", csv));
    // The export must start with the header row, and the message must start with the file
    // location.
    EXPECT_EQ(csv.find("Error Code,"), 0u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, MsgKind::Information);
    EXPECT_EQ(messages[0].second.find("File location at:\r\n\""), 0u);
}

} // namespace
} // namespace mp::test
