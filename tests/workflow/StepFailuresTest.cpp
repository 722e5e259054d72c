// Every step of a production pass fails the way its message says: one
// simulated drive with a fault at that step, a healthy drive beside it that
// must still pass. The fault keys are the rig's (RigKeys.md): `status=` makes
// the command fail, `debug=` makes the controller report an error code.
#include "tests/workflow/RunFixture.h"

namespace mp::test {
namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// One table row holds the rig keys for the faulty drive and the configuration and System.ini edits
// that reach the step. It also holds the exact or leading status and the result code expected on
// port 0.
struct StepCase {
    Keys drive;  // [Drive0] (a drive in ROM unless State says otherwise)
    Keys config; // [TESTPROCEDURE] of the configuration
    Keys system; // "section/key" of System.ini
    std::string status;
    uint32_t code;
    bool prefix = false; // the status only begins so (the decoded error follows)
};

// This is the result code expected by every status= row, where the command fails without a
// controller code. debug= rows expect the code they inject, read as hex, so debug=5220 expects
// 0x5220.
constexpr uint32_t kNoCode = 0xFFFE;

// Each instance of the table gets its own fresh station from RunFixture's SetUp.
class StepFailures : public RunFixture, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepFailures, FailTheirPortWithTheirMessage) {
    const StepCase& c = GetParam();
    keepDrives(2);
    // Drive1 is given an RDT result, so it passes even in the rows that switch CheckRDTResult on.
    editRig("Drive1", "RdtResult", "pass");
    for (const auto& [k, v] : c.drive)
        editRig("Drive0", k, v);
    for (const auto& [k, v] : c.config)
        editConfig(k, v);
    // System keys are written as section/key and split at the slash, so OPTION/EnablePSID edits
    // key EnablePSID in section OPTION.
    for (const auto& [k, v] : c.system)
        editSystem(k.substr(0, k.find('/')), k.substr(k.find('/') + 1), v);
    openAndScan();
    const FinishOutcome f = runAll();
    ASSERT_EQ(f.ports.size(), 2u) << messagesText();
    const PortResult& bad = f.ports[0];
    EXPECT_FALSE(bad.pass);
    // Prefix rows compare only as many characters as the expected text holds, because a decoded
    // error follows.
    if (c.prefix)
        EXPECT_EQ(bad.status.substr(0, c.status.size()), c.status);
    else
        EXPECT_EQ(bad.status, c.status);
    EXPECT_EQ(bad.resultCode, c.code) << bad.status;
    EXPECT_TRUE(f.ports[1].pass) << "the other port: " << f.ports[1].status;
}

// Each row becomes one test instance. Its configuration and System.ini columns switch on the
// optional step the row targets before the fault can be hit there.
const StepCase kSteps[] = {
    {{{"FwFault1", "C2/87 status=0/6"}}, {}, {}, "Check Run mode fail!!", kNoCode},
    {{{"FwFault1", "C2/87 #2 status=0/6"}}, {}, {}, "Reset to ROM mode fail!", kNoCode},
    {{{"FwFault1", "C1/80000088 status=0/6"}}, {}, {}, "Download MPISP fail!", kNoCode},
    {{{"State", "isp"}, {"Locked", "1"}, {"LockPublicKey", "..\\RSA\\RSAKeys\\Set2\\public.pem"}},
     {},
     {},
     "Unlock drive for Force ROM fail!",
     kNoCode},
    {{{"FwFault1", "C1/80 status=0/6"}}, {}, {}, "Write MPISP2 fail", kNoCode},
    {{{"FwFault1", "C1/80 debug=5220"}}, {}, {}, "Write MPISP2 fail(5220)", 0x5220},
    {{{"FwFault1", "C1/80 #2 status=0/6"}}, {}, {}, "Write Driving setting table fail", kNoCode},
    {{{"FwFault1", "C1/80 #2 debug=1203"}}, {}, {}, "Write Driving setting table fail(1203)", 0x1203},
    {{{"FwFault1", "C1/85 status=0/6"}},
     {{"ProgramEfuse", "1"}},
     {},
     "Download eFuse key command fail",
     kNoCode},
    {{{"FwFault1", "C1/85 debug=5220"}},
     {{"ProgramEfuse", "1"}},
     {},
     "Download eFuse error code:(Error Code:5220",
     0x5220,
     true},
    {{{"FwFault1", "C0/0412 status=0/6"}},
     {{"ProgramFwAES", "1"}},
     {},
     "Program FW AES encryption flag fail",
     kNoCode},
    {{{"FwFault1", "C0/0412 debug=5220"}},
     {{"ProgramFwAES", "1"}},
     {},
     "Program FW AES encryption flag error code:(Error Code:5220",
     0x5220,
     true},
    {{{"FwFault1", "C0/0512 status=0/6"}},
     {{"ProgramSignFWKey", "1"}},
     {},
     "Program Key Manifest Enable fail",
     kNoCode},
    {{{"FwFault1", "C0/0C status=0/6"}}, {{"ProgramEfuse", "1"}}, {}, "Program eFuse command fail", kNoCode},
    {{{"FwFault1", "C0/0C status=0/6"}},
     {{"ProgramSignFWKey", "1"}},
     {},
     "Program Root Key/SignFW Key fail",
     kNoCode},
    {{{"FwFault1", "C0/0312 status=0/6"}},
     {{"ProgramSignFWKey", "1"}},
     {},
     "Program Sign FW Check flag fail",
     kNoCode},
    {{{"FwFault1", "C0/30 status=0/6"}},
     {{"KeyRevocation", "1"}, {"KeyRevocationMap", "6"}},
     {},
     "Key1 revocation fail",
     kNoCode},
    {{{"FwFault1", "C1/95 status=0/6"}}, {}, {}, "Write BootIsp command fail", kNoCode},
    {{{"FwFault1", "C1/95 debug=5020"}}, {}, {}, "Write BootISP fail:(Error Code:5020", 0x5020, true},
    {{{"FwFault1", "C1/96 #2 status=0/6"}}, {}, {}, "Download ISP command fail", kNoCode},
    {{{"FwFault1", "C1/97 status=0/6"}}, {}, {}, "Write MPInfo command fail", kNoCode},
    {{{"FwFault1", "C0/04 status=0/6"}}, {}, {}, "Write Index block command fail", kNoCode},
    {{{"FwFault1", "C0/04 debug=5220"}},
     {},
     {},
     "Write Index block error code:(Error Code:5220",
     0x5220,
     true},
    {{{"FwFault1", "C0/01 status=0/6"}}, {}, {}, "Reset CPU fail!", kNoCode},
    {{{"FwFault1", "C1/7FE status=0/6"}, {"FwFault2", "C1/CC status=0/6"}},
     {},
     {{"OPTION/EnablePSID", "1"}},
     "set PSID/MSID fail!",
     kNoCode},
    {{{"FwFault1", "06 #5 x0 status=0/6"}},
     {{"DoQC", "1"}},
     {},
     "QC Procedure fail : Idnetify Controller fail!!",
     kNoCode},
    {{{"FwFault1", "C2/58 status=0/6"}},
     {{"DoQC", "1"}},
     {},
     "QC Procedure fail : Read Parvex/MpInfo fail!!",
     kNoCode},
    {{{"Fault", "gone"}, {"FaultOpcode", "02"}, {"FaultAt", "3"}},
     {{"DoCopyCompare", "1"}, {"RWCPattenMB", "2"}},
     {},
     "Copy && Compare read 0MB/2MB fail",
     kNoCode},
    {{{"FwFault1", "80 status=0/6"}},
     {{"DoCopyCompare", "1"}, {"RWCPattenMB", "1"}, {"ClearCopyCompare", "1"}},
     {},
     "Do Copy Compare Clear fail!",
     kNoCode},
    {{{"FwFault1", "F0/101C status=0/6"}},
     {{"ProductionFlag", "1"}},
     {},
     "Write Production flag fail!",
     kNoCode},
    {{{"RdtResult", "none"}},
     {{"CheckRDTResult", "1"}},
     {{"FUNCTION/ReadRDTByMP", "1"}},
     "Check RDT Result(ROM), RDT result not found",
     kNoCode},
    {{{"State", "isp"}, {"RdtResult", "none"}},
     {{"CheckRDTResult", "1"}},
     {{"FUNCTION/ReadRDTByMP", "1"}},
     "Check RDT Result(ISP), RDT result not found",
     kNoCode},
};

