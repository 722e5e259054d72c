/*
 * Carries out the line controller's requests through the main window's parts. Each request returns
 * an empty string when the window took the step, or a short reason when it did not. Calls from the
 * link's thread reach the window only through wake(), which queues a pump on context_. The
 * destructor closes the control before the members are destroyed.
 */
#include "app/window/WindowLineLink.h"

#include "app/window/FormUtil.h"
#include "app/window/MainFormParts.h"

#include <QMetaObject>
#include <QObject>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace mp {

namespace {
constexpr const char* kWhyStartWaits = "a Start is waiting for the Main page";
constexpr const char* kWhyClosing = "the window is closing";
constexpr const char* kWhyStepRefused = "the window could not begin the step";
} // namespace

WindowLineLink::WindowLineLink(MainFormParts& parts)
    : p_(parts), context_(std::make_unique<QObject>()), control_(*this) {}

WindowLineLink::~WindowLineLink() {
    // The link's thread ends before the object its calls are queued on.
    control_.close();
}

bool WindowLineLink::start(const std::string& linkName) {
    return control_.open(linkName);
}

void WindowLineLink::stop() {
    control_.close();
}

void WindowLineLink::wake() {
    QMetaObject::invokeMethod(
        context_.get(), [this] { control_.pump(); }, Qt::QueuedConnection);
}

void WindowLineLink::linkProblem(const std::string& problem) {
    std::fprintf(stderr, "mptool: %s\n", problem.c_str());
}

std::string WindowLineLink::busy() const {
    // Closing is checked first, so a closing window reports that reason even while a Start is
    // pending.
    if (p_.closing || p_.exitStep != MainFormParts::ExitStep::None) return kWhyClosing;
    if (p_.startPending) return kWhyStartWaits;
    return {};
}

LinkOffer WindowLineLink::offer() const {
    // What the window offers its operator now.
    LinkOffer o;
    o.start = ui::enabledOwn(p_.BTN_Start);
    o.powerOn = ui::enabledOwn(p_.BTN_PowerON);
    o.powerOff = ui::enabledOwn(p_.BTN_PowerOFF);
    return o;
}

std::string WindowLineLink::startRun(const LinkStart& start) {
    // The start is stored before beginStart() so the Start it begins can pick it up. It is cleared
    // again when the step is refused, so nothing stale is left behind.
    pendingStart = start;
    if (p_.beginStart()) return {};
    pendingStart.reset();
    return kWhyStepRefused;
}

std::string WindowLineLink::power(bool on) {
    return p_.startPower(on) ? std::string() : kWhyStepRefused;
}

std::string WindowLineLink::rescan() {
    // The callback reports the scan's end to the control. Success is judged only by whether a scan
    // is running right after the call.
    p_.startScan(true, [this] { control_.scanEnded(); });
    return p_.scanning() ? std::string() : kWhyStepRefused;
}

std::string WindowLineLink::closeTool() {
    // A non-empty refusal from the window is passed back unchanged.
    if (std::string why = p_.closeRefusal(); !why.empty()) return why;
    // Queued, so that the window is not closed from inside this call.
    TMainForm* form = p_.form;
    QTimer::singleShot(0, form, [form] { form->close(); });
    return {};
}

} // namespace mp
