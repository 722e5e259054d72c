/*
 * Runs a barcode entry dialog around a BarcodeSession, which holds the entry while the form only
 * shows it. Each showing begins the session for the ports that the selected callback returns and
 * the serial form that serialForm returns. It then refills the option combo and the per-port list
 * from the session. The event filter catches key presses in the input edit and hands them to the
 * session: Enter passes the scanned text, and every other key passes none. After each Enter the
 * list, the refusal line and the OK button are redrawn from the session. OK confirms the session
 * and accepts the dialog, and Reset starts the entry over.
 */
#include "app/window/BarCodeForm.h"

#include "app/window/FormUtil.h"
#include "app/window/MsgBox.h"

#include <QBrush>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace mp {

namespace {

// Form width when at most one of PPID and PSID is shown; firstShowing switches to kWideWidth when
// both are.
constexpr int kWidth = 654;
constexpr int kHeight = 361;
constexpr int kWideWidth = 800;
// Scanned codes are never cut by the edit: a code longer than its field is
// refused as a whole by the entry, with a message in its row.
constexpr int kInputLimit = 255;
// Tops of the port list and the button row; the list's height is the gap less 8, so 318 - 40 - 8 =
// 270 pixels.
constexpr int kListTop = 40;
constexpr int kButtonTop = 318;

} // namespace

TFM_BarCode::TFM_BarCode(QWidget* mainForm, const BarcodeFieldSettings& fields, SelectedPorts selected,
                         SerialFormOf serialForm)
    : QDialog(mainForm), mainForm_(mainForm), selected_(std::move(selected)),
      serialForm_(std::move(serialForm)), session_(fields) {
    setObjectName("TFM_BarCode");
    setWindowTitle("BarCode Set");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(kWidth, kHeight);
    PL_BarCode = ui::makePanel(this, "PL_BarCode", QRect(5, 5, kWidth - 10, kHeight - 10));
    const int listWidth = kWidth - 28;
    LB_SN = ui::makeLabel(PL_BarCode, "LB_SN", "SN:", QRect(8, 10, 44, 20));
    ui::setPointSize(LB_SN, 10, true);
    EDT_BarcodeInput = ui::makeEdit(PL_BarCode, "EDT_BarcodeInput", {}, QRect(54, 8, 230, 24), kInputLimit);
    // The filter sees key presses before the edit does, so Enter and Ctrl+J can be taken from it.
    EDT_BarcodeInput->installEventFilter(this);
    LB_BarcodeInputLen = ui::makeLabel(PL_BarCode, "LB_BarcodeInputLen", "0", QRect(290, 10, 36, 20));
    // Right-aligned with the list: listWidth is 654 - 28 = 626, so the combo spans 337 to 626.
    CMB_ChangeOption = ui::makeCombo(PL_BarCode, "CMB_ChangeOption", QRect(listWidth - 289, 8, 289, 24));
    LV_Barcode = new QTreeWidget(PL_BarCode);
    LV_Barcode->setObjectName("LV_Barcode");
    LV_Barcode->setGeometry(8, kListTop, listWidth, kButtonTop - kListTop - 8);
    LV_Barcode->setRootIsDecorated(false);
    LV_Barcode->setSelectionMode(QAbstractItemView::SingleSelection);
    LV_Barcode->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LV_Barcode->setFocusPolicy(Qt::NoFocus);
    LV_Barcode->setStyleSheet(
        "QTreeView::item { border-right: 1px solid #D4D4D4; border-bottom: 1px solid #D4D4D4; }");
    BTN_OK = ui::makeButton(PL_BarCode, "BTN_OK", "OK", QRect(listWidth - 93, kButtonTop, 100, 26));
    BTN_Reset =
        ui::makeButton(PL_BarCode, "BTN_Reset", "Reset", QRect(listWidth - 93 - 108, kButtonTop, 100, 26));
    LB_BarcodeMessage = ui::makeLabel(PL_BarCode, "LB_BarcodeMessage", {},
                                      QRect(8, kButtonTop + 4, listWidth - 93 - 108 - 16, 20));
    ui::setTextColor(LB_BarcodeMessage, Qt::red);
    Memo1 = ui::makeMemo(PL_BarCode, "Memo1", QRect(8, kButtonTop, 100, 26));
    Memo1->hide();

    connect(EDT_BarcodeInput, &QLineEdit::textChanged, this, [this] { EDT_BarcodeInputChange(); });
    // filling_ is raised while startEntry refills the combo, so clearing and refilling it is not
    // taken as the user picking an option.
    connect(CMB_ChangeOption, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_) CMB_ChangeOptionChange();
    });
    connect(BTN_OK, &QPushButton::clicked, this, [this] { BTN_OKClick(); });
    connect(BTN_Reset, &QPushButton::clicked, this, [this] { BTN_ResetClick(); });
}

