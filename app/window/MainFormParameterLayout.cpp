// Layout of the Parameter page and the key revocation panel.
#include "app/window/FormUtil.h"
#include "app/window/MainFormParts.h"

#include <QAbstractItemView>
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

// Caption + control on one row of a group.
QLabel* rowCaption(QWidget* parent, const char* name, const QString& text, int x, int y, int w) {
    // Every caption is 22 pixels high, the height of the edits and combos it labels, so vertical
    // centering keeps its text level with the control on the same row.
    auto* l = makeLabel(parent, name, text, QRect(x, y, w, 22));
    l->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    return l;
}

// The edit starts empty, and the 10-point fixed font gives every character the same width. Callers
// that need more characters in the same space, such as GUID and PSID, set a smaller font
// afterwards.
QLineEdit* fixedEdit(QWidget* parent, const char* name, QRect geom, int maxLength) {
    auto* e = makeEdit(parent, name, {}, geom, maxLength);
    e->setFont(fixedFont(10));
    return e;
}

// The left column of the page spans x 4 to 342. Its rows step 26 pixels (20, 46, 72, 98). All
// widgets are named, because the window finds controls by object name, as the button hookup does
// with get<QAbstractButton>.
void buildIdentifyGroup(QWidget* page) {
    auto* g = makeGroup(page, "GB_Identify", " Identify/Solid State Disk ", QRect(4, 2, 338, 392));
    rowCaption(g, "LB_SerialMode", "Serial No.", 8, 20, 70);
    makeCombo(g, "CMB_SerialMode", QRect(80, 20, 120, 22));
    rowCaption(g, "LB_SerialLen", "SN Len", 214, 20, 50);
    makeCombo(g, "CMB_SerialLen", QRect(264, 20, 64, 22));
    rowCaption(g, "LB_SerialBeg", "Serial Begin", 8, 46, 80);
    // Each of the three default texts is 20 characters long, the same as the edits' maximum
    // length.
    fixedEdit(g, "EDT_SerialBeg", QRect(92, 46, 236, 22), 20)->setText("AA000000000000000998");
    rowCaption(g, "LB_SerialEnd", "Serial End", 8, 72, 80);
    fixedEdit(g, "EDT_SerialEnd", QRect(92, 72, 236, 22), 20)->setText("AA000000000000009999");
    rowCaption(g, "LB_SerialMask", "Serial Mask", 8, 98, 80);
    fixedEdit(g, "EDT_SerialMask", QRect(92, 98, 236, 22), 20)->setText("AA##################");
    makeCheckBox(g, "CB_AutoDateMask", "Auto Date Mask", QRect(8, 126, 120, 20));
    rowCaption(g, "LB_MaskBeg", "Mask Start Pos:", 150, 124, 110);
    // A 2-character limit allows positions up to 99. The default end of 20 equals the 20-character
    // length of the serial edits above.
    makeEdit(g, "EDT_MaskBeg", "1", QRect(262, 124, 40, 22), 2)->setToolTip("20,1");
    rowCaption(g, "LB_MaskEnd", "Mask  End  Pos:", 150, 150, 110);
    makeEdit(g, "EDT_MaskEnd", "20", QRect(262, 150, 40, 22), 2)->setToolTip("20,1");

    rowCaption(g, "LB_ModelName", "Model Name", 8, 182, 80);
    fixedEdit(g, "EDT_ModelName", QRect(92, 182, 236, 22), 40);
    rowCaption(g, "LB_FwRevision", "FW Revision", 8, 208, 80);
    fixedEdit(g, "EDT_FwRevision", QRect(92, 208, 100, 22), 8);
    rowCaption(g, "LB_Oui", "IEEE OUI", 8, 234, 80);
    fixedEdit(g, "EDT_Oui", QRect(92, 234, 100, 22), 6);
    rowCaption(g, "LB_ExtId", "Extension Identifier", 8, 260, 130);
    fixedEdit(g, "EDT_ExtId", QRect(140, 260, 120, 22), 10);
    rowCaption(g, "LB_VsExtId", "VS Ext ID:", 8, 286, 80);
    fixedEdit(g, "EDT_VsExtId", QRect(92, 286, 180, 22), 16);
    // The caption and edit sit in their own panel, so their coordinates (4, 2) count from the
    // panel and hiding or moving the panel takes both along. The panels start at 310 and 336,
    // keeping the group's 26-pixel row step.
    auto* orda = makePanel(g, "PL_OrdaComponentId", QRect(4, 310, 330, 26));
    rowCaption(orda, "LB_OrdaComponentId", "Component ID", 4, 2, 100);
    // Wide enough for the 16-digit value a configuration may hold, though
    // the operator types at most 8.
    fixedEdit(orda, "EDT_OrdaComponentId", QRect(106, 2, 160, 22), 8);
    auto* guid = makePanel(g, "PL_Guid", QRect(4, 336, 330, 26));
    rowCaption(guid, "LB_Guid", "GUID", 4, 2, 84);
    // The 8-point font replaces the 10-point one set by fixedEdit, so up to 32 characters fit in
    // 238 pixels.
    fixedEdit(guid, "EDT_Guid", QRect(88, 2, 238, 22), 32)->setFont(fixedFont(8));
    rowCaption(g, "LB_InitTimeOut", "Init Card Time Out", 8, 364, 120);
    makeEdit(g, "EDT_InitTimeOut", "0", QRect(130, 364, 60, 22), 5);
    rowCaption(g, "LB_InitTimeOutUnit", "sec", 194, 364, 40);
    // This edit is a child of the page rather than the group and is hidden at once, so its 10x10
    // geometry never shows.
    auto* map = makeEdit(page, "EDT_KeyRevocationMap", {}, QRect(0, 0, 10, 10));
    map->hide();
}

