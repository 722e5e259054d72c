// The " ID Table " page, the flash map form and the bad-block view on a
// simulated station of two drives: port 1 in the boot ROM, port 2 finished.
#include "app/window/IdTablePage.h"
#include "WindowFixture.h"
#include "app/window/BadInfoForm.h"
#include "app/window/FlashMapForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

namespace mp::test {
namespace {

constexpr int kRom = 0, kIsp = 1;

class IdTablePageTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        writeFile("Sim/Rig.ini", "[Station]\nFixture=none\nTimeScalePercent=0\nDrives=D1,D2\n\n"
                                 "[D1]\nState=rom\n\n[D2]\nState=isp\n");
        form = std::make_unique<TMainForm>();
        form->show();
        ASSERT_TRUE(
            waitFor([this] { return p().MI_PretestErrorCode->isEnabled() && !form->scanning(); }, 15000));
        p().PC_Main->setCurrentIndex(kTsIdTable);
        // The folder holds a rig but no "System.ini": the start-up says so.
        messages.clear();
    }
    IdTablePage& page() { return *p().idTable; }
    void select(int port) {
        p().ports[size_t(port)].SBT_Device->click();
        ASSERT_TRUE(waitFor([&] { return p().ports[size_t(port)].SBT_Device->isChecked(); }));
    }
    void press(const char* button) {
        p().get<QToolButton>(button)->click();
        ASSERT_TRUE(waitFor([&] { return !p().jobLease; }, 10000));
    }
    std::vector<std::pair<std::string, std::string>> rows() {
        std::vector<std::pair<std::string, std::string>> r;
        for (int i = 0; i < page().LV_IdTable->topLevelItemCount(); ++i) {
            auto* item = page().LV_IdTable->topLevelItem(i);
            r.emplace_back(item->text(0).toStdString(), item->text(1).toStdString());
        }
        return r;
    }
    void mousePress(QWidget* w, Qt::MouseButton button) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), button, button,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
};

TEST_F(IdTablePageTest, ViewsFillTheListAndARefusalLeavesNoOtherDrivesRows) {
    select(kIsp);
    press("SBT_IdentifyController");
    auto list = rows();
    ASSERT_GT(list.size(), 27u);
    EXPECT_EQ(list[2], std::make_pair(std::string("Byte4-23: Serial Number(SN)"),
                                      std::string("SIM0000000000000001 ")));
    const QString dump = page().MM_ShowRawData->toPlainText();
    EXPECT_TRUE(dump.startsWith("0000 ")) << dump.left(80).toStdString();
    EXPECT_EQ(dump.count('\n'), 255);

    // Show Raw Data swaps the memo in for the list.
    page().CB_ShowRawData->click();
    EXPECT_TRUE(page().MM_ShowRawData->isVisible());
    EXPECT_FALSE(page().LV_IdTable->isVisible());
    page().CB_ShowRawData->click();
    EXPECT_TRUE(page().LV_IdTable->isVisible());

    // The boot ROM refuses the SMART log: the list says so, and neither the
    // list nor the memo keeps the finished drive's data.
    select(kRom);
    press("SBT_GetSmart");
    list = rows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].first, "Get Smart");
    EXPECT_NE(list[0].second.find("Get Smart fail!!"), std::string::npos) << list[0].second;
    EXPECT_FALSE(page().MM_ShowRawData->toPlainText().contains("SIM0000"));
}

TEST_F(IdTablePageTest, NoSelectedDrive) {
    // Every button up: the views but Get MPInfo say so.
    p().deviceGroup->setExclusive(false);
    for (auto& port : p().ports)
        port.SBT_Device->setChecked(false);
    page().SBT_IdentifyNamespaceClick();
    page().SBT_FlashMapClick();
    page().SBT_GetMpInfoClick();
    int noDevice = 0;
    for (const auto& m : messages)
        noDevice += m.second == "No device selected !!";
    EXPECT_EQ(noDevice, 2);

    // Ctrl+Shift+M brings Get MPInfo out.
    auto* mpInfo = p().get<QToolButton>("SBT_GetMpInfo");
    EXPECT_TRUE(mpInfo->isHidden());
    QKeyEvent key(QEvent::KeyPress, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::sendEvent(form.get(), &key);
    EXPECT_FALSE(mpInfo->isHidden());
}

TEST_F(IdTablePageTest, FlashMapFormShowsEachChannelsMemo) {
    select(kIsp);
    press("SBT_FlashMap");
    ASSERT_TRUE(waitFor([&] { return page().FM_FlashMapInfo->isVisible(); }));
    EXPECT_EQ(page().FM_FlashMapInfo->windowTitle(), "Flash Map Information");
    // The drive's 4 channels of 2 CEs each: every "CHANNEL" memo shows two
    // "CE" lines with ids.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(page().FM_FlashMapInfo->LB_Channel[size_t(k)]->text(), QString("CHANNEL %1").arg(k));
        EXPECT_EQ(page().FM_FlashMapInfo->MO_FlashMapCH[size_t(k)]->toPlainText(),
                  "CE0  98 3C 98 B3 76 72\nCE1  98 3C 98 B3 76 72\nCE2  -- -- -- -- -- --\n"
                  "CE3  -- -- -- -- -- --");
    }
    page().FM_FlashMapInfo->close();
}

TEST_F(IdTablePageTest, StatusLineRightClickOpensTheBadBlockViewOfAnIspDrive) {
    // Left clicks and drives not in ISP firmware do nothing.
    mousePress(p().ports[kIsp].LB_DeviceStatus, Qt::LeftButton);
    mousePress(p().ports[kRom].LB_DeviceStatus, Qt::RightButton);
    EXPECT_FALSE(p().jobLease);
    EXPECT_TRUE(messages.empty());
    // This station has no firmware folder: the MPISP image cannot be read.
    mousePress(p().ports[kIsp].LB_DeviceStatus, Qt::RightButton);
    EXPECT_EQ(p().ports[kIsp].LB_DeviceStatus->text(), "Waiting for retrieve bad block info");
    ASSERT_TRUE(waitFor([&] { return !p().jobLease; }, 10000));
    EXPECT_TRUE(hasMessage("Load MpIsp file fail!!"));
    EXPECT_EQ(p().ports[kIsp].LB_DeviceStatus->text(), "");
    EXPECT_FALSE(page().FM_BadInfo->isVisible());
}

} // namespace
} // namespace mp::test
