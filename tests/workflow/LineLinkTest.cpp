// The line controller's link: its frames, the socket that takes only peers
// of the same user and drops malformed frames, and a remote-started run.
#include "tests/workflow/RunFixture.h"

#include "tester/PowerControl.h"
#include "workflow/LineLink.h"

#include "common/NumberUtil.h"

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mp::test {
namespace {

using namespace linelink;

// Two encoded frames are joined and fed to one Decoder a byte at a time, so both must come out
// whole and in order; a second Decoder is then given nothing but an 8-byte header whose length
// field is over the limit.
TEST(LineLinkFrames, RoundTripAcrossSplitReadsAndRefuseOverlongLengths) {
    const Message a{kStart, std::vector<uint8_t>(1024, 0x5A)};
    const Message b{kPowerIsOff, {}};
    std::vector<uint8_t> bytes = encode(a);
    const std::vector<uint8_t> second = encode(b);
    bytes.insert(bytes.end(), second.begin(), second.end());
    Decoder d;
    std::vector<Message> got;
    // Byte by byte: frames are whole only when their last byte arrived.
    for (uint8_t byte : bytes)
        for (Message& m : d.feed(std::span(&byte, 1)).messages)
            got.push_back(std::move(m));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, kStart);
    EXPECT_EQ(got[0].data, a.data);
    EXPECT_EQ(got[1].type, kPowerIsOff);
    EXPECT_TRUE(got[1].data.empty());

    Decoder bad;
    // The length field sits in bytes 4 and 5, low byte first: 0x01 + 0x04 × 256 = 0x0401 = 1025,
    // one more than the 1024 that a later case names as the limit.
    std::vector<uint8_t> header(8, 0);
    header[0] = 1;
    header[4] = 0x01;
    header[5] = 0x04; // 1025 bytes
    // The header alone is enough: the decoder turns broken without waiting for the 1025 payload
    // bytes, names the length in its error and yields no message.
    const Decoder::Result r = bad.feed(header);
    EXPECT_TRUE(bad.broken());
    EXPECT_NE(r.error.find("1025"), std::string::npos) << r.error;
    EXPECT_TRUE(r.messages.empty());
}

TEST(LineLinkFrames, RemoteSerialsAndTheMaskedPort) {
    std::array<uint8_t, 64> block{};
    std::memcpy(block.data(), "KA000000000000000123", 20);
    EXPECT_EQ(remoteSerial(block), "KA000000000000000123");
    // With only the first four bytes set to 0xFF, the port is not yet masked.
    std::fill(block.begin(), block.begin() + 4, 0xFF);
    EXPECT_NE(remoteSerial(block), "mask Serial") << "bytes 14..17 decide too";
    std::fill(block.begin() + 14, block.begin() + 18, 0xFF);
    EXPECT_EQ(remoteSerial(block), "mask Serial");
}

// XDG_RUNTIME_DIR points at a fresh temp dir, so socketPath lands inside it; the server's
// callbacks and the test's checks reach the same vectors only under lock.
class LinkSocket : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1);
        std::string error;
        path = socketPath("Borvitz MP UI", error);
        ASSERT_FALSE(path.empty()) << error;
        // The name's spaces become underscores and the socket goes in an mptool directory under
        // the runtime dir; dir.str() is expected to end with a slash.
        EXPECT_EQ(path, dir.str() + "mptool/Borvitz_MP_UI.sock");
    }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    // Polls every 5 ms up to 400 times (about 2 s), then returns the condition's final value.
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    }
    std::vector<std::string> problemsNow() {
        std::lock_guard g(lock);
        // Returns a copy, so callers may index it after the lock is released.
        return problems;
    }

    TempDir dir;
    std::string path;
    std::mutex lock;
    std::vector<Message> received;
    std::vector<std::string> problems;
    Server server{[this](const Message& m) {
                      std::lock_guard g(lock);
                      received.push_back(m);
                  },
                  [this](const std::string& p) {
                      std::lock_guard g(lock);
                      problems.push_back(p);
                  }};
};

TEST_F(LinkSocket, MessagesFlowBothWaysAndAStaleSocketIsReplaced) {
    // What a crash leaves: a socket file nobody listens on.
    {
        // Binding without listening and then closing leaves the socket file on disk with no
        // listener; server.start must get past it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    // On failure the first reported problem, if any, is printed.
    ASSERT_TRUE(server.start(path)) << (problemsNow().empty() ? "" : problemsNow()[0]);
    Client c;
    std::string error;
    ASSERT_TRUE(c.connect(path, error)) << error;
    ASSERT_TRUE(c.send({kPowerOn, {}}));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard g(lock);
        return !received.empty();
    }));
    EXPECT_EQ(received[0].type, kPowerOn);
    // The server's send is tried only once it reports a peer connected.
    ASSERT_TRUE(waitFor([&] { return server.connected(); }));
    ASSERT_TRUE(server.send({kPowerIsOff, {}}));
    const auto m = c.receive(2000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, kPowerIsOff);
}

