/*
 * Tests the KV5190DL controller against a FakeStation that records every request it receives. The
 * fixture learns drive 0's address through a short open, closes it again and marks the device as a
 * miniport NVMe drive, so each test attaches the controller itself. Most tests then read back the
 * recorded miniport requests to check how commands are encoded, and set the fake drive's status
 * fields to check how CmdResult classifies the answers. The namespace split, the IDEMA size
 * helpers and PortModel's per-port buffers are checked in the same way.
 */
#include "controller/KV5190DL.h"
#include "controller/NamespaceSplit.h"
#include "controller/PortModel.h"
#include "tests/device/FakeStation.h"

#include <gtest/gtest.h>

#include <functional>

namespace mp {
namespace {

class ControllerFixture : public ::testing::Test {
protected:
    // The address is queried while the drive is open and the handle is closed before any test
    // runs, so a count of zero open handles at a test's end reflects only what the controller
    // opened.
    void SetUp() override {
        os.drives.push_back({});
        dev = std::make_unique<StorageDevice>(os);
        ASSERT_TRUE(dev->OpenPhysicalDrive(0));
        ASSERT_TRUE(dev->QueryAddress());
        dev->Close();
        dev->SetKind(kind::PhysicalDrive | kind::MiniportNvme);
        dev->SetCapacitySectors(2000000);
    }
    // The submission entry of the last miniport request.
    std::vector<uint8_t> lastCommand() {
        // Bytes 52 to 115 of the miniport request's input are the 64-byte submission entry; inside
        // it offsets 40, 48, 52 and 56 hold CDW10, CDW12, CDW13 and CDW14 in the NVMe layout. An
        // empty result when no miniport request was sent makes the size check in the encoding loop
        // fail instead of reading past the end.
        const auto c = os.callsOf(win::kIoctlScsiMiniport);
        if (c.empty()) return {};
        return std::vector<uint8_t>(c.back().in.begin() + 52, c.back().in.begin() + 116);
    }
    test::FakeStation os;
    std::unique_ptr<StorageDevice> dev;
    KV5190DL ctrl;
};

// Both accepted model ids go through a full attach that reads the name, identify serial, port
// location and host adapter from the fake drive; a different, empty or shorter id is refused and
// leaves device() null. Ending with zero open handles shows neither path leaves the drive open.
TEST_F(ControllerFixture, AttachesKv5190AndKv5140ButNotOtherModels) {
    for (const char* id : {"KV5190", "KV5140"}) {
        os.drives[0].modelId = id;
        EXPECT_TRUE(ctrl.Attach(dev.get())) << id;
        EXPECT_EQ(ctrl.GetDeviceName(), "PHYSICALDRIVE0");
        EXPECT_EQ(ctrl.idSerialText().substr(0, 6), "SN0001");
        EXPECT_EQ(ctrl.portLocation(), 0x0301u);
        EXPECT_EQ(ctrl.hostAdapter(), 1);
    }
    for (const char* id : {"KV5170", "", "KV51"}) {
        os.drives[0].modelId = id;
        EXPECT_FALSE(ctrl.Attach(dev.get())) << id;
        EXPECT_EQ(ctrl.device(), nullptr);
    }
    EXPECT_EQ(os.openHandles, 0);
}

TEST_F(ControllerFixture, ShortStatusBlockWithoutModelIdDoesNotAttach) {
    os.drives[0].flashIdAnswerBytes = 100; // garbage-short answer: model id area stays zero
    EXPECT_FALSE(ctrl.Attach(dev.get()));
}

// A KV5130DL controller looks for the model id at byte 496 while the fake writes it only at 576,
// so attach fails; a KV5100 controller given a StorageDevice whose kind was never set is refused
// too.
TEST_F(ControllerFixture, OlderGenerationsCompareAtByte496) {
    KV5190DL old(Generation::KV5130DL);
    os.drives[0].modelId = "KV5130"; // the fake puts it at 576 only
    EXPECT_FALSE(old.Attach(dev.get()));
    KV5190DL first(Generation::KV5100);
    StorageDevice plain(os);
    EXPECT_FALSE(first.Attach(&plain)); // kind 0: not served by the command path
}

// One line per result, so a mismatch shows every field at once.
std::string describe(const CmdResult& r) {
    return "status " + std::to_string(r.status) + " io " + std::to_string(r.ioError) + " sct " +
           std::to_string(r.statusType) + " sc " + std::to_string(r.statusCode) +
           (r.doNotRetry ? " dnr" : "");
}

// The same read passes when the drive answers type 7 with code 0xC0, and fails as an NVMe
// completion rather than an I/O failure when it answers type 0 code 0x02, a code lastStatusCode()
// then reports. The buffer is zeroed first so the check on its first byte sees only what the
// refused read wrote.
TEST_F(ControllerFixture, VendorSuccessC0Type7OnlyForVendorCommands) {
    ASSERT_TRUE(ctrl.Attach(dev.get()));
    os.drives[0].statusCode = 0xC0;
    os.drives[0].statusType = 7;
    std::vector<uint8_t> info(1024, 0);
    EXPECT_TRUE(ctrl.ReadDriveInfo(info, 1024).ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.data()), 10), "KV5190PARA");
    os.drives[0].statusCode = 0x02;
    os.drives[0].statusType = 0;
    std::fill(info.begin(), info.end(), uint8_t(0));
    const CmdResult r = ctrl.ReadDriveInfo(info, 1024);
    EXPECT_TRUE(r.nvmeFailed());
    EXPECT_FALSE(r.ioFailed());
    EXPECT_EQ(r.statusCode, 0x02);
    EXPECT_EQ(ctrl.lastStatusCode(), 0x02);
    EXPECT_EQ(info[0], 0); // a refused read hands back no data
}