// Maps a field to its list column. Column 0 is the port caption, the serial is 1 and PPID is 2.
// PSID is 2 when PPID is hidden and 3 when it is shown, matching the header order built in
// firstShowing.
int TFM_BarCode::column(BarcodeField f) const {
    switch (f) {
    case BarcodeField::Serial:
        return 1;
    case BarcodeField::Ppid:
        return 2;
    case BarcodeField::Psid:
        return session_.fields().enablePpid ? 3 : 2;
    }
    // Reached only for a value outside the enumerators; it falls back to the serial column.
    return 1;
}

// Headers and widths are appended in the same order that column() assumes, so the two must change
// together.
void TFM_BarCode::firstShowing() {
    const BarcodeFieldSettings& f = session_.fields();
    QStringList headers{"Port ID", "Serial Number"};
    QList<int> widths{60, 180};
    if (f.enablePpid) {
        headers << "PPID";
        widths << 255;
    }
    if (f.enablePsid) {
        headers << "PSID";
        widths << 255;
    }
    LV_Barcode->setColumnCount(int(headers.size()));
    LV_Barcode->setHeaderLabels(headers);
    for (int i = 0; i < widths.size(); ++i)
        LV_Barcode->setColumnWidth(i, widths[i]);
    // With both long fields the columns need 60 + 180 + 255 + 255 = 750 pixels, more than the
    // normal 626-pixel list. The form grows to 800, and every control tied to the right edge moves
    // by 772 - 626 = 146.
    if (f.enablePpid && f.enablePsid) {
        const int w = kWideWidth;
        const int listWidth = w - 28;
        setFixedSize(w, kHeight);
        PL_BarCode->setGeometry(5, 5, w - 10, kHeight - 10);
        LV_Barcode->resize(listWidth, LV_Barcode->height());
        BTN_OK->move(listWidth - 93, kButtonTop);
        BTN_Reset->move(listWidth - 93 - 108, kButtonTop);
        CMB_ChangeOption->move(listWidth - 289, CMB_ChangeOption->y());
        LB_BarcodeMessage->resize(listWidth - 93 - 108 - 16, LB_BarcodeMessage->height());
    }
}

void TFM_BarCode::showEvent(QShowEvent* e) {
    // Columns and size are set only once; later showings only restart the entry.
    if (!shownBefore_) {
        firstShowing();
        shownBefore_ = true;
    }
    ui::centreOn(this, mainForm_);
    // Each showing calls begin again, for the ports selected at that moment.
    startEntry();
    QDialog::showEvent(e);
    // Focus is set again after the base show, so a scanner's first characters land in the edit.
    EDT_BarcodeInput->setFocus();
}

void TFM_BarCode::startEntry() {
    // Without a callback the entry begins with an empty port mask (0) or a default-constructed
    // serial form.
    session_.begin(selected_ ? selected_() : PortMask(0), serialForm_ ? serialForm_() : SerialForm{});
    EDT_BarcodeInput->clear();
    // filling_ is a counter rather than a flag, so nested refills keep the handler muted until the
    // outermost one ends.
    ++filling_;
    CMB_ChangeOption->clear();
    for (const std::string& o : session_.options())
        CMB_ChangeOption->addItem(ui::qs(o));
    // The session is not told of this pick, because filling_ is still raised.
    CMB_ChangeOption->setCurrentIndex(0);
    --filling_;
    showSession();
    EDT_BarcodeInput->setFocus();
}

