// Serials from a counter: the station's own (SERIALBEGIN and the mask) and a
// line's (one counter per configuration on the server). No serial goes to a
// second drive, whatever the operator types into Serial Begin and however
// many stations ask at once.
#include "history/SerialCounter.h"
#include "HistoryFixture.h"
#include "history/RecordStore.h"

#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mp::test {
namespace {

using namespace history;

// A fixed local morning used for run ids and record times, so refusal texts can be compared
// against localTimeText(kDay).
const int64_t kDay = msOfLocal({2026, 3, 7, 8, 0, 0, 0});

// Builds a request for ports 0 to ports-1; the default mask counts in the four digits after the
// fixed "KA". Refusal texts name a port one higher than its index here, so index 1 reads "port 2".
SerialRequest request(const std::string& station, const std::string& begin, int ports,
                      const std::string& mask = "KA####") {
    SerialRequest r{station, newRunId(kDay), "Demo", begin, mask, {}};
    for (int p = 0; p < ports; ++p)
        r.ports.push_back(p);
    return r;
}

// addDecimal adds to a digit string, keeping its width and widening on a carry out of the top:
// "0998" plus 3 is "1001", "9999" plus 1 grows to "10000". countingPositions gives the indices
// where the mask has '#', cut off at the serial's length, so "KA01" against "KA####" yields only 2
// and 3.
TEST(SerialCounter, DecimalCountingHelpers) {
    EXPECT_EQ(addDecimal("0998", 3), "1001");
    EXPECT_EQ(addDecimal("9999", 1), "10000");
    EXPECT_EQ(addDecimal("0005", 0), "0005");
    EXPECT_EQ(addDecimal("5", 123), "128");
    EXPECT_EQ(countingPositions("KA0001", "KA####"), (std::vector<size_t>{2, 3, 4, 5}));
    EXPECT_EQ(countingPositions("KA01", "KA####"), (std::vector<size_t>{2, 3}))
        << "only what the serial reaches";
    EXPECT_TRUE(countingPositions("KA0001", "KAXXXX").empty());
}

// Each test gets a fresh station database in its own temporary folder, opened with the create flag
// set.
class LocalCounter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        db_ = openStationDatabase(dir_.file("history.db"), true, error);
        ASSERT_TRUE(db_) << error;
    }
    TempDir dir_;
    std::unique_ptr<SqliteDb> db_;
};

// Three ports from KA0098 count through the carry into the hundreds, and nextBegin is the serial
// after the last one handed out.
TEST_F(LocalCounter, CountsFromSerialBeginByTheMaskAndRefusesToCountBack) {
    SerialGrant g;
    std::string refusal;
    ASSERT_TRUE(reserveLocal(*db_, request("ST-1", "KA0098", 3), g, refusal)) << refusal;
    EXPECT_EQ(g.serials, (std::vector<std::string>{"KA0098", "KA0099", "KA0100"}));
    EXPECT_EQ(g.nextBegin, "KA0101");
    // The operator types Serial Begin back down: the serials were handed out.
    EXPECT_FALSE(reserveLocal(*db_, request("ST-1", "KA0099", 2), g, refusal));
    // The prefix is checked with rfind at 0 because the text ends in the local time of the
    // hand-out.
    EXPECT_EQ(refusal.rfind("serial KA0099 was given to a drive on ST-1 port 2 at ", 0), 0u) << refusal;
    // Nothing of the refused run was registered: KA0101 is still free.
    ASSERT_TRUE(reserveLocal(*db_, request("ST-1", "KA0101", 1), g, refusal)) << refusal;
}

TEST_F(LocalCounter, RefusesSerialsThatPassedDrivesCarry) {
    // Records of a station that counted before the run history kept its
    // hand-outs: the records alone refuse the serial.
    std::string error;
    ASSERT_TRUE(
        RecordStore(*db_).add(sampleRecord("ST-7", 5, "KA0005", true, kDay), AddMode::New, false, error));
    SerialGrant g;
    std::string refusal;
    // Three ports from KA0004 would take KA0004 to KA0006, and KA0005 sits on a passed drive
    // recorded at port index 5, shown as "port 6".
    EXPECT_FALSE(reserveLocal(*db_, request("ST-1", "KA0004", 3), g, refusal));
    EXPECT_EQ(refusal, "serial KA0005 was given to a drive on ST-7 port 6 at " + localTimeText(kDay));
}

// A mask without '#' leaves nothing to count, so both ports would get KA0001; the clash inside the
// run itself is refused.
TEST_F(LocalCounter, AMaskThatCountsNothingWouldRepeatASerialAndIsRefused) {
    SerialGrant g;
    std::string refusal;
    EXPECT_FALSE(reserveLocal(*db_, request("ST-1", "KA0001", 2, "KAXXXX"), g, refusal));
    EXPECT_EQ(refusal, "serial KA0001 would go to port 1 and port 2 of this run");
}

