// Layout of the main window: port strip, main page, RDT Result and ID Table
// pages, menus, status bar, hidden panel and timers. The Parameter page has
// its own file.
#include "app/window/FormUtil.h"
#include "app/window/Glyphs.h"
#include "app/window/MainFormParts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

namespace mp {

using namespace ui;

namespace {

// Builds object names such as "SBT_Device3" from a prefix and a 1-based number. The prefix is read
// as Latin-1.
QString indexed(const char* prefix, int n) {
    return QString::fromLatin1(prefix) + QString::number(n);
}

// The object name is the key that widget() and findChild later look the button up by, so it has to
// be unique within the form.
QToolButton* makeSpeedButton(QWidget* parent, const QString& name, const QString& text, QRect geom) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setGeometry(geom);
    return b;
}

// Returns a stopped timer owned by owner, so Qt deletes it with its owner. The interval is in
// milliseconds. With singleShot set, a started timer fires once; otherwise it repeats until
// stopped.
QTimer* makeTimer(QObject* owner, const char* name, int interval, bool singleShot = false) {
    auto* t = new QTimer(owner);
    t->setObjectName(name);
    t->setInterval(interval);
    t->setSingleShot(singleShot);
    return t;
}

// The gauge: a navy bar on silver, black while idle (TCGauge look).
void styleGauge(QProgressBar* g, const QColor& bar) {
    // QColor::name() yields "#rrggbb", so QColor(0, 0, 128) becomes "#000080" in the chunk rule.
    g->setStyleSheet(QString("QProgressBar { background: #C0C0C0; border: 1px solid #808080; color: black;"
                             " text-align: center; font-weight: bold; }"
                             "QProgressBar::chunk { background: %1; }")
                         .arg(bar.name()));
}

} // namespace

// Searches all descendants of the main window, not only direct children, and returns null when no
// widget has the name. When two widgets share a name, only one of them is found, so names must
// stay unique.
QWidget* MainFormParts::widget(std::string_view name) const {
    // The length is passed explicitly, so name need not be null-terminated.
    return form->findChild<QWidget*>(QString::fromLatin1(name.data(), qsizetype(name.size())));
}

