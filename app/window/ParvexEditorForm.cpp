/*
 * Dialog that loads a Parvex CSV definition into model_, lists its tables and items in a tree, and
 * lets the operator change items and write the files. On show, FormShow() clears the form and,
 * when the main window set a start file, loads it or asks for one; if nothing loads, a single-shot
 * timer closes the form. Each row keeps its table and item numbers in two hidden columns, which
 * selectedItem() reads back to find the ParvexItem in model_. The item editor forms and the pop-up
 * menu change that item in place, and refreshSelected() then rewrites the row or rebuilds the
 * list. Create writes through createParvexFiles and closes only when no error comes back.
 */
#include "app/window/ParvexEditorForm.h"

#include "app/window/FormUtil.h"
#include "app/window/MsgBox.h"
#include "app/window/ParvexItemForms.h"
#include "common/Paths.h"
#include "parvex/ParvexFile.h"

#include <QAction>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

namespace mp {

namespace {

constexpr int kWidth = 760;
constexpr int kHeight = 560;
// Columns beyond the four shown: the table and item numbers behind a row.
constexpr int kTableColumn = 4;
constexpr int kItemColumn = 5;

// On Qt's offscreen platform no dialog opens, and the empty text is read as cancelled.
// setFileChooser() replaces this default.
QString defaultChooser(QWidget* owner, const QString& folder, const QString& filter) {
    if (QGuiApplication::platformName() == "offscreen") return QString();
    return QFileDialog::getOpenFileName(owner, {}, folder, filter);
}

} // namespace

TFM_ParvexEditor::TFM_ParvexEditor(QWidget* mainForm)
    : QDialog(mainForm), mainForm_(mainForm), chooseFile_(defaultChooser) {
    setObjectName("TFM_ParvexEditor");
    setWindowTitle("Parvex Editor");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(kWidth, kHeight);
    // Files dropped from any program are taken (the first of them).
    setAcceptDrops(true);

    ui::makeCaption(this, "Version :", QRect(10, 12, 60, 20));
    EDT_Version = ui::makeEdit(this, "EDT_Version", {}, QRect(72, 10, 200, 24));
    EDT_Version->setReadOnly(true);
    EDT_Version->setToolTip("CSV file version");
    EDT_CsvFileName = ui::makeEdit(this, "EDT_CsvFileName", {}, QRect(280, 10, 434, 24));
    EDT_CsvFileName->setReadOnly(true);
    EDT_CsvFileName->setToolTip("CSV file location");
    BTN_OpenCSV = ui::makeButton(this, "BTN_OpenCSV", "...", QRect(718, 9, 32, 26));
    BTN_OpenCSV->setToolTip("Load CSV file or drag & drop CSV to Form");

    ui::makeCaption(this, "Item Filter:", QRect(10, 46, 74, 20));
    CMB_ItemFilter = ui::makeCombo(this, "CMB_ItemFilter", QRect(86, 44, 130, 24));
    CMB_ItemFilter->addItems({"All Item", "Show Only", "Hide Only"});
    CMB_ItemFilter->setToolTip("Set display filter");
    BTN_AllShow = ui::makeButton(this, "BTN_AllShow", "All Show", QRect(230, 42, 96, 28));
    BTN_AllShow->setToolTip("Set All item to show");
    BTN_AllHide = ui::makeButton(this, "BTN_AllHide", "All Hide", QRect(334, 42, 96, 28));
    BTN_AllHide->setToolTip("Set All item to hide");
    BTN_CreateCSV = ui::makeButton(this, "BTN_CreateCSV", "Create", QRect(654, 42, 96, 28));
    BTN_CreateCSV->setToolTip("create new Csv/Bin");

    LV_ParvexEditor = new QTreeWidget(this);
    LV_ParvexEditor->setObjectName("LV_ParvexEditor");
    // The list fills the space between the filter row and the status bar: 560 - 78 - 30 = 452
    // pixels high.
    LV_ParvexEditor->setGeometry(10, 78, kWidth - 20, kHeight - 78 - 30);
    LV_ParvexEditor->setColumnCount(6);
    LV_ParvexEditor->setHeaderLabels({"Table Name", "Item State", "Item Name", "Item Value", "", ""});
    LV_ParvexEditor->setColumnWidth(0, 150);
    LV_ParvexEditor->setColumnWidth(1, 90);
    LV_ParvexEditor->setColumnWidth(2, 250);
    LV_ParvexEditor->setColumnWidth(3, 220);
    // These columns hold the numbers that selectedItem() parses; they are never shown.
    LV_ParvexEditor->hideColumn(kTableColumn);
    LV_ParvexEditor->hideColumn(kItemColumn);
    LV_ParvexEditor->setRootIsDecorated(false);
    LV_ParvexEditor->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Cells are never edited in place; values change only through the item forms opened by a
    // double click.
    LV_ParvexEditor->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LV_ParvexEditor->setStyleSheet(ui::gridListStyle());
    LV_ParvexEditor->setContextMenuPolicy(Qt::CustomContextMenu);

    PMU_ItemStateSet = new QMenu(this);
    PMU_ItemStateSet->setObjectName("PMU_ItemStateSet");
    PMI_ItemHide = PMU_ItemStateSet->addAction("Hide");
    PMI_ItemHide->setObjectName("PMI_ItemHide");
    PMI_ItemShow = PMU_ItemStateSet->addAction("Show");
    PMI_ItemShow->setObjectName("PMI_ItemShow");

    auto* bar = ui::makePanel(this, "StatusBar1", QRect(0, kHeight - 24, kWidth, 24), true);
    StatusBar1[0] = ui::makeLabel(bar, "StatusBar1Panel1", {}, QRect(4, 2, 370, 20));
    StatusBar1[1] = ui::makeLabel(bar, "StatusBar1Panel2", {}, QRect(380, 2, 370, 20));

    TM_FormClose = new QTimer(this);
    TM_FormClose->setObjectName("TM_FormClose");
    // Single-shot; FormShow() starts it when nothing loaded, so the close happens after the show
    // event has returned.
    TM_FormClose->setInterval(100);
    TM_FormClose->setSingleShot(true);

    // Created once and reused for every double click.
    FM_ParvexCheckBox = new TFM_ParvexCheckBox(this);
    FM_ParvexComboBox = new TFM_ParvexComboBox(this);
    FM_ParvexTextEdit = new TFM_ParvexTextEdit(this);

    connect(BTN_OpenCSV, &QPushButton::clicked, this, [this] { BTN_OpenCSVClick(); });
    connect(BTN_CreateCSV, &QPushButton::clicked, this, [this] { BTN_CreateCSVClick(); });
    connect(BTN_AllShow, &QPushButton::clicked, this, [this] { BTN_AllShowClick(); });
    connect(BTN_AllHide, &QPushButton::clicked, this, [this] { BTN_AllHideClick(); });
    connect(CMB_ItemFilter, &QComboBox::activated, this, [this] { CMB_ItemFilterChange(); });
    connect(LV_ParvexEditor, &QTreeWidget::itemDoubleClicked, this, [this] { LV_ParvexEditorDblClick(); });
    // Menu entries are enabled for the current row before it pops up; pos is in viewport
    // coordinates, so it is mapped from the viewport.
    connect(LV_ParvexEditor, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PMU_ItemStateSetPopup();
        PMU_ItemStateSet->popup(LV_ParvexEditor->viewport()->mapToGlobal(pos));
    });
    // The tag is the new Shown value: 0 hides and 1 shows.
    connect(PMI_ItemHide, &QAction::triggered, this, [this] { PMI_ItemHideClick(0); });
    connect(PMI_ItemShow, &QAction::triggered, this, [this] { PMI_ItemHideClick(1); });
    connect(TM_FormClose, &QTimer::timeout, this, [this] { TM_FormCloseTimer(); });
}

