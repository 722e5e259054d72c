// The tool's side of the line controller's link, one for every front end.
//
// It listens on the link's socket and takes the line controller's requests
// (start, power on, power off, close). For each it decides what the station
// can do now, has the front end carry it out through the core's steps (the
// same steps the front end's own controls run), and answers: the identity
// table after a Power ON's rescan, "power is off" once the drives are off,
// and "not done" with the reason when a request cannot be carried out (a
// run is going, a scan, a power step or a view holds the station, the step
// is not offered or failed). Nothing claims a request was done that was not.
// It is also the runs' link: a run the line controller started reports to
// it.
//
// Threads: the link's own thread only queues what arrives and wakes the
// front end; everything else runs on the front end's thread (pump()).
#pragma once

#include "workflow/LineLink.h"
#include "workflow/RunControl.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mp {

class Station;

// A line controller's start: its type (1 or 2) and the serials block it
// left (the data of the start over what the block held before).
struct LinkStart {
    int type = 0;
    linelink::RemoteBlock block{};
};
// The run's request takes the start.
void applyLinkStart(RunRequest& request, const LinkStart& start);

// What the front end offers now.
struct LinkOffer {
    bool start = false;    // Start is offered
    bool powerOn = false;  // Power ON is offered: the drives are off
    bool powerOff = false; // Power OFF is offered
    // Why this front end serves no power request at all (empty: it does).
    std::string noPower;
};

// The front end's side; the controller calls it on the front end's thread.
class LineLinkFrontEnd {
public:
    virtual ~LineLinkFrontEnd() = default;
    // Why the front end cannot take a request now (a Start waiting for its
    // page, the window closing); empty when it can. The controller itself
    // refuses while a run is going or the station is held.
    virtual std::string busy() const { return {}; }
    virtual LinkOffer offer() const = 0;
    // The steps, each as the front end's own control runs it. Each returns
    // empty when the step began, otherwise why it could not (the answer to
    // the line controller). A step that goes on reports its end to the
    // controller: startEnded, powerStepEnded (after Power ON's rescan),
    // scanEnded.
    virtual std::string startRun(const LinkStart& start) = 0;
    virtual std::string power(bool on) = 0;
    virtual std::string rescan() = 0;
    virtual std::string closeTool() = 0;
    // A problem of the link for the log (a refused peer, a broken frame).
    virtual void linkProblem(const std::string& text) = 0;
    // Requests wait: the front end calls pump() on its own thread. Called
    // on the link's thread.
    virtual void wake() = 0;
};

class LineLinkControl : public LineLinkSink {
public:
    explicit LineLinkControl(LineLinkFrontEnd& frontEnd);
    ~LineLinkControl() override;
    LineLinkControl(const LineLinkControl&) = delete;
    LineLinkControl& operator=(const LineLinkControl&) = delete;

    // Listens on the socket of the link's name; false with the reason given
    // to the front end's linkProblem.
    bool open(const std::string& linkName);
    void close();
    // The socket it listens on (empty when it does not).
    const std::string& path() const { return path_; }
    // A line controller is connected: what is sent reaches it.
    bool connected() const { return server_ && server_->connected(); }
    // The core the requests are weighed against (either may be null).
    void attach(const Station* station, const RunControl* run);

    // Carries out the requests that arrived (the front end's thread).
    void pump();
    // One request, as pump carries it out.
    void handle(const linelink::Message& m);
    // To the line controller; dropped when none is connected.
    void send(uint32_t type, std::vector<uint8_t> data) override;

    // The front end's reports of the steps it ran. A start the link asked
    // for that did not become a run is answered "not done".
    void startEnded(bool started);
    // A Power ON (with its rescan) or a Power OFF has ended; why: its
    // problem when it failed.
    void powerStepEnded(bool on, bool ok, const std::string& why = {});
    void scanEnded();
    // Start-up: the drives go off so that the line controller begins from a
    // known state, and it hears "power is off" once they are.
    void powerOffAtStartUp();

private:
    void onStart(const linelink::Message& m);
    void onPowerOn();
    void onPowerOff();
    void onClose();
    // Why no request can be carried out now; empty when one can.
    std::string busy() const;
    void notDone(uint32_t type, const std::string& why);

    LineLinkFrontEnd& front_;
    std::unique_ptr<linelink::Server> server_;
    std::string path_;
    std::mutex inboxLock_;
    std::vector<linelink::Message> inbox_;
    const Station* station_ = nullptr;
    const RunControl* run_ = nullptr;
    linelink::RemoteBlock block_{};
    // What the line controller waits to hear of.
    uint32_t startAsked_ = 0; // the type of a start handed to the front end
    bool onAsked_ = false;    // a Power ON it asked for
    bool offAsked_ = false;   // a Power OFF it asked for (or the start-up's)
    bool scanAsked_ = false;  // a rescan for its power-on request
};

} // namespace mp
