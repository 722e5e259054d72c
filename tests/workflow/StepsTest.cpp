// The run's steps that a plain production pass does not reach: the time
// limit, the operator's hold points, a locked drive, the copy-compare, the
// encrypted package, the command bytes as the trace records them, and the
// log that cannot be written.
#include "tests/workflow/RunFixture.h"

#include "common/NumberUtil.h"
#include "workflow/RunLog.h"

#include <openssl/sha.h>

namespace mp::test {
namespace {

std::string resultFolder(Os& os) {
    const SystemTime t = os.localTime();
    return format("TestResult/LogFile_%d_%02d_%02d/", t.year, t.month, t.day);
}

TEST_F(RunFixture, TimeLimitEndsTheRunWithTimeoutResults) {
    keepDrives(2);
    // The workers wait at the hold point until the limit of 5 s is up.
    editSystem("FUNCTION", "WaitMpIsp", "1");
    editConfig("FailTimeOut", "5");
    openAndScan();
    const FinishOutcome f = runAll();
    ASSERT_EQ(f.ports.size(), 2u) << messagesText();
    for (const PortResult& r : f.ports) {
        EXPECT_EQ(r.status, "(Initial card timeout)");
        EXPECT_EQ(r.resultCode, 0xFFFFu);
    }
    const std::vector<std::string> shown = view.timeTexts();
    ASSERT_GE(shown.size(), 7u);
    EXPECT_EQ(shown[0], "TimeOut:5S");
    EXPECT_NE(std::find(shown.begin(), shown.end(), "TimeOut:0S"), shown.end());
    EXPECT_EQ(shown.back(), "") << "the display is cleared when the run ends";
    const std::string log = readText("Log File/" + runLogName(station->os()->localTime()));
    EXPECT_NE(log.find("\tFAIL    \t\"(Initial card timeout)\"\r\n"), std::string::npos) << log;
}

TEST_F(RunFixture, HoldPointsWaitForTheOperatorToDeleteTheFile) {
    keepDrives(1);
    editSystem("FUNCTION", "WaitMpIsp", "1");
    editSystem("FUNCTION", "WaitResetCPU", "1");
    openAndScan();
    std::vector<std::string> released;
    onTick = [&] {
        for (const char* name : {"WaitMPISP.txt", "WaitResetCPU.txt"}) {
            const std::string file = path(name);
            if (fileSize(file) != 1024) continue;
            // Nothing past the hold point has happened while the file is there.
            released.push_back(name);
            deleteFile(file);
        }
    };
    const FinishOutcome f = runAll();
    ASSERT_EQ(f.ports.size(), 1u);
    EXPECT_TRUE(f.ports[0].pass) << f.ports[0].status;
    EXPECT_EQ(released, (std::vector<std::string>{"WaitMPISP.txt", "WaitResetCPU.txt"}));
}

TEST_F(RunFixture, LockedDriveIsUnlockedWithTheStationKeyOnly) {
    keepDrives(2);
    editRig("Drive0", "Locked", "1");
    editRig("Drive1", "Locked", "1");
    // The second drive trusts another key: the station cannot unlock it.
    editRig("Drive1", "LockPublicKey", "..\\RSA\\RSAKeys\\Set1\\public.pem");
    openAndScan();
    const FinishOutcome f = runAll();
    ASSERT_EQ(f.ports.size(), 2u) << messagesText();
    EXPECT_TRUE(f.ports[0].pass) << f.ports[0].status;
    EXPECT_TRUE(view.sawText(0, "unlock drive"));
    EXPECT_FALSE(f.ports[1].pass);
    EXPECT_EQ(f.ports[1].status, "Unlock drive in MPISP fail!!");
}

TEST_F(RunFixture, CopyCompareWritesThePatternAndReadsItBack) {
    keepDrives(2);
    editConfig("DoCopyCompare", "1");
    editConfig("RWCPattenMB", "2");
    editConfig("RWCPattenIndex", "7");
    editConfig("DoQC", "1");
    // The second drive leaves the bus at its third 32 KiB write.
    editRig("Drive1", "Fault", "gone");
    editRig("Drive1", "FaultOpcode", "01");
    editRig("Drive1", "FaultAt", "3");
    openAndScan();
    const FinishOutcome f = runAll();
    ASSERT_EQ(f.ports.size(), 2u) << messagesText();
    EXPECT_TRUE(f.ports[0].pass) << f.ports[0].status;
    EXPECT_TRUE(view.sawText(0, "Copy && Compare write 0MB/2MB"));
    EXPECT_TRUE(view.sawText(0, "Copy && Compare write 2MB/2MB"));
    EXPECT_TRUE(view.sawText(0, "Copy && Compare Compare 2MB/2MB"));
    EXPECT_FALSE(f.ports[1].pass);
    EXPECT_EQ(f.ports[1].status, "Copy && Compare write 0MB/2MB fail");
}

// What the trace saw the tool send is what the dump files hold, and the
// MPISP went in 16 KiB chunks with the offset in 512-byte units and the
// last chunk marked.
TEST_F(RunFixture, TheTraceShowsTheBytesTheDumpFilesHold) {
    keepDrives(1);
    editRig("Station", "Trace", "1");
    openAndScan();
    const FinishOutcome f = runAll();
    ASSERT_TRUE(f.ports.size() == 1 && f.ports[0].pass) << messagesText();

    auto sha = [](const std::vector<uint8_t>& b) {
        unsigned char d[SHA256_DIGEST_LENGTH];
        SHA256(b.data(), b.size(), d);
        std::string s;
        for (unsigned char c : d)
            s += format("%02x", c);
        return s;
    };
    std::vector<std::string> lines;
    {
        std::string all = readText("Sim/Trace.jsonl");
        size_t at = 0;
        while (at < all.size()) {
            size_t nl = all.find('\n', at);
            lines.push_back(all.substr(at, nl - at));
            at = nl == std::string::npos ? all.size() : nl + 1;
        }
    }
    auto has = [&](const std::string& op, uint32_t cdw12, const std::string& hash) {
        const std::string key = format("\"op\":\"%s\"", op.c_str());
        const std::string sub = format("\"cdw12\":%u", cdw12);
        for (const auto& l : lines)
            if (l.find(key) != std::string::npos && l.find(sub) != std::string::npos &&
                l.find("\"sha256\":\"" + hash + "\"") != std::string::npos)
                return true;
        return false;
    };
    const std::string rf = resultFolder(*station->os());
    EXPECT_TRUE(has("C1", 0x97, sha(readBytes(rf + "Port0_DownloadMpInfo.bin"))));
    EXPECT_TRUE(has("C1", 0x95, sha(readBytes(rf + "Port0_DownloadBootIsp.bin"))));
    EXPECT_TRUE(has("C1", 0x80, sha(readBytes(rf + "Port0_DownloadDriveSettingTable.bin"))));

    std::vector<uint32_t> offsets;
    for (const auto& l : lines) {
        if (l.find("\"cdw12\":2147483784") == std::string::npos) continue; // 80000088h
        const size_t at = l.find("\"cdw13\":");
        offsets.push_back(uint32_t(std::stoul(l.substr(at + 8))));
    }
    const size_t image = readBytes("File For Linux Tool/MPISP5190DL.bin").size();
    ASSERT_EQ(offsets.size(), (image + 16383) / 16384);
    for (size_t i = 0; i + 1 < offsets.size(); ++i)
        EXPECT_EQ(offsets[i], 32 * i);
    EXPECT_EQ(offsets.back(), (32 * (offsets.size() - 1)) | 0x80000000u);
}

TEST_F(RunFixture, AnEncryptedPackageKeepsItsOwnCidArea) {
    keepDrives(1);
    editSystem("OPTION", "EnabledFwEncryption", "1");
    editIni("System.ini", "INITIAL", "IniName", "KV5190DL_BiCS4_512GB_ENC");
    editIni("Config/KV5190DL_BiCS4_512GB_ENC.ini", "TESTPROCEDURE", "ProgramRDT", "1");
    // The rig's drives carry the other product's flash.
    editIni("Config/KV5190DL_BiCS4_512GB_ENC.ini", "TESTPROCEDURE", "CheckFlashID", "0");
    openAndScan();
    const FinishOutcome f = runAll();
    ASSERT_EQ(f.ports.size(), 1u) << messagesText();
    const std::vector<uint8_t> sent = readBytes(resultFolder(*station->os()) + "Port0_DownloadIsp.bin");
    EXPECT_EQ(sent, readBytes("File For Linux Tool/5190DL_RDT_Package.bin"));
    EXPECT_FALSE(sent.empty());
    EXPECT_TRUE(f.ports[0].pass) << f.ports[0].status;
}

TEST_F(RunFixture, AClearRdtPackageTakesTheRunsCidArea) {
    keepDrives(1);
    editConfig("ProgramRDT", "1");
    openAndScan();
    const FinishOutcome f = runAll();
    ASSERT_EQ(f.ports.size(), 1u) << messagesText();
    EXPECT_TRUE(f.ports[0].pass) << f.ports[0].status;
    const std::string rf = resultFolder(*station->os());
    const std::vector<uint8_t> sent = readBytes(rf + "Port0_DownloadIsp.bin");
    const std::vector<uint8_t> mpInfo = readBytes(rf + "Port0_DownloadMpInfo.bin");
    ASSERT_GE(sent.size(), 65536u);
    ASSERT_EQ(mpInfo.size(), 8192u);
    EXPECT_TRUE(std::equal(mpInfo.begin(), mpInfo.begin() + 4096, sent.end() - 65536));
    EXPECT_EQ(readBytes(rf + "Port0_DownloadPxInIsp.bin"),
              std::vector<uint8_t>(mpInfo.begin(), mpInfo.begin() + 4096));
}

// A drive that arrives with a volume is cleaned before the run; the rescan
// that follows does not bring back a port the operator left out.
TEST_F(RunFixture, DrivesWithAVolumeAreCleanedFirstAndTheChoiceOfPortsStays) {
    keepDrives(3);
    editRig("Drive2", "Letter", "G");
    openAndScan();
    // Discovery finds the drive with the volume first: it is port 1.
    ASSERT_EQ(station->panels()[0].buttonCaption.substr(0, 11), "\n\rDisk0(g):");
    HeadlessRequest req = loadRunRequest({});
    ASSERT_TRUE(req.ok) << req.error;
    req.request.ports = 0x0003; // ports 1 and 2, not 3
    ASSERT_TRUE(startRun(req.request)) << messagesText();
    const FinishOutcome f = finishRun();
    ASSERT_EQ(f.ports.size(), 2u) << messagesText();
    EXPECT_EQ(f.ports[0].port, 0);
    EXPECT_EQ(f.ports[1].port, 1);
    EXPECT_TRUE(started.rescanned);
    bool cleaned = false;
    for (const sim::LaunchRecord& l : sim().launches())
        cleaned |= l.program == "diskpart" && l.input.find("Clean\r\n") != std::string::npos;
    EXPECT_TRUE(cleaned);
    EXPECT_EQ(sim().volumeLetterOfDisk(sim().drivePhysicalNumber(2)), 0) << "the volume is gone";
    EXPECT_EQ(station->model().sets.SelectedPorts, 0x0003) << "the rescan shows the ports chosen";
}

TEST_F(RunFixture, ALogThatCannotBeWrittenIsReportedAndTheRunStillEnds) {
    keepDrives(1);
    std::filesystem::remove_all(path("Log File"));
    ASSERT_TRUE(writeFileAtomic(path("Log File"), std::string_view("not a folder")));
    openAndScan();
    const FinishOutcome f = runAll();
    ASSERT_EQ(f.ports.size(), 1u);
    EXPECT_TRUE(f.ports[0].pass);
    ASSERT_EQ(f.problems.size(), 1u);
    EXPECT_NE(f.problems[0].find("The run log could not be written"), std::string::npos) << f.problems[0];
    EXPECT_FALSE(run->active());
}

} // namespace
} // namespace mp::test