TFM_ParvexEditor::~TFM_ParvexEditor() = default;

void TFM_ParvexEditor::clearForm() {
    EDT_Version->clear();
    EDT_CsvFileName->clear();
    LV_ParvexEditor->clear();
}

// FormShow() runs after the base show, so any load error box appears over a visible form.
void TFM_ParvexEditor::showEvent(QShowEvent* e) {
    ui::centreOn(this, mainForm_);
    QDialog::showEvent(e);
    FormShow();
}

void TFM_ParvexEditor::FormShow() {
    clearForm();
    CMB_ItemFilter->setCurrentIndex(0);
    // Without a start file the form opens empty.
    if (startFile_.empty()) {
        startFolder_ = programFolder();
        return;
    }
    // Example: "/a/b/x.csv" gives startFolder_ "/a/b/" and startFile_ "x.csv"; a name with no
    // slash keeps the folder set by setStart().
    const size_t slash = startFile_.find_last_of('/');
    if (slash != std::string::npos) {
        startFolder_ = startFile_.substr(0, slash + 1);
        startFile_ = startFile_.substr(slash + 1);
    }
    BTN_OpenCSVClick(true);
    // Nothing to edit: the form closes at once.
    if (EDT_CsvFileName->text().isEmpty()) TM_FormClose->start();
}