// Each call gives a buffer and length that disagree: length 0 with a 512-byte buffer, no buffer
// with 512, a 100-byte view with 512, and an empty log buffer. Calls are cleared after attach, so
// an empty list proves none of them reached the drive.
TEST_F(ControllerFixture, BufferAndLengthDisagreementSendsNothing) {
    ASSERT_TRUE(ctrl.Attach(dev.get()));
    os.calls.clear();
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(ctrl.IssueVendorCommand(buf, 0, vendorCommand(0xC2, 0, 0x87)).status, cmdstatus::BadBuffer);
    EXPECT_EQ(ctrl.IssueVendorCommand({}, 512, vendorCommand(0xC2, 512, 0x87)).status, cmdstatus::BadBuffer);
    EXPECT_EQ(ctrl.IssueVendorCommand(std::span(buf).first(100), 512, vendorCommand(0xC2, 512, 0x87)).status,
              cmdstatus::BadBuffer);
    EXPECT_EQ(ctrl.GetLogPage({}, 2, 0, 512, 1, 0, 0).status, cmdstatus::BadBuffer);
    EXPECT_TRUE(os.calls.empty());
}

// When the port is opened for each command, a vanished drive fails that open with file-not-found,
// the failure still sets status type 7, and the port location then reads as 0.
TEST_F(ControllerFixture, VanishedDriveIsATransportFailureWithTheSystemError) {
    ASSERT_TRUE(ctrl.Attach(dev.get()));
    os.drives[0].gone = true;
    std::vector<uint8_t> buf(2048);
    // Closed between commands: the port no longer opens.
    EXPECT_EQ(describe(ctrl.ReadFlashId(buf, 2048, 1)),
              describe(CmdResult::transport(win::kErrorFileNotFound)));
    EXPECT_EQ(ctrl.lastStatusType(), 7);
    EXPECT_EQ(ctrl.GetPortLocation(), 0u);
    // Held open: the request itself fails.
    os.drives[0].gone = false;
    // Holding the port open across the removal makes the request itself fail, with
    // device-not-connected instead.
    ASSERT_TRUE(dev->OpenScsiPortForCommands());
    os.drives[0].gone = true;
    EXPECT_EQ(describe(ctrl.ReadFlashId(buf, 2048, 1)),
              describe(CmdResult::transport(win::kErrorDeviceNotConnected)));
    dev->Close();
    // A controller that was never attached reports ResetCpu as an I/O failure.
    KV5190DL unbound;
    EXPECT_TRUE(unbound.ResetCpu(false).ioFailed());
}