// Builds the whole window from the top down. The client area has a fixed size, so the window
// cannot be resized around its absolutely placed children. PL_BaseForm covers the top 722 pixels,
// and the status bar starts at y 722 below it.
void MainFormParts::buildForm() {
    auto* client = new QWidget(form);
    client->setObjectName("ClientArea");
    client->setFixedSize(kMainFormWidth, kMainFormHeight);
    form->setCentralWidget(client);

    // Everything an operator works with during setup hangs under this panel. Widgets that must
    // stay usable while it is disabled are parented to the client area instead.
    PL_BaseForm = new QWidget(client);
    PL_BaseForm->setObjectName("PL_BaseForm");
    PL_BaseForm->setGeometry(0, 0, kMainFormWidth, 722);

    // The strip fills y 0 to 70. The tab widget below it starts at y 70 and is 652 tall, so
    // together they fill 70 + 652 = 722, the base form's height.
    buildPortStrip(PL_BaseForm);

    PC_Main = new QTabWidget(PL_BaseForm);
    PC_Main->setObjectName("PC_Main");
    PC_Main->setGeometry(0, 70, kMainFormWidth, 652);
    struct PageDef {
        const char* name;
        const char* caption;
    };
    // The padding spaces widen the tab captions. The order of this array fixes each tab's index,
    // and kTsMain through kTsIdTable below must match that order.
    const PageDef pages[] = {{"TS_Main", "    Main    "},
                             {"TS_Parameter", "Parameter"},
                             {"TS_RdtResult", "RDT Result"},
                             {"TS_IdTable", " ID Table "}};
    for (const auto& pd : pages) {
        // Pages are created without a parent; addTab reparents them into the tab widget.
        auto* page = new QWidget;
        page->setObjectName(pd.name);
        PC_Main->addTab(page, pd.caption);
    }
    // The pages are filled only after all four tabs exist, because each builder fetches its page
    // by tab index.
    buildMainPage(PC_Main->widget(kTsMain));
    buildParameterPage(PC_Main->widget(kTsParameter));
    buildRdtResultPage(PC_Main->widget(kTsRdtResult));
    buildIdTablePage(PC_Main->widget(kTsIdTable));

    // Configuration choice and buttons lie over the tab row, right of the tabs.
    PL_ConfigList = makePanel(PL_BaseForm, "PL_ConfigList", QRect(372, 70, 326, 24));
    makeCaption(PL_ConfigList, "Config:", QRect(0, 0, 48, 24));
    CMB_ConfigList = makeCombo(PL_ConfigList, "CMB_ConfigList", QRect(50, 1, 274, 22));
    // The button panel and the time box both start at x 702 with width 336. The panel starts
    // hidden, so the time box is what shows in that spot.
    PL_ConfigButton = makePanel(PL_BaseForm, "PL_ConfigButton", QRect(702, 70, 336, 24));
    makeButton(PL_ConfigButton, "BTN_ConfigEdit", "Config Edit", QRect(0, 0, 110, 24));
    makeButton(PL_ConfigButton, "BTN_ConfigSave", "Config Save", QRect(113, 0, 110, 24));
    makeButton(PL_ConfigButton, "BTN_ConfigSaveAs", "Config Save As", QRect(226, 0, 110, 24));
    PL_ConfigButton->hide();
    EDT_InitialCardTime =
        makeEdit(PL_BaseForm, "EDT_InitialCardTime", "Initial Card Spend Time", QRect(702, 71, 336, 22));
    EDT_InitialCardTime->setReadOnly(true);
    EDT_InitialCardTime->setAlignment(Qt::AlignCenter);
    EDT_InitialCardTime->setFocusPolicy(Qt::NoFocus);
    setPointSize(EDT_InitialCardTime, 10, true);
    // The run timer stays readable while the form around it is disabled for
    // the run it times.
    QPalette timePalette = EDT_InitialCardTime->palette();
    // Copies the Active text and background colours into the Disabled group, so a disabled edit
    // still draws like an enabled one.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::Base})
        timePalette.setColor(QPalette::Disabled, role, timePalette.color(QPalette::Active, role));
    EDT_InitialCardTime->setPalette(timePalette);

    // Outside PL_BaseForm, which a run disables: the operator stops a
    // Repeat MP series while its run goes on.
    BTN_StopRepeatMP = makeButton(client, "BTN_StopRepeatMP", "Stop Repeat MP", QRect(520, 0, 246, 40));
    setPointSize(BTN_StopRepeatMP, 10, true);
    // The button starts hidden.
    BTN_StopRepeatMP->hide();

    buildKeyRevocationPanel(PL_BaseForm);
    buildHiddenPanel(PL_BaseForm);
    // The status bar is parented to the client area rather than to PL_BaseForm, so disabling the
    // base form does not grey it out.
    buildStatusBar(client);
    // Menus go on the main window's own menu bar, outside the fixed client area.
    buildMenus();
}

// The Scan button sits at the left, then each port gets a 78-pixel column starting at x 64. For
// example, index 2 starts at 64 + 2 × 78 = 220, and its 76-pixel device button leaves a 2-pixel
// gap before the next column.
void MainFormParts::buildPortStrip(QWidget* parent) {
    PL_Device = makePanel(parent, "PL_Device", QRect(0, 0, kMainFormWidth, 70), true);
    SBT_ScanDevice = makeSpeedButton(PL_Device, "SBT_ScanDevice", "Scan\nDevice", QRect(4, 3, 56, 64));
    SBT_ScanDevice->setToolTip("Rescan the ports");
    deviceGroup = new QButtonGroup(form);
    // The group is not exclusive, so several device buttons can be checked at the same time. Each
    // button's group id is its 0-based port index.
    deviceGroup->setExclusive(false);
    for (int i = 0; i < kPorts; ++i) {
        const int x = 64 + i * 78;
        PortControls& pp = ports[size_t(i)];
        pp.SBT_Device = makeSpeedButton(PL_Device, indexed("SBT_Device", i + 1), {}, QRect(x, 2, 76, 50));
        pp.SBT_Device->setCheckable(true);
        pp.SBT_Device->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        pp.SBT_Device->setIconSize(QSize(16, 16));
        pp.SBT_Device->setIcon(glyph(Glyph::DeviceNO, 32));
        // Each of the three per-port controls carries the 0-based port index as "tag", so one
        // shared handler can tell which port sent a signal.
        pp.SBT_Device->setProperty("tag", i);
        setPointSize(pp.SBT_Device, 8);
        deviceGroup->addButton(pp.SBT_Device, i);
        // The port number beside the check box tells the operator which
        // column is which even while the button caption is empty.
        pp.CB_Device = makeCheckBox(PL_Device, indexed("CB_Device", i + 1).toLatin1().constData(),
                                    QString::number(i + 1), QRect(x + 4, 53, 44, 15));
        pp.CB_Device->setProperty("tag", i);
        setPointSize(pp.CB_Device, 8, true);
        pp.TSB_DeviceInformation = makeSpeedButton(PL_Device, indexed("TSB_DeviceInformation", i + 1), "i",
                                                   QRect(x + 56, 53, 18, 15));
        pp.TSB_DeviceInformation->setToolTip("Launch  Quillon");
        pp.TSB_DeviceInformation->setProperty("tag", i);
        // The information buttons start disabled.
        pp.TSB_DeviceInformation->setEnabled(false);
    }
    IMG_Tester = makeLabel(PL_Device, "IMG_Tester", {}, QRect(1003, 4, 32, 32));
    IMG_Tester->setPixmap(glyph(Glyph::Tester, 32));
    IMG_Tester->setToolTip("Tester board");
    // The tester icon starts hidden.
    IMG_Tester->hide();
    Label_Beta = makeLabel(PL_Device, "Label_Beta", "BETA", QRect(998, 42, 40, 20));
    Label_Beta->setAlignment(Qt::AlignCenter);
    setPointSize(Label_Beta, 10, true);
    setTextColor(Label_Beta, QColor(220, 0, 0));
}

