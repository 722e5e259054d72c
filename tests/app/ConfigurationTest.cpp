// Choosing, saving and switching product configurations on the Parameter
// page as an operator does it, and what the window says at start-up.
#include "WindowFixture.h"
#include "app/window/CfgPassWordForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>

namespace mp::test {
namespace {

namespace fs = std::filesystem;

// Fixture with a station whose System.ini selects configuration A, and two configurations A and B
// that differ in flash part and fail timeout. Every confirmation question is recorded and answered
// with answer.
class ConfigurationTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        writeFile("System.ini", "[INITIAL]\r\nIniName=A\r\n");
        writeFile("Config/A.ini", "[TESTPROCEDURE]\r\nFlashPartNum=PART_OF_A\r\nFailTimeOut=30\r\n");
        writeFile("Config/B.ini", "[TESTPROCEDURE]\r\nFlashPartNum=PART_OF_B\r\nFailTimeOut=60\r\n");
        // The hook stands in for the question box: it records the text and returns answer, which
        // is false (No) unless a test sets it.
        setQuestionHook([this](QWidget*, const QString& text) {
            questions.push_back(text.toStdString());
            return answer;
        });
    }
    void TearDown() override {
        // The hook captures this fixture, so it is cleared before the fixture is torn down.
        setQuestionHook({});
        WindowTest::TearDown();
    }

