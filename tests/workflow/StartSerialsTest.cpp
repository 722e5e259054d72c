// The serials a Start hands out: the range continues from what the
// configuration file holds (a front end's field may be stale), only a run
// that starts moves it, and a serial shorter than its field reaches the drive
// padded, never with the tail of the file set's serial.
#include "tests/workflow/RunFixture.h"

#include "common/NumberUtil.h"

#include <cstring>

namespace mp::test {
namespace {

// The configuration whose TESTPROCEDURE SERIALBEGIN holds the stored start of the range.
constexpr const char* kConfig = "Config/KV5190DL_BiCS5_512GB.ini";

class StartSerials : public RunFixture {
public:
    // Reads the stored start straight from the file, independent of any request.
    std::string storedSerialBegin() {
        IniFile cfg(path(kConfig));
        return cfg.readString("TESTPROCEDURE", "SERIALBEGIN");
    }
    // The request copies the configuration when it is loaded, so a later edit to the file makes
    // its SERIALBEGIN stale.
    RunRequest request() {
        HeadlessRequest req = loadRunRequest({});
        EXPECT_TRUE(req.ok) << req.error;
        return req.request;
    }
    // The result folder is named from the simulated station's clock, not the host's: LogFile_ plus
    // the year, then two-digit month and day.
    std::string resultFile(const std::string& name) {
        const SystemTime t = station->os()->localTime();
        return format("TestResult/LogFile_%d_%02d_%02d/", t.year, t.month, t.day) + name;
    }
};

TEST_F(StartSerials, TheRunBeginsWithTheStoredSerialNotWithAStaleField) {
    keepDrives(2);
    openAndScan();
    RunRequest r = request();
    ASSERT_EQ(r.config.SERIALBEGIN, "KA000000000000000001");
    // Another run moved the range on since the field was filled.
    editConfig("SERIALBEGIN", "KA000000000000000100");
    // Two drives take 100 and 101 from the stored value, so both the field shown and the file hold
    // 102 once Start succeeds.
    ASSERT_TRUE(startRun(r)) << messagesText();
    EXPECT_EQ(started.serialBegin, "KA000000000000000102") << "the field shows what was stored";
    const FinishOutcome f = finishRun();
    ASSERT_EQ(f.ports.size(), 2u);
    EXPECT_EQ(f.ports[0].serial, "KA000000000000000100");
    EXPECT_EQ(f.ports[1].serial, "KA000000000000000101");
    EXPECT_EQ(storedSerialBegin(), "KA000000000000000102");
    EXPECT_EQ(messagesText(), "W: Serial Begin shows KA000000000000000001 but configuration "
                              "\"KV5190DL_BiCS5_512GB\" holds KA000000000000000100: the run begins with "
                              "KA000000000000000100\n");
}

// Every refusal must leave started.serialBegin empty and the configuration byte for byte
// unchanged. The unreadable case checks only that some message was posted.
TEST_F(StartSerials, ARefusedStartMovesNothing) {
    const struct {
        const char* name;
        std::function<void(StartSerials&, RunRequest&)> arrange;
        std::string message;
    } cases[] = {
        {"no port chosen", [](StartSerials&, RunRequest& r) { r.ports = 0; }, "E: No device selected!!\n"},
        {"every port masked by the line controller",
         [](StartSerials& t, RunRequest& r) {
             t.editSystem("INITIAL", "VendorName", "Borvitz");
             r.station.System.VendorName = "Borvitz";
             r.remoteStart = 2;
             for (size_t p = 0; p < 12; ++p) {
                 std::fill_n(r.remoteBlock.begin() + ptrdiff_t(p * 64), 4, 0xFF);
                 std::fill_n(r.remoteBlock.begin() + ptrdiff_t(p * 64 + 14), 4, 0xFF);
             }
         },
         "E: No device selected!!\n"},
        {"a configuration that cannot be read",
         [](StartSerials& t, RunRequest&) {
             // Ten bytes of binary content with an embedded NUL; the explicit length given to
             // string_view keeps the bytes after it.
             ASSERT_TRUE(writeFileAtomic(t.path(kConfig), std::string_view("\x01\x02\x03\0binary", 10)));
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // restart gives each case a fresh station copy and empties the sink and started, so no
        // case sees another's edits.
        restart();
        keepDrives(2);
        openAndScan();
        RunRequest r = request();
        c.arrange(*this, r);
        const std::string before = readText(kConfig);
        EXPECT_FALSE(startRun(r));
        EXPECT_EQ(started.serialBegin, "") << "the field keeps its serial";
        EXPECT_EQ(readText(kConfig), before);
        if (!c.message.empty()) EXPECT_EQ(messagesText(), c.message);
        EXPECT_FALSE(messages.all.empty());
    }
}

TEST_F(StartSerials, AShortSerialIsPaddedAsTheStationPadsTextFields) {
    // NotPaddingSpace set to 1 pads with NUL bytes, 0 pads with spaces. Each round starts from a
    // fresh station.
    for (const bool notPaddingSpace : {true, false}) {
        SCOPED_TRACE(notPaddingSpace);
        restart();
        keepDrives(1);
        editSystem("INITIAL", "VendorName", "Borvitz");
        editSystem("OPTION", "NotPaddingSpace", notPaddingSpace ? "1" : "0");
        openAndScan();
        RunRequest r = request();
        // The line controller's block supplies a two-byte serial for port 0 only.
        r.remoteStart = 2;
        std::memcpy(r.remoteBlock.data(), "x!", 2);
        ASSERT_TRUE(startRun(r)) << messagesText();
        const FinishOutcome f = finishRun();
        ASSERT_EQ(f.ports.size(), 1u);
        EXPECT_TRUE(f.ports[0].pass) << f.ports[0].status;
        EXPECT_EQ(f.ports[0].serial, "x!");

        // The MP info sent to port 0 is saved as 8192 bytes. The field checked is the 20 bytes at
        // 0x200 into the second 4096-byte half, expected as x! followed by 18 padding bytes.
        const std::vector<uint8_t> sent = readBytes(resultFile("Port0_DownloadMpInfo.bin"));
        ASSERT_EQ(sent.size(), 8192u);
        std::string field(20, notPaddingSpace ? '\0' : ' ');
        field.replace(0, 2, "x!");
        EXPECT_EQ(std::string(sent.begin() + 4096 + 0x200, sent.begin() + 4096 + 0x214), field);
        // The drive's serial must start with x! and contain only x, !, NUL and space, which leaves
        // no characters of its earlier serial.
        EXPECT_EQ(sim().drive(0)->identity().serial.substr(0, 2), "x!");
        EXPECT_EQ(sim().drive(0)->identity().serial.find_first_not_of(std::string("x!\0 ", 4)),
                  std::string::npos)
            << "nothing of another serial: " << sim().drive(0)->identity().serial;
    }
}

} // namespace
} // namespace mp::test