// How the fake drive answers one command.
struct Answer {
    // Each case writes all four fields into the fake drive before its call, so the defaults mean
    // status type 0, code 0, no retry mark and no system error.
    uint8_t sct = 0, sc = 0;
    bool dnr = false;
    uint32_t systemError = 0; // the miniport request fails with this
};

// One vendor command: the call to make, the opcode and command dwords its submission entry must
// carry, the drive's answer, and the result expected from it.
struct VendorCase {
    const char* name;
    std::function<CmdResult(KV5190DL&)> call;
    uint8_t opcode;
    uint32_t cdw10, cdw12, cdw13, cdw14;
    Answer answer = {};
    CmdResult want = {};
};

TEST_F(ControllerFixture, VendorCommandEncodings) {
    ASSERT_TRUE(ctrl.Attach(dev.get()));
    // Static so the capture-free lambdas below can use it; 16384 bytes covers the largest length
    // any case passes.
    static std::vector<uint8_t> b(16384);
    // CDW10 carries the transfer length in dwords: FlashId reads 2048 bytes, so 512, and
    // WriteUnlockResponse takes a count of 3 and sends 384, three times 512 bytes. The data-less
    // opcodes 0xC0 and 0xF0 put 0 there, except SetSlcPercentage, whose 30 goes in CDW10.
    const VendorCase cases[] = {
        {"ResetCpu", [](KV5190DL& c) { return c.ResetCpu(true); }, 0xC0, 0, 0x01, 1, 0},
        {"EraseSys", [](KV5190DL& c) { return c.EraseSystemBlock(0x1234, 0x21, 1, 0x84); }, 0xC0, 0, 0x8403,
         0x1234, 0x121},
        {"WriteIndex", [](KV5190DL& c) { return c.WriteIndexBlock(); }, 0xC0, 0, 0x04, 0, 0},
        {"eFuse", [](KV5190DL& c) { return c.ProgramEFuse(); }, 0xC0, 0, 0x0C, 0, 0},
        {"ClearSmart", [](KV5190DL& c) { return c.ClearSmart(); }, 0xC0, 0, 0x0E, 0, 0},
        {"Slc", [](KV5190DL& c) { return c.SetSlcPercentage(30); }, 0xC0, 30, 0x13, 0, 0},
        {"Revoke", [](KV5190DL& c) { return c.RevokeKey(3); }, 0xC0, 0, 0x330, 0, 0},
        {"SignFw", [](KV5190DL& c) { return c.ProgramSignFwCheckFlag(); }, 0xC0, 0, 0x0312, 0, 0},
        {"Aes", [](KV5190DL& c) { return c.ProgramFwAesFlag(); }, 0xC0, 0, 0x0412, 0, 0},
        {"Manifest", [](KV5190DL& c) { return c.ProgramKeyManifestEnable(); }, 0xC0, 0, 0x0512, 0, 0},
        {"Production", [](KV5190DL& c) { return c.WriteProductionFlag(); }, 0xF0, 0, 0x101C, 0, 0},
        {"FlashId", [](KV5190DL& c) { return c.ReadFlashId(b, 2048, 1); }, 0xC2, 512, 0x40, 1, 0},
        {"Uid", [](KV5190DL& c) { return c.ReadFlashUid(b, 2048); }, 0xC2, 512, 0x42, 0, 0},
        {"PageDL", [](KV5190DL& c) { return c.ReadFlashPageDL(b, 4096, 7, 9, 1, 0, 2, 3, 1, 0xC5); }, 0xC2,
         1024, 0xC54E, 7 | (9u << 16), 2 | (3 << 4) | (1 << 8) | (1u << 24)},
        {"MpInfo", [](KV5190DL& c) { return c.ReadParvexMpInfo(b, 8192); }, 0xC2, 2048, 0x58, 0, 0},
        {"DriveInfo", [](KV5190DL& c) { return c.ReadDriveInfo(b, 4096); }, 0xC2, 1024, 0x87, 0, 0},
        {"Debug", [](KV5190DL& c) { return c.ReadDebugInfo(b, 512); }, 0xC2, 128, 0x88, 0, 0},
        {"Pretest", [](KV5190DL& c) { return c.DoPretest(b, 2048); }, 0xC2, 512, 0x90, 0, 0},
        {"Rdt", [](KV5190DL& c) { return c.ReadRdt(b, 16384, 2, 5); }, 0xC2, 4096, 0xB7, 2, 5},
        {"Lock", [](KV5190DL& c) { return c.ReadLockStatus(b, 1); }, 0xC2, 128, 0xF0, 0, 0},
        {"WriteMem", [](KV5190DL& c) { return c.WriteMemory(b, 4096, 0x10280000); }, 0xC1, 1024, 0x80,
         0x10280000, 8},
        {"Key", [](KV5190DL& c) { return c.DownloadEFuseKey(b, 512); }, 0xC1, 128, 0x85, 0, 0},
        {"MpIsp", [](KV5190DL& c) { return c.DownloadMpIsp(b, 16384, 64, true); }, 0xC1, 4096, 0x80000088,
         0x80000040, 0},
        {"Spi", [](KV5190DL& c) { return c.ProgramSpi(b, 1024); }, 0xC1, 256, 0x94, 1024, 0},
        {"BootIsp", [](KV5190DL& c) { return c.DownloadBootIsp(b, 1024); }, 0xC1, 256, 0x95, 0, 0},
        {"IspChunk", [](KV5190DL& c) { return c.DownloadIspChunk(b, 16384, 2); }, 0xC1, 4096, 0x96, 2, 0},
        {"WriteMpInfo", [](KV5190DL& c) { return c.WriteMpInfo(b, 8192); }, 0xC1, 2048, 0x97, 0, 0},
        {"Psid", [](KV5190DL& c) { return c.WritePsidMsid(b, 512); }, 0xC1, 128, 0xCC, 0, 0},
        {"Unlock", [](KV5190DL& c) { return c.WriteUnlockResponse(b, 3); }, 0xC1, 384, 0xF1, 0, 0},
        {"PsidV2", [](KV5190DL& c) { return c.WritePsidMsidV2(b, 512); }, 0xC1, 128, 0x7FE, 0, 0},
        {"PageBase", [](KV5190DL& c) { return c.ReadFlashPage(b, 512, 1, 2, 3, 4, 5, 6, 7); }, 0xC2, 128,
         0x4E | (7 << 8), 1 | (2u << 16), 3 | (4 << 8) | (5 << 16) | (6u << 24)},
        {"PageWrite", [](KV5190DL& c) { return c.WriteFlashPage(b, 512, 1, 2, 3, 4, 5); }, 0xC1, 128, 0x583,
         1 | (2u << 16), 3 | (4 << 8)},
        // What came back: the system's error when the request never got
        // through, the drive's own status when it refused.
        {"ResetTimesOut",
         [](KV5190DL& c) { return c.ResetCpu(false); },
         0xC0,
         0,
         0x01,
         0,
         0,
         {.systemError = win::kErrorSemTimeout},
         CmdResult::transport(win::kErrorSemTimeout)},
        {"ProductionRefused",
         [](KV5190DL& c) { return c.WriteProductionFlag(); },
         0xF0,
         0,
         0x101C,
         0,
         0,
         {.sct = 0, .sc = 0x15, .dnr = true},
         CmdResult::completion(0, 0x15, true, false)},
        {"RdtBadField",
         [](KV5190DL& c) { return c.ReadRdt(b, 512, 0, 0); },
         0xC2,
         128,
         0xB7,
         0,
         0,
         {.sct = 1, .sc = 0x02},
         CmdResult::completion(1, 0x02, false, false)},
        {"VendorSuccessC0",
         [](KV5190DL& c) { return c.WriteProductionFlag(); },
         0xF0,
         0,
         0x101C,
         0,
         0,
         {.sct = 7, .sc = 0xC0},
         CmdResult::completion(7, 0xC0, false, true)},
    };
    for (const auto& c : cases) {
        auto& drive = os.drives[0];
        // All four answer fields are set on every pass, so a refusal or system error from one case
        // never carries into the next.
        drive.statusType = c.answer.sct;
        drive.statusCode = c.answer.sc;
        drive.doNotRetry = c.answer.dnr;
        drive.miniportError = c.answer.systemError;
        const CmdResult got = c.call(ctrl);
        EXPECT_EQ(describe(got), describe(c.want)) << c.name;
        EXPECT_EQ(got.ok(), c.want.status == cmdstatus::Ok) << c.name;
        // The encoding is checked even when the call fails, so a refused or timed-out command must
        // still have been built correctly.
        const auto cmd = lastCommand();
        ASSERT_EQ(cmd.size(), 64u) << c.name;
        EXPECT_EQ(cmd[0], c.opcode) << c.name;
        EXPECT_EQ(getLe32(&cmd[40]), c.cdw10) << c.name;
        EXPECT_EQ(getLe32(&cmd[48]), c.cdw12) << c.name;
        EXPECT_EQ(getLe32(&cmd[52]), c.cdw13) << c.name;
        EXPECT_EQ(getLe32(&cmd[56]), c.cdw14) << c.name;
    }
}