void TFM_BarCode::showSession() {
    LB_SN->setText(ui::qs(session_.label()));
    // Items are created once, one per port, and after that only their texts and colours change;
    // the count check rebuilds them if the list was cleared.
    if (LV_Barcode->topLevelItemCount() != kPorts) {
        LV_Barcode->clear();
        for (int p = 0; p < kPorts; ++p)
            LV_Barcode->addTopLevelItem(new QTreeWidgetItem(LV_Barcode));
    }
    for (int p = 0; p < kPorts; ++p) {
        const BarcodeRow& r = session_.row(p);
        QTreeWidgetItem* it = LV_Barcode->topLevelItem(p);
        it->setText(0, ui::qs(r.caption));
        it->setText(column(BarcodeField::Serial), ui::qs(r.serial));
        if (session_.fields().enablePpid) it->setText(column(BarcodeField::Ppid), ui::qs(r.ppid));
        if (session_.fields().enablePsid) it->setText(column(BarcodeField::Psid), ui::qs(r.psid));
        // A refused code marks its row: the port's caption in red, the
        // reason as the row's hint and in the line under the list.
        const QBrush text = r.message.empty() ? LV_Barcode->palette().text() : QBrush(Qt::red);
        for (int c = 0; c < LV_Barcode->columnCount(); ++c) {
            it->setForeground(c, text);
            it->setToolTip(c, ui::qs(r.message));
        }
    }
    // currentPort can be kPorts or more, so the row is read only below that; otherwise the message
    // line is emptied.
    const int port = session_.currentPort();
    const std::string& why = port < kPorts ? session_.row(port).message : std::string();
    LB_BarcodeMessage->setText(why.empty() ? QString() : ui::qs(session_.row(port).caption + ": " + why));
    // Whether OK can be pressed is decided by the session alone, after every redraw.
    BTN_OK->setEnabled(session_.okEnabled());
}

bool TFM_BarCode::eventFilter(QObject* watched, QEvent* e) {
    // Only key presses on the input edit are examined; every other event goes to the default
    // handling.
    if (watched == EDT_BarcodeInput && e->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            EDT_BarcodeInputKeyDown(BarcodeSession::kKeyEnter);
            return true;
        }
        // A line feed (Ctrl+J) is swallowed.
        if (k->key() == Qt::Key_J && (k->modifiers() & Qt::ControlModifier)) {
            EDT_BarcodeInputKeyDown(BarcodeSession::kKeyLineFeed);
            return true;
        }
        // Other keys reach the session and then fall through to the base filter, so the edit still
        // receives them.
        EDT_BarcodeInputKeyDown(k->key());
    }
    return QDialog::eventFilter(watched, e);
}

void TFM_BarCode::EDT_BarcodeInputKeyDown(int keyCode) {
    // Only Enter hands the edit's text to the session; every other key code is passed with empty
    // text, and its outcome is not read.
    if (keyCode == BarcodeSession::kKeyEnter) {
        const BarcodeInputOutcome out = session_.key(keyCode, ui::ss(EDT_BarcodeInput->text()));
        // When the outcome carries error text, it is shown as a modal error before the list is
        // redrawn.
        if (!out.errorBox.empty()) errorBox(this, out.errorBox);
        // Taken, refused or ignored: the edit is ready for the next code. (A
        // latched Enter follows a processed one, which emptied it already.)
        EDT_BarcodeInput->clear();
        showSession();
        // focusOk from the session moves the focus from the edit to the OK button.
        if (out.focusOk) BTN_OK->setFocus();
    } else {
        session_.key(keyCode, {});
    }
    // The counter is refreshed here as well as on textChanged; for keys that still go on to the
    // edit, textChanged later brings the final count.
    EDT_BarcodeInputChange();
}

void TFM_BarCode::EDT_BarcodeInputChange() {
    // Counts the QString characters of the edit's text, which kInputLimit caps at 255.
    LB_BarcodeInputLen->setText(QString::number(EDT_BarcodeInput->text().size()));
}

void TFM_BarCode::CMB_ChangeOptionChange() {
    // A user's pick tells the session which option applies, drops any half-typed code and redraws
    // every row.
    session_.selectOption(CMB_ChangeOption->currentIndex());
    EDT_BarcodeInput->clear();
    showSession();
    EDT_BarcodeInput->setFocus();
}

void TFM_BarCode::BTN_OKClick() {
    // The session is confirmed before accept(), so a caller reading complete() or tables() after
    // the dialog ends sees the confirmed entry.
    session_.ok();
    accept();
}

void TFM_BarCode::BTN_ResetClick() {
    // Restarts the entry for the ports selected now, as a new showing would, without repeating the
    // one-time layout.
    startEntry();
}

} // namespace mp