// A second Server on a path that is already served must fail to start with one problem, and must
// leave the live socket and its connection alone.
TEST_F(LinkSocket, ASecondToolFindsTheLinkTakenWithoutCuttingOffTheLineController) {
    ASSERT_TRUE(server.start(path));
    Client lineController;
    std::string error;
    ASSERT_TRUE(lineController.connect(path, error)) << error;
    ASSERT_TRUE(waitFor([&] { return server.connected(); }));

    std::vector<std::string> secondProblems;
    Server second([](const Message&) {}, [&](const std::string& p) { secondProblems.push_back(p); });
    EXPECT_FALSE(second.start(path));
    ASSERT_EQ(secondProblems.size(), 1u);
    EXPECT_EQ(secondProblems[0], "another program already listens on " + path);

    // The first tool keeps its line controller, both ways.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(server.connected());
    ASSERT_TRUE(server.send({kPowerIsOff, {}}));
    const auto m = lineController.receive(2000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, kPowerIsOff);
    ASSERT_TRUE(lineController.send({kPowerOn, {}}));
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard g(lock);
        return !received.empty();
    }));

    // Once the first tool stops, the link is free for the next.
    server.stop();
    EXPECT_TRUE(second.start(path)) << (secondProblems.size() > 1 ? secondProblems[1] : "");
}

TEST_F(LinkSocket, MalformedFramesAndForeignPeersAreDroppedWithAReason) {
    // A short frame timeout lets the half frame below be given up after 100 ms.
    server.setFrameTimeoutMs(100);
    ASSERT_TRUE(server.start(path));
    std::string error;
    struct Case {
        std::vector<uint8_t> bytes;
        std::string reason;
    };
    std::vector<uint8_t> overlong = encode({kStart, {}});
    // The empty payload leaves the low length byte at 0, so 0x10 in the high byte claims 16 × 256
    // = 4096 bytes.
    overlong[5] = 0x10; // 4096 bytes claimed
    // A 100-byte payload cut to 50 bytes of frame: the rest never arrives, so only the timeout can
    // end it.
    std::vector<uint8_t> half = encode({kStart, std::vector<uint8_t>(100, 1)});
    half.resize(50);
    const Case cases[] = {
        {overlong, "more than 1024"},
        {encode({99, {1, 2, 3}}), "unknown type 99"},
        {half, "not finished in time"},
    };
    for (const Case& k : cases) {
        {
            std::lock_guard g(lock);
            problems.clear();
        }
        Client c;
        ASSERT_TRUE(c.connect(path, error));
        ASSERT_TRUE(c.sendRaw(k.bytes));
        ASSERT_TRUE(waitFor([&] { return !problemsNow().empty(); })) << k.reason;
        EXPECT_NE(problemsNow()[0].find(k.reason), std::string::npos) << problemsNow()[0];
    }
    {
        std::lock_guard g(lock);
        EXPECT_TRUE(received.empty()) << "nothing malformed reached the tool";
    }

    // A peer of another user is refused before anything it sends is read.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    {
        std::lock_guard g(lock);
        problems.clear();
    }
    // The socket's directory and file are opened up to any user, so a peer of another user can
    // connect and be refused by its credentials rather than by file permissions.
    const std::string dirPath = path.substr(0, path.rfind('/'));
    ASSERT_EQ(::chmod(dirPath.c_str(), 0711), 0); // let the other user reach the socket
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // The child drops to uid 65534; exit code 3 or 4 tells which step failed, and the parent
    // requires 0, so the connect itself succeeded and the refusal came from the server.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) _exit(3);
        Client c;
        std::string e;
        if (!c.connect(path, e)) _exit(4);
        c.send({kStart, {}});
        _exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(waitFor([&] { return !problemsNow().empty(); }));
    EXPECT_NE(problemsNow()[0].find("another user"), std::string::npos) << problemsNow()[0];
    std::lock_guard g(lock);
    EXPECT_TRUE(received.empty());
}

// Arguments read as (credentials known, peer uid, tool's uid): equal uids pass, even 0 and 0; a
// root peer of a non-root tool is refused; unknown credentials are refused whatever the uids.
TEST(LineLinkPeers, OnlyTheToolsOwnUserIsTaken) {
    EXPECT_EQ(peerRefusal(true, 1000, 1000), "");
    EXPECT_EQ(peerRefusal(true, 0, 0), "");
    EXPECT_EQ(peerRefusal(true, 1001, 1000), "a peer of another user (uid 1001) was refused");
    EXPECT_EQ(peerRefusal(true, 0, 1000), "a peer of another user (uid 0) was refused") << "not even root";
    EXPECT_NE(peerRefusal(false, 1000, 1000), "") << "unknown credentials are refused";
}