// The raw page read is the one command the generations encode apart: the
// first puts the fourth address byte into CDW12, the DL generations into
// CDW14. Built without a drive, so the first generation's form is checked too.
TEST(CommandBuilders, RawPageReadAsEachGenerationEncodesIt) {
    // Worked example with address bytes 3, 4, 5, 6: the DL generations give CDW14 0x06050403 and
    // CDW12 0x74E, while the first generation gives CDW14 0x050403 and moves the 6 into CDW12's
    // top byte, 0x0600074E.
    const uint32_t dl12 = 0x4E | (7u << 8), dl14 = 3 | (4u << 8) | (5u << 16) | (6u << 24);
    const struct {
        Generation generation;
        uint32_t cdw12, cdw14;
    } cases[] = {
        {Generation::KV5100, dl12 | (6u << 24), 3 | (4u << 8) | (5u << 16)},
        {Generation::KV5100DL, dl12, dl14},
        {Generation::KV5170DL, dl12, dl14},
        {Generation::KV5190DL, dl12, dl14},
    };
    for (const auto& c : cases) {
        const CmdRequest r =
            cmd::readFlashPage(traitsOf(c.generation).pageAddressing, 512, 1, 2, 3, 4, 5, 6, 7);
        const auto* e = r.command.bytes.data();
        EXPECT_EQ(r.opcode(), 0xC2) << int(c.generation);
        // The raw page read moves data from the drive only, and its 512-byte length appears in
        // CDW10 as 128 dwords.
        EXPECT_TRUE(r.fromDrive() && !r.toDrive()) << int(c.generation);
        EXPECT_EQ(r.length, 512u) << int(c.generation);
        EXPECT_EQ(getLe32(e + 40), 128u) << int(c.generation);
        EXPECT_EQ(getLe32(e + 48), c.cdw12) << int(c.generation);
        EXPECT_EQ(getLe32(e + 52), 1 | (2u << 16)) << int(c.generation);
        EXPECT_EQ(getLe32(e + 56), c.cdw14) << int(c.generation);
    }
}

