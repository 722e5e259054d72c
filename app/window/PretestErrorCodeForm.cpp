/*
 * A dialog that lists the pretest error table and refills it from pretestErrorRows() each time it
 * is shown. An Export action is reached from both the list's context menu and a button. Export
 * reads the rows back from the list widget, not from the table, and turns them into
 * PretestErrorRow values. It passes them to exportPretestErrorCsv with the program folder and
 * reports success in an information box.
 */
#include "app/window/PretestErrorCodeForm.h"

#include "app/window/FormUtil.h"
#include "app/window/MsgBox.h"
#include "common/Paths.h"
#include "diag/PretestErrorCodes.h"

#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

namespace mp {

TFM_PretestErrorCode::TFM_PretestErrorCode(QWidget* mainForm) : QDialog(mainForm), mainForm_(mainForm) {
    setObjectName("TFM_PretestErrorCode");
    setWindowTitle("Pretest Error Code Definition");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(730, 560);
    LV_PretestErrorList = new QTreeWidget(this);
    LV_PretestErrorList->setObjectName("LV_PretestErrorList");
    LV_PretestErrorList->setGeometry(8, 8, 714, 500);
    LV_PretestErrorList->setColumnCount(3);
    LV_PretestErrorList->setHeaderLabels({"Error Code", "Error Type", "Error Description"});
    LV_PretestErrorList->setColumnWidth(0, 80);
    LV_PretestErrorList->setColumnWidth(1, 200);
    LV_PretestErrorList->setColumnWidth(2, 400);
    LV_PretestErrorList->setRootIsDecorated(false);
    LV_PretestErrorList->setSelectionBehavior(QAbstractItemView::SelectRows);
    LV_PretestErrorList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LV_PretestErrorList->setAlternatingRowColors(true);
    // Grid lines between the cells.
    LV_PretestErrorList->setStyleSheet(ui::gridListStyle());
    // The custom policy lets the lambda below pop the export menu at the click point, mapped from
    // viewport to screen coordinates.
    LV_PretestErrorList->setContextMenuPolicy(Qt::CustomContextMenu);
    PMU_Export = new QMenu(this);
    QAction* export1 = PMU_Export->addAction("Export");
    export1->setObjectName("MI_Export");
    connect(export1, &QAction::triggered, this, [this] { MI_ExportClick(); });
    connect(LV_PretestErrorList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PMU_Export->popup(LV_PretestErrorList->viewport()->mapToGlobal(pos));
    });
    BTN_PretestErrorCodeExport =
        ui::makeButton(this, "BTN_PretestErrorCodeExport", "Export", QRect(622, 520, 100, 30));
    connect(BTN_PretestErrorCodeExport, &QPushButton::clicked, this, [this] { MI_ExportClick(); });
}

void TFM_PretestErrorCode::fillList() {
    // Clearing first keeps repeated shows from stacking duplicate rows; the items are collected
    // and added in one call.
    LV_PretestErrorList->clear();
    QList<QTreeWidgetItem*> items;
    for (const PretestErrorRow& r : pretestErrorRows()) {
        auto* it = new QTreeWidgetItem({ui::qs(r.code), ui::qs(r.type), ui::qs(r.description)});
        items << it;
    }
    LV_PretestErrorList->addTopLevelItems(items);
    BTN_PretestErrorCodeExport->setToolTip(ui::qs(pretestExportHint(programFolder())));
}

void TFM_PretestErrorCode::showEvent(QShowEvent* e) {
    ui::centreOn(this, mainForm_);
    // Refilling on every show picks up the current table and the export tooltip built from the
    // program folder.
    fillList();
    QDialog::showEvent(e);
}

void TFM_PretestErrorCode::MI_ExportClick() {
    // The export writes what the list shows.
    std::vector<PretestErrorRow> rows;
    for (int i = 0; i < LV_PretestErrorList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = LV_PretestErrorList->topLevelItem(i);
        PretestErrorRow r;
        r.code = ui::ss(it->text(0));
        r.type = ui::ss(it->text(1));
        r.description = ui::ss(it->text(2));
        // The list does not hold the separator flag, so it is rebuilt from the code: a row whose
        // code equals kPretestSeparatorCode is a separator.
        r.separator = r.code == kPretestSeparatorCode;
        rows.push_back(std::move(r));
    }
    std::string message;
    // A failed export shows nothing here; only a successful one reports its message.
    if (exportPretestErrorCsv(programFolder(), rows, message)) infoBox(this, message);
}

} // namespace mp