void TFM_ParvexEditor::BTN_OpenCSVClick(bool fromStartFile) {
    std::string path;
    // The kParvexAskForCsv start file means asking in the start folder; a plain Open click asks in
    // the resolved "Parvex" folder.
    if (fromStartFile && startFile_ != kParvexAskForCsv) {
        path = startFolder_ + startFile_;
    } else {
        const std::string folder = fromStartFile ? startFolder_ : resolvePath("Parvex");
        path = ui::ss(chooseFile_(this, ui::qs(folder), "csv (*.csv)"));
    }
    // An empty path, as from a cancelled chooser, leaves the form as it was.
    if (!path.empty()) load(path);
}

bool TFM_ParvexEditor::load(const std::string& path) {
    // A warning is shown even when reading succeeds; on failure the form is cleared and the error
    // goes to the status bar.
    const ParvexReadResult r = readParvexDefinition(path, model_);
    if (!r.warning.empty()) errorBox(this, r.warning);
    if (!r.ok) {
        clearForm();
        StatusBar1[0]->setText(ui::qs(r.error));
        return false;
    }
    // The version is the header text up to its first comma: "V1.2,x" gives "V1.2"; with no comma
    // the whole text is used.
    EDT_Version->setText(ui::qs(model_.HeaderText.substr(0, model_.HeaderText.find(','))));
    EDT_CsvFileName->setText(ui::qs(path));
    StatusBar1[0]->setText(QString("%1 tables").arg(model_.tableCount()));
    fillList();
    return true;
}

void TFM_ParvexEditor::dropFile(const std::string& path) {
    load(path);
}

void TFM_ParvexEditor::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TFM_ParvexEditor::dropEvent(QDropEvent* e) {
    const QList<QUrl> urls = e->mimeData()->urls();
    // Only the first dropped URL is used, and only if it is a local file; otherwise the drop is
    // not accepted.
    if (urls.isEmpty() || !urls.front().isLocalFile()) return;
    dropFile(ui::ss(urls.front().toLocalFile()));
    e->acceptProposedAction();
}

void TFM_ParvexEditor::fillList() {
    LV_ParvexEditor->clear();
    // The combo index is cast straight to ParvexFilter, so the combo's item order must match that
    // enum. std::max turns -1 (no selection) into 0.
    const auto filter = ParvexFilter(std::max(0, CMB_ItemFilter->currentIndex()));
    QList<QTreeWidgetItem*> items;
    for (const ParvexListRow& row : parvexListRows(model_, filter)) {
        QStringList cols{ui::qs(row.caption)};
        for (const std::string& s : row.sub)
            cols << ui::qs(s);
        auto* it = new QTreeWidgetItem(cols);
        // Rows that are not items, such as table headings, are shown in bold.
        if (!row.isItem()) {
            QFont f = it->font(0);
            f.setBold(true);
            it->setFont(0, f);
        }
        items << it;
    }
    LV_ParvexEditor->addTopLevelItems(items);
}