TEST_F(ControllerFixture, NamespaceAndLogEncodings) {
    ASSERT_TRUE(ctrl.Attach(dev.get()));
    // Returns the whole input of the latest miniport request; in that buffer byte 52 is the
    // opcode, 56 the namespace id, 92 CDW10, and the data sent with the command starts at 152.
    auto miniport = [&] { return os.callsOf(win::kIoctlScsiMiniport).back().in; };
    // Detaching namespace 2 sends CDW10 1 and a one-entry controller list naming controller 0;
    // attaching namespace 1 sends CDW10 0 and names controller 1.
    EXPECT_TRUE(ctrl.DetachNamespace(2));
    auto in = miniport();
    EXPECT_EQ(in[52], 0x15);
    EXPECT_EQ(getLe32(&in[56]), 2u);
    EXPECT_EQ(getLe32(&in[92]), 1u);
    EXPECT_EQ(getLe16(&in[152]), 1);
    EXPECT_EQ(getLe16(&in[154]), 0); // controller 0
    EXPECT_TRUE(ctrl.AttachNamespace(1));
    in = miniport();
    EXPECT_EQ(getLe32(&in[92]), 0u);
    EXPECT_EQ(getLe16(&in[154]), 1); // controller 1
    std::vector<uint8_t> log(1024);
    EXPECT_TRUE(ctrl.GetLogPage(log, 0xC6, 0, 1024, 0xFFFFFFFF, 0, 0));
    const auto cmd = lastCommand();
    EXPECT_EQ(cmd[0], 0x02);
    // 1024 bytes are 256 dwords, sent zero-based as 255 in the upper half of CDW10 above the log
    // id 0xC6.
    EXPECT_EQ(getLe32(&cmd[40]), (255u << 16) | 0xC6);
    // C0h with type 7 is a vendor success only: standard commands fail on it.
    os.drives[0].adminStatusCode = 0xC0;
    // The admin status fields answer standard commands separately from the vendor status set in
    // other tests.
    os.drives[0].adminStatusType = 7;
    std::vector<uint8_t> id(4096);
    const CmdResult refused = CmdResult::completion(7, 0xC0, false, false);
    EXPECT_EQ(describe(ctrl.IdentifyController(std::span<uint8_t, 4096>(id.data(), 4096))),
              describe(refused));
    EXPECT_EQ(describe(ctrl.GetLogPage(log, 0xC6, 0, 1024, 0xFFFFFFFF, 0, 0)), describe(refused));
    EXPECT_TRUE(ctrl.FormatNvm(1)); // a raw command takes the vendor rule
}

