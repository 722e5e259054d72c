// Whole production runs on simulated stations: drives arriving in every
// firmware state end as finished ISP drives with the next serials, the log
// and the result files; faults of one drive end only its own port.
#include "tests/workflow/RunFixture.h"

#include "common/NumberUtil.h"
#include "workflow/RunLog.h"

namespace mp::test {
namespace {

// substr clamps to the string's length, so a string shorter than the prefix compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// This is the run log's file name for the station clock's current date, which is the file
// appendRunLog writes to.
std::string today(Os& os) {
    return runLogName(os.localTime());
}

TEST_F(RunFixture, DrivesInEveryStateBecomeFinishedIspDrivesWithTheNextSerials) {
    openAndScan();
    // There is one bit per port: all four simulated drives sit in ports 0 to 3.
    ASSERT_EQ(station->model().sets.PresentPorts, 0x000F);
    const FinishOutcome f = runAll();
    ASSERT_EQ(f.ports.size(), 4u) << messagesText();
    const char* serials[] = {"KA000000000000000001", "KA000000000000000002", "KA000000000000000003",
                             "KA000000000000000004"};
    for (int p = 0; p < 4; ++p) {
        const PortResult& r = f.ports[size_t(p)];
        EXPECT_TRUE(r.pass) << "port " << p << ": " << r.status;
        EXPECT_EQ(r.resultCode, 0u);
        EXPECT_EQ(r.serial, serials[p]);
        EXPECT_TRUE(startsWith(r.status, "Initial card Successful, Pretest Total FBlock Bad:")) << r.status;
        // The drive may keep more than 20 characters, so only the first 20 are compared with the
        // handed-out serial.
        EXPECT_EQ(sim().drive(p)->identity().serial.substr(0, 20), serials[p]);
        EXPECT_EQ(station->panels()[size_t(p)].modeLabel, "ISP");
    }
    // The next run starts after the last serial handed out.
    IniFile cfg(path("Config/KV5190DL_BiCS5_512GB.ini"));
    // Serials 1 to 4 went to the four ports, so the configuration now begins at 5.
    EXPECT_EQ(cfg.readString("TESTPROCEDURE", "SERIALBEGIN"), "KA000000000000000005");

    // One log line per port after the header, numbered by the file's size.
    const std::string log = readText("Log File/" + today(*station->os()));
    ASSERT_EQ(log.substr(0, kRunLogHeader.size()), kRunLogHeader);
    size_t lines = 0;
    for (char c : log)
        lines += c == '\n';
    // The header ends in one newline and each of the four ports adds one line, giving five.
    EXPECT_EQ(lines, 5u);
    // The first line carries index 00001 with port 00000.
    EXPECT_NE(log.find("00001    \t00000   \t"), std::string::npos);
    // A drive without MSID and PSID shows dashes in those columns.
    EXPECT_NE(log.find("\tKA000000000000000004  \t----------------  \t"), std::string::npos);
    EXPECT_NE(log.find("   \tPASS    \t\"Initial card Successful"), std::string::npos);

    // The dump files hold exactly what the file set gave the drives.
    const SystemTime t = station->os()->localTime();
    const std::string result = format("TestResult/LogFile_%d_%02d_%02d/", t.year, t.month, t.day);
    EXPECT_EQ(readBytes(result + "Port2_DownloadIsp.bin"),
              readBytes("File For Linux Tool/5190DL_ISP_Package.bin"));
    EXPECT_EQ(readBytes(result + "Port0_DownloadBootIsp.bin"),
              readBytes("File For Linux Tool/BootISP5190DL.bin"));
    // The drive setting table dump is compared only by size, not byte for byte.
    EXPECT_EQ(readBytes(result + "Port1_DownloadDriveSettingTable.bin").size(),
              readBytes("File For Linux Tool/DriveSettingTable.bin").size());
    const std::vector<uint8_t> mpInfo = readBytes(result + "Port3_DownloadMpInfo.bin");
    ASSERT_EQ(mpInfo.size(), 8192u);
    // The 8192-byte MPInfo holds the port's 20-character serial at offset 4608.
    EXPECT_EQ(std::string(mpInfo.begin() + 4608, mpInfo.begin() + 4628), serials[3]);
    EXPECT_EQ(readBytes(result + "Port0_PretestStatus.bin").size(), 512u);
    EXPECT_EQ(readBytes("File For Linux Tool/FlashId.bin").size(), 2048u);
}

TEST_F(RunFixture, RefusalsStartNothing) {
    struct Case {
        std::function<void(RunFixture&)> arrange;
        std::string message;
    };
    // The three refusals are an empty flash part number, no present drive, and a PS0 flash clock
    // check that wants 400MHz while the simulated station reports 325MHz.
    const Case cases[] = {
        {[](RunFixture& t) { t.editConfig("FlashPartNum", ""); }, std::string(kMsgNoFlash)},
        {[](RunFixture& t) {
             for (int i = 0; i < 4; ++i)
                 t.editRig("Drive" + std::to_string(i), "Present", "0");
         },
         std::string(kMsgNoDevice)},
        {[](RunFixture& t) { t.editSystem("OPTION", "PS0FlashClockChk", "400"); },
         "PS0 Flash clock check fail, current setting clock=325MHz, wanted clock=400MHz"},
    };
    for (const Case& c : cases) {
        // Rebuilding the fixture from an empty folder keeps one case's edits out of the next.
        TearDown();
        std::filesystem::remove_all(dir.str());
        SetUp();
        c.arrange(*this);
        openAndScan();
        // Messages from the scan are dropped, so the refusal must be the only error left.
        messages.all.clear();
        HeadlessRequest req = loadRunRequest({});
        ASSERT_TRUE(req.ok) << req.error;
        EXPECT_FALSE(startRun(req.request));
        EXPECT_EQ(messages.errors(), std::vector<std::string>{c.message});
        EXPECT_FALSE(run->active());
        // A refused start must leave no active run and hand the station back to Idle.
        EXPECT_EQ(station->activity(), Station::Activity::Idle);
    }
}

// A fault injected into one drive fails that port with the step's message and
// result code; the other ports still finish.
TEST_F(RunFixture, FailuresEndOnlyTheirOwnPortWithTheStepsMessage) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> drive; // keys of Drive0 ([Drive0] is in ROM)
        std::vector<std::pair<std::string, std::string>> config;
        std::string status; // the port's final status (prefix)
        uint32_t code;
    };
    // A firmware debug or pretest code becomes the result code and appears in the status as four
    // hex digits. Command, flash ID, mode and RDT failures use 0xFFFE instead.
    const Case cases[] = {
        {{{"FwFault1", "C1/96 #3 debug=5102"}}, {}, "Download ISP error code:(Error Code:5102", 0x5102},
        {{{"PretestCode", "0x0D01"}}, {}, "Pretest error (Error Code:0D01", 0x0D01},
        {{{"FwFault1", "C2/90 status=0/2"}}, {}, "Do pre-test command fail", 0xFFFE},
        {{{"FwFault1", "C1/97 debug=5220"}}, {}, "Write MPInfo error code:(Error Code:5220", 0x5220},
        {{{"FlashId", "98 3C 98 B3 76 00 08 04"}},
         {},
         "Flash ID not match, please check flash setting!!",
         0xFFFE},
        {{{"State", "isp"}, {"FwFault1", "C0/01 status=0/6"}}, {}, "Reset to ROM mode fail!", 0xFFFE},
        {{{"RdtResult", "none"}}, {{"CheckRDTResult", "1"}}, "RDT result not exist", 0xFFFE},
        {{{"RdtResult", "0x0152"}},
         {{"CheckRDTResult", "1"}},
         "Check RDT Result, RDT result was fail",
         0xFFFE},
        {{{"Fault", "gone"}, {"FaultAt", "12"}}, {}, "", 0xFFFE},
        {{{"Fault", "silent"}, {"FaultAt", "12"}}, {}, "", 0xFFFE},
        {{{"Fault", "hang"}, {"FaultAt", "12"}, {"FaultHangSeconds", "600"}}, {}, "", 0xFFFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TearDown();
        std::filesystem::remove_all(dir.str());
        SetUp();
        // Only Drive0 takes the injected fault; Drive1 must still pass on its own.
        keepDrives(2);
        // The second drive always has a passing RDT result to check.
        editRig("Drive1", "RdtResult", "pass");
        for (const auto& [k, v] : c.drive)
            editRig("Drive0", k, v);
        for (const auto& [k, v] : c.config)
            editConfig(k, v);
        openAndScan();
        const FinishOutcome f = runAll();
        ASSERT_EQ(f.ports.size(), 2u) << messagesText();
        EXPECT_FALSE(f.ports[0].pass);
        EXPECT_TRUE(startsWith(f.ports[0].status, c.status)) << f.ports[0].status;
        EXPECT_EQ(f.ports[0].resultCode, c.code) << f.ports[0].status;
        EXPECT_TRUE(f.ports[1].pass) << f.ports[1].status;
        const std::string log = readText("Log File/" + today(*station->os()));
        // The failing port's log line quotes its final status verbatim and ends in CR LF.
        EXPECT_NE(log.find("\tFAIL    \t\"" + f.ports[0].status + "\"\r\n"), std::string::npos);
    }
}

} // namespace
} // namespace mp::test
