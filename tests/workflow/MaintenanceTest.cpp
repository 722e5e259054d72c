// The maintenance runs end to end on the simulated station: read RDT in both
// forms from every arrival state, erase back to ROM, program the SPI ROM,
// change a finished drive's identity, dump the system information block.
#include "tests/workflow/RunFixture.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "workflow/RunLog.h"

namespace mp::test {
namespace {

class Maintenance : public RunFixture {
public:
    // A maintenance run as its box (or the changer switch) asks for it.
    FinishOutcome runKind(int32_t kind, const std::function<void(RunRequest&)>& tweak = {}) {
        HeadlessRequest req = loadRunRequest({});
        EXPECT_TRUE(req.ok) << req.error;
        RunOptions& o = req.request.options;
        o.ReadRDT = kind == portmode::ReadRdt;
        o.DownloadSPI = kind == portmode::DownloadSpi;
        o.EraseSysBlock = kind == portmode::EraseSystemBlock;
        o.DumpSystemBlock = kind == portmode::DumpSystemBlock;
        req.request.snChanger = kind == portmode::SnChanger;
        if (tweak) tweak(req.request);
        if (!startRun(req.request)) {
            ADD_FAILURE() << "the run did not start: " << messagesText();
            return {};
        }
        return finishRun();
    }
    // Finishes the drives first (a production run), as a line would.
    void produce() {
        const FinishOutcome f = runAll();
        for (const PortResult& r : f.ports)
            ASSERT_TRUE(r.pass) << r.status;
    }
    std::string modeOf(int port) { return station->panels()[size_t(port)].modeLabel; }
    std::string log() { return readText("Log File/" + runLogName(station->os()->localTime())); }
};

TEST_F(Maintenance, ReadRdtFindsTheResultInBothFormsFromEveryState) {
    for (const char* byMp : {"1", "0"}) {
        SCOPED_TRACE(std::string("ReadRDTByMP=") + byMp);
        TearDown();
        std::filesystem::remove_all(dir.str());
        SetUp();
        editSystem("FUNCTION", "ReadRDTByMP", byMp);
        // Every drive carries a result; the ROM and MPISP ones are finished
        // drives forced into those states.
        for (int i = 0; i < 4; ++i)
            editRig("Drive" + std::to_string(i), "RdtResult", i == 1 ? "0x0152" : "pass");
        editConfig("RdtAutoSaveLog", "1");
        openAndScan();
        const FinishOutcome f = runKind(portmode::ReadRdt);
        ASSERT_EQ(f.ports.size(), 4u) << messagesText();
        EXPECT_TRUE(f.readRdtFinished);
        for (const PortResult& r : f.ports) {
            const InitDiskPara& rec = station->model().records[size_t(r.port)];
            // Without the MPISP the running firmware hands the result out;
            // the ROM and MPISP drives have no firmware to ask.
            const bool expected = std::string(byMp) == "1" || r.port >= 2;
            EXPECT_EQ(r.pass, expected) << r.port << ": " << r.status;
            if (!expected) continue;
            ASSERT_GE(rec.RdtResultLength, 4u);
            EXPECT_EQ(std::string(rec.RdtResult.begin(), rec.RdtResult.begin() + 4), "RDT@");
            const uint16_t status = uint16_t(rec.RdtResult[10] | rec.RdtResult[11] << 8);
            EXPECT_EQ(status, r.port == 1 ? 0x0152 : 0) << r.port;
            EXPECT_FALSE(readBytes("RDT File/" + rec.SerialNumber + "_RDT.bin").empty()) << rec.SerialNumber;
            EXPECT_EQ(station->model().sets.RdtReadPorts & (1u << r.port), 1u << r.port);
        }
        EXPECT_TRUE(log().empty()) << "maintenance runs write no log lines";
    }
}

TEST_F(Maintenance, EraseTakesTheDrivesBackToRom) {
    keepDrives(2);
    openAndScan();
    produce();
    const FinishOutcome f = runKind(portmode::EraseSystemBlock);
    ASSERT_EQ(f.ports.size(), 2u) << messagesText();
    for (const PortResult& r : f.ports) {
        EXPECT_TRUE(r.pass) << r.status;
        EXPECT_EQ(r.status, "Erase system block complete......");
        EXPECT_EQ(modeOf(r.port), "ROM");
    }
    EXPECT_TRUE(view.sawText(0, "Erase System Block...."));
}

TEST_F(Maintenance, SpiIsProgrammedAndAMissingImageSaysSo) {
    keepDrives(2);
    openAndScan();
    FinishOutcome f = runKind(portmode::DownloadSpi);
    ASSERT_EQ(f.ports.size(), 2u) << messagesText();
    EXPECT_EQ(f.ports[0].status, "Download SPI Pass......");
    std::filesystem::remove(path("firmware/SPI5190DL.bin"));
    f = runKind(portmode::DownloadSpi);
    ASSERT_EQ(f.ports.size(), 2u);
    EXPECT_FALSE(f.ports[0].pass);
    EXPECT_EQ(f.ports[0].status, "SPI5190DL.bin not found");
}

TEST_F(Maintenance, SnChangeWritesTheNewIdentityAndTheSpareBlockFile) {
    keepDrives(3);
    openAndScan();
    produce();
    ASSERT_TRUE(writeFileAtomic(path("Setting.Set"),
                                std::string_view("[SNINDICATOR]\r\nENSNINDICATOR=1\r\nENENGUIDChange=1\r\n"
                                                 "PHYSICALDRIVE1_SN=NEWSERIAL0000000001X\r\n"
                                                 "PHYSICALDRIVE1_MD=NEW MODEL NAME\r\n"
                                                 "EUI64_1=0011223344556677\r\n"
                                                 "NGUID_1=00112233445566778899AABBCCDDEEFF\r\n"
                                                 "PHYSICALDRIVE2_SN=SECOND\r\n"
                                                 "PHYSICALDRIVE3_SN=THIRD\r\nEUI64_3=not hex\r\n")));
    const FinishOutcome f =
        runKind(portmode::SnChanger, [](RunRequest& r) { r.options.DoClearSmart = true; });
    ASSERT_EQ(f.ports.size(), 1u) << "the ports without usable entries are left alone: " << messagesText();
    EXPECT_EQ(f.ports[0].status, "SNChanger Successful");
    EXPECT_NE(messagesText().find("[Port2]"), std::string::npos) << messagesText();
    EXPECT_NE(messagesText().find("[Port3]"), std::string::npos);
    // A later scan shows the drive under its new name.
    {
        auto lease = station->tryBegin(Station::Activity::Scan);
        station->rescan(lease, true, scanSettingsOf(loadStationSettings().System));
    }
    const std::string caption = station->panels()[0].captionLabel;
    EXPECT_NE(caption.find("SN:NEWSERIAL0000000001X"), std::string::npos) << caption;
    EXPECT_NE(caption.find("MN:NEW MODEL NAME"), std::string::npos) << caption;
    EXPECT_NE(station->panels()[1].captionLabel.find("SN:KA000000000000000002"), std::string::npos);
    const std::string spare = readText("TLC_Avaliaible_SpareBlockNumber.txt");
    EXPECT_EQ(spare.substr(0, 23), "[SpareblockInfo]\nPort0=");
    EXPECT_EQ(spare.find("Port1="), std::string::npos);
    EXPECT_EQ(log().find("NEWSERIAL"), std::string::npos) << "maintenance runs write no log lines";
}

TEST_F(Maintenance, DumpTakesTheFirstCandidateWhoseEveryPageIsGood) {
    keepDrives(2);
    editRig("Drive1", "BadSystemPage1", "0 5");
    openAndScan();
    produce();
    const FinishOutcome f = runKind(portmode::DumpSystemBlock);
    ASSERT_EQ(f.ports.size(), 2u) << messagesText();
    const SystemTime t = station->os()->localTime();
    const std::string rf = format("TestResult/LogFile_%d_%02d_%02d/", t.year, t.month, t.day);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(f.ports[size_t(p)].status, "Dump System Block complete ....");
        const std::vector<uint8_t> dump = readBytes(rf + format("Port%d_DumpSysInfoBlock.bin", p));
        ASSERT_GT(dump.size(), 16u);
        EXPECT_EQ(std::string(dump.begin(), dump.begin() + 8), "KVSYSINF");
        // The second drive's first copy has a bad page: the dump is its
        // next copy's.
        EXPECT_EQ(dump[8], p == 0 ? 0 : 1) << p;
    }
}

// The boot ROM hands out neither the table nor the MPInfo: a dump of a drive
// in ROM stops at once, after the status block, and writes nothing.
TEST_F(Maintenance, DumpOfADriveInRomStopsAtOnce) {
    keepDrives(1);
    editRig("Station", "Trace", "1");
    openAndScan();
    const FinishOutcome f = runKind(portmode::DumpSystemBlock);
    ASSERT_EQ(f.ports.size(), 1u);
    EXPECT_FALSE(f.ports[0].pass);
    EXPECT_EQ(f.ports[0].status, "Can't dump System block in ROM mode fail!");
    const std::string trace = readText("Sim/Trace.jsonl");
    EXPECT_NE(trace.find(format("\"op\":\"C2\",\"nsid\":0,\"cdw10\":512,\"cdw11\":0,\"cdw12\":%u,", 0x40u)),
              std::string::npos)
        << trace;
    for (uint32_t sub : {0x87u, 0x58u, 0xC54Eu, 0x954Eu})
        EXPECT_EQ(trace.find(format("\"cdw12\":%u,", sub)), std::string::npos) << sub;
    const SystemTime t = station->os()->localTime();
    EXPECT_FALSE(fileExists(
        path(format("TestResult/LogFile_%d_%02d_%02d/Port0_DumpSysInfoBlock.bin", t.year, t.month, t.day))));
}

// The SN changer leaves its outcome in the port's status bytes for the line
// controller (step 100, phase 15, the result's low byte), and a refused
// MPISP download still has the run mode read, which then names the failure.
TEST_F(Maintenance, SnChangeLeavesItsOutcomeInTheStatusBytes) {
    // A production run builds the file set the changer takes its images from.
    keepDrives(1);
    openAndScan();
    produce();
    keepDrives(2);
    editRig("Drive1", "State", "isp");
    editRig("Drive1", "FwFault1", "C1/80000088 status=0/6");
    ASSERT_TRUE(writeFileAtomic(path("Setting.Set"), std::string_view("[SNINDICATOR]\r\nENSNINDICATOR=1\r\n"
                                                                      "PHYSICALDRIVE1_SN=FIRST\r\n"
                                                                      "PHYSICALDRIVE2_SN=SECOND\r\n")));
    openAndScan();
    // Bytes a previous run left behind.
    for (InitDiskPara& r : station->model().records)
        r.LineStatus.fill(0x77);
    const FinishOutcome f = runKind(portmode::SnChanger);
    ASSERT_EQ(f.ports.size(), 2u) << messagesText();
    EXPECT_EQ(f.ports[0].status, "SNChanger Successful");
    EXPECT_EQ(f.ports[1].status, "Set MPISP mode fail");
    for (int p = 0; p < 2; ++p) {
        const InitDiskPara& r = station->model().records[size_t(p)];
        EXPECT_EQ(r.LineStatus[0], 100) << p;
        EXPECT_EQ(r.LineStatus[2], 15) << p;
        EXPECT_EQ(r.LineStatus[3], p == 0 ? 0x00 : 0xFE) << p;
    }
}

} // namespace
} // namespace mp::test