// Lays out one panel per port in a grid of four columns, 258 pixels apart across and 190 down. For
// example, index 5 falls in column 1, row 1, at (4 + 258, 4 + 190) = (262, 194).
void MainFormParts::buildMainPage(QWidget* page) {
    for (int i = 0; i < kPorts; ++i) {
        const int col = i % 4, row = i / 4;
        PortControls& pp = ports[size_t(i)];
        const QString n = QString::number(i + 1);
        // These names carry the 1-based port number, so they do not clash with the strip's own
        // "PL_Device" panel.
        pp.PL_Device = makePanel(page, ("PL_Device" + n).toLatin1().constData(),
                                 QRect(4 + col * 258, 4 + row * 190, 254, 186), true);
        pp.LB_Device = makeLabel(pp.PL_Device, ("LB_Device" + n).toLatin1().constData(), "Port" + n,
                                 QRect(6, 3, 240, 48));
        pp.LB_Device->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setPointSize(pp.LB_Device, 8);
        pp.IMG_FormatHdd =
            makeLabel(pp.PL_Device, ("IMG_FormatHdd" + n).toLatin1().constData(), {}, QRect(224, 3, 24, 24));
        pp.IMG_FormatHdd->setPixmap(glyph(Glyph::FormatHdd, 24));
        // The format icon starts hidden.
        pp.IMG_FormatHdd->hide();
        pp.LB_DeviceMode =
            makeLabel(pp.PL_Device, ("LB_DeviceMode" + n).toLatin1().constData(), {}, QRect(6, 54, 242, 30));
        pp.LB_DeviceMode->setAlignment(Qt::AlignCenter);
        setPointSize(pp.LB_DeviceMode, 14, true);
        setColors(pp.LB_DeviceMode, buttonFace(), windowText());
        pp.CG_Device = new QProgressBar(pp.PL_Device);
        pp.CG_Device->setObjectName("CG_Device" + n);
        pp.CG_Device->setGeometry(6, 88, 242, 24);
        // The gauge runs from 0 to 100 and starts empty.
        pp.CG_Device->setRange(0, 100);
        pp.CG_Device->setValue(0);
        styleGauge(pp.CG_Device, QColor(0, 0, 128));
        // The status box holds four lines of the longest hints whole, and is
        // outlined on all four sides (a sunken panel's light right and
        // bottom edges vanish against the page).
        const QString statusName = "PL_StatusDevice" + n;
        pp.PL_StatusDevice =
            makePanel(pp.PL_Device, statusName.toLatin1().constData(), QRect(6, 116, 242, 66), false);
        // The rule is scoped by object name because QLabel is itself a QFrame. An unscoped QFrame
        // rule would also border the status label inside the box.
        pp.PL_StatusDevice->setStyleSheet(
            QString("QFrame#%1 { border: 1px solid rgb(128, 128, 128); background-color: white; }")
                .arg(statusName));
        pp.LB_DeviceStatus = makeLabel(pp.PL_StatusDevice, ("LB_DeviceStatus" + n).toLatin1().constData(), {},
                                       QRect(3, 1, 236, 64));
        pp.LB_DeviceStatus->setWordWrap(true);
        pp.LB_DeviceStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setPointSize(pp.LB_DeviceStatus, 9, true);
    }

    // Run options: two columns of 14-pixel rows from top 580.
    const char* leftBoxes[][2] = {{"CB_NotPowerOFF", "Don't Power OFF"},
                                  {"CB_RepeatMP", "Repeat MP"},
                                  {"CB_UseInboxDiver", "Use Inbox Driver"}};
    // Rows fall at y 580, 594 and 608. The left column starts at x 8 and the right column at x
    // 152.
    const char* rightBoxes[][2] = {{"CB_DownloadSPI", "Download SPI"},
                                   {"CB_EraseSysBlock", "Erase System Block"},
                                   {"CB_DumpSystemBlock", "Dump System Block"}};
    // All six run option boxes start hidden.
    for (int k = 0; k < 3; ++k) {
        auto* l = makeCheckBox(page, leftBoxes[k][0], leftBoxes[k][1], QRect(8, 580 + 14 * k, 140, 14));
        auto* r = makeCheckBox(page, rightBoxes[k][0], rightBoxes[k][1], QRect(152, 580 + 14 * k, 150, 14));
        setPointSize(l, 8);
        setPointSize(r, 8);
        l->hide();
        r->hide();
    }
    // This box takes the same spot as the first right-column box, which is hidden. It also starts
    // disabled and hidden.
    auto* clearSmart = makeCheckBox(page, "CB_DoClearSmart", "Do ClearSmart", QRect(152, 580, 150, 14));
    setPointSize(clearSmart, 8);
    // The boxes stack 14 pixels apart: an indicator of the usual 13 pixels
    // would touch the one below.
    for (const char* name : {"CB_NotPowerOFF", "CB_RepeatMP", "CB_UseInboxDiver", "CB_DownloadSPI",
                             "CB_EraseSysBlock", "CB_DumpSystemBlock", "CB_DoClearSmart"})
        widget(name)->setStyleSheet("QCheckBox::indicator { width: 10px; height: 10px; }");
    clearSmart->setEnabled(false);
    clearSmart->hide();

    LB_ProgrameFuse = makeLabel(page, "LB_ProgrameFuse", "Program eFuse active", QRect(310, 578, 200, 18));
    LB_ProductionFlag =
        makeLabel(page, "LB_ProductionFlag", "Set production flag active", QRect(310, 600, 200, 18));
    // Both state labels are centred on button-face colours and start hidden.
    for (QLabel* l : {LB_ProgrameFuse, LB_ProductionFlag}) {
        setPointSize(l, 9, true);
        setColors(l, buttonFace(), windowText());
        l->setAlignment(Qt::AlignCenter);
        l->hide();
    }

    // Power ON and Start start disabled, while Power OFF starts enabled.
    BTN_PowerON = makeButton(page, "BTN_PowerON", "Power ON", QRect(520, 577, 120, 40));
    BTN_PowerON->setEnabled(false);
    BTN_PowerOFF = makeButton(page, "BTN_PowerOFF", "Power OFF", QRect(646, 577, 120, 40));
    BTN_Start = makeButton(page, "BTN_Start", "Start", QRect(780, 575, 246, 44));
    setPointSize(BTN_Start, 16, true);
    BTN_Start->setEnabled(false);
    // ReStart copies Start's geometry exactly, so showing one in place of the other needs no
    // layout change. ReStart starts hidden.
    BTN_ReStart = makeButton(page, "BTN_ReStart", "ReStart", BTN_Start->geometry());
    setPointSize(BTN_ReStart, 16, true);
    BTN_ReStart->hide();
}

