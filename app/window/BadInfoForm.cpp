/*
 * Shows one drive's bad-block summary in a fixed-size dialog. setSummary puts the drive caption in
 * the label and the summary lines in a read-only, unwrapped, fixed-pitch memo scrolled to its top.
 * Each showing centres the dialog on the main window.
 */
#include "app/window/BadInfoForm.h"

#include "app/window/FormUtil.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace mp {

TFM_BadInfo::TFM_BadInfo(QWidget* mainForm) : QDialog(mainForm), mainForm_(mainForm) {
    setObjectName("TFM_BadInfo");
    setWindowTitle("Total Bad block information");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(340, 480);
    LB_DiskInfo = ui::makeLabel(this, "LB_DiskInfo", {}, QRect(12, 10, 316, 20));
    MM_BadInfo = ui::makeMemo(this, "MM_BadInfo", QRect(12, 36, 316, 432), true);
    MM_BadInfo->setReadOnly(true);
    MM_BadInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    MM_BadInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MM_BadInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void TFM_BadInfo::setSummary(const std::string& diskInfo, const std::vector<std::string>& lines) {
    LB_DiskInfo->setText(ui::qs(diskInfo));
    QStringList text;
    for (const std::string& line : lines)
        text << ui::qs(line);
    MM_BadInfo->setPlainText(text.join('\n'));
    // Starts the view on the first line, whatever position the memo was left at by an earlier
    // drive.
    MM_BadInfo->verticalScrollBar()->setValue(0);
}

void TFM_BadInfo::showEvent(QShowEvent* e) {
    // Centring comes before the base show, so the dialog appears already in place.
    ui::centreOn(this, mainForm_);
    QDialog::showEvent(e);
}

void TFM_BadInfo::done(int r) {
    LB_DiskInfo->clear();
    MM_BadInfo->clear();
    QDialog::done(r);
}

} // namespace mp