// Instances are named from EachStep plus their index in kSteps, so a failure points to its row.
INSTANTIATE_TEST_SUITE_P(EachStep, StepFailures, ::testing::ValuesIn(kSteps));

// A key the drive refuses fails the run, but the next key asked for is
// still revoked.
TEST_F(RunFixture, ARefusedKeyStillRevokesTheOthers) {
    keepDrives(1);
    editConfig("KeyRevocation", "1");
    // Keys 1 and 2 (the station signs with key set 0, which stays).
    editConfig("KeyRevocationMap", "6");
    // Key 1 is the first revocation asked for, and the fault makes it report a controller error
    // code instead of failing the command.
    editRig("Drive0", "FwFault1", "C0/30 debug=5109");
    openAndScan();
    const FinishOutcome f = runAll();
    ASSERT_EQ(f.ports.size(), 1u) << messagesText();
    // 38 characters cover the fixed text up to Error Code; the decoded error after it is not
    // compared.
    EXPECT_EQ(f.ports[0].status.substr(0, 38), "Key1 revocation error code:(Error Code") << f.ports[0].status;
    // A Key2 revocation status on port 0 shows that key 2 was still attempted after key 1 failed.
    EXPECT_TRUE(view.sawText(0, "Key2 revocation"));
}

// Without building the file set, the workers load what the folder holds; a
// missing or empty image fails the port with the loader's message.
TEST_F(RunFixture, MissingOrEmptyImagesFailWithTheLoadersMessage) {
    keepDrives(1);
    openAndScan();
    // The first full run builds the file set into the folder. Later starts turn GenLinuxBin off,
    // so the workers read those files as they stand.
    ASSERT_TRUE(runAll().ports.at(0).pass); // builds the file set once
    struct Case {
        std::string file;
        bool remove;
        std::string status;
    };
    const Case cases[] = {
        {"BootISP5190DL.bin", true, "File BootISP5190DL.bin not found"},
        {"DriveSettingTable.bin", false, "DriveSettingTable.binfile size is error!"},
    };
    for (const Case& c : cases) {
        const std::string file = path("File For Linux Tool/" + c.file);
        // Each image is saved before it is damaged and written back after its run, so the next
        // case starts from an intact folder.
        const std::vector<uint8_t> keep = readBytes("File For Linux Tool/" + c.file);
        if (c.remove)
            deleteFile(file);
        else
            writeFile(file, std::span<const uint8_t>());
        HeadlessRequest req = loadRunRequest({});
        req.request.options.GenLinuxBin = false;
        ASSERT_TRUE(startRun(req.request)) << messagesText();
        const FinishOutcome f = finishRun();
        ASSERT_EQ(f.ports.size(), 1u);
        // The status is matched exactly as the loader words it.
        EXPECT_EQ(f.ports[0].status, c.status);
        writeFile(file, keep);
    }
}

} // namespace
} // namespace mp::test