// The group starts at 396, two pixels below the identify group's bottom (2 + 392). The button rows
// below step 34 pixels (490, 524, 558). Hidden buttons are still created, because
// connectOperatorHandlers connects buttons found by name, and BTN_BarCode among them must exist to
// be connected.
void buildFormatAndButtons(QWidget* page) {
    auto* g = makeGroup(page, "GB_FormatDisk", " Format Disk ", QRect(4, 396, 338, 88));
    makeCheckBox(g, "CB_Format", "Format", QRect(10, 20, 80, 20));
    makeRadio(g, "RB_Fat32", "FAT32", QRect(10, 42, 70, 20))->setChecked(true);
    makeRadio(g, "RB_Ntfs", "NTFS", QRect(90, 42, 70, 20));
    makeRadio(g, "RB_exFat", "exFAT", QRect(170, 42, 70, 20));
    rowCaption(g, "LB_Format", "Disk Label:", 10, 62, 76);
    // The label's length limit comes from RunOptions::kMaxFormatLabel, so the edit cannot hold
    // more than the run accepts.
    makeEdit(g, "EDT_Format", "KVR Disk", QRect(90, 62, 110, 22), int(RunOptions::kMaxFormatLabel));

    makeButton(page, "BTN_BarCode", "Barcode", QRect(8, 490, 160, 28))->hide();
    makeButton(page, "BTN_FixPort", " Fix USB Port", QRect(176, 490, 160, 28))->hide();
    makeButton(page, "BTN_TemperatureOffsetSet", "Smart Normalization Set", QRect(8, 524, 328, 28))->hide();
    makeButton(page, "BTN_GenLinuxFiles", "Gen  Linux Bin", QRect(8, 558, 160, 28));
    // The unlabeled box lies at x 150 to 166, inside the Gen Linux button's span of 8 to 168. Its
    // tool tip is its only description.
    auto* genBox = makeCheckBox(page, "CB_GenLinuxBin", {}, QRect(150, 560, 16, 16));
    genBox->setChecked(true);
    genBox->setToolTip("Generate the Linux file set at Start");
    makeButton(page, "BTN_AutoGenFWBin", "Auto Gen FW Bin", QRect(176, 558, 160, 28))->hide();
}

