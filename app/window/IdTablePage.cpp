/*
 * Wires the ID Table controls taken from the main form: five tool buttons, the raw-data check box,
 * a Ctrl+Shift+M shortcut, and an event filter on each port's status label. Each view builds a
 * DiagViewRequest from the selected port and the settings. run takes the station's DriveRead lease
 * into p_.jobLease, calls runDiagView on p_.job, and in the reply releases the lease, calls the
 * caller's callback, then starts any scan waiting in p_.afterFlashIdRead. Table views fill
 * LV_IdTable and the hex memo; the flash map and bad-block views open their own forms.
 * badInfoReading_ blocks a second bad-block read while the status label shows the waiting text.
 */
#include "app/window/IdTablePage.h"

#include "app/window/BadInfoForm.h"
#include "app/window/FlashMapForm.h"
#include "app/window/FormUtil.h"
#include "app/window/MainFormParts.h"
#include "app/window/MsgBox.h"
#include "common/Paths.h"
#include "diag/HexDump.h"

#include <QCheckBox>
#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>

namespace mp {

namespace {
// A dynamic property holding the port index on each status label; eventFilter forwards presses
// only from widgets that carry it.
constexpr const char* kPortProperty = "statusPort";
// Handed to ui::fromBgr to colour the status text during a bad-block read.
constexpr uint32_t kBlue = 0xFF0000;
// The narrowest the item column gets, however short the item texts are.
constexpr int kItemColumnWidth = 300;
} // namespace

IdTablePage::IdTablePage(MainFormParts& parts) : QObject(parts.form), p_(parts) {
    LV_IdTable = p_.get<QTreeWidget>("LV_IdTable");
    MM_ShowRawData = p_.get<QPlainTextEdit>("MM_ShowRawData");
    CB_ShowRawData = p_.get<QCheckBox>("CB_ShowRawData");
    LV_IdTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LV_IdTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    LV_IdTable->setUniformRowHeights(true);
    LV_IdTable->setStyleSheet(ui::gridListStyle("#D8D8D8"));
    MM_ShowRawData->setReadOnly(true);
    MM_ShowRawData->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MM_ShowRawData->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    FM_FlashMapInfo = new TFM_FlashMapInfo(p_.form);
    FM_BadInfo = new TFM_BadInfo(p_.form);

    // Member-function pointers, so one loop connects every button; each lambda keeps its own copy
    // of the pointer.
    const std::pair<const char*, void (IdTablePage::*)()> buttons[] = {
        {"SBT_IdentifyController", &IdTablePage::SBT_IdentifyControllerClick},
        {"SBT_IdentifyNamespace", &IdTablePage::SBT_IdentifyNamespaceClick},
        {"SBT_GetSmart", &IdTablePage::SBT_GetSmartClick},
        {"SBT_FlashMap", &IdTablePage::SBT_FlashMapClick},
        {"SBT_GetMpInfo", &IdTablePage::SBT_GetMpInfoClick},
    };
    for (const auto& [name, handler] : buttons) {
        auto* b = p_.get<QToolButton>(name);
        b->setEnabled(true);
        connect(b, &QToolButton::clicked, this, [this, handler = handler] { (this->*handler)(); });
    }
    CB_ShowRawData->setEnabled(true);
    connect(CB_ShowRawData, &QCheckBox::clicked, this, [this] { CB_ShowRawDataClick(); });

    // The form previews its keys: Ctrl+Shift+M shows "Get MPInfo" wherever
    // the focus is.
    auto* mpInfoKey = new QShortcut(QKeySequence("Ctrl+Shift+M"), p_.form);
    // Fires wherever the focus is inside the form's window. It only shows the button; reading
    // MPInfo still takes a click on it.
    mpInfoKey->setContext(Qt::WindowShortcut);
    connect(mpInfoKey, &QShortcut::activated, this, [this] { p_.get<QToolButton>("SBT_GetMpInfo")->show(); });

    for (int i = 0; i < kPorts; ++i) {
        QLabel* status = p_.ports[size_t(i)].LB_DeviceStatus;
        status->setProperty(kPortProperty, i);
        // The port index in the property tells the shared filter which port a press came from.
        status->installEventFilter(this);
    }
}

bool IdTablePage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        const QVariant port = watched->property(kPortProperty);
        if (port.isValid())
            LB_DeviceStatus1MouseDown(port.toInt(), static_cast<QMouseEvent*>(event)->button());
    }
    // The press still reaches the label.
    return QObject::eventFilter(watched, event);
}

