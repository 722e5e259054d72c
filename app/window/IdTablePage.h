// The " ID Table " page: the speed buttons that look inside the selected
// drive (Identify Controller, Identify Namespace, Get Smart, Get Flash Map,
// Get MPInfo), the list LV_IdTable and the raw-data memo MM_ShowRawData
// laid over it; the flash map form; and the bad-block form a right-click on
// a port's status line opens.
//
// Every view reads the drive off the window's thread under the station's
// DriveRead lease (workflow/DiagViews), so a scan, a run or another read is
// never under way at the same time, and a drive that takes its time does
// not freeze the window.
#pragma once

#include "workflow/DiagViews.h"

#include <QObject>
#include <functional>

class QCheckBox;
class QPlainTextEdit;
class QTreeWidget;

namespace mp {

struct MainFormParts;
class TFM_FlashMapInfo;
class TFM_BadInfo;

class IdTablePage : public QObject {
public:
    // Takes the page's controls (built with the main form), wires them and
    // creates the two forms, owned by the main window.
    explicit IdTablePage(MainFormParts& parts);

    void SBT_IdentifyControllerClick();
    void SBT_IdentifyNamespaceClick();
    void SBT_GetSmartClick();
    void SBT_FlashMapClick();
    void SBT_GetMpInfoClick();
    void CB_ShowRawDataClick();
    // A mouse press on a port's status label (the port index is the tag).
    void LB_DeviceStatus1MouseDown(int port, Qt::MouseButton button);

    // A view's read is out.
    bool reading() const;

    QTreeWidget* LV_IdTable = nullptr;
    QPlainTextEdit* MM_ShowRawData = nullptr;
    QCheckBox* CB_ShowRawData = nullptr;
    TFM_FlashMapInfo* FM_FlashMapInfo = nullptr;
    TFM_BadInfo* FM_BadInfo = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The port of the first port button that is down, or -1 (with the error
    // box unless quiet).
    int selectedPort(bool quiet);
    DiagViewRequest requestFor(DiagView view, int port) const;
    // Runs the view under a DriveRead lease; false when the drives are busy.
    bool run(const DiagViewRequest& request, std::function<void(const DiagViewResult&)> done);
    void tableView(DiagView view, const char* caption);
    void showTable(const char* caption, const DiagViewResult& result);
    void showRaw(const std::vector<uint8_t>& raw);

    MainFormParts& p_;
    bool badInfoReading_ = false;
};

} // namespace mp