void buildFlashGroup(QWidget* page) {
    auto* g = makeGroup(page, "GB_FlashSet", " Flash / Capacity ", QRect(346, 2, 340, 180));
    rowCaption(g, "LB_AutoFlash", "Flash", 8, 20, 40);
    // Part names run long ("SANDISK_BiCS4_TLC_512Gb_x4"): the list takes the
    // row up to "Auto", and its drop-down is as wide as its longest name.
    auto* flash = makeCombo(g, "CMB_AutoFlash", QRect(50, 20, 224, 22));
    // At this point the combo's width is the 224 set by its geometry, so the open list is never
    // narrower than the field.
    flash->view()->setMinimumWidth(flash->width());
    flash->view()->setTextElideMode(Qt::ElideNone);
    makeButton(g, "BTN_AutoFlash", "Auto", QRect(278, 19, 54, 24));
    rowCaption(g, "LB_AutoFlashDB", "DataBase", 8, 46, 60);
    auto* db = makeEdit(g, "EDT_AutoFlashDB", {}, QRect(70, 46, 262, 22));
    // The field is read-only, so its text comes only from code, never from typing.
    db->setReadOnly(true);
    rowCaption(g, "LB_FormFactor", "Form Factor", 8, 72, 90);
    makeCombo(g, "CMB_FormFactor", QRect(100, 72, 140, 22));
    rowCaption(g, "LB_CapacityType", "Capacity", 8, 98, 90);
    makeCombo(g, "CMB_CapacityType", QRect(100, 98, 140, 22));
    rowCaption(g, "LB_DiskSize", "Disk Size", 8, 124, 90);
    makeCombo(g, "CMB_DiskSize", QRect(100, 124, 140, 22));
    rowCaption(g, "LB_Sectors2", "Manual Size", 8, 150, 90);
    makeEdit(g, "EDT_Sectors", {}, QRect(100, 150, 140, 22), 12);
    // The caption to the left of the edit is LB_Sectors2. LB_Sectors is the caption to its right.
    rowCaption(g, "LB_Sectors", "Sectors", 246, 150, 80);
}

// The FE panel top (186) and main panel top (216) are 30 apart. Each Edit button is a child of the
// page at x 616, just right of the panel's end at 346 + 268 = 614.
void buildParvexRows(QWidget* page) {
    // The FE row sits above the main row; without it the main row moves up.
    auto* fe = makePanel(page, "PL_LoadParvex_FE", QRect(346, 186, 268, 28));
    rowCaption(fe, "LB_LoadParvex_FE1", "FE_Parvex", 4, 3, 66);
    // chooseParvexFile puts only the file name here and the full path in the tool tip.
    // BTN_EditPxV2Click reads that tool tip as its source file.
    makeEdit(fe, "EDT_LoadParvex_FE", {}, QRect(70, 3, 166, 22));
    makeButton(fe, "BTN_LoadParvex_FE", "...", QRect(238, 2, 28, 24));
    // Being a child of the page, this button is not hidden or moved with PL_LoadParvex_FE. Its top
    // of 188 is recorded separately in designGeometry.
    makeButton(page, "BTN_EditParvex_FE", "Parvex Edit", QRect(616, 188, 70, 24));
    auto* px = makePanel(page, "PL_LoadParvex", QRect(346, 216, 268, 28));
    rowCaption(px, "LB_LoadParvex1", "Parvex", 4, 3, 66);
    makeEdit(px, "EDT_LoadParvex", {}, QRect(70, 3, 166, 22));
    makeButton(px, "BTN_LoadParvex", "...", QRect(238, 2, 28, 24));
    makeButton(page, "BTN_EditParvex", "Parvex Edit", QRect(616, 218, 70, 24));
}

