// A port that does not end its sequence as a pass reads FAIL with its reason
// everywhere a verdict shows: on the tester board's indicator, in the result
// table and in the run log, whatever stopped it.
#include "tests/workflow/FixtureStation.h"

#include "workflow/RunLog.h"

#include <new>

namespace mp::test {
namespace {

struct VerdictCase {
    const char* name;
    std::function<void(FixtureStation&)> arrange;
    std::string status; // of port 1
    uint32_t code;
    bool secondPasses; // port 2, which nothing stops
};

TEST_F(FixtureStation, WhatStopsAPortReadsFailOnTheBoardInTheTableAndInTheLog) {
    const VerdictCase cases[] = {
        {"the run's time runs out",
         [](FixtureStation& t) {
             // Both workers wait at the hold point until the limit is up.
             t.editSystem("FUNCTION", "WaitMpIsp", "1");
             t.editConfig("FailTimeOut", "5");
         },
         "(Initial card timeout)", portresult::TimeOut, false},
        {"the sequence throws",
         [](FixtureStation& t) {
             t.view.onStatus = [](int port, const PortStatus& s) {
                 if (port == 0 && s.text == "Memory Initial") throw std::bad_alloc();
             };
         },
         "Memory Initial fail, unexpected error: out of memory", portresult::FailNoCode, true},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        view.onStatus = nullptr;
        makePcie();
        keepDrives(2);
        c.arrange(*this);
        openAndScan();
        const FinishOutcome f = runWithPower();
        ASSERT_EQ(f.ports.size(), 2u) << messagesText();
        EXPECT_FALSE(f.ports[0].pass);
        EXPECT_EQ(f.ports[0].status, c.status);
        EXPECT_EQ(f.ports[0].resultCode, c.code);
        EXPECT_EQ(f.ports[1].pass, c.secondPasses) << f.ports[1].status;
        EXPECT_EQ(sim().testerPortResult(0, 1), 0) << "the board shows FAIL";
        EXPECT_EQ(sim().testerPortResult(0, 2), c.secondPasses ? 1 : 0);
        const std::vector<PortStatus> shown = view.of(0);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().text, c.status);
        EXPECT_EQ(shown.back().color, kStatusRed);
        const std::string log = readText("Log File/" + runLogName(station->os()->localTime()));
        EXPECT_NE(log.find("\tFAIL    \t\"" + c.status + "\"\r\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("\tPASS    \t\"\""), std::string::npos) << log;
    }
}

} // namespace
} // namespace mp::test
