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
constexpr const char* kTag = "tag";

void logProblem(const std::string& problem) {
    std::fprintf(stderr, "mptool: %s\n", problem.c_str());
}
} // namespace

WindowLineLink::WindowLineLink(MainFormParts& parts) : p_(parts), context_(std::make_unique<QObject>()) {}

WindowLineLink::~WindowLineLink() {
    // The link's thread ends before the object its calls are queued on.
    stop();
}

bool WindowLineLink::start(const std::string& linkName) {
    stop();
    std::string error;
    const std::string path = linelink::socketPath(linkName, error);
    if (path.empty()) {
        logProblem("line controller link: " + error);
        return false;
    }
    QObject* context = context_.get();
    server_ = std::make_unique<linelink::Server>(
        [this, context](const linelink::Message& m) {
            QMetaObject::invokeMethod(
                context, [this, m] { handle(m); }, Qt::QueuedConnection);
        },
        logProblem);
    if (!server_->start(path)) {
        server_.reset();
        return false;
    }
    path_ = path;
    return true;
}

void WindowLineLink::stop() {
    server_.reset();
    path_.clear();
}

void WindowLineLink::send(uint32_t type, std::vector<uint8_t> data) {
    if (server_) server_->send({type, std::move(data)});
}

void WindowLineLink::handle(const linelink::Message& m) {
    TMainForm* form = p_.form;
    switch (linelink::commandOf(m.type)) {
    case linelink::Command::Start:
        linelink::keepData(block_, m);
        p_.BTN_Start->setProperty(kTag, int(m.type));
        if (!ui::enabledOwn(p_.BTN_Start)) return;
        form->BTN_StartClick();
        // The start-up timer's tick after a remote start leaves the run alone.
        p_.mpInitialTag = 3;
        p_.TM_MpInitial->start();
        return;
    case linelink::Command::PowerOn:
        if (ui::enabledOwn(p_.BTN_PowerON)) {
            p_.BTN_PowerON->click();
            return;
        }
        // Power is on already: rescan and tell what the drives are.
        p_.mpInitialTag = 7;
        p_.TM_MpInitial->start();
        return;
    case linelink::Command::Close:
        // Queued, so that the window is not closed from inside this call;
        // a run under way refuses it as it refuses the operator.
        QTimer::singleShot(0, form, [form] { form->close(); });
        return;
    case linelink::Command::PowerOff:
        powerOffAndSay();
        return;
    case linelink::Command::None:
        return;
    }
}

void WindowLineLink::afterScan(int tag) {
    if (tag == 10) {
        powerOffAndSay();
    } else if (tag == 7) {
        send(linelink::kIdentityTable, linelink::identityTableOf(p_.model()));
    }
}

void WindowLineLink::powerOffAndSay() {
    if (ui::enabledOwn(p_.BTN_PowerOFF)) {
        p_.BTN_PowerOFF->click();
        if (p_.powering()) {
            sayWhenOff_ = true;
            return;
        }
    }
    send(linelink::kPowerIsOff, {});
}

void WindowLineLink::powerStepEnded(bool on) {
    if (on || !sayWhenOff_) return;
    sayWhenOff_ = false;
    send(linelink::kPowerIsOff, {});
}

} // namespace mp
