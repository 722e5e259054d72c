// TFM_FlashMapInfo ("Flash Map Information"): the flash ids found on each
// channel and chip enable, one memo per "CHANNEL" label.
#pragma once

#include "diag/FlashMap.h"

#include <QDialog>
#include <array>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace mp {

class TFM_FlashMapInfo : public QDialog {
public:
    explicit TFM_FlashMapInfo(QWidget* mainForm);

    // Fills memo k with the lines of memo k; a memo of fewer than 14 lines
    // has no scroll bar, a longer one a vertical one and shows its top.
    void setMemos(const FlashMapMemos& memos);

    std::array<QLabel*, 4> LB_Channel{};
    std::array<QPlainTextEdit*, 4> MO_FlashMapCH{};
    QPushButton* BTN_Save = nullptr; // kept hidden: it has no function

protected:
    void showEvent(QShowEvent* e) override;

private:
    QWidget* mainForm_;
};

} // namespace mp
