/*
 * Shows four read-only, unwrapped, fixed-pitch memos side by side, one for each channel 0 to 3,
 * each under a centred CHANNEL label. setMemos fills them from a FlashMapMemos. Showing the dialog
 * centres it on the main window.
 */
#include "app/window/FlashMapForm.h"

#include "app/window/FormUtil.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

namespace mp {

namespace {
constexpr int kMemoWidth = 196;
constexpr int kMemoHeight = 120;
constexpr int kScrollFromLines = 14;
} // namespace

TFM_FlashMapInfo::TFM_FlashMapInfo(QWidget* mainForm) : QDialog(mainForm), mainForm_(mainForm) {
    setObjectName("TFM_FlashMapInfo");
    setWindowTitle("Flash Map Information");
    // The width is 12 + 4 × (196 + 8) + 4 = 832 and the height 40 + 120 + 14 = 174, so the four
    // memos fit with 8 pixels between them.
    setFixedSize(12 + 4 * (kMemoWidth + 8) + 4, 40 + kMemoHeight + 14);
    for (int k = 0; k < 4; ++k) {
        const int x = 12 + k * (kMemoWidth + 8);
        // Object names carry the channel index, for example LB_Channel2 and MO_FlashMapCH2, so
        // each control can be found by name.
        LB_Channel[size_t(k)] = ui::makeLabel(this, QString("LB_Channel%1").arg(k).toLatin1().constData(),
                                              QString("CHANNEL %1").arg(k), QRect(x, 12, kMemoWidth, 20));
        LB_Channel[size_t(k)]->setAlignment(Qt::AlignCenter);
        auto* memo = ui::makeMemo(this, QString("MO_FlashMapCH%1").arg(k).toLatin1().constData(),
                                  QRect(x, 36, kMemoWidth, kMemoHeight), true);
        memo->setReadOnly(true);
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        MO_FlashMapCH[size_t(k)] = memo;
    }
    BTN_Save = ui::makeButton(this, "BTN_Save", "Save", QRect(width() - 92, height() - 34, 80, 26));
    BTN_Save->hide();
}

void TFM_FlashMapInfo::setMemos(const FlashMapMemos& memos) {
    // Memo k takes the lines of memos[k]; its scroll bar policy below is decided by that line
    // count.
    for (size_t k = 0; k < memos.size(); ++k) {
        QPlainTextEdit* memo = MO_FlashMapCH[k];
        memo->clear();
        QStringList lines;
        for (const std::string& line : memos[k])
            lines << ui::qs(line);
        memo->setPlainText(lines.join('\n'));
        // With kScrollFromLines at 14, a memo of 13 lines gets no bar and one of 14 or more gets a
        // bar that is always shown.
        memo->setVerticalScrollBarPolicy(int(memos[k].size()) < kScrollFromLines ? Qt::ScrollBarAlwaysOff
                                                                                 : Qt::ScrollBarAlwaysOn);
        memo->verticalScrollBar()->setValue(0);
    }
}

void TFM_FlashMapInfo::showEvent(QShowEvent* e) {
    ui::centreOn(this, mainForm_);
    QDialog::showEvent(e);
}

} // namespace mp