// Returns null when no row is current. The const_cast is needed because this const method returns
// a writable item inside model_.
ParvexItem* TFM_ParvexEditor::selectedItem(int* table, int* item) const {
    const QTreeWidgetItem* it = LV_ParvexEditor->currentItem();
    if (!it) return nullptr;
    const int t = it->text(kTableColumn).toInt();
    const int i = it->text(kItemColumn).toInt();
    if (table) *table = t;
    if (item) *item = i;
    return parvexItemAt(const_cast<ParvexDefinition&>(model_), t, i);
}

void TFM_ParvexEditor::refreshSelected(bool markChanged) {
    // Under a Show or Hide filter, a changed state can move the row out of view, so the whole list
    // is rebuilt.
    if (markChanged && CMB_ItemFilter->currentIndex() != 0) {
        fillList();
        return;
    }
    int t = 0, i = 0;
    if (!selectedItem(&t, &i)) return;
    const ParvexListRow row = parvexItemRow(model_, t, i);
    QTreeWidgetItem* it = LV_ParvexEditor->currentItem();
    // sub[0] and sub[2] fill columns 1 and 3 (state and value), because column 0 holds the
    // caption.
    it->setText(1, ui::qs(row.sub[0]));
    it->setText(3, ui::qs(row.sub[2]));
}

void TFM_ParvexEditor::CMB_ItemFilterChange() {
    fillList();
}

void TFM_ParvexEditor::BTN_AllShowClick() {
    setAllParvexItemsShown(model_, true);
    fillList();
}

void TFM_ParvexEditor::BTN_AllHideClick() {
    setAllParvexItemsShown(model_, false);
    fillList();
}

void TFM_ParvexEditor::LV_ParvexEditorDblClick() {
    ParvexItem* item = selectedItem();
    if (!item) return;
    // Compared after editing so that refreshSelected() knows whether the state changed.
    const int shownBefore = item->Shown;
    ParvexItemForm* form = nullptr;
    switch (parvexEditorKind(*item)) {
    case ParvexEditorKind::Check:
        form = FM_ParvexCheckBox;
        break;
    case ParvexEditorKind::Drop:
        form = FM_ParvexComboBox;
        break;
    case ParvexEditorKind::Text:
        form = FM_ParvexTextEdit;
        break;
    // This item has no editor, so nothing opens or changes.
    case ParvexEditorKind::None:
        return;
    }
    form->edit(*item);
    // Runs whether or not the form was saved; an unsaved form leaves the item and its row
    // unchanged.
    refreshSelected(item->Shown != shownBefore);
}

void TFM_ParvexEditor::PMU_ItemStateSetPopup() {
    const ParvexItem* item = selectedItem();
    // Show is enabled unless the item is already shown (1), and Hide only when it is; with no row
    // selected, both are disabled.
    PMI_ItemShow->setEnabled(item && item->Shown != 1);
    PMI_ItemHide->setEnabled(item && item->Shown == 1);
}

void TFM_ParvexEditor::PMI_ItemHideClick(int tag) {
    ParvexItem* item = selectedItem();
    if (!item) return;
    const bool changed = item->Shown != tag;
    item->Shown = tag;
    refreshSelected(changed);
}

void TFM_ParvexEditor::BTN_CreateCSVClick() {
    const std::string definition = ui::ss(EDT_CsvFileName->text());
    // With no file loaded, Create just closes without writing anything.
    if (!definition.empty()) {
        const ParvexCreateResult r = createParvexFiles(model_, definition, firmwareFolder_);
        if (!r.error.empty()) {
            errorBox(this, r.error);
            return; // the operator sees what was not written and may try again
        }
    }
    close();
}

void TFM_ParvexEditor::TM_FormCloseTimer() {
    TM_FormClose->stop();
    // The message is shown once and cleared before the form closes.
    if (!closeMessage_.empty()) errorBox(this, closeMessage_);
    closeMessage_.clear();
    close();
}

void TFM_ParvexEditor::closeEvent(QCloseEvent* e) {
    // The next show opens empty unless setStart() is called again.
    startFile_.clear();
    QDialog::closeEvent(e);
}

} // namespace mp