bool IdTablePage::reading() const {
    return p_.readingFlashId();
}

int IdTablePage::selectedPort(bool quiet) {
    for (int i = 0; i < kPorts; ++i)
        if (p_.ports[size_t(i)].SBT_Device->isChecked()) return i;
    if (!quiet) errorBox(p_.form, kMsgNoDeviceSelected);
    return -1;
}

DiagViewRequest IdTablePage::requestFor(DiagView view, int port) const {
    DiagViewRequest r;
    r.view = view;
    r.port = port;
    r.programFolder = programFolder();
    r.firmwareFolder = p_.flash.selection().firmwareFolder;
    r.badInfoByPlane = p_.settings.System.BadInfoByPlane;
    r.badInfoByDie = p_.settings.System.BadInfoByDie;
    // True while BTN_ReStart is shown; the bad-block view then uses what the run kept for the
    // port.
    r.badInfoFromRun = !p_.BTN_ReStart->isHidden();
    return r;
}

bool IdTablePage::run(const DiagViewRequest& request, std::function<void(const DiagViewResult&)> done) {
    // A scan rebinding the drives, a run, or another read holds them.
    if (p_.jobLease) return false;
    Station::Lease lease = p_.station->tryBegin(Station::Activity::DriveRead);
    if (!lease) return false;
    // Moved into p_.jobLease, which stays held until the reply below releases it.
    p_.jobLease = std::move(lease);
    Station* st = p_.station.get();
    // The worker gets the lease through this pointer, which stays valid because p_.jobLease is not
    // released until the reply.
    const Station::Lease* held = &p_.jobLease;
    p_.job->start([st, held, request] { return runDiagView(*st, *held, request); },
                  [this, done = std::move(done)](DiagViewResult result) {
                      // The lease is released first, so the waiting scan below finds the drives
                      // free.
                      p_.jobLease.release();
                      done(result);
                      // A scan asked for meanwhile goes now.
                      if (p_.afterFlashIdRead) {
                          // Moved out and cleared before the call, so next can set a new waiting
                          // scan.
                          auto next = std::move(p_.afterFlashIdRead);
                          p_.afterFlashIdRead = nullptr;
                          next();
                      }
                  });
    return true;
}

// ---------------------------------------------------------------- the list

void IdTablePage::showRaw(const std::vector<uint8_t>& raw) {
    QStringList lines;
    for (const std::string& line : ShowHexDump(raw))
        lines << ui::qs(line);
    MM_ShowRawData->setPlainText(lines.join('\n'));
    // A new dump always starts at its top-left.
    MM_ShowRawData->verticalScrollBar()->setValue(0);
    MM_ShowRawData->horizontalScrollBar()->setValue(0);
}

void IdTablePage::showTable(const char* caption, const DiagViewResult& result) {
    // A port without a usable drive: nothing happens.
    if (!result.ran) return;
    LV_IdTable->clear();
    MM_ShowRawData->clear();
    // On failure the list shows one red row with the error, and the memo holds the error too.
    if (!result.ok) {
        // The list never keeps what another drive or an earlier press put
        // there: it says what failed instead.
        auto* item = new QTreeWidgetItem(LV_IdTable, {ui::qs(caption), ui::qs(result.error)});
        item->setForeground(1, QColor(255, 0, 0));
        MM_ShowRawData->setPlainText(ui::qs(result.error));
        return;
    }
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(result.rows.size()));
    for (const IdTableRow& row : result.rows)
        items << new QTreeWidgetItem({ui::qs(row.item), ui::qs(row.description)});
    LV_IdTable->addTopLevelItems(items);
    // The item texts are the descriptor's own and may be longer than the
    // column the list starts with: the column grows so none is cut off.
    LV_IdTable->resizeColumnToContents(0);
    // Content 250 px wide leaves the column at 300; content 340 px gives 348.
    LV_IdTable->setColumnWidth(0, std::max(kItemColumnWidth, LV_IdTable->columnWidth(0) + 8));
    LV_IdTable->scrollToTop();
    showRaw(result.raw);
}