// Builds the RDT Result page: an info line, three memos, and a bad-block grid with its buttons on
// the right.
void MainFormParts::buildRdtResultPage(QWidget* page) {
    auto* info = makeLabel(page, "LB_RdtDiskInfo", {}, QRect(8, 4, 610, 22));
    setPointSize(info, 10, true);
    makeCaption(page, "RDT Setting", QRect(8, 28, 200, 18));
    makeMemo(page, "MM_RdtSettingInfo", QRect(8, 46, 300, 262));
    makeCaption(page, "RDT Summary", QRect(316, 28, 200, 18));
    makeMemo(page, "MM_RdtSummaryInfo", QRect(316, 46, 302, 262));
    makeCaption(page, "RDT Bad Block", QRect(8, 332, 200, 18));
    makeMemo(page, "MM_RdtBadInfo", QRect(8, 350, 1018, 266), true);
    // The temporary memo overlaps the Bad Block caption but stays hidden.
    makeMemo(page, "MM_RdtBadInfoTemp", QRect(8, 332, 100, 40), true)->hide();

    // Bad-block counts: CE 0..7 down, CH 0..3 across.
    for (int ch = 0; ch < 4; ++ch) {
        auto* h = makeCaption(page, QString("CH%1").arg(ch), QRect(672 + ch * 54, 28, 50, 18));
        h->setAlignment(Qt::AlignCenter);
    }
    // Builds an 8 × 4 grid of read-only edits named EDT_RdtBadCE<ce>CH<ch>. For example,
    // EDT_RdtBadCE5CH2 sits at (672 + 2 × 54, 46 + 5 × 24) = (780, 166). Rows CE0 to CE3 start
    // with "0"; rows CE4 to CE7 start empty.
    for (int ce = 0; ce < 8; ++ce) {
        makeCaption(page, QString("CE%1").arg(ce), QRect(636, 46 + ce * 24, 34, 20));
        for (int ch = 0; ch < 4; ++ch) {
            const QString name = QString("EDT_RdtBadCE%1CH%2").arg(ce).arg(ch);
            auto* e = makeEdit(page, name.toLatin1().constData(), ce < 4 ? "0" : "",
                               QRect(672 + ch * 54, 46 + ce * 24, 50, 20));
            e->setReadOnly(true);
            e->setAlignment(Qt::AlignRight);
        }
    }
    // Only Read RDT starts enabled. Save and both power buttons start disabled.
    makeButton(page, "BTN_ReadRDT", "Read RDT", QRect(636, 250, 126, 36));
    makeButton(page, "BTN_SaveRDT", "Save RDT", QRect(768, 250, 126, 36))->setEnabled(false);
    makeButton(page, "BTN_RdtPowerON", "Power ON", QRect(636, 290, 126, 36))->setEnabled(false);
    BTN_RdtPowerOFF = makeButton(page, "BTN_RdtPowerOFF", "Power OFF", QRect(768, 290, 126, 36));
    BTN_RdtPowerOFF->setEnabled(false);
    // Below the buttons, where its whole caption fits.
    auto* poweroff =
        makeCheckBox(page, "CB_PowerOffAfterReadRDT", "Power OFF after Read RDT", QRect(636, 330, 258, 18));
    // The box starts hidden.
    poweroff->hide();
    makeCheckBox(page, "CB_ReadRDT", "Read RDT Result", QRect(900, 294, 120, 20))->hide();
    // The Load MPISP box is left visible and enabled.
    makeCheckBox(page, "CB_LoadMpIsp", "Load MPISP", QRect(900, 230, 130, 20));
}