// Each claim is a port, the serial to give and the serial text the drive already carries.
TEST_F(LocalCounter, ClaimedSerialsAreCheckedAndADriveMayKeepItsOwn) {
    std::string error, refusal;
    ASSERT_TRUE(
        RecordStore(*db_).add(sampleRecord("ST-1", 0, "BC-100", true, kDay), AddMode::New, false, error));
    // Port 0 claims BC-100 from a drive that carries nothing, and a passed drive already has it,
    // so the claim is refused.
    EXPECT_FALSE(checkClaims({db_.get()}, {{0, "BC-100", ""}}, refusal));
    EXPECT_NE(refusal.find("serial BC-100 was given to a drive on ST-1 port 1"), std::string::npos)
        << refusal;
    // The drive that carries it comes back for rework with its own label.
    EXPECT_TRUE(checkClaims({db_.get()}, {{3, "BC-100", "BC-100              "}}, refusal)) << refusal;
    // "BC-7 " with a trailing space counts as the same serial as "BC-7", so ports 0 and 4 clash
    // and are named port 1 and port 5.
    EXPECT_FALSE(checkClaims({db_.get()}, {{0, "BC-7", ""}, {4, "BC-7 ", ""}}, refusal));
    EXPECT_EQ(refusal, "serial BC-7 would go to port 1 and port 5 of this run");
    // A port with an empty serial does not clash with BC-8 on another port.
    EXPECT_TRUE(checkClaims({db_.get()}, {{0, "BC-8", ""}, {1, "", ""}}, refusal)) << refusal;
}

// Skipped when no server is at hand; each test works on a fresh line database, and reserve expects
// every reservation to succeed.
class LineCounter : public ::testing::Test {
protected:
    void SetUp() override {
        info_ = freshLineDatabase();
        if (info_.empty()) GTEST_SKIP_("no server");
        std::string error;
        line_ = openLineDatabase(parseLineTarget(info_), error);
        ASSERT_TRUE(line_) << error;
    }
    SerialGrant reserve(const SerialRequest& r) {
        SerialGrant g;
        std::string refusal;
        EXPECT_TRUE(reserveOnLine(*line_, nullptr, r, g, refusal)) << refusal;
        return g;
    }
    std::string info_;
    std::unique_ptr<PgDb> line_;
};

// The line counts once per configuration name ("Demo"), so ST-2 starting from KA0001 continues
// after ST-1's KA0003 with KA0004 and KA0005.
TEST_F(LineCounter, StationsShareOneCounterPerConfiguration) {
    const SerialGrant a = reserve(request("ST-1", "KA0001", 3));
    EXPECT_EQ(a.serials, (std::vector<std::string>{"KA0001", "KA0002", "KA0003"}));
    // Another station with the same configuration file (same SERIALBEGIN).
    const SerialGrant b = reserve(request("ST-2", "KA0001", 2));
    EXPECT_EQ(b.serials, (std::vector<std::string>{"KA0004", "KA0005"}));
    EXPECT_EQ(b.nextBegin, "KA0006") << "written back: a station off the line goes on from here";
    // A station whose Serial Begin is ahead may have handed those out off
    // the line: the line moves on, and never back for one that is behind.
    EXPECT_EQ(reserve(request("ST-3", "KA0050", 1)).serials, std::vector<std::string>{"KA0050"});
    EXPECT_EQ(reserve(request("ST-1", "KA0004", 1)).serials, std::vector<std::string>{"KA0051"});
    // The fixed text is the station's own (a date mask changes it daily).
    EXPECT_EQ(reserve(request("ST-1", "KB0001", 1)).serials, std::vector<std::string>{"KB0052"});
}

// After the first reservation the counter is four digits wide, so a five-digit mask is refused, as
// is a serial with a letter where the mask counts.
TEST_F(LineCounter, RefusesWhatTheCounterCannotGive) {
    reserve(request("ST-1", "KA0001", 1));
    SerialGrant g;
    std::string refusal;
    EXPECT_FALSE(reserveOnLine(*line_, nullptr, request("ST-2", "KA00001", 1, "KA#####"), g, refusal));
    EXPECT_NE(refusal.find("counts the serials of Demo in 4 digits"), std::string::npos) << refusal;
    EXPECT_FALSE(reserveOnLine(*line_, nullptr, request("ST-2", "KAX001", 1), g, refusal));
    EXPECT_NE(refusal.find("does not count in digits"), std::string::npos) << refusal;
    // Two ports from KA9997 take KA9997 and KA9998, leaving only KA9999 in four digits: two ports
    // are refused, one still gets it.
    reserve(request("ST-1", "KA9997", 2)); // the counter now stands at 9999
    EXPECT_FALSE(reserveOnLine(*line_, nullptr, request("ST-1", "KA0001", 2), g, refusal));
    EXPECT_NE(refusal.find("is used up"), std::string::npos) << refusal;
    EXPECT_EQ(reserve(request("ST-1", "KA0001", 1)).serials, std::vector<std::string>{"KA9999"});
}