void buildCustomerGroup(QWidget* page) {
    makeCheckBox(page, "CB_ParvexEnable", "Customer Parvex Setting", QRect(350, 248, 220, 20));
    auto* ids = makeGroup(page, "GB_PciNVMeID", " PCI / NVMe ID ", QRect(346, 270, 340, 96));
    const char* names[6][2] = {{"EDT_PciVID", "PCI-VID"},    {"EDT_PciDID", "PCI-DID"},
                               {"EDT_PciSVID", "PCI-SSVID"}, {"EDT_PciSSID", "PCI-SSID"},
                               {"EDT_NvmeVid", "NVMeVID"},   {"EDT_NvmeSSVid", "NVMeSSVID"}};
    // Two columns 166 pixels apart and rows 25 apart. For example, i = 3 gives col 1 and row 1, so
    // "EDT_PciSSID" gets the caption LB_PciSSID at (176, 43) and its edit at (258, 43).
    for (int i = 0; i < 6; ++i) {
        const int col = i % 2, row = i / 2;
        const QString label = QString("LB_%1").arg(QString(names[i][0]).mid(4));
        rowCaption(ids, label.toLatin1().constData(), names[i][1], 10 + col * 166, 18 + row * 25, 80);
        // Every ID edit takes at most 4 characters.
        fixedEdit(ids, names[i][0], QRect(92 + col * 166, 18 + row * 25, 60, 22), 4);
    }

    // Optional panels: tops decided by the station settings (8, 64, 70, 112).
    auto* opt = makePanel(page, "PL_CustomerOption", QRect(346, 368, 340, 252));
    auto* psid = makePanel(opt, "PL_MsidPsidSet", QRect(0, 8, 340, 56));
    rowCaption(psid, "LB_Msid", "MSID:", 4, 2, 44);
    // The 16- and 32-character limits match the tool tips. The "(0)" captions beside the edits are
    // only initialized here.
    fixedEdit(psid, "EDT_Msid", QRect(48, 2, 170, 22), 16)->setToolTip("MSID Length have to be 16 bytes");
    rowCaption(psid, "LB_Msid2", "(0)", 222, 2, 40);
    rowCaption(psid, "LB_Psid", "PSID:", 4, 30, 44);
    auto* ps = fixedEdit(psid, "EDT_Psid", QRect(48, 30, 248, 22), 32);
    // The 8-point font fits 32 characters into 248 pixels.
    ps->setFont(fixedFont(8));
    ps->setToolTip("PSID Length have to be 32 bytes");
    rowCaption(psid, "LB_Psid2", "(0)", 300, 30, 40);

    auto* tt = makePanel(opt, "PL_ThermalThrottle", QRect(0, 64, 340, 44));
    makeCheckBox(tt, "CB_EnThermalThrottle", "Thermal Throttle Enable", QRect(4, 0, 200, 20));
    const char* mt[3][3] = {
        {"LB_MT1", "EDT_MT1", "115,50"}, {"LB_MT2", "EDT_MT2", "120,50"}, {"LB_MT3", "EDT_MT3", "130,50"}};
    // The three pairs step 112 pixels. For i = 2 the caption is at x 228 and the edit at x 284;
    // that 44-wide edit ends at 328, inside the 340-wide panel.
    for (int i = 0; i < 3; ++i) {
        rowCaption(tt, mt[i][0], QString("MT%1 (C)").arg(i + 1), 4 + i * 112, 21, 56);
        makeEdit(tt, mt[i][1], {}, QRect(60 + i * 112, 21, 44, 22), 3)->setToolTip(mt[i][2]);
    }

    // The power panel is 190 wide, and the clock panel starts at x 192 on the same top of 112, so
    // the two sit side by side.
    auto* pw = makePanel(opt, "PL_SetPower", QRect(0, 112, 190, 104));
    rowCaption(pw, "LB_ASPMSupport", "ASPM", 4, 2, 50);
    makeCombo(pw, "CMB_ASPMSupport", QRect(56, 2, 108, 22));
    makeCheckBox(pw, "CB_ASPM_L11Support", "ASPM L1.1 Support", QRect(4, 28, 186, 20));
    makeCheckBox(pw, "CB_ASPM_L12Support", "ASPM L1.2 Support", QRect(4, 50, 186, 20));
    makeCheckBox(pw, "CB_ClockPowerManagement", "Clock Power Management", QRect(4, 72, 186, 20));

    // PS0 clocks: a title row, then one row per clock.
    auto* ck = makePanel(opt, "PL_SetClock", QRect(192, 112, 148, 108));
    rowCaption(ck, "LB_PS0Clock", "PS0 Clock", 0, 2, 140);
    const char* clocks[3][2] = {
        {"CMB_PS0SysClock", "System"}, {"CMB_PS0LDPCClock", "LDPC"}, {"CMB_PS0FlashClock", "Flash"}};
    // Clock rows fall at y 28, 54 and 80. The last row ends at 102, inside the 108-high panel.
    // mid(4) drops "CMB_", so the first caption is LB_PS0SysClock.
    for (int i = 0; i < 3; ++i) {
        const QString label = QString("LB_%1").arg(QString(clocks[i][0]).mid(4));
        rowCaption(ck, label.toLatin1().constData(), clocks[i][1], 0, 28 + i * 26, 54);
        makeCombo(ck, clocks[i][0], QRect(56, 28 + i * 26, 90, 22));
    }
}

