// The companion diagnostic tool behind TSB_DeviceInformation1 ... 12 and the
// volume label's check at entry.
#include "app/window/FormUtil.h"
#include "app/window/MainFormParts.h"
#include "app/window/MsgBox.h"
#include "hostutil/Companion.h"
#include "hostutil/DiskPart.h"

#include <QApplication>
#include <QLineEdit>

namespace mp {

void TMainForm::TSB_DeviceInformation1Click(int port) {
    MainFormParts& p = *p_;
    if (port < 0 || port >= kPorts || running() || p.jobLease || powering() || p.closing) return;
    const KV5190DL* c = p.model().map[size_t(port)].controller;
    Os* os = p.station->os();
    if (!c || !c->IsAttached() || !os) return;
    // The tool runs with the main window hidden until the operator closes
    // it; only its fixed executable is started, the drive goes through the
    // hand-over file.
    CompanionHooks hooks;
    hooks.setMainWindowVisible = [this](bool visible) { setVisible(visible); };
    hooks.processMessages = [] { QApplication::processEvents(); };
    const CompanionLaunchResult r = launchCompanionTool(*os, c->GetDeviceName(), hooks, programFolder());
    if (r.outcome == CompanionLaunch::HandOverFailed || r.outcome == CompanionLaunch::StartFailed)
        errorBox(this, r.error);
}

void TMainForm::EDT_FormatChange() {
    auto* edit = p_->get<QLineEdit>("EDT_Format");
    const std::string label = ui::ss(edit->text());
    const std::string problem = volumeLabelProblem(label);
    if (problem.empty()) return;
    // The label goes into a diskpart script as one quoted word: what would
    // end the word or the line is taken out again, with the reason.
    const int cursor = edit->cursorPosition();
    edit->setText(ui::qs(scriptLabel(label)));
    edit->setCursorPosition(std::min(cursor, int(edit->text().size())));
    errorBox(this, problem);
}

} // namespace mp