    QLineEdit* edit(const char* name) { return p().get<QLineEdit>(name); }
    void enterEditMode() {
        p().PC_Main->setCurrentIndex(kTsParameter);
        // The zero-time timer fires only once the event loop runs, which happens inside the click
        // handler below. The password is therefore typed into the form that handler brings up.
        QTimer::singleShot(0, [this] {
            p().FM_CfgPassWord->EDT_ConfigPassword->setText("KV");
            p().FM_CfgPassWord->BTN_ConfigPassword->click();
        });
        form->BTN_ConfigEditClick();
        // An ASSERT in a helper only returns from the helper; the calling test goes on.
        ASSERT_TRUE(p().CB_ConfigEditEnable->isChecked());
    }
    bool messageHas(const std::string& part) const {
        for (const auto& m : messages)
            if (m.second.find(part) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> questions;
    bool answer = false;
};

// "B" typed without ".ini" writes Config/B.ini: the question is about
// that file, and "No" leaves it as it was.
TEST_F(ConfigurationTest, SaveAsAsksBeforeReplacingTheFileItWrites) {
    start();
    enterEditMode();
    // EDT_InitTimeOut is saved as FailTimeOut, as the check for FailTimeOut=77 below shows.
    edit("EDT_InitTimeOut")->setText("77");
    const std::string before = readFile("Config/B.ini");

    answer = false;
    EXPECT_FALSE(form->saveConfigAs(dir.str() + "Config/B"));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("\"B\" already exists"), std::string::npos) << questions[0];
    EXPECT_EQ(readFile("Config/B.ini"), before);
    EXPECT_EQ(edit("EDT_InitTimeOut")->text(), "77") << "the edits stay";

    answer = true;
    EXPECT_TRUE(form->saveConfigAs(dir.str() + "Config/B"));
    EXPECT_NE(readFile("Config/B.ini").find("FailTimeOut=77"), std::string::npos);

    // A new name asks nothing.
    questions.clear();
    // Edit mode is entered again because the successful save left it, as the save test below also
    // checks.
    enterEditMode();
    EXPECT_TRUE(form->saveConfigAs(dir.str() + "Config/C"));
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(fileExists(dir.str() + "Config/C.ini"));
}

TEST_F(ConfigurationTest, SaveRefusesAFieldWithoutItsFormAndNamesIt) {
    start();
    // Each case is a field, text it does not accept, and the field label that the refusal must
    // name.
    const struct {
        const char* edit;
        const char* text;
        const char* named;
    } cases[] = {
        {"EDT_InitTimeOut", "12a", "Init Card Time Out"},
        {"EDT_Oui", "xyzABC", "IEEE OUI"},
        {"EDT_PciVID", "7C5", "PCI-VID"},
        {"EDT_VsExtId", "00000000000001", "VS Ext ID"},
    };
    const std::string before = readFile("Config/A.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        enterEditMode();
        edit(c.edit)->setText(c.text);
        messages.clear();
        form->BTN_ConfigSaveClick();
        EXPECT_TRUE(messageHas(c.named)) << (messages.empty() ? "" : messages[0].second);
        EXPECT_EQ(readFile("Config/A.ini"), before);
        EXPECT_TRUE(p().CB_ConfigEditEnable->isChecked()) << "the page keeps the edit to correct it";
        EXPECT_EQ(edit(c.edit)->text(), c.text);
        // Each case then starts from the loaded values, so only one field is wrong at a time.
        p().enterTab(); // leaves edit mode and reloads A
    }
    // The values as loaded are saved as ever.
    enterEditMode();
    messages.clear();
    form->BTN_ConfigSaveClick();
    EXPECT_FALSE(messageHas("not saved"));
    EXPECT_FALSE(p().CB_ConfigEditEnable->isChecked());
}

TEST_F(ConfigurationTest, SwitchingWhileEditingAsksFirst) {
    start();
    auto* list = p().CMB_ConfigList;
    enterEditMode();
    edit("EDT_InitTimeOut")->setText("99");

    answer = false;
    // With No, the list goes back to A and both the edit and edit mode stay. With Yes, B is loaded
    // and its FailTimeOut of 60 replaces the edit.
    list->setCurrentIndex(list->findText("B"));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(list->currentText(), "A");
    EXPECT_EQ(edit("EDT_InitTimeOut")->text(), "99");
    EXPECT_TRUE(p().CB_ConfigEditEnable->isChecked());

    answer = true;
    list->setCurrentIndex(list->findText("B"));
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(list->currentText(), "B");
    EXPECT_EQ(edit("EDT_InitTimeOut")->text(), "60");

    // Without edits, or outside edit mode, nothing is asked.
    enterEditMode();
    list->setCurrentIndex(list->findText("A"));
    list->setCurrentIndex(list->findText("B"));
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(list->currentText(), "B");
}

TEST_F(ConfigurationTest, ExitWhileEditingAsksFirst) {
    start();
    enterEditMode();
    edit("EDT_InitTimeOut")->setText("99");
    answer = false;
    form->MI_ExitClick();
    ASSERT_EQ(questions.size(), 1u);
    // The question names the configuration being edited, A.
    EXPECT_NE(questions[0].find("\"A\" are not saved"), std::string::npos) << questions[0];
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(edit("EDT_InitTimeOut")->text(), "99");

    // The edit taken back: nothing is asked.
    edit("EDT_InitTimeOut")->setText("30");
    form->MI_ExitClick();
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_FALSE(form->isVisible());

    // "Yes" drops the edits and closes.
    form.reset();
    start();
    enterEditMode();
    edit("EDT_InitTimeOut")->setText("99");
    answer = true;
    form->MI_ExitClick();
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_FALSE(form->isVisible());
    // Yes closes without saving, so 99 never reaches A.ini.
    EXPECT_EQ(readFile("Config/A.ini").find("99"), std::string::npos);
}

TEST_F(ConfigurationTest, EmptyFlashPartKeepsThePartChosenBefore) {
    // B gets an empty flash part before start-up. Switching to B keeps A's part in the combo, and
    // saving B writes that part.
    writeFile("Config/B.ini", "[TESTPROCEDURE]\r\nFlashPartNum=\r\n");
    start();
    auto* flash = p().get<QComboBox>("CMB_AutoFlash");
    EXPECT_EQ(flash->currentText(), "PART_OF_A");
    p().CMB_ConfigList->setCurrentIndex(p().CMB_ConfigList->findText("B"));
    EXPECT_EQ(flash->currentText(), "PART_OF_A");
    enterEditMode();
    form->BTN_ConfigSaveClick();
    EXPECT_NE(readFile("Config/B.ini").find("FlashPartNum=PART_OF_A\r\n"), std::string::npos);
}

TEST_F(ConfigurationTest, StartUpSaysScanningUntilThePanelsShow) {
    // The window is built and shown directly so the status bar can be read before the first scan
    // ends.
    form = std::make_unique<TMainForm>();
    form->setStation(std::make_unique<FixedStation>(std::vector<int>{0}));
    form->show();
    EXPECT_EQ(p().LB_StatusBar[0]->text(), QString::fromUtf8("Scanning\u2026"));
    // The pretest menu enabled with no scan running marks the end of start-up; the status text is
    // then cleared.
    ASSERT_TRUE(waitFor([this] { return p().MI_PretestErrorCode->isEnabled() && !form->scanning(); }));
    EXPECT_TRUE(p().LB_StatusBar[0]->text().isEmpty());
}

// A mistyped MPTOOL_HOME: the folder is named and nothing is made in it.
TEST_F(ConfigurationTest, FolderWithoutAStationIsNamedAndLeftAlone) {
    const std::string home = dir.str() + "Mistyped/";
    // The folder is named but never created; after start-up it must still not exist and no
    // configuration is listed.
    setProgramFolder(home);
    start();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, MsgKind::Warning);
    EXPECT_NE(messages[0].second.find(home), std::string::npos) << messages[0].second;
    EXPECT_NE(messages[0].second.find("holds no station"), std::string::npos);
    EXPECT_FALSE(fs::exists(home));
    EXPECT_EQ(p().CMB_ConfigList->count(), 0);
}

} // namespace
} // namespace mp::test
