// The Parameter page: access code, Save / reload, key revocation and the
// edit rules bound to the fields.
#include "WindowFixture.h"
#include "app/window/CfgPassWordForm.h"
#include "common/IniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace mp::test {
namespace {

// A configuration whose every value differs from its key's default.
constexpr std::string_view kFullConfig =
    "[OPTION]\r\nCidEnable=1\r\nParvexFile=\"Px_A.bin\"\r\nParvexFile_FE=\"Px_FE.bin\"\r\n"
    "[TESTPROCEDURE]\r\nFlashPartNum=\r\nFailTimeOut=120\r\nSNRULE=2\r\nSNINDEX=6\r\n"
    "SERIALBEGIN=AB00000098\r\nSERIALEND=AB99999999\r\nSERIALMASK=AB########\r\nMaskStartPos=3\r\nMaskEndPos="
    "8\r\n"
    "EnableAutoDateMask=0\r\nIEEE=00A0B1\r\nExtID=0000000ABC\r\nVsExtID=0000000000000ABC\r\n"
    "OrdaComponentID=\"12345678\"\r\nGUID=0123456789ABCDEF0123456789ABCDEF\r\nModelName=KVR TEST MODEL\r\n"
    "FWRevision=R1\r\nFormatSet=1\r\nFormatFS=2\r\nPretestOption=3\r\nKeepRDTResult=1\r\nCheckRDTResult=1\r\n"
    "CheckFlashID=0\r\nRdtAutoSaveLog=1\r\nDoQC=1\r\nProgramEfuse=1\r\nProductionFlag=1\r\nProgramSignFWKey="
    "1\r\n"
    "ProgramFwAES=1\r\nKeyRevocation=1\r\nDoAutoSignCSSHeader=0\r\nDoReplaceKeyManifest="
    "0\r\nRSAKeysItemIndex=1\r\n"
    "DoCopyCompare=1\r\nRWCPattenIndex=7\r\nRWCPattenMB=900\r\nRWCPattenPercent=33\r\nRWCPattenType=0\r\n"
    "ClearCopyCompare=1\r\nCopyCompareCap=0\r\nProgramRDT=0\r\nEnableEndToEnd=1\r\nManualDriving="
    "1\r\nFormFactor=5\r\n"
    "CapacityMethod=1\r\nDiskCapacity=1TB\r\nManualSize=123456\r\nEnableChCeMap=1\r\n"
    "CESelect0=0\r\nCESelect1=1\r\nCESelect2=1\r\nCESelect3=0\r\nCHSelect0=0\r\nCHSelect1=1\r\nCHSelect2="
    "0\r\n"
    "CHSelect3=1\r\nKeyRevocationMap=6\r\n"
    "[CID]\r\nPCIVendorID=1D0F\r\nPCIDeviceID=0061\r\nPCISubsystemVendorID=1D0F\r\nPCISubSystemID=0062\r\n"
    "NVMeVendorID=1D0F\r\nNVMeSubSystemID=0063\r\nThermalThrottleEnable=1\r\nMT1=70\r\nMT2=75\r\nMT3=99\r\n"
    "ASPMSupport=3\r\nASPM_L1_1=0\r\nASPM_L1_2=0\r\nPowerClockManagement=0\r\nPS0SysClock=50\r\n"
    "PS0LDPCClock=83\r\nPS0FlashClock=533\r\nEnableSlcNsPercentage=1\r\nSlcNsPercentage=30\r\n"
    "SmartTemperatureOffsetA1=1\r\nSmartTemperatureOffsetA2=2\r\nSmartTemperatureOffsetA3=3\r\n"
    "SmartTemperatureOffsetA4=4\r\nSmartTemperatureOffsetA5=5\r\nSmartTemperatureOffsetA6=255\r\n"
    "[PSID]\r\nMSIDInfo=ABCDEFGHABCDEFGH\r\nPSIDInfo=0123456789ABCDEF0123456789ABCDEF\r\n"
    "[RDT]\r\nRefMode=1\r\nSLCLoop=5\r\nTLCLoop=9\r\nErase=1\r\nTotalFailTH=12\r\n"
    "[FLASHDRIVING]\r\nFlashDriving=2\r\nFlashODT=3\r\nControlIODrivingCH0=4\r\n";

// IniName=A selects Config/A.ini, and the DISKSIZE list gives the disk-size choices, including the
// 1TB the configuration picks.
constexpr std::string_view kStation =
    "[INITIAL]\r\nIniName=A\r\n[OPTION]\r\nShowCustomerParvexSetting=1\r\nNotPaddingSpace="
    "0\r\nAutoSignCSSHeader=1\r\n"
    "[DISKSIZE]\r\nDiskCapacity0=512GB\r\nDiskCapacity1=1TB\r\nDiskCapacity2=2TB\r\n";

// Every key of a configuration, as saving would write it.
std::string configText(const ProductConfig& cfg, const ConfigContext& ctx) {
    // Writes every key to an in-memory IniFile and returns the text, so two configurations compare
    // as whole strings.
    IniFile ini;
    writeProductConfig(ini, cfg, ctx);
    return ini.text();
}

class ParameterPageTest : public WindowTest {
protected:
    // Each test starts from the station file, three RSA key sets (K0 to K2) and the full
    // configuration.
    void SetUp() override {
        WindowTest::SetUp();
        writeFile("System.ini", kStation);
        writeFile("RSA/RSAKeysDefine.ini", "[Setting]\r\nTotalUnitItemNum=3\r\n[Item_0]\r\nItemDesc=K0\r\n"
                                           "[Item_1]\r\nItemDesc=K1\r\n[Item_2]\r\nItemDesc=K2\r\n");
        writeFile("Config/A.ini", kFullConfig);
    }
    QLineEdit* edit(const char* name) { return p().get<QLineEdit>(name); }
    // Selects the Parameter tab, then enters the code "KV" from a lambda that runs inside the
    // password form's loop opened by BTN_ConfigEditClick.
    void enterEditMode() {
        p().PC_Main->setCurrentIndex(kTsParameter);
        QTimer::singleShot(0, [this] {
            p().FM_CfgPassWord->EDT_ConfigPassword->setText("KV");
            p().FM_CfgPassWord->BTN_ConfigPassword->click();
        });
        form->BTN_ConfigEditClick();
        ASSERT_TRUE(p().CB_ConfigEditEnable->isChecked());
    }
};

TEST_F(ParameterPageTest, WrongAccessCodeGivesPasswordWasInvalid) {
    start();
    p().PC_Main->setCurrentIndex(kTsParameter);
    QTimer::singleShot(0, [this] {
        // The lowercase "kv" is refused, so the code check is case-sensitive.
        p().FM_CfgPassWord->EDT_ConfigPassword->setText("kv");
        p().FM_CfgPassWord->BTN_ConfigPassword->click();
    });
    form->BTN_ConfigEditClick();
    EXPECT_TRUE(hasMessage("Password was invalid"));
    EXPECT_FALSE(p().CB_ConfigEditEnable->isChecked());
    EXPECT_TRUE(p().widget("BTN_ConfigEdit")->isEnabled());
    EXPECT_FALSE(p().widget("BTN_ConfigSave")->isEnabled());
    EXPECT_FALSE(edit("EDT_ModelName")->isEnabled());
}

TEST_F(ParameterPageTest, AccessCodeOpensEditingAndClosingTheFormShutsIt) {
    start();
    enterEditMode();
    EXPECT_FALSE(p().widget("BTN_ConfigEdit")->isEnabled());
    EXPECT_TRUE(p().widget("BTN_ConfigSave")->isEnabled());
    EXPECT_TRUE(edit("EDT_ModelName")->isEnabled());
    // Closing the access form without a code leaves editing off.
    QTimer::singleShot(0, [this] { p().FM_CfgPassWord->close(); });
    // A second click while editing reopens the form, and closing it without a code switches
    // editing off.
    form->BTN_ConfigEditClick();
    EXPECT_FALSE(p().CB_ConfigEditEnable->isChecked());
}

TEST_F(ParameterPageTest, SaveThenReloadKeepsEveryValue) {
    start();
    const ConfigContext ctx = p().configContext();
    ProductConfig original;
    ASSERT_TRUE(p().store.load("A", ctx, original).ok);
    enterEditMode();
    // Right after entering edit mode, the values collected from the widgets must equal the loaded
    // file key for key, so every key round-trips through the page.
    EXPECT_EQ(configText(p().collectConfig(), ctx), configText(original, ctx));

    form->BTN_ConfigSaveClick();
    ProductConfig reloaded;
    ASSERT_TRUE(p().store.load("A", ctx, reloaded).ok);
    EXPECT_EQ(configText(reloaded, ctx), configText(original, ctx));
    // Sections owned by the RDT and manual driving forms survive the rewrite.
    const std::string saved = readFile("Config/A.ini");
    EXPECT_NE(saved.find("TotalFailTH=12"), std::string::npos);
    EXPECT_NE(saved.find("ControlIODrivingCH0=4"), std::string::npos);
    // Saving leaves edit mode: the tab is entered again.
    EXPECT_FALSE(p().CB_ConfigEditEnable->isChecked());
    // After saving, the page is reloaded from the file: the disk size shows "1TB", the clock shows
    // " 50 Mhz", and with NotPaddingSpace=0 the model name is padded with spaces to 40.
    EXPECT_EQ(p().get<QComboBox>("CMB_DiskSize")->currentText(), "1TB");
    EXPECT_EQ(p().get<QComboBox>("CMB_PS0SysClock")->currentText(), " 50 Mhz");
    EXPECT_EQ(edit("EDT_ModelName")->text(), QString("KVR TEST MODEL").leftJustified(40, ' '));
}

TEST_F(ParameterPageTest, SaveAsWritesIntoTheConfigFolderAndSelectsIt) {
    start();
    enterEditMode();
    edit("EDT_InitTimeOut")->setText("77");
    // The chosen folder is ignored; only the file name is kept, and the file goes into Config.
    ASSERT_TRUE(form->saveConfigAs(dir.str() + "elsewhere/B.ini"));
    EXPECT_TRUE(fileExists(dir.str() + "Config/B.ini"));
    EXPECT_FALSE(fileExists(dir.str() + "elsewhere/B.ini"));
    EXPECT_EQ(p().CMB_ConfigList->currentText(), "B");
    EXPECT_EQ(edit("EDT_InitTimeOut")->text(), "77");
    // Only choosing from the list changes the configuration used last.
    EXPECT_NE(readFile("System.ini").find("IniName=A"), std::string::npos);
}

TEST_F(ParameterPageTest, KeyRevocationRefusesTheSelectedSignKey) {
    start();
    enterEditMode();
    // Map 6 holds keys 1 and 2; auto-sign on with key set 1 selected.
    p().get<QCheckBox>("CB_AutoSignCSSHeader")->setChecked(true);
    p().get<QComboBox>("CMB_RSAKeys")->setCurrentIndex(0);
    form->BTN_KeyRevocationClick();
    // The base form is disabled while the revocation panel is open, and re-enabled after OK.
    EXPECT_FALSE(p().PL_BaseForm->isEnabled());
    p().get<QCheckBox>("CB_KeyRevocation0")->setChecked(true);
    // Key 0 is both revoked and selected for auto-sign, so OK is refused: the box is unchecked
    // again and the keys are marked invalid.
    form->BTN_KeyRevocationOKClick();
    EXPECT_TRUE(hasMessage("Selected revocation keys can NOT contain selected atuo sign key"));
    EXPECT_TRUE(p().PL_BaseForm->isEnabled());
    EXPECT_FALSE(p().get<QCheckBox>("CB_KeyRevocation0")->isChecked());
    EXPECT_FALSE(p().keys.valid);

    // A key set inside the revocation map is refused and the list goes back.
    messages.clear();
    // Index 2 is inside map 6 (keys 1 and 2), so the choice is refused and the combo goes back to
    // index 0.
    p().get<QComboBox>("CMB_RSAKeys")->setCurrentIndex(2);
    EXPECT_TRUE(hasMessage("Selected auto sign key can NOT be part of selected revocation keys"));
    EXPECT_EQ(p().get<QComboBox>("CMB_RSAKeys")->currentIndex(), 0);
}

// ---- edit rules

void typeKeys(QLineEdit* e, const QString& keys) {
    // Backspace and Return need their own key codes ('\b' is sent with no text); any other
    // character is sent as the key code of its upper-case form with its own text.
    for (QChar c : keys) {
        int key = c.toUpper().unicode();
        QString text(c);
        if (c == '\b') {
            key = Qt::Key_Backspace;
            text = QString();
        } else if (c == '\r') {
            key = Qt::Key_Return;
            text = "\r";
        }
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(e, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(e, &release);
    }
}

void leave(QLineEdit* e) {
    // Sends only the focus-out event, which triggers the field's leave rule without moving focus
    // anywhere.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(e, &out);
}

TEST_F(ParameterPageTest, EditRulesRejectAndCorrectInput) {
    start();
    enterEditMode();
    p().get<QCheckBox>("CB_AutoDateMask")->click(); // opens the date window
    struct Case {
        const char* edit;
        const char* start;
        const char* typed;
        const char* afterTyping;
        const char* afterLeaving;
    };
    const Case cases[] = {
        {"EDT_MT1", "", "12x0", "12", "50"},                 // 120 would pass 115; below 50 is raised
        {"EDT_MT3", "", "130", "130", "130"},                // the maximum itself is fine
        {"EDT_Patten2", "", "", "", "1"},                    // empty becomes the minimum
        {"EDT_Patten1", "", "099", "099", "99"},             // rewritten as a plain number
        {"EDT_MaskBeg", "", "25", "2", "2"},                 // 25 is above 20
        {"EDT_MaskEnd", "", "0", "0", "1"},                  // 0 is raised to 1
        {"EDT_PciVID", "", "a1gF", "A1F", "A1F"},            // hex digits only, upper case
        {"EDT_SerialBeg", "", "12A3", "123", "1230000000"},  // digits only, padded to the mask
        {"EDT_SerialMask", "", "A B#", "AB#", "AB########"}, // no spaces, padded with '#' to SN Len 10
    };
    // Each case sets a starting text, types, checks the typing rule, then leaves and checks the
    // leave rule.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        QLineEdit* e = edit(c.edit);
        e->setText(c.start);
        typeKeys(e, c.typed);
        EXPECT_EQ(e->text().toStdString(), c.afterTyping);
        leave(e);
        EXPECT_EQ(e->text().toStdString(), c.afterLeaving);
    }
}

TEST_F(ParameterPageTest, SerialLengthChangeCutsAndPadsTheRange) {
    // Only SNINDEX is given, so the mask is the default "AA" followed by 18 '#' characters.
    writeFile("Config/A.ini", "[TESTPROCEDURE]\r\nSNINDEX=16\r\n");
    start();
    enterEditMode();
    auto* len = p().get<QComboBox>("CMB_SerialLen");
    EXPECT_EQ(edit("EDT_SerialMask")->text(), "AA##################");
    len->setCurrentIndex(2); // L = 6
    EXPECT_EQ(edit("EDT_SerialMask")->text(), "AA####");
    EXPECT_EQ(edit("EDT_SerialBeg")->text(), "AA0000");
    EXPECT_EQ(edit("EDT_SerialEnd")->text(), "AA0000");
    // Growing back to 20 pads Begin with '0' and End with '9' after the kept "AA0000", giving 6 +
    // 14 characters.
    len->setCurrentIndex(16);
    EXPECT_EQ(edit("EDT_SerialMask")->text(), "AA##################");
    EXPECT_EQ(edit("EDT_SerialBeg")->text(), "AA000000000000000000");
    EXPECT_EQ(edit("EDT_SerialEnd")->text(), "AA000099999999999999");
}

TEST_F(ParameterPageTest, MsidAndPsidCountersFollowTheText) {
    start();
    // The counter shows the MSID length from the file, and it updates as soon as PSID's text is
    // set.
    EXPECT_EQ(p().get<QLabel>("LB_Msid2")->text(), "(16)");
    edit("EDT_Psid")->setText("ABC");
    EXPECT_EQ(p().get<QLabel>("LB_Psid2")->text(), "(3)");
}

} // namespace
} // namespace mp::test