TEST_F(LinkSocket, ALineControllerThatDoesNotReadIsDroppedRatherThanWaitedOn) {
    ASSERT_TRUE(server.start(path));
    Client c;
    std::string error;
    ASSERT_TRUE(c.connect(path, error));
    ASSERT_TRUE(waitFor([&] { return server.connected(); }));
    // The client never reads, so 1024-byte status frames pile up until server.send fails well
    // before 100000; the server must then report the peer and drop it.
    const Message status{kPortStatus, std::vector<uint8_t>(1024, 7)};
    int sent = 0;
    while (sent < 100000 && server.send(status))
        ++sent;
    EXPECT_LT(sent, 100000);
    ASSERT_FALSE(problemsNow().empty());
    EXPECT_NE(problemsNow()[0].find("does not take its messages"), std::string::npos) << problemsNow()[0];
    EXPECT_TRUE(waitFor([&] { return !server.connected(); }));
}

// A remote start: the serials and EUI-64s come from the block the line
// controller sent, a masked port gets no worker, the status goes out every
// finish tick and message 8 when the run switches power off.
class RecordingLink : public LineLinkSink {
public:
    // The mutex guards sent; the test reads it after the run under the same lock.
    void send(uint32_t type, std::vector<uint8_t> data) override {
        std::lock_guard g(lock);
        sent.push_back({type, std::move(data)});
    }
    std::mutex lock;
    std::vector<Message> sent;
};

TEST_F(RunFixture, ARemoteStartTakesTheLineControllersSerials) {
    keepDrives(3);
    editIni("System.ini", "INITIAL", "VendorName", "Borvitz");
    openAndScan();
    HeadlessRequest req = loadRunRequest({});
    ASSERT_TRUE(req.ok);
    RunRequest& r = req.request;
    // The remote block holds one 64-byte entry per port: serial at offset 0 (20 bytes) and EUI-64
    // at 20 (8 bytes).
    r.remoteStart = 1;
    // Power is switched off at the finish, which yields the closing power-off message checked
    // below.
    r.options.NotPowerOFF = false;
    r.commandLine = false;
    std::memcpy(&r.remoteBlock[0], "REMOTE00000000000001", 20);
    const uint8_t eui[8] = {0x00, 0x12, 0xAB, 0x01, 0x02, 0x03, 0x04, 0x05};
    std::memcpy(&r.remoteBlock[20], eui, 8);
    // Port 1's entry starts at 64; 0xFF at its bytes 0..3 and 14..17 (64..67, 78..81) masks it, as
    // the mask test above requires; port 2's entry starts at 128.
    std::fill(r.remoteBlock.begin() + 64, r.remoteBlock.begin() + 68, 0xFF);
    std::fill(r.remoteBlock.begin() + 78, r.remoteBlock.begin() + 82, 0xFF);
    std::memcpy(&r.remoteBlock[128], "REMOTE00000000000003", 20);

    RecordingLink link;
    PowerView power;
    run = std::make_unique<RunControl>(*station, view);
    run->setLineLink(&link);
    run->setPowerView(&power);
    ASSERT_TRUE(run->Start(r, messages, started)) << messagesText();
    // 0x0005 sets bits 0 and 2: ports 0 and 2 run, port 1 is masked.
    EXPECT_EQ(started.ports, 0x0005) << "the masked port 2 gets no worker";
    const FinishOutcome f = finishRun();
    ASSERT_EQ(f.ports.size(), 2u);
    EXPECT_EQ(f.ports[0].serial, "REMOTE00000000000001");
    EXPECT_EQ(f.ports[1].serial, "REMOTE00000000000003");
    EXPECT_TRUE(f.ports[0].pass) << f.ports[0].status;

    // The log folder is named by the station OS's local date.
    const std::vector<uint8_t> mpInfo = readBytes(
        format("TestResult/LogFile_%d_%02d_%02d/Port0_DownloadMpInfo.bin", station->os()->localTime().year,
               station->os()->localTime().month, station->os()->localTime().day));
    ASSERT_EQ(mpInfo.size(), 8192u);
    // At offset 4704 the first three EUI bytes are reversed, then the last five: 00 12 AB 01 02 03
    // 04 05 is stored as AB 12 00 05 04 03 02 01.
    const uint8_t order[8] = {eui[2], eui[1], eui[0], eui[7], eui[6], eui[5], eui[4], eui[3]};
    EXPECT_TRUE(std::equal(order, order + 8, mpInfo.begin() + 4704));
    EXPECT_EQ(mpInfo[4636], 0) << "the EUI source flag says the line controller gave it";

    std::lock_guard g(link.lock);
    ASSERT_GE(link.sent.size(), 2u);
    // Every message before the last must be a 1024-byte port status.
    for (size_t i = 0; i + 1 < link.sent.size(); ++i) {
        EXPECT_EQ(link.sent[i].type, kPortStatus);
        EXPECT_EQ(link.sent[i].data.size(), 1024u);
    }
    // The last status is the second-to-last message; port entries in it sit 9 bytes apart, port 0
    // at 0 and port 1 at 9.
    const Message& last = link.sent[link.sent.size() - 2];
    EXPECT_EQ(last.data[0], 100) << "port 0 ended at step 100";
    EXPECT_EQ(last.data[9 + 0], 0) << "port 1 had no worker: its bytes stay zero";
    EXPECT_EQ(link.sent.back().type, kPowerIsOff);
}

} // namespace
} // namespace mp::test
