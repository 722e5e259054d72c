// TFM_PretestErrorCode ("Pretest Error Code Definition"): the pretest error
// table as a list, with its CSV export.
#pragma once

#include <QDialog>

class QTreeWidget;
class QPushButton;
class QMenu;

namespace mp {

class TFM_PretestErrorCode : public QDialog {
public:
    explicit TFM_PretestErrorCode(QWidget* mainForm);

    void fillList();
    void MI_ExportClick();

    QTreeWidget* LV_PretestErrorList = nullptr;
    QPushButton* BTN_PretestErrorCodeExport = nullptr;
    QMenu* PMU_Export = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QWidget* mainForm_;
};

} // namespace mp