void IdTablePage::tableView(DiagView view, const char* caption) {
    const int port = selectedPort(false);
    if (port < 0) return;
    // run returning false (drives busy) is ignored: nothing is shown.
    run(requestFor(view, port), [this, caption](const DiagViewResult& r) { showTable(caption, r); });
}

void IdTablePage::SBT_IdentifyControllerClick() {
    tableView(DiagView::IdentifyController, "Identify Controller");
}

void IdTablePage::SBT_IdentifyNamespaceClick() {
    tableView(DiagView::IdentifyNamespace, "Identify Namespace");
}

void IdTablePage::SBT_GetSmartClick() {
    tableView(DiagView::Smart, "Get Smart");
}

void IdTablePage::SBT_GetMpInfoClick() {
    // Without a selected drive this button does nothing, without a word.
    const int port = selectedPort(true);
    if (port < 0) return;
    run(requestFor(DiagView::MpInfo, port), [this](const DiagViewResult& r) {
        showTable("Get MPInfo", r);
        // The memo lies exactly over the list.
        MM_ShowRawData->setGeometry(LV_IdTable->geometry());
    });
}

void IdTablePage::CB_ShowRawDataClick() {
    const bool raw = CB_ShowRawData->isChecked();
    // The memo and the list are shown alternately in the same place.
    MM_ShowRawData->setVisible(raw);
    LV_IdTable->setVisible(!raw);
}

// ---------------------------------------------------------------- flash map

void IdTablePage::SBT_FlashMapClick() {
    const int port = selectedPort(false);
    if (port < 0) return;
    run(requestFor(DiagView::FlashMap, port), [this](const DiagViewResult& r) {
        if (!r.ran) return;
        LV_IdTable->clear();
        // Failure goes to an error box. The list was cleared just before, so it shows nothing from
        // an earlier view.
        if (!r.ok) {
            errorBox(p_.form, r.error);
            return;
        }
        // flashMap is read only after ok.
        FM_FlashMapInfo->setMemos(*r.flashMap);
        FM_FlashMapInfo->open();
    });
}

// ---------------------------------------------------------------- bad blocks

void IdTablePage::LB_DeviceStatus1MouseDown(int port, Qt::MouseButton button) {
    // Any press on a valid port runs the flash lookup, unless a bad-block read is out. Only a
    // right-click with no job out, on a usable port in "ISP" mode, goes on to read bad blocks.
    if (badInfoReading_ || port < 0 || port >= kPorts) return;
    p_.runFlashLookup();
    if (button != Qt::RightButton || p_.jobLease) return;
    const PortControls& pp = p_.ports[size_t(port)];
    if (!p_.model().isUsable(port) || pp.LB_DeviceMode->text() != "ISP") return;

    DiagViewRequest request = requestFor(DiagView::BadInfo, port);
    auto show = [this](const DiagViewResult& r) {
        if (!r.ran) return;
        if (!r.ok) {
            errorBox(p_.form, r.error);
            return;
        }
        FM_BadInfo->setSummary(r.diskInfo, r.badInfo);
        FM_BadInfo->open();
    };
    // After a run the read needs only the lease; the Start button's state is not checked.
    if (request.badInfoFromRun) {
        // After a run: what the run read and kept for the port.
        run(request, show);
        return;
    }
    // Otherwise the Start button must be shown and enabled for the read to go ahead.
    if (p_.BTN_Start->isHidden() || !ui::enabledOwn(p_.BTN_Start)) return;
    QLabel* status = pp.LB_DeviceStatus;
    // If the drives are busy, run returns false, and neither the flag nor the waiting text is set.
    if (!run(request, [this, status, show](const DiagViewResult& r) {
            badInfoReading_ = false;
            status->clear();
            show(r);
        }))
        return;
    // Cleared, together with the label, in the reply above before the form opens.
    badInfoReading_ = true;
    ui::setTextColor(status, ui::fromBgr(kBlue));
    status->setText(ui::qs(kMsgWaitingBadInfo));
}

} // namespace mp