// The five buttons stand 156 pixels apart and all start disabled.
void MainFormParts::buildIdTablePage(QWidget* page) {
    const char* buttons[][2] = {{"SBT_IdentifyController", "Identify Controller"},
                                {"SBT_IdentifyNamespace", "Identify Namespace"},
                                {"SBT_GetSmart", "Get Smart"},
                                {"SBT_FlashMap", "Get Flash Map"},
                                {"SBT_GetMpInfo", "Get MPInfo"}};
    for (int i = 0; i < 5; ++i) {
        auto* b = makeSpeedButton(page, buttons[i][0], buttons[i][1], QRect(8 + i * 156, 6, 150, 28));
        b->setEnabled(false);
    }
    // The lookup relies on SBT_GetMpInfo being in the array above. The result is used without a
    // null check.
    page->findChild<QToolButton*>("SBT_GetMpInfo")->hide();
    makeCheckBox(page, "CB_ShowRawData", "Show Raw Data", QRect(900, 10, 130, 20))->setEnabled(false);
    // The tree is used as a flat two-column list. With root decoration off, no expand markers are
    // drawn.
    auto* lv = new QTreeWidget(page);
    lv->setObjectName("LV_IdTable");
    lv->setGeometry(8, 40, 1018, 576);
    lv->setColumnCount(2);
    lv->setHeaderLabels({"Item", "Description"});
    lv->setColumnWidth(0, 300);
    lv->setColumnWidth(1, 520);
    lv->setRootIsDecorated(false);
    lv->setFont(fixedFont());
    // The raw-data memo shares the tree's exact geometry and starts hidden. Line wrap is off so
    // long lines keep their own layout.
    auto* raw = makeMemo(page, "MM_ShowRawData", QRect(8, 40, 1018, 576), true);
    raw->setLineWrapMode(QPlainTextEdit::NoWrap);
    raw->hide();
}

