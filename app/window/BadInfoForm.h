// TFM_BadInfo ("Total Bad block information"): the bad-block summary of one
// drive, by chip enable and channel (and by plane and die when the station
// asks for them).
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;

namespace mp {

class TFM_BadInfo : public QDialog {
public:
    explicit TFM_BadInfo(QWidget* mainForm);

    void setSummary(const std::string& diskInfo, const std::vector<std::string>& lines);

    QLabel* LB_DiskInfo = nullptr;
    QPlainTextEdit* MM_BadInfo = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    // Closing empties the label and the memo: the next drive's summary
    // never opens on this one's.
    void done(int r) override;

private:
    QWidget* mainForm_;
};

} // namespace mp