// The third column (x 690 to 1032) spans the full 618-pixel height of the page.
void buildPretestGroup(QWidget* page) {
    auto* g = makeGroup(page, "GB_PretestSet", " Pretest Setting ", QRect(690, 2, 342, 618));
    makeCombo(g, "CMB_ReferenceBad", QRect(8, 20, 326, 22));
    makeCheckBox(g, "CB_DoRDT", "Do RDT", QRect(8, 48, 100, 20));
    makeButton(g, "BTN_RdtSet", "RDT Set", QRect(110, 46, 80, 24));
    makeCheckBox(g, "CB_CheckRDT", "Check RDT Result", QRect(8, 72, 160, 20));
    makeCheckBox(g, "CB_KeepRDT", "Keep RDT Result", QRect(172, 72, 160, 20));
    makeCheckBox(g, "CB_CheckFlashID", "Check Flash ID", QRect(8, 94, 160, 20));
    makeCheckBox(g, "CB_AutoSaveRDTResult", "AutoSaveRDTResult", QRect(172, 94, 160, 20));
    makeCheckBox(g, "CB_QCProcedure", "QC Procedure", QRect(8, 116, 160, 20));
    makeCheckBox(g, "CB_EndToEnd", "End To End", QRect(172, 116, 160, 20));
    makeCheckBox(g, "CB_ManualDriving", "Manual Driving", QRect(8, 140, 160, 20));
    makeButton(g, "BTN_ManualDriving", "Set", QRect(172, 138, 60, 24));

    makeCheckBox(g, "CB_CopyCompare", "Copy Compare", QRect(8, 166, 160, 20));
    makeCheckBox(g, "CB_CleanCopyCompare", "Clean Copy Compare", QRect(172, 166, 160, 20));
    rowCaption(g, "LB_Patten", "Patten", 8, 190, 56);
    makeCombo(g, "CMB_Patten", QRect(66, 190, 100, 22));
    // Both radios are children of the same group, so Qt makes them exclusive. The second one
    // starts checked, which makes the MB edit the initial choice.
    makeRadio(g, "RB_Patten1", {}, QRect(8, 216, 18, 20));
    makeEdit(g, "EDT_Patten1", "1", QRect(28, 215, 50, 22), 3)->setToolTip("100,1");
    rowCaption(g, "LB_Patten1", "(1~100%)", 82, 215, 86);
    makeRadio(g, "RB_Patten2", {}, QRect(172, 216, 18, 20))->setChecked(true);
    makeEdit(g, "EDT_Patten2", "100", QRect(192, 215, 56, 22), 4)->setToolTip("1000,1");
    rowCaption(g, "LB_Patten2", "(1~1000MB)", 252, 215, 84);

    makeCheckBox(g, "CB_ChCeMap", "CE / CH Map Enable", QRect(8, 244, 200, 20));
    auto* map = makeGroup(g, "GB_CeChMap", {}, QRect(8, 264, 326, 58));
    // All eight CH boxes are created, but CH4 to CH7 are hidden right away.
    for (int i = 0; i < 8; ++i) {
        makeCheckBox(map, QString("CB_Ce%1").arg(i).toLatin1().constData(), QString("CE%1").arg(i),
                     QRect(8 + i * 52, 8, 50, 20));
        auto* ch = makeCheckBox(map, QString("CB_Ch%1").arg(i).toLatin1().constData(), QString("CH%1").arg(i),
                                QRect(8 + i * 52, 32, 50, 20));
        if (i >= 4) ch->hide();
    }

    // The tops 328 and 356 and the eFuse height 70 are the values designGeometry reports as
    // PL_SlcNsPercentage_Top and PL_eFuse_Height.
    auto* slc = makePanel(g, "PL_SlcNsPercentage", QRect(4, 328, 334, 26));
    makeCheckBox(slc, "CB_SlcNsPercentage", "SLC NS Percentage", QRect(4, 3, 160, 20));
    makeCombo(slc, "CMB_SlcNsPercentage", QRect(168, 2, 80, 22));

    auto* ef = makePanel(g, "PL_eFuse", QRect(4, 356, 334, 70));
    makeCheckBox(ef, "CB_ProgramEfuse", "Program eFuse", QRect(4, 0, 134, 20));
    makeCheckBox(ef, "CB_ProgramSignFWKey", "Program Sign FW KEY", QRect(138, 0, 196, 20));
    makeCheckBox(ef, "CB_ProductionFlag", "Production flag", QRect(4, 22, 134, 20));
    makeCheckBox(ef, "CB_ProgramFwAES", "Program FW AES Encryption", QRect(138, 22, 196, 20));
    makeCheckBox(ef, "CB_KeyRevocation", "Program KEY Revocation", QRect(4, 46, 180, 20));
    makeButton(ef, "BTN_KeyRevocation", "Key Set", QRect(190, 44, 80, 24));

    // These controls exist only hidden here, so lookups by their names still succeed.
    makeCheckBox(g, "CB_AutoSignCSSHeader", "Auto Sign CSS Header", QRect(8, 432, 170, 20))->hide();
    makeCombo(g, "CMB_RSAKeys", QRect(180, 430, 154, 22))->hide();
    makeCheckBox(g, "CB_ReplaceKeyManifest", "Replace Key Manifest", QRect(8, 456, 200, 20))->hide();
}

} // namespace

