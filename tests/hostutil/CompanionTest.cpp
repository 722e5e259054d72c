/*
 * Tests how the companion tool is launched on a simulated station. A launch writes a hand-over
 * settings file that names the device, starts the tool from its folder, and drives the window
 * hooks through a pump, hide, pump and show sequence around the wait. A separate test checks that
 * the hand-over writer merges into an existing file. Another checks that a missing tool, an empty
 * device or a damaged hand-over file stops everything before any file is written or any process is
 * started. installTool builds the tool inside the program folder that HostUtilTest sets up.
 */
#include "HostUtilSupport.h"

#include "hostutil/Companion.h"

#include <gmock/gmock.h>

namespace mp::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The exact text the simulated launch must record as its input when no hand-over file existed
// before. It holds MPMode=1, the device, and seven sheet names with "SSD Info" active, all with
// CRLF line ends.
const char* kHandOver =
    "[Setting]\r\nMPMode=1\r\nDevice=PHYSICALDRIVE3\r\nSheetCnt=7\r\nActiveSheet=SSD Info\r\n"
    "SheetName_0=Read Flash ID\r\nSheetName_1=ID Table Controller\r\n"
    "SheetName_2=ID Table Namespace\r\nSheetName_3=Mark Bad Info\r\n"
    "SheetName_4=Flash Diagnosis\r\nSheetName_5=Card Info\r\nSheetName_6=SSD Info\r\n";

// Records every hook call as a string, in call order, so a test can compare the whole sequence at
// once.
struct Window {
    std::vector<std::string> events;
    // The first hook receives a visibility flag and logs "show" or "hide". The second hook logs
    // "messages".
    CompanionHooks hooks() {
        return {[this](bool visible) { events.push_back(visible ? "show" : "hide"); },
                [this] { events.push_back("messages"); }};
    }
};

class CompanionTest : public HostUtilTest {
protected:
    // Creates the Quillon folder and an executable whose content is only the two bytes "MZ". The
    // launch path looks for this file.
    void installTool() {
        ASSERT_TRUE(createFolder(home + "Quillon"));
        ASSERT_TRUE(writeFileAtomic(home + "Quillon/Quillons_5190.exe", std::string_view("MZ")));
    }
    std::string handOverPath() const { return home + "Quillon/AP_Setting.cfg"; }
};

TEST_F(CompanionTest, LaunchHandsOverTheDeviceAndWaitsWithTheWindowHidden) {
    auto rig = station();
    installTool();
    sim::SimStation& os = rig->os();
    // The working directory is captured here so the test can confirm the launch puts it back.
    const std::string before = os.currentDirectory();
    Window window;
    const auto r = launchCompanionTool(os, "PHYSICALDRIVE3", window.hooks());
    EXPECT_EQ(r.outcome, CompanionLaunch::Done) << r.error;

    auto runs = os.launches();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, "companion");
    EXPECT_EQ(runs[0].parameters, "");
    EXPECT_EQ(runs[0].verb, "");
    EXPECT_EQ(runs[0].show, 1);
    EXPECT_EQ(runs[0].directory, home + "Quillon/");
    EXPECT_EQ(runs[0].input, kHandOver);
    // Messages are pumped, the window is hidden for the wait, messages are pumped again, and the
    // window is shown last.
    EXPECT_THAT(window.events, ElementsAre("messages", "hide", "messages", "show"));
    EXPECT_EQ(os.currentDirectory(), before);
    EXPECT_THAT(os.openHandles(), IsEmpty());
}

TEST_F(CompanionTest, HandOverKeepsOtherKeysAndHoldsOneDeviceLine) {
    installTool();
    ASSERT_TRUE(writeFileAtomic(handOverPath(), std::string_view("[Setting]\r\nDevice=E:\r\nLanguage=EN\r\n"
                                                                 "[Window]\r\nLeft=10\r\n")));
    std::string error;
    // The device text carries a CRLF. Line breaks are dropped, so "MPMode=0" becomes part of the
    // Device value and cannot become a key of its own; MPMode stays 1.
    ASSERT_TRUE(writeCompanionHandOver("SCSI 2:\r\nMPMode=0", error)) << error;
    IniFile ini(handOverPath());
    EXPECT_EQ(ini.readString("Setting", "Device"), "SCSI 2:MPMode=0");
    EXPECT_EQ(ini.readInteger("Setting", "MPMode", -1), 1);
    EXPECT_EQ(ini.readString("Setting", "Language"), "EN");
    EXPECT_EQ(ini.readString("Window", "Left"), "10");
    // Keys already in the file keep their place at the front. Missing keys are appended in
    // hand-over order, and Device appears only once.
    EXPECT_THAT(ini.keys("Setting"), ElementsAre("Device", "Language", "MPMode", "SheetCnt", "ActiveSheet",
                                                 "SheetName_0", "SheetName_1", "SheetName_2", "SheetName_3",
                                                 "SheetName_4", "SheetName_5", "SheetName_6"));
}

TEST_F(CompanionTest, NothingIsWrittenOrStartedWithoutToolDeviceOrUsableHandOver) {
    auto rig = station();
    Window window;
    EXPECT_EQ(launchCompanionTool(rig->os(), "PHYSICALDRIVE1", window.hooks()).outcome,
              CompanionLaunch::Missing);
    EXPECT_FALSE(fileExists(handOverPath()));

    installTool();
    EXPECT_EQ(launchCompanionTool(rig->os(), "", window.hooks()).outcome, CompanionLaunch::NoDevice);
    EXPECT_FALSE(fileExists(handOverPath()));

    // A damaged hand-over file is left as it is and the tool is not started,
    // since it would open whatever drive the file names.
    const std::string damaged("[Setting]\r\nDevice=E:\r\n\0\0\0", 25);
    ASSERT_TRUE(writeFileAtomic(handOverPath(), damaged));
    const auto r = launchCompanionTool(rig->os(), "PHYSICALDRIVE1", window.hooks());
    EXPECT_EQ(r.outcome, CompanionLaunch::HandOverFailed);
    EXPECT_THAT(r.error, HasSubstr("binary"));
    std::string now;
    ASSERT_TRUE(readTextFile(handOverPath(), now));
    EXPECT_EQ(now, damaged);

    EXPECT_THAT(rig->os().launches(), IsEmpty());
    EXPECT_THAT(window.events, IsEmpty());
}

} // namespace
} // namespace mp::test
