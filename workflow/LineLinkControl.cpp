/*
 * Turns the line controller's messages into front-end steps and answers each one. The link's
 * thread only appends a message to inbox_ under inboxLock_ and calls wake(). pump(), on the front
 * end's thread, takes the batch and routes each message through handle() to a per-command handler.
 * A handler checks busy() and the front end's offer, hands the step to the front end and sets a
 * pending flag. The front end's later report clears that flag and sends the answer; a refusal at
 * any point is sent at once as kNotDone with its reason.
 */
#include "workflow/LineLinkControl.h"

#include "workflow/Station.h"

#include <utility>

namespace mp {

using namespace linelink;

namespace {

constexpr const char* kWhyRunGoing = "a run is under way";
constexpr const char* kWhyNotStarted = "the run did not start; the tool shows why";
constexpr const char* kWhyPowerIsOff = "the drives' power is off: Power ON first";
constexpr const char* kWhyNoStart = "Start is not offered: no drive is ready";
constexpr const char* kWhyNoPowerOff = "Power OFF is not offered: no drive is found";

// Maps the station's activity to a refusal reason. Idle gives an empty string, which busy() reads
// as free. The trailing return covers values outside the listed enumerators.
std::string heldBy(Station::Activity activity) {
    switch (activity) {
    case Station::Activity::Idle:
        return {};
    case Station::Activity::Scan:
        return "the drives are being scanned";
    case Station::Activity::Run:
        return kWhyRunGoing;
    case Station::Activity::DriveRead:
        return "a view is reading a drive";
    case Station::Activity::Power:
        return "a power step is under way";
    }
    return {};
}

} // namespace

void applyLinkStart(RunRequest& r, const LinkStart& start) {
    r.remoteStart = start.type;
    r.remoteBlock = start.block;
}

LineLinkControl::LineLinkControl(LineLinkFrontEnd& frontEnd) : front_(frontEnd) {}

LineLinkControl::~LineLinkControl() {
    close();
}

bool LineLinkControl::open(const std::string& linkName) {
    // Closing first means a second open replaces the old server and socket rather than keeping
    // two.
    close();
    std::string error;
    const std::string path = socketPath(linkName, error);
    if (path.empty()) {
        front_.linkProblem("line controller link: " + error);
        return false;
    }
    // The first callback runs on the link's thread. It only queues under the lock and wakes the
    // front end, so handlers never run on that thread.
    server_ = std::make_unique<Server>(
        [this](const Message& m) {
            {
                std::lock_guard g(inboxLock_);
                inbox_.push_back(m);
            }
            front_.wake();
        },
        [this](const std::string& problem) { front_.linkProblem(problem); });
    if (!server_->start(path)) {
        // On a failed start path_ stays empty, as close() left it, so path() reports not
        // listening.
        server_.reset();
        return false;
    }
    path_ = path;
    return true;
}

void LineLinkControl::close() {
    // The link's thread ends here: nothing wakes the front end afterwards.
    server_.reset();
    path_.clear();
}

void LineLinkControl::attach(const Station* station, const RunControl* run) {
    station_ = station;
    run_ = run;
}

void LineLinkControl::pump() {
    std::vector<Message> arrived;
    {
        std::lock_guard g(inboxLock_);
        // Swapping takes the whole batch while holding the lock only briefly. Messages that arrive
        // during handling wait for the next pump.
        arrived.swap(inbox_);
    }
    for (const Message& m : arrived)
        handle(m);
}

void LineLinkControl::send(uint32_t type, std::vector<uint8_t> data) {
    if (server_) server_->send({type, std::move(data)});
}

// Order of precedence: an active run, then the station's activity, then the front end's own
// reason. The first non-empty one is the answer.
std::string LineLinkControl::busy() const {
    if (run_ && run_->active()) return kWhyRunGoing;
    if (station_) {
        if (std::string why = heldBy(station_->activity()); !why.empty()) return why;
    }
    return front_.busy();
}

void LineLinkControl::notDone(uint32_t type, const std::string& why) {
    send(kNotDone, notDoneData(type, why));
}

void LineLinkControl::handle(const Message& m) {
    switch (commandOf(m.type)) {
    case Command::Start:
        onStart(m);
        return;
    case Command::PowerOn:
        onPowerOn();
        return;
    case Command::PowerOff:
        onPowerOff();
        return;
    case Command::Close:
        onClose();
        return;
    case Command::None:
        return;
    }
}

void LineLinkControl::onStart(const Message& m) {
    // The block serves this start and, when a later one brings no data,
    // that one too.
    keepData(block_, m);
    // Example: with nothing busy, offer.start false and offer.powerOn true, the answer is
    // kWhyPowerIsOff; with both false it is kWhyNoStart.
    std::string why = busy();
    if (why.empty()) {
        const LinkOffer offer = front_.offer();
        if (!offer.start) why = offer.powerOn ? kWhyPowerIsOff : kWhyNoStart;
    }
    if (why.empty()) {
        // Set before the call so the flag is in place whenever startEnded arrives. It is cleared
        // again when the start is refused at once, since that refusal is answered here.
        startAsked_ = m.type;
        why = front_.startRun({int(m.type), block_});
        if (!why.empty()) startAsked_ = 0;
    }
    if (!why.empty()) notDone(m.type, why);
}

void LineLinkControl::onPowerOn() {
    std::string why = busy();
    const LinkOffer offer = front_.offer();
    // A front end that serves no power request answers with offer.noPower before any flag is set.
    if (why.empty()) why = offer.noPower;
    if (why.empty() && offer.powerOn) {
        onAsked_ = true;
        why = front_.power(true);
        if (!why.empty()) onAsked_ = false;
    } else if (why.empty()) {
        // The drives are on already: the line controller hears what they
        // are after a rescan.
        scanAsked_ = true;
        why = front_.rescan();
        if (!why.empty()) scanAsked_ = false;
    }
    if (!why.empty()) notDone(kPowerOn, why);
}

void LineLinkControl::onPowerOff() {
    std::string why = busy();
    const LinkOffer offer = front_.offer();
    if (why.empty()) why = offer.noPower;
    // When free there are three outcomes. If Power OFF is offered, power goes off. If only Power
    // ON is offered, the drives are already off and kPowerIsOff is sent as the answer. If neither
    // is offered, the reason is kWhyNoPowerOff.
    if (why.empty() && offer.powerOff) {
        offAsked_ = true;
        why = front_.power(false);
        if (!why.empty()) offAsked_ = false;
    } else if (why.empty() && offer.powerOn) {
        // Off already: that is so.
        send(kPowerIsOff, {});
        return;
    } else if (why.empty()) {
        why = kWhyNoPowerOff;
    }
    if (!why.empty()) notDone(kPowerOff, why);
}

void LineLinkControl::onClose() {
    std::string why = busy();
    if (why.empty()) why = front_.closeTool();
    if (!why.empty()) notDone(kClose, why);
}

void LineLinkControl::startEnded(bool started) {
    // std::exchange reads and clears the pending type in one step, so each asked start is answered
    // at most once. A start the front end began on its own leaves 0 and sends nothing.
    const uint32_t asked = std::exchange(startAsked_, 0);
    if (asked != 0 && !started) notDone(asked, kWhyNotStarted);
}

void LineLinkControl::powerStepEnded(bool on, bool ok, const std::string& why) {
    if (on) {
        // Only a failed Power ON the link asked for is answered "not done". Otherwise the identity
        // table is sent, whether or not the link asked.
        const bool asked = std::exchange(onAsked_, false);
        if (asked && !ok) {
            notDone(kPowerOn, "Power ON failed: " + why);
            return;
        }
        // After every Power ON's rescan the line controller hears what the
        // drives are now.
        if (station_) send(kIdentityTable, identityTableOf(station_->model()));
        return;
    }
    // A Power OFF with no pending request, either asked by the link or from start-up, sends
    // nothing.
    if (!std::exchange(offAsked_, false)) return;
    if (ok)
        send(kPowerIsOff, {});
    else
        notDone(kPowerOff, "Power OFF failed: " + why);
}

void LineLinkControl::scanEnded() {
    // Only a rescan asked by onPowerOn reports the identity table, and only when a station is
    // attached.
    if (!std::exchange(scanAsked_, false) || !station_) return;
    send(kIdentityTable, identityTableOf(station_->model()));
}

void LineLinkControl::powerOffAtStartUp() {
    // Goes through the same checks as a requested Power OFF. offAsked_ therefore makes
    // powerStepEnded send kPowerIsOff, and a refusal goes out as "not done" for kPowerOff.
    onPowerOff();
}

} // namespace mp