// On an inbox NVMe device the request code 0xE0001C28 returns true with the buffer and call log
// untouched, while 0xE0001C00 writes the device's location value as one little-endian dword. That
// value, 0x00030010, then reads back from GetPortLocation as 0x0310.
TEST_F(ControllerFixture, KvrCtrlToInboxDeviceTouchesNothing) {
    ASSERT_TRUE(ctrl.Attach(dev.get()));
    dev->SetKind(kind::PhysicalDrive | kind::InboxNvme);
    dev->SetLocationValue(0x00030010);
    os.calls.clear();
    std::array<uint8_t, 8> buf;
    buf.fill(0x5A);
    EXPECT_TRUE(ctrl.KvrCtrlRequest(buf, 8, 0xE0001C28));
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == 0x5A; }));
    EXPECT_TRUE(os.calls.empty());
    EXPECT_TRUE(ctrl.KvrCtrlRequest(buf, 8, 0xE0001C00));
    EXPECT_EQ(getLe32(buf.data()), 0x00030010u);
    EXPECT_EQ(buf[4], 0x5A); // the location is one dword
    EXPECT_EQ(ctrl.GetPortLocation(), 0x0310u);
}

// An attach behind a tester socket still succeeds and binds the device and its name, but every
// identity field stays empty and no handle is left open.
TEST_F(ControllerFixture, SilentTesterSocketAttachesWithoutIdentity) {
    ASSERT_TRUE(ctrl.Attach(dev.get()));
    ASSERT_FALSE(ctrl.serialText().empty());
    // Behind a socket the fake drive never marks the status buffer "NVMe":
    // every command fails on the transport, ReadFlashId included.
    dev->SetKind(kind::PhysicalDrive | kind::TesterSocket);
    EXPECT_TRUE(ctrl.Attach(dev.get()));
    EXPECT_EQ(ctrl.device(), dev.get());
    EXPECT_EQ(ctrl.GetDeviceName(), "PHYSICALDRIVE0");
    EXPECT_EQ(ctrl.serialText(), "");
    EXPECT_EQ(ctrl.modelText(), "");
    EXPECT_EQ(ctrl.firmwareText(), "");
    EXPECT_EQ(ctrl.idSerialText(), "");
    EXPECT_EQ(ctrl.idModelText(), "");
    EXPECT_EQ(ctrl.pciIds()[0], 0);
    EXPECT_EQ(os.openHandles, 0);
}

