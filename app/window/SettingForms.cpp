/*
 * Builds two fixed-size settings dialogs in code, each mapping a settings struct to its controls
 * and back. Manual Driving has per-channel combos in four columns and two flash combos. Its
 * settings() reads the combo indexes, setSettings() selects them, and Save writes the struct to
 * the file that configPath_ returns. RDT Setting does the same for RDT options, and rereads that
 * file each time it is shown and whenever it closes. setVisibility() shows and stacks its three
 * optional controls. Both dialogs centre themselves on the main form when shown.
 */
#include "app/window/SettingForms.h"

#include "app/window/FormUtil.h"
#include "app/window/InputRules.h"
#include "common/FileUtil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace mp {

using namespace ui;

namespace {

void setFixedDialog(QDialog* d, const char* name, const char* caption, int w, int h) {
    d->setObjectName(name);
    d->setWindowTitle(caption);
    // The fixed-size hint together with setFixedSize keeps the dialog at its built size; only a
    // title and a close button appear.
    d->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                      Qt::WindowCloseButtonHint);
    d->setFixedSize(w, h);
}

QString nameN(const char* prefix, int n) {
    return QString::fromLatin1(prefix) + QString::number(n);
}

// Selects an index; one outside the list selects nothing, as the tool does
// with a plain index read from a file.
void selectIndex(QComboBox* c, int index) {
    // Indexes outside 0 to count-1 become -1, so an out-of-range stored value clears the
    // selection, and settings() then reads back -1.
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

// "Don't care"/"Disable" followed by 1 ... last.
void fillCounted(QComboBox* c, const QString& first, int last, const QString& unit = {}) {
    // The first item sits at index 0 and the number n at index n, so a stored index equals the
    // number shown. For example, a last of 127 gives 128 items.
    c->addItem(first);
    for (int i = 1; i <= last; ++i)
        c->addItem(QString::number(i) + unit);
}

} // namespace

// ---------------------------------------------------------------- Manual driving