void MainFormParts::buildMenus() {
    QMenuBar* bar = form->menuBar();
    MI_FileMenu = bar->addMenu("&File");
    MI_FileMenu->setObjectName("MI_File");
    // MI_File and MI_FileMenu point to the same menu.
    MI_File = MI_FileMenu;
    MI_Exit = MI_FileMenu->addAction("E&xit");
    MI_Exit->setObjectName("MI_Exit");
    // These items are added straight to the bar as actions, not as menus, so a click triggers them
    // without a drop-down.
    MI_PretestErrorCode = bar->addAction("Pretest error code definition");
    MI_PretestErrorCode->setObjectName("MI_PretestErrorCode");
    MI_Version = bar->addAction("U1028A");
    MI_Version->setObjectName("MI_Version");
    MI_Aspi = bar->addAction("ASPI:649");
    MI_Aspi->setObjectName("MI_Aspi");
    QMenu* help = bar->addMenu("&Help");
    help->setObjectName("MI_Help");
    MI_About = help->addAction("&About MPTool");
    MI_About->setObjectName("MI_About");
}

// Builds three panels side by side, starting at x 2 with 2-pixel gaps: they start at x 2, 524 and
// 826, and the last one ends at 1038. They are parented to the client area rather than to
// StatusBar1, and placed at StatusBar1's y plus 4.
void MainFormParts::buildStatusBar(QWidget* parent) {
    StatusBar1 = makePanel(parent, "StatusBar1", QRect(0, 722, kMainFormWidth, 20), true);
    const int widths[3] = {520, 300, 212};
    int x = 2;
    for (int i = 0; i < 3; ++i) {
        auto* panel = makePanel(parent, QString("PL_StatusBar%1").arg(i + 1).toLatin1().constData(),
                                QRect(x, StatusBar1->y() + 4, widths[i], 16));
        LB_StatusBar[size_t(i)] =
            makeLabel(panel, QString("LB_StatusBar%1").arg(i + 1).toLatin1().constData(), {},
                      QRect(2, 0, widths[i] - 4, 16));
        // Only the first status label is bold.
        setPointSize(LB_StatusBar[size_t(i)], 9, i == 0);
        x += widths[i] + 2;
    }
}

// Builds a 10 × 10 panel at the origin that is hidden, along with everything in it. Its children
// still exist, so lookups by object name find them.
void MainFormParts::buildHiddenPanel(QWidget* parent) {
    // Buttons the program presses and boxes it fills by code; the operator
    // never reaches them.
    auto* panel = makePanel(parent, "Panel1", QRect(0, 0, 10, 10));
    const char* names[] = {"BTN_PowerOnW10",  "BTN_PowerOffW10", "BTN_PowerOnUsb",
                           "BTN_PowerOffUsb", "BTN_EditPx",      "BTN_EditPxV2"};
    const char* captions[] = {"Power On W10",  "Power Off W10", "Power On Usb",
                              "Power Off Usb", "Parvex Edit",   "Parvex Edit V2"};
    for (int i = 0; i < 6; ++i)
        makeButton(panel, names[i], captions[i], QRect(0, 0, 10, 10));
    CB_ConfigEditEnable =
        makeCheckBox(panel, "CB_ConfigEditEnable", "Config Edit Enable", QRect(0, 0, 10, 10));
    EDT_CacheMn = makeEdit(panel, "EDT_CacheMn", {}, QRect(0, 0, 10, 10));
    EDT_CacheFwRev = makeEdit(panel, "EDT_CacheFwRev", {}, QRect(0, 0, 10, 10));
    panel->hide();
}

// Intervals are in milliseconds. Every timer starts stopped. startupWait fires once when started;
// the others repeat until stopped.
void MainFormParts::buildTimers() {
    TM_MainFormPos = makeTimer(form, "TM_MainFormPos", 1000);
    TM_WaitInitializeCardFinish = makeTimer(form, "TM_WaitInitializeCardFinish", 500);
    TM_MpInitial = makeTimer(form, "TM_MpInitial", 250);
    TM_Pretest = makeTimer(form, "TM_Pretest", 3000);
    TM_DevSelUpdate = makeTimer(form, "TM_DevSelUpdate", 250);
    TM_CheckMode = makeTimer(form, "TM_CheckMode", 700);
    startupWait = makeTimer(form, "TM_StartupWait", 900, true);
}

} // namespace mp