// Qt's default keyboard focus order follows creation order, so this call order sets tabbing from
// the left column to the right.
void MainFormParts::buildParameterPage(QWidget* page) {
    buildIdentifyGroup(page);
    buildFormatAndButtons(page);
    buildFlashGroup(page);
    buildParvexRows(page);
    buildCustomerGroup(page);
    buildPretestGroup(page);
}

// The returned numbers repeat values hard-coded in the builders above. If a builder's coordinates
// change, the matching value here must change with it.
MainFormGeometry MainFormParts::designGeometry() const {
    MainFormGeometry g;
    g.PL_LoadParvex_FE_Top = 186;
    g.BTN_EditParvex_FE_Top = 188;
    g.PL_SlcNsPercentage_Top = 328;
    g.PL_eFuse_Height = 70;
    // The panel lies over the page; its top counts from the window's client
    // area, below the tab row of the page control.
    g.PC_Main_Top = 70 + 24;
    g.GB_PretestSet_Top = 2;
    return g;
}

// PL_BaseForm must already exist and have a parent, because the panel is created in that parent
// widget.
void MainFormParts::buildKeyRevocationPanel(QWidget* /*baseForm*/) {
    // A sibling of PL_BaseForm, so it stays usable while the rest of the
    // window is disabled.
    QWidget* client = PL_BaseForm->parentWidget();
    const MainFormGeometry g = designGeometry();
    // Worked out: 94 + 2 + 356 + 70 + 26 = 548. That is the eFuse panel's bottom (group top plus
    // panel top plus its height) shifted by the page offset, plus a 26-pixel gap.
    const int top = g.PC_Main_Top + g.GB_PretestSet_Top + 356 + g.PL_eFuse_Height + 26;
    PL_KeyRevocation = makePanel(client, "PL_KeyRevocation", QRect(868, top, 168, 134), true);
    // The panel gets a fixed background color, and its text uses the window's text color.
    setColors(PL_KeyRevocation, QColor(255, 255, 225), windowText());
    auto* title = makeLabel(PL_KeyRevocation, "LB_KeyRevocation", "Revocation keys", QRect(6, 4, 156, 18));
    setPointSize(title, 9, true);
    // Keys are laid out in two columns of four. For example, k = 5 gives column 1 and row 1, at
    // (86, 44). The "tag" property carries the key index 0 to 7.
    for (int k = 0; k < 8; ++k) {
        auto* cb = makeCheckBox(PL_KeyRevocation, QString("CB_KeyRevocation%1").arg(k).toLatin1().constData(),
                                QString("Key%1").arg(k), QRect(8 + (k / 4) * 78, 24 + (k % 4) * 20, 74, 20));
        cb->setProperty("tag", k);
    }
    // The OK and Cancel row at y 106 starts just below the last checkbox row, which ends at 104.
    makeButton(PL_KeyRevocation, "BTN_KeyRevocationOK", "OK", QRect(8, 106, 72, 24));
    makeButton(PL_KeyRevocation, "BTN_KeyRevocationCancel", "Cancel", QRect(88, 106, 72, 24));
    // The panel starts hidden and is not shown here.
    PL_KeyRevocation->hide();
}

} // namespace mp