// A passed record on the line at port index 8, shown as "port 9", holds KA0002, which three ports
// from KA0001 would reach.
TEST_F(LineCounter, RefusesASerialADriveOnTheLineCarries) {
    std::string error;
    ASSERT_TRUE(
        RecordStore(*line_).add(sampleRecord("ST-5", 8, "KA0002", true, kDay), AddMode::New, false, error));
    SerialGrant g;
    std::string refusal;
    EXPECT_FALSE(reserveOnLine(*line_, nullptr, request("ST-1", "KA0001", 3), g, refusal));
    EXPECT_EQ(refusal, "serial KA0002 was given to a drive on ST-5 port 9 at " + localTimeText(kDay));
}

// Twelve stations' threads and four station processes reserve at once, run
// after run: every serial handed out once, and none skipped.
TEST_F(LineCounter, StationsAskingAtOnceNeverGetTheSameSerial) {
    // Sixteen stations, 5 runs of 12 ports each, come to 960 serials in all.
    constexpr int kThreads = 12, kProcesses = 4, kRuns = 5, kPorts = 12;
    // Each thread or process opens its own connection, and stops at the first refused reservation
    // with the refusal left in problem.
    auto station = [this](const std::string& name, std::vector<std::string>& got, std::string& problem) {
        std::string error;
        auto db = openLineDatabase(parseLineTarget(info_), error);
        if (!db) {
            problem = error;
            return;
        }
        for (int run = 0; run < kRuns; ++run) {
            SerialGrant g;
            if (!reserveOnLine(*db, nullptr, request(name, "KA00000001", kPorts, "KA########"), g, problem))
                return;
            got.insert(got.end(), g.serials.begin(), g.serials.end());
        }
    };
    std::vector<int> pipes;
    std::vector<pid_t> children;
    // The processes are forked before any thread starts, so each child copies a process that has
    // only one thread.
    for (int p = 0; p < kProcesses; ++p) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        // The child sends its serials one per line, a problem first with a leading '!', and exits
        // with 1 when the write comes up short.
        if (pid == 0) {
            close(fds[0]);
            std::vector<std::string> got;
            std::string problem;
            station("PROC-" + std::to_string(p), got, problem);
            std::string out = problem.empty() ? "" : "!" + problem + "\n";
            for (const auto& s : got)
                out += s + "\n";
            const ssize_t n = write(fds[1], out.data(), out.size());
            _exit(n == ssize_t(out.size()) ? 0 : 1);
        }
        // The parent closes its write end so that read returns end-of-file once the child has
        // exited.
        close(fds[1]);
        pipes.push_back(fds[0]);
        children.push_back(pid);
    }
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::string> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(station, "ST-" + std::to_string(t), std::ref(got[size_t(t)]),
                             std::ref(problems[size_t(t)]));
    for (auto& t : threads)
        t.join();
    std::multiset<std::string> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(problems[size_t(t)], "");
        all.insert(got[size_t(t)].begin(), got[size_t(t)].end());
    }
    for (size_t p = 0; p < pipes.size(); ++p) {
        std::string text;
        char buf[4096];
        // The pipe is drained before waitpid so a child blocked on a full pipe can finish its
        // write.
        for (ssize_t n; (n = read(pipes[p], buf, sizeof buf)) > 0;)
            text.append(buf, size_t(n));
        close(pipes[p]);
        int status = 0;
        waitpid(children[p], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::istringstream lines(text);
        for (std::string s; std::getline(lines, s);) {
            EXPECT_NE(s.front(), '!') << s;
            all.insert(s);
        }
    }
    const size_t total = size_t(kThreads + kProcesses) * kRuns * kPorts;
    ASSERT_EQ(all.size(), total);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), total) << "a serial was handed out twice";
    // With 960 distinct serials, the lowest KA00000001 and the highest padded to "KA00000960",
    // every value from 1 to 960 was handed out once and none was skipped.
    EXPECT_EQ(*all.begin(), "KA00000001");
    EXPECT_EQ(*all.rbegin(),
              "KA" + std::string(8 - std::to_string(total).size(), '0') + std::to_string(total));
}

} // namespace
} // namespace mp::test
