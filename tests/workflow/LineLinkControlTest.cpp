// The link controller weighs each of the line controller's requests against
// what the station and the front end can do now: a request it cannot carry
// out is answered "not done" with the reason, a step it hands to the front
// end is answered only once the step has ended, and never as done when it
// failed.
#include "tests/workflow/RunFixture.h"

#include "workflow/LineLink.h"
#include "workflow/LineLinkControl.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace mp::test {
namespace {

using namespace linelink;

// A front end whose offer and answers the test sets; it records the steps
// it was asked for.
class FakeFrontEnd : public LineLinkFrontEnd {
public:
    std::string busy() const override { return busyWhy; }
    LinkOffer offer() const override { return offered; }
    std::string startRun(const LinkStart& start) override {
        starts.push_back(start);
        return stepWhy;
    }
    std::string power(bool on) override {
        steps.push_back(on ? "power on" : "power off");
        return stepWhy;
    }
    std::string rescan() override {
        steps.push_back("rescan");
        return stepWhy;
    }
    std::string closeTool() override {
        steps.push_back("close");
        return stepWhy;
    }
    void linkProblem(const std::string&) override {}
    void wake() override {}

    std::string busyWhy, stepWhy;
    LinkOffer offered;
    std::vector<LinkStart> starts;
    std::vector<std::string> steps;
};

// The link's thread has taken the line controller's connection.
bool linkUp(const LineLinkControl& control) {
    for (int i = 0; i < 400 && !control.connected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return control.connected();
}

class LinkControl : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime = old;
        ::setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
        ASSERT_TRUE(control.open("Borvitz MP UI"));
        std::string error;
        ASSERT_TRUE(lineController.connect(control.path(), error)) << error;
        ASSERT_TRUE(linkUp(control));
    }
    void TearDown() override {
        control.close();
        if (oldRuntime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
    }
    // What the line controller hears next (nothing within a short wait:
    // type 0).
    Message heard(int timeoutMs = 2000) {
        std::optional<Message> m = lineController.receive(timeoutMs);
        return m ? *m : Message{};
    }
    // The "not done" answer to a request, or its type 0 when another came.
    NotDone notDoneHeard() {
        const Message m = heard();
        EXPECT_EQ(m.type, kNotDone);
        return m.type == kNotDone ? notDoneOf(m.data) : NotDone{};
    }

    TempDir runtime;
    std::string oldRuntime;
    FakeFrontEnd front;
    LineLinkControl control{front};
    Client lineController;
};

TEST_F(LinkControl, RequestsTheStationCannotCarryOutNowAreAnsweredWithWhy) {
    struct Case {
        const char* name;
        std::function<void(FakeFrontEnd&)> arrange;
        uint32_t request;
        std::string why; // a part of the reason given
    } cases[] = {
        {"start while the front end waits for its page",
         [](FakeFrontEnd& f) {
             f.busyWhy = "a Start is waiting";
             f.offered.start = true;
         },
         kStartKeepEui, "a Start is waiting"},
        {"start with the drives off", [](FakeFrontEnd& f) { f.offered.powerOn = true; }, kStartKeepEui,
         "power is off"},
        {"start without a drive ready", [](FakeFrontEnd&) {}, kStartKeepEui, "Start is not offered"},
        {"start the front end could not begin",
         [](FakeFrontEnd& f) {
             f.offered.start = true;
             f.stepWhy = "could not begin";
         },
         kStartKeepEui, "could not begin"},
        {"power on where power is not served", [](FakeFrontEnd& f) { f.offered.noPower = "no tester"; },
         kPowerOn, "no tester"},
        {"power off where power is not served", [](FakeFrontEnd& f) { f.offered.noPower = "no tester"; },
         kPowerOff, "no tester"},
        {"power off with no drive found", [](FakeFrontEnd&) {}, kPowerOff, "Power OFF is not offered"},
        {"close refused by the front end", [](FakeFrontEnd& f) { f.stepWhy = "a run is under way"; }, kClose,
         "a run is under way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        front = FakeFrontEnd{};
        c.arrange(front);
        control.handle({c.request, {}});
        const NotDone n = notDoneHeard();
        EXPECT_EQ(n.request, c.request);
        EXPECT_NE(n.why.find(c.why), std::string::npos) << n.why;
    }
}

TEST_F(LinkControl, AStartIsAnsweredNotDoneWhenItDidNotBecomeARun) {
    front.offered.start = true;
    std::vector<uint8_t> block(1024, 0);
    std::memcpy(block.data(), "LINE0000000000000001", 20);
    control.handle({kStartKeepEui, block});
    ASSERT_EQ(front.starts.size(), 1u);
    EXPECT_EQ(front.starts[0].type, int(kStartKeepEui));
    EXPECT_EQ(std::memcmp(front.starts[0].block.data(), "LINE0000000000000001", 20), 0);
    EXPECT_EQ(heard(200).type, 0u) << "nothing is said before the front end tells how the Start went";

    control.startEnded(false);
    const NotDone n = notDoneHeard();
    EXPECT_EQ(n.request, kStartKeepEui);
    EXPECT_NE(n.why.find("did not start"), std::string::npos) << n.why;

    // A Start that did become a run is the run's to report; so is the
    // operator's own Start, which the line controller never asked for.
    control.handle({kStartKeepEui, {}});
    control.startEnded(true);
    control.startEnded(false);
    EXPECT_EQ(heard(200).type, 0u);
    ASSERT_EQ(front.starts.size(), 2u);
    EXPECT_EQ(std::memcmp(front.starts[1].block.data(), "LINE0000000000000001", 20), 0)
        << "a start without data takes the block the last one left";
}

TEST_F(LinkControl, PowerOffIsSaidOnlyOnceTheDrivesAreOff) {
    front.offered.powerOff = true;
    control.handle({kPowerOff, {}});
    ASSERT_EQ(front.steps, std::vector<std::string>{"power off"});
    EXPECT_EQ(heard(200).type, 0u) << "not while the step goes on";
    control.powerStepEnded(false, true);
    EXPECT_EQ(heard().type, kPowerIsOff);

    // A failed step is not reported as power being off.
    control.handle({kPowerOff, {}});
    control.powerStepEnded(false, false, "port 3 did not switch");
    const NotDone n = notDoneHeard();
    EXPECT_EQ(n.request, kPowerOff);
    EXPECT_NE(n.why.find("port 3 did not switch"), std::string::npos) << n.why;

    // Off already: that is so at once.
    front.offered = LinkOffer{};
    front.offered.powerOn = true;
    control.handle({kPowerOff, {}});
    EXPECT_EQ(heard().type, kPowerIsOff);
    EXPECT_EQ(front.steps.size(), 2u);
}

TEST_F(LinkControl, PowerOnThatFailsIsNotAnsweredWithIdentities) {
    front.offered.powerOn = true;
    control.handle({kPowerOn, {}});
    ASSERT_EQ(front.steps, std::vector<std::string>{"power on"});
    control.powerStepEnded(true, false, "the tester did not answer");
    const NotDone n = notDoneHeard();
    EXPECT_EQ(n.request, kPowerOn);
    EXPECT_NE(n.why.find("the tester did not answer"), std::string::npos) << n.why;
}

class LinkControlOnAStation : public RunFixture {};

TEST_F(LinkControlOnAStation, AHeldStationRefusesAndAPowerOnWithPowerOnRescans) {
    keepDrives(2);
    openAndScan();
    TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
    FakeFrontEnd front;
    front.offered.start = true;
    front.offered.powerOff = true;
    LineLinkControl control(front);
    ASSERT_TRUE(control.open("Borvitz MP UI"));
    control.attach(station.get(), nullptr);
    Client lineController;
    std::string error;
    ASSERT_TRUE(lineController.connect(control.path(), error)) << error;
    ASSERT_TRUE(linkUp(control));

    {
        // A view reading a drive holds the station.
        Station::Lease lease = station->tryBegin(Station::Activity::DriveRead);
        ASSERT_TRUE(lease);
        for (uint32_t request : {kStartKeepEui, kPowerOn, kPowerOff, kClose}) {
            control.handle({request, {}});
            const std::optional<Message> m = lineController.receive(2000);
            ASSERT_TRUE(m);
            ASSERT_EQ(m->type, kNotDone) << request;
            EXPECT_EQ(notDoneOf(m->data).request, request);
            EXPECT_EQ(notDoneOf(m->data).why, "a view is reading a drive");
        }
        EXPECT_TRUE(front.starts.empty());
        EXPECT_TRUE(front.steps.empty());
    }

    // Power is on: the request rescans, and the identities follow the scan.
    control.handle({kPowerOn, {}});
    EXPECT_EQ(front.steps, std::vector<std::string>{"rescan"});
    control.scanEnded();
    const std::optional<Message> m = lineController.receive(2000);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->type, kIdentityTable);
    ASSERT_EQ(m->data.size(), 1024u);
    EXPECT_NE(m->data[0], 0) << "port 1's drive is there with its serial";
    EXPECT_TRUE(std::all_of(m->data.begin() + 2 * 64, m->data.end(), [](uint8_t b) { return b == 0; }));
    control.close();
    ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
} // namespace mp::test