TFM_ManulDriving::TFM_ManulDriving(QWidget* mainForm, ConfigPathFn configPath)
    : QDialog(mainForm), mainForm_(mainForm), configPath_(std::move(configPath)) {
    setFixedDialog(this, "TFM_ManulDriving", "Manual Driving Setting", 560, 250);
    // The four headings sit 120 pixels apart, lining up with the combos placed below at 80 + col *
    // 120.
    const char* heads[4] = {"Control IO Driving", "Data/DQS Driving", "Controller ODT", "Schmitt Window"};
    for (int c = 0; c < 4; ++c) {
        auto* h = makeCaption(this, heads[c], QRect(70 + c * 120, 10, 116, 20));
        h->setAlignment(Qt::AlignCenter);
    }
    QStringList driving, odt;
    for (int i = 0; i < kDrivingItems; ++i)
        driving << QString("0x%1").arg(0x33 + 0x11 * i, 2, 16, QChar('0')).toUpper().replace("0X", "0x");
    // ODT items run 0x00 to 0x0C and then skip to 0x0E and 0x0F, 15 items in all. Since settings
    // store indexes, index 13 stands for 0x0E.
    for (int i = 0; i <= 0x0C; ++i)
        odt << QString("0x%1").arg(i, 2, 16, QChar('0')).toUpper().replace("0X", "0x");
    odt << "0x0E"
        << "0x0F";
    for (int ch = 0; ch < 4; ++ch) {
        const int y = 34 + ch * 30;
        makeCaption(this, QString("CH%1").arg(ch), QRect(20, y, 40, 24));
        // Each combo is named prefix plus channel, such as CMB_DataDriningCH2, and stored by
        // channel in the matching array.
        auto make = [&](const char* prefix, int col, const QStringList& items) {
            auto* c =
                makeCombo(this, nameN(prefix, ch).toLatin1().constData(), QRect(80 + col * 120, y, 96, 24));
            c->addItems(items);
            return c;
        };
        CMB_ControlIODrivingCH[size_t(ch)] = make("CMB_ControlIODrivingCH", 0, driving);
        CMB_DataDriningCH[size_t(ch)] = make("CMB_DataDriningCH", 1, driving);
        CMB_ControllerODTCH[size_t(ch)] = make("CMB_ControllerODTCH", 2, odt);
        // The Schmitt Window column reuses the ODT list.
        CMB_SchmittWindowCH[size_t(ch)] = make("CMB_SchmittWindowCH", 3, odt);
    }
    makeCaption(this, "Flash Driving", QRect(20, 166, 90, 24));
    CMB_FlashDriving = makeCombo(this, "CMB_FlashDriving", QRect(112, 166, 140, 24));
    CMB_FlashDriving->addItems({"Under Driving", "Default", "Over Driving", "Supper Driving"});
    makeCaption(this, "Flash ODT", QRect(280, 166, 70, 24));
    CMB_FlashODT = makeCombo(this, "CMB_FlashODT", QRect(352, 166, 140, 24));
    CMB_FlashODT->addItems({"0:Disable", "1:150 Ohms", "2:100 Ohms", "3:75 Ohms", "4:50 Ohms"});
    auto* save = makeButton(this, "BTN_ManualDrivingSave", "Save", QRect(370, 210, 80, 28));
    auto* cancel = makeButton(this, "BTN_ManualDrivingCancel", "Cancel", QRect(460, 210, 80, 28));
    connect(save, &QPushButton::clicked, this, [this] { BTN_ManualDrivingSaveClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { close(); });
    // Starts from a default-built struct so every combo has a defined selection before any file is
    // read.
    setSettings(FlashDrivingSettings{});
}

FlashDrivingSettings TFM_ManulDriving::settings() const {
    FlashDrivingSettings s;
    // Each value is the combo's current index, -1 when nothing is selected.
    s.FlashDriving = CMB_FlashDriving->currentIndex();
    s.FlashODT = CMB_FlashODT->currentIndex();
    for (size_t ch = 0; ch < 4; ++ch) {
        s.ControlIODriving[ch] = CMB_ControlIODrivingCH[ch]->currentIndex();
        s.DataDriving[ch] = CMB_DataDriningCH[ch]->currentIndex();
        s.ControllerODT[ch] = CMB_ControllerODTCH[ch]->currentIndex();
        s.SchmittWindow[ch] = CMB_SchmittWindowCH[ch]->currentIndex();
    }
    return s;
}

void TFM_ManulDriving::setSettings(const FlashDrivingSettings& s) {
    selectIndex(CMB_FlashDriving, s.FlashDriving);
    selectIndex(CMB_FlashODT, s.FlashODT);
    for (size_t ch = 0; ch < 4; ++ch) {
        selectIndex(CMB_ControlIODrivingCH[ch], s.ControlIODriving[ch]);
        selectIndex(CMB_DataDriningCH[ch], s.DataDriving[ch]);
        selectIndex(CMB_ControllerODTCH[ch], s.ControllerODT[ch]);
        selectIndex(CMB_SchmittWindowCH[ch], s.SchmittWindow[ch]);
    }
}

void TFM_ManulDriving::BTN_ManualDrivingSaveClick() {
    // An empty path or no path callback saves nothing, but the dialog still closes.
    const std::string path = configPath_ ? configPath_() : std::string();
    if (!path.empty()) saveFlashDriving(path, settings());
    close();
}

void TFM_ManulDriving::showEvent(QShowEvent* e) {
    centreOn(this, mainForm_);
    QDialog::showEvent(e);
}

// ---------------------------------------------------------------- RDT setting

TFM_RdtSetting::TFM_RdtSetting(QWidget* mainForm, ConfigPathFn configPath)
    : QDialog(mainForm), mainForm_(mainForm), configPath_(std::move(configPath)) {
    setFixedDialog(this, "TFM_RdtSetting", "RDT Setting", 500, 400);

    auto* th = makeGroup(this, "GB_RdtFailThreshold", " RDT Fail Threshold ", QRect(8, 8, 252, 158));
    auto thRow = [&](const char* name, const char* caption, int row) {
        makeCaption(th, caption, QRect(10, 20 + row * 26, 116, 22));
        auto* c = makeCombo(th, name, QRect(128, 20 + row * 26, 114, 22));
        return c;
    };
    CMB_TotalFailTH = thRow("CMB_TotalFailTH", "Total Fail Count", 0);
    CMB_EraseFailTH = thRow("CMB_EraseFailTH", "Erase Fail Count", 1);
    CMB_ProgramFailTH = thRow("CMB_ProgramFailTH", "Program Fail Count", 2);
    CMB_ReadFailTH = thRow("CMB_ReadFailTH", "Read Fail Count", 3);
    CMB_RdtTemperatureTH = thRow("CMB_RdtTemperatureTH", "Temperature", 4);
    for (QComboBox* c : {CMB_TotalFailTH, CMB_EraseFailTH, CMB_ProgramFailTH, CMB_ReadFailTH})
        fillCounted(c, "Don't care", 255);
    fillCounted(CMB_RdtTemperatureTH, "Don't care", 100, QString::fromUtf8("\u00B0C"));
    // The temperature combo and the last QLabel found in the group are built but hidden;
    // settings() and setSettings() still carry the combo's index.
    CMB_RdtTemperatureTH->hide();
    th->findChildren<QLabel*>().last()->hide();

    auto* mode = makeGroup(this, "GB_RdtTestMode", " Test mode ", QRect(8, 170, 252, 62));
    CB_RdtErase = makeCheckBox(mode, "CB_RdtErase", "Erase", QRect(10, 22, 66, 20));
    CB_RdtProgram = makeCheckBox(mode, "CB_RdtProgram", "Program", QRect(76, 22, 76, 20));
    CB_RdtRead = makeCheckBox(mode, "CB_RdtRead", "Read", QRect(154, 22, 60, 20));

    auto* opt = makeGroup(this, "GB_RdtTestOption", " Test Option ", QRect(268, 8, 224, 224));
    makeCaption(opt, "Reference Mode", QRect(10, 18, 200, 20));
    CMB_RefMode = makeCombo(opt, "CMB_RefMode", QRect(10, 38, 204, 22));
    CMB_RefMode->addItems({"0: Reference Total Bad", "1: Don't reference Total Bad"});
    auto optRow = [&](const char* name, const char* caption, int y, bool bits) {
        makeCaption(opt, caption, QRect(10, y, 84, 22));
        auto* c = makeCombo(opt, name, QRect(96, y, 76, 22));
        if (bits) makeCaption(opt, "bits", QRect(176, y, 36, 22));
        return c;
    };
    CMB_SlcLoop = optRow("CMB_SlcLoop", "SLC Loop", 66, false);
    CMB_TlcLoop = optRow("CMB_TlcLoop", "TLC Loop", 92, false);
    CMB_SlcEccTH = optRow("CMB_SlcEccTH", "SLC ECC TH", 118, true);
    CMB_TlcEccTH = optRow("CMB_TlcEccTH", "TLC ECC TH", 144, true);
    fillCounted(CMB_SlcLoop, "Disable", 127);
    fillCounted(CMB_TlcLoop, "Disable", 127);
    fillCounted(CMB_SlcEccTH, "Disable", 254);
    fillCounted(CMB_TlcEccTH, "Disable", 254);
    auto* seq = makeGroup(opt, "GB_ReadWriteSequence", " Read/Write Sequence ", QRect(8, 170, 208, 48));
    RB_OneBlockRW = makeRadio(seq, "RB_OneBlockRW", "One Block Read/Write", QRect(10, 20, 190, 20));
    RB_WriteAllBlock =
        makeRadio(seq, "RB_WriteAllBlock", "Write all block then Read", QRect(10, 40, 190, 20));
    // Only One Block Read/Write stays visible; setSettings checks the two radios oppositely, so
    // WriteAllBlock still round-trips.
    RB_WriteAllBlock->hide();

    // Optional controls, stacked from 240 by setVisibility().
    CB_DisableRDTThermalThrottle = makeCheckBox(this, "CB_DisableRDTThermalThrottle",
                                                "Disable Thermal Throttle", QRect(16, 240, 300, 20));
    CB_RdtTestMode =
        makeCheckBox(this, "CB_RdtTestMode", "Bypass read check for first 2 loop", QRect(16, 260, 300, 20));
    PL_TestBlockCount = makePanel(this, "PL_TestBlockCount", QRect(16, 280, 440, 22));
    makeCaption(PL_TestBlockCount, "Test block count", QRect(0, 0, 104, 22));
    EDT_TestBlockCount = makeEdit(PL_TestBlockCount, "EDT_TestBlockCount", "0", QRect(106, 0, 70, 22), 5);
    EDT_TestBlockCount->setToolTip("65535");
    // The count is kept as text in RdtSettings; the decimal rule governs what the edit accepts.
    bindEditRule(EDT_TestBlockCount, EditRule::Decimal);
    makeCaption(PL_TestBlockCount, "(0:all blocks, others: 1~65535)", QRect(182, 0, 250, 22));

    auto* cache = makeGroup(this, "GB_RdtCacheOption", " Test mode Option", QRect(8, 306, 222, 48));
    CB_RdtCacheMode = makeCheckBox(cache, "CB_RdtCacheMode", "Cache Mode", QRect(10, 20, 150, 20));

    GB_tProg = makeGroup(this, "GB_tProg", "tProg Setting", QRect(268, 240, 224, 60));
    CB_SlcBlkNum = makeCheckBox(GB_tProg, "CB_SlcBlkNum", "SLC bloclk number", QRect(8, 18, 140, 20));
    EDT_SlcBlkNum = makeEdit(GB_tProg, "EDT_SlcBlkNum", "1", QRect(150, 18, 60, 20));
    CB_TlcBlkNum = makeCheckBox(GB_tProg, "CB_TlcBlkNum", "TLC bloclk number", QRect(8, 38, 140, 20));
    EDT_TlcBlkNum = makeEdit(GB_tProg, "EDT_TlcBlkNum", "1", QRect(150, 38, 60, 20));
    // Each block-number edit is enabled only while its box is ticked. setSettings also sets this
    // directly, since setChecked emits toggled only when the state changes.
    connect(CB_SlcBlkNum, &QCheckBox::toggled, EDT_SlcBlkNum, &QWidget::setEnabled);
    connect(CB_TlcBlkNum, &QCheckBox::toggled, EDT_TlcBlkNum, &QWidget::setEnabled);
    // The tProg group is hidden, but its values still travel through settings() and setSettings().
    GB_tProg->hide();

    auto* save = makeButton(this, "BTN_RdtSettingSave", "Save", QRect(316, 362, 80, 28));
    auto* cancel = makeButton(this, "BTN_RdtSettingCancel", "Cancel", QRect(406, 362, 80, 28));
    connect(save, &QPushButton::clicked, this, [this] { BTN_RdtSettingSaveClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { close(); });
    setSettings(RdtSettings{});
    // An empty visibility hides all three optional controls.
    setVisibility({});
}

void TFM_RdtSetting::setVisibility(const RdtFormVisibility& vis) {
    vis_ = vis;
    // Shown controls stack down from y 240 in 20-pixel steps in this order; hidden ones keep their
    // place. With only the block-count panel shown, it moves to 240; with all three, they sit at
    // 240, 260 and 280.
    int top = 240;
    auto place = [&top](QWidget* w, bool shown) {
        w->setVisible(shown);
        if (!shown) return;
        w->move(w->x(), top);
        top += 20;
    };
    place(CB_DisableRDTThermalThrottle, vis.DisableThermalThrottleShown);
    place(CB_RdtTestMode, vis.TestModeShown);
    place(PL_TestBlockCount, vis.TestBlockCountShown);
}

RdtSettings TFM_RdtSetting::settings() const {
    RdtSettings s;
    s.RefMode = CMB_RefMode->currentIndex();
    s.SLCLoop = CMB_SlcLoop->currentIndex();
    s.TLCLoop = CMB_TlcLoop->currentIndex();
    s.SLCECCBitTH = CMB_SlcEccTH->currentIndex();
    s.TLCECCBitTH = CMB_TlcEccTH->currentIndex();
    s.WriteAllBlock = RB_WriteAllBlock->isChecked();
    s.Erase = CB_RdtErase->isChecked();
    s.Program = CB_RdtProgram->isChecked();
    s.Read = CB_RdtRead->isChecked();
    s.CacheMode = CB_RdtCacheMode->isChecked();
    s.TemperatureTH = CMB_RdtTemperatureTH->currentIndex();
    s.TotalFailTH = CMB_TotalFailTH->currentIndex();
    s.EraseFailTH = CMB_EraseFailTH->currentIndex();
    s.ProgramFailTH = CMB_ProgramFailTH->currentIndex();
    s.ReadFailTH = CMB_ReadFailTH->currentIndex();
    s.DisableThermalThrottle = CB_DisableRDTThermalThrottle->isChecked();
    s.RdtTestMode = CB_RdtTestMode->isChecked();
    s.SLCTProgEnable = CB_SlcBlkNum->isChecked();
    s.SLCBlockNum = ss(EDT_SlcBlkNum->text());
    s.TLCTProgEnable = CB_TlcBlkNum->isChecked();
    s.TLCBlockNum = ss(EDT_TlcBlkNum->text());
    s.RDTTestBlockCnt = ss(EDT_TestBlockCount->text());
    return s;
}

void TFM_RdtSetting::setSettings(const RdtSettings& s) {
    selectIndex(CMB_RefMode, s.RefMode);
    selectIndex(CMB_SlcLoop, s.SLCLoop);
    selectIndex(CMB_TlcLoop, s.TLCLoop);
    selectIndex(CMB_SlcEccTH, s.SLCECCBitTH);
    selectIndex(CMB_TlcEccTH, s.TLCECCBitTH);
    RB_WriteAllBlock->setChecked(s.WriteAllBlock);
    RB_OneBlockRW->setChecked(!s.WriteAllBlock);
    CB_RdtErase->setChecked(s.Erase);
    CB_RdtProgram->setChecked(s.Program);
    CB_RdtRead->setChecked(s.Read);
    CB_RdtCacheMode->setChecked(s.CacheMode);
    selectIndex(CMB_RdtTemperatureTH, s.TemperatureTH);
    selectIndex(CMB_TotalFailTH, s.TotalFailTH);
    selectIndex(CMB_EraseFailTH, s.EraseFailTH);
    selectIndex(CMB_ProgramFailTH, s.ProgramFailTH);
    selectIndex(CMB_ReadFailTH, s.ReadFailTH);
    CB_DisableRDTThermalThrottle->setChecked(s.DisableThermalThrottle);
    CB_RdtTestMode->setChecked(s.RdtTestMode);
    CB_SlcBlkNum->setChecked(s.SLCTProgEnable);
    EDT_SlcBlkNum->setText(qs(s.SLCBlockNum));
    EDT_SlcBlkNum->setEnabled(s.SLCTProgEnable);
    CB_TlcBlkNum->setChecked(s.TLCTProgEnable);
    EDT_TlcBlkNum->setText(qs(s.TLCBlockNum));
    EDT_TlcBlkNum->setEnabled(s.TLCTProgEnable);
    EDT_TestBlockCount->setText(qs(s.RDTTestBlockCnt));
}

void TFM_RdtSetting::loadFromFile() {
    const std::string path = configPath_ ? configPath_() : std::string();
    // s starts as the shown values and is applied only when loading succeeds.
    RdtSettings s = settings();
    // Without a configuration file the form keeps what it shows.
    if (!path.empty() && loadRdtSettings(path, s)) setSettings(s);
}

void TFM_RdtSetting::BTN_RdtSettingSaveClick() {
    const std::string path = configPath_ ? configPath_() : std::string();
    // An empty path or no path callback saves nothing, but the dialog still closes.
    if (!path.empty()) saveRdtSettings(path, settings());
    close();
}

void TFM_RdtSetting::showEvent(QShowEvent* e) {
    centreOn(this, mainForm_);
    // Reloading on each show opens the form with the file's values, not what an earlier opening
    // left.
    loadFromFile();
    QDialog::showEvent(e);
}

// Save, Cancel and the close button all end here through close(), so after Save the reload reads
// back what was just written.
void TFM_RdtSetting::done(int r) {
    // Closing by any means drops what was not saved.
    loadFromFile();
    QDialog::done(r);
}

} // namespace mp
