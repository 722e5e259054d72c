// What an operator new to the station meets on simulated stations: the SN
// changer before the station has built its Linux file set, the "Gen  Linux
// Bin" button that builds it, Parvex Edit without the external editor, and
// the copy-compare captions.
#include "SimWindowFixture.h"
#include "app/window/ParvexEditorForm.h"
#include "workflow/RunControl.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

namespace mp::test {
namespace {

namespace fs = std::filesystem;

// Each port's device caption in port order, so a whole before-and-after comparison shows that no
// panel changed.
class OperatorWindow : public SimWindowTest {
protected:
    std::vector<QString> captions() {
        std::vector<QString> out;
        for (const PortControls& pp : p().ports)
            out.push_back(pp.LB_Device->text());
        return out;
    }
};

TEST_F(OperatorWindow, TheSnChangerWithoutAFileSetSaysHowToBuildItAndLeavesThePanelsAlone) {
    // Turns the SN indicator on with a new serial, which the test expects on the third port's
    // caption (index 2).
    writeFile("Setting.Set", "[SNINDICATOR]\r\nENSNINDICATOR=1\r\nPHYSICALDRIVE3_SN=NEWSERIAL0003\r\n");
    fs::remove_all(dir.str() + "File For Linux Tool");
    openWindow();
    // Calling the mode timer directly makes the window pick its mode now; the title then names the
    // SN changer.
    form->TM_CheckModeTimer();
    ASSERT_EQ(form->windowTitle(), "KV5190DL SnChanger");
    const std::vector<QString> before = captions();

    // Start is refused with exactly one error and no run, and the captions stay as they were,
    // without the new serial.
    form->BTN_StartClick();
    EXPECT_FALSE(form->running());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, MsgKind::Error);
    EXPECT_EQ(messages[0].second, kMsgSnChangerNeedsFileSet);
    EXPECT_EQ(captions(), before);
    EXPECT_FALSE(p().ports[2].LB_Device->text().contains("NEWSERIAL0003"));

    // The button the message names builds the set; the changer then runs.
    messages.clear();
    auto* gen = p().get<QPushButton>("BTN_GenLinuxFiles");
    ASSERT_TRUE(gen->isEnabled());
    // Building the file set reports success, writes MPISP5190DL.bin and fills the cache model
    // name.
    gen->click();
    ASSERT_EQ(messages.size(), 1u) << messages[0].second;
    EXPECT_EQ(messages[0].first, MsgKind::Information);
    EXPECT_EQ(messages[0].second, "File for Linux bin file generate successul");
    EXPECT_TRUE(fileExists(dir.str() + "File For Linux Tool/MPISP5190DL.bin"));
    EXPECT_EQ(p().EDT_CacheMn->text(), "KV5190DL 512GB NVMe SSD");

    messages.clear();
    form->BTN_StartClick();
    ASSERT_TRUE(form->running());
    // The changer now runs to the end within 60000 ms, and its single result must pass.
    ASSERT_TRUE(waitFor([this] { return !form->running(); }, 60000));
    ASSERT_EQ(p().runControl->lastResults().size(), 1u);
    EXPECT_TRUE(p().runControl->lastResults()[0].pass) << p().runControl->lastResults()[0].status;
    EXPECT_TRUE(p().ports[2].LB_Device->text().endsWith("SN:NEWSERIAL0003"))
        << p().ports[2].LB_Device->text().toStdString();
}

TEST_F(OperatorWindow, ParvexEditWithoutTheExternalEditorOpensTheBuiltInOne) {
    openWindow();
    // These preconditions set up the case: the V2 Parvex option is on and the external editor's
    // executable is absent.
    ASSERT_TRUE(p().settings.System.ParvexV2);
    ASSERT_FALSE(fileExists(dir.str() + "ROZeri.exe"));
    bool editorShown = false;
    // Runs inside the editor's loop, records that the editor is showing, and closes it so
    // BTN_EditParvexClick can return.
    QTimer::singleShot(0, [&] {
        editorShown = p().FM_ParvexEditor->isVisible();
        p().FM_ParvexEditor->close();
    });
    form->BTN_EditParvexClick(false);
    EXPECT_TRUE(editorShown);
    EXPECT_TRUE(messages.empty()) << messages.front().second;
    // The fallback is reported on the status bar rather than in a message box, and the main window
    // stays up.
    EXPECT_EQ(p().LB_StatusBar[0]->text(), "ROZeri.exe not found !! - the built-in Parvex editor is used");
    EXPECT_TRUE(form->isVisible());
}

TEST_F(OperatorWindow, CopyCompareCaptionsAreWhole) {
    openWindow();
    const std::pair<const char*, const char*> cases[] = {
        {"LB_Patten", "Patten"}, {"LB_Patten1", "(1~100%)"}, {"LB_Patten2", "(1~1000MB)"}};
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        auto* label = p().get<QLabel>(name);
        EXPECT_EQ(label->text(), text);
        // The rendered text width must fit within the label's width, so no caption is cut off.
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width());
    }
}

} // namespace
} // namespace mp::test