// The IDEMA split as the drive sees it: every admin and vendor command in
// order, with the sizes and the SLC mark of the namespaces it creates.
TEST_F(ControllerFixture, NamespaceSplitByIdemaCapacity) {
    // The count is the IDEMA size for 480 GB, 97696368 + 1953504 × (480 − 50) = 937703088 sectors,
    // so lastLba is one less.
    os.drives[0].lastLba = 97696368u + 1953504u * 430u - 1; // 480 GB
    ASSERT_TRUE(ctrl.Attach(dev.get()));
    struct Step {
        uint8_t op;
        uint32_t nsid, cdw10;
        uint64_t size; // NSZE = NCAP of a created namespace
        uint8_t slc;   // byte 1024 of a created namespace
    };
    // The opening four requests are the same for every percentage: one to all namespaces (id
    // 0xFFFFFFFF), detaches of namespaces 1 and 2 with CDW10 1, and a 0x0D with CDW10 1 to all
    // namespaces.
    const std::vector<Step> clear = {
        {0x80, 0xFFFFFFFF, 0, 0, 0}, {0x15, 1, 1, 0, 0}, {0x15, 2, 1, 0, 0}, {0x0D, 0xFFFFFFFF, 1, 0, 0}};
    // Worked sizes: at 100% one namespace of 312581808 sectors, the IDEMA count for 160 GB; at 0%
    // one of 937703088, the full 480 GB; at 30% namespace 1 gets 93789360 (48 GB) marked SLC and
    // namespace 2 gets 656398512 (336 GB), the 480 GB less 30%.
    struct Case {
        uint32_t percent;
        std::vector<Step> rest;
    } cases[] = {
        {100, {{0xC0, 0, 100, 0, 0}, {0x0D, 1, 0, 312581808, 1}, {0x15, 1, 0, 0, 0}}},
        {0, {{0xC0, 0, 0, 0, 0}, {0x0D, 1, 0, 937703088, 0}, {0x15, 1, 0, 0, 0}}},
        {30,
         {{0xC0, 0, 30, 0, 0},
          {0x0D, 1, 0, 93789360, 1},
          {0x0D, 2, 0, 656398512, 0},
          {0x15, 1, 0, 0, 0},
          {0x15, 2, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        os.calls.clear();
        EXPECT_TRUE(SetNamespacePercentage(&ctrl, c.percent, false)) << c.percent;
        auto sent = os.callsOf(win::kIoctlScsiMiniport);
        ASSERT_FALSE(sent.empty());
        sent.erase(sent.begin()); // Identify Namespace 1 for the capacity
        std::vector<Step> want = clear;
        want.insert(want.end(), c.rest.begin(), c.rest.end());
        ASSERT_EQ(sent.size(), want.size()) << c.percent;
        for (size_t i = 0; i < want.size(); ++i) {
            const auto& in = sent[i].in;
            const auto& w = want[i];
            EXPECT_EQ(in[52], w.op) << c.percent << " step " << i;
            EXPECT_EQ(getLe32(&in[56]), w.nsid) << c.percent << " step " << i;
            EXPECT_EQ(getLe32(&in[92]), w.cdw10) << c.percent << " step " << i;
            // The percentage step carries 0x13 in CDW12, the same value SetSlcPercentage sends
            // there in the vendor cases.
            if (w.op == 0xC0) {
                EXPECT_EQ(getLe32(&in[100]), 0x13u);
            }
            // Only the steps with CDW10 0 carry namespace data: the size at 152 and again at 160,
            // the SLC mark at byte 1024 of that data.
            if (w.op == 0x0D && w.cdw10 == 0) {
                EXPECT_EQ(getLe64(&in[152]), w.size) << c.percent << " step " << i;
                EXPECT_EQ(getLe64(&in[160]), w.size) << c.percent << " step " << i;
                EXPECT_EQ(in[152 + 1024], w.slc) << c.percent << " step " << i;
            }
        }
    }
}

// Without namespace 1's capacity neither procedure has sizes to build from;
// the drive's namespaces must then stay as they are.
TEST_F(ControllerFixture, NamespaceSplitWipesNothingWhenCapacityCannotBeRead) {
    // With 0x0B on admin commands the capacity read fails; for both cfx values it is the only
    // request sent, opcode 0x06, so no step that removes namespaces runs.
    ASSERT_TRUE(ctrl.Attach(dev.get()));
    os.drives[0].adminStatusCode = 0x0B; // invalid namespace
    for (bool cfx : {false, true}) {
        os.calls.clear();
        EXPECT_FALSE(SetNamespacePercentage(&ctrl, 30, cfx)) << cfx;
        const auto sent = os.callsOf(win::kIoctlScsiMiniport);
        ASSERT_EQ(sent.size(), 1u) << cfx;
        EXPECT_EQ(sent[0].in[52], 0x06) << cfx;
    }
}

// IDEMA sizes: 50 GB is 97696368 sectors and each further GB adds 1953504, so 97696368 + 1953504 ×
// 430 is 480 GB, while 1000 sectors give 0. SlcLba(480, 30) is the 48 GB count, and TlcLba(480, 0)
// is the whole 480 GB, a multiple of 8.
TEST(IdemaHelpers, Values) {
    EXPECT_EQ(GbFromLba(97696368), 50u);
    EXPECT_EQ(GbFromLba(97696368 + 1953504 * 430u), 480u);
    EXPECT_EQ(GbFromLba(1000), 0u);
    EXPECT_EQ(SlcLba(480, 30), 93789360u);
    EXPECT_EQ(SlcLba(480, 0), 0u);
    EXPECT_EQ(TlcLba(480, 100), 0u);
    EXPECT_EQ(TlcLba(480, 0) % 8, 0u);
    EXPECT_EQ(TlcLba(480, 0), 937703088u);
}

// A null controller and one never attached are both refused.
TEST(IdemaHelpers, NamespaceSplitRefusesWithoutUsableDrive) {
    EXPECT_FALSE(SetNamespacePercentage(nullptr, 30, false));
    KV5190DL detached;
    EXPECT_FALSE(SetNamespacePercentage(&detached, 30, false));
}

// Each of the kPorts records is built with its own index, buffers of the sizes checked here (the
// RDT result sized by the constructor's 160 KiB) and a pointer to its own map slot; ports 0 and 1
// do not share a buffer.
TEST(PortModelRecords, BuffersAttachedOncePerPort) {
    PortModel m(160 * 1024);
    for (int p = 0; p < kPorts; ++p) {
        auto& r = m.records[size_t(p)];
        EXPECT_EQ(r.PortIndex, p);
        EXPECT_EQ(r.RdtResult.size(), 160u * 1024);
        EXPECT_EQ(r.FlashUid.size(), 1024u);
        EXPECT_EQ(r.BadBlock.size(), 512u * 1024);
        EXPECT_EQ(r.MapEntry, &m.map[size_t(p)]);
    }
    EXPECT_NE(m.records[0].RdtResult.data(), m.records[1].RdtResult.data());
    m.records[3].ErrorText = "x";
    m.records[3].ResultCode = portresult::TimeOut;
    // clear() empties the error text and result code but keeps the port index and the attached
    // buffers.
    m.records[3].clear();
    EXPECT_EQ(m.records[3].ErrorText, "");
    EXPECT_EQ(m.records[3].ResultCode, 0u);
    EXPECT_EQ(m.records[3].PortIndex, 3);
    EXPECT_EQ(m.records[3].BadBlock.size(), 512u * 1024);
}

} // namespace
} // namespace mp
