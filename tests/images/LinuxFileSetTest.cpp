/*
 * Tests for the Linux file set builder and the command line that runs it. LinuxFileSetTest adds to
 * the fixture the inputs the set needs besides the ISP images: a Parvex table under Parvex/PX, a
 * 0x800-byte drive setting table, an MPISP file, MP info settings and a lookup that hands back the
 * fixture's flash selection. Cases build the set into the output folder and check the written
 * files byte by byte, the variant and RDT names, the operator message for each missing or wrongly
 * sized input, and the folders it refuses to empty. The last tests parse command lines and run the
 * create-image action from ini files and a flash database.
 */
#include "common/IniFile.h"
#include "images/CommandLine.h"
#include "images/ImageCommand.h"
#include "images/MpInfo.h"
#include "tests/images/Fixture.h"

namespace mp {
namespace {

using test::Bytes;

class LinuxFileSetTest : public test::ImageFixture {
public:
    void SetUp() override {
        ImageFixture::SetUp();
        // px.bin matches settings.ParvexFile; the set copies it to Parvex/Parvex5190.bin.
        put("Parvex/PX/px.bin", parvexTable());
        Bytes table = test::pattern(0x800, 0x11);
        put("DriveSettingTable.bin", table);
        mpisp = test::pattern(0x3000, 0x21);
        // Clears the table so the one type-2 entry stands alone.
        std::fill(mpisp.begin() + 0x290, mpisp.begin() + 0x400, 0);
        test::putEntry(mpisp, 0, 2, 0x1000, 0x4000); // longer than the file
        // A 16-byte version tag at the file end; the MP info record carries it at 0x300.
        std::memcpy(mpisp.data() + mpisp.size() - 16, "MPISP-VER-000001", 16);
        put("MPISP5190.bin", mpisp);
        settings.Cid.FwRevision = "FW02";
        settings.MpInfo.FwRevision = "FW02";
        settings.MpInfo.SerialBeg = "SERIAL01";
        settings.MpInfo.Year = 2026;
        settings.MpInfo.Month = 3;
        settings.MpInfo.SubNqnDomainName = "korvantronics";
        // Whatever part is asked for, the lookup returns the fixture's flash as it is at call
        // time, read through this.
        lookup = [this](std::string_view, const FlashLookupOptions&) {
            FlashLookupResult r;
            r.ok = true;
            r.selection = flash;
            return r;
        };
    }
    LinuxFileSetResult build(std::string folder = {}) {
        // An empty folder means the fixture's out folder.
        return generateLinuxFiles(settings, messages, signer, folder.empty() ? out : folder, lookup);
    }
    Bytes mpisp;
    FlashLookupFn lookup;
};

TEST_F(LinuxFileSetTest, TwoCoreSetIsComplete) {
    auto t = makeTwoCore();
    // A file in the output folder before the build; the set removes it.
    writeFileAtomic(out + "stale.txt", std::string("x"));
    LinuxFileSetResult r = build();
    ASSERT_TRUE(r.ok) << testing::PrintToString(messages.errors());
    EXPECT_FALSE(hasOutput("stale.txt"));
    EXPECT_FALSE(hasOutput("EfuseKey.bin"));
    EXPECT_FALSE(hasOutput("MPISP5190DL_2.bin"));

    // The Parvex table was prepared from the configuration's file.
    EXPECT_EQ(test::readAll(fw + "Parvex/Parvex5190.bin"), parvexTable());
    // The Parvex output is MicroCode.bin's 4096-byte CID area: the table with FW02 over bytes 8 to
    // 12.
    Bytes micro = output("MicroCode.bin");
    size_t cid = micro.size() - 0x10000;
    Bytes parvexOut = output("5190DL_Parvex.bin");
    EXPECT_EQ(parvexOut, Bytes(micro.begin() + ptrdiff_t(cid), micro.begin() + ptrdiff_t(cid) + 4096));
    EXPECT_EQ(std::string(parvexOut.begin() + 8, parvexOut.begin() + 12), "FW02");

    // 8192 bytes: the Parvex area, then a 4096-byte record starting with MPINFO.
    Bytes info = output("MPInfo5190DL.bin");
    ASSERT_EQ(info.size(), 8192u);
    EXPECT_EQ(Bytes(info.begin(), info.begin() + 4096), parvexOut);
    const uint8_t* rec = info.data() + 4096;
    EXPECT_EQ(std::string(rec, rec + 6), "MPINFO");
    // The record takes the first 8 bytes of core 0's tag at 0xFFF0.
    EXPECT_EQ(std::string(rec + 0x3C0, rec + 0x3C8), "TAGCORE0");
    EXPECT_EQ(std::string(rec + 0x300, rec + 0x310), "MPISP-VER-000001");
    // 192 and 132 equal core 0's 0x30000 and core 1's 0x21000 bytes divided by 1024.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 0x348)), "192");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 0x34C)), "132");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 0xC0)), "KIOXIA BiCS5 TEST");

    Bytes table = output("DriveSettingTable.bin");
    ASSERT_EQ(table.size(), 0x800u);
    // The record's 0x200 bytes at 0x400 copy the start of the written drive setting table.
    EXPECT_EQ(Bytes(rec + 0x400, rec + 0x600), Bytes(table.begin(), table.begin() + 0x200));
    // Family code 41, then the core sizes in 512-byte units: 0x30000 / 512 = 384 and 0x21000 / 512
    // = 264.
    EXPECT_EQ(getLe32(&table[0x074]), 41u);
    EXPECT_EQ(getLe32(&table[0x0C8]), 0x30000u / 512);
    EXPECT_EQ(getLe32(&table[0x0CC]), 0x21000u / 512);
    // Flash record k is written from 0x200 as 32-bit words; SetUp set record 5 to 5.
    EXPECT_EQ(getLe32(&table[0x200 + 4 * 5]), 5u);
    // The table's first word takes the 16-bit value at 0x394 of the Parvex output.
    EXPECT_EQ(getLe32(&table[0x000]), getLe16(&parvexOut[0x394]));

    // MPISP: type 2 first entry gets the digest of the bytes that exist.
    Bytes mp = output("MPISP5190DL.bin");
    ASSERT_EQ(mp.size(), mpisp.size());
    // Entry 0 claims 0x4000 bytes from 0x1000 in a 0x3000-byte file, so the digest covers the
    // 0x2000 that exist.
    EXPECT_EQ(test::digestAt(mp, 0), test::shaOf(mp, 0x1000, 0x2000));
    EXPECT_EQ(r.CacheFwRev, "FW02");
}

TEST_F(LinuxFileSetTest, RdtNamesSecondMpispAndEfuse) {
    makeTwoCore();
    // The first pair becomes the RDT input.
    renameFw("ISP5190DL_core0.bin", "ISP5190DL_RDT_core0.bin");
    renameFw("ISP5190DL_core1.bin", "ISP5190DL_RDT_core1.bin");
    makeTwoCore(); // the plain pair sizes the buffer
    Bytes second = test::pattern(0x800, 0x44);
    std::fill(second.begin() + 0x290, second.begin() + 0x400, 0);
    test::putEntry(second, 0, 6, 0x400, 0x100); // any type
    // The second MPISP file is read when present; the run below without it still succeeds.
    put("MPISP5190_2.bin", second);
    put("EfuseKey.bin", Bytes(32, 0xE5));
    settings.DoRDT = true;
    settings.ProgramEfuse = true;
    ASSERT_TRUE(build().ok) << testing::PrintToString(messages.errors());
    for (const char* name : {"5190DL_Parvex_RDT.bin", "DriveSettingTable_RDT.bin", "MPInfo5190DL_RDT.bin",
                             "5190DL_RDT_Package.bin", "5190DL_ISP_Core1_RDT.bin", "MPISP5190DL_2.bin"})
        EXPECT_TRUE(hasOutput(name)) << name;
    EXPECT_FALSE(hasOutput("MPInfo5190DL.bin"));
    EXPECT_EQ(output("EfuseKey.bin"), Bytes(32, 0xE5));
    Bytes mp2 = output("MPISP5190DL_2.bin");
    // Entry 0 is 0x100 bytes at 0x400, inside the 0x800-byte file, so the whole part is hashed.
    EXPECT_EQ(test::digestAt(mp2, 0), test::shaOf(mp2, 0x400, 0x100));

    // Without the second MPISP a stale copy goes; without the eFuse key the
    // set fails only when eFuse programming is checked.
    deleteFile(fw + "MPISP5190_2.bin");
    deleteFile(fw + "EfuseKey.bin");
    messages.all.clear();
    // ProgramEfuse is still set from above.
    EXPECT_FALSE(build().ok);
    EXPECT_TRUE(hasError("eFuse key bin file not found"));
    settings.ProgramEfuse = false;
    ASSERT_TRUE(build().ok);
    EXPECT_FALSE(hasOutput("MPISP5190DL_2.bin"));
    EXPECT_FALSE(hasOutput("EfuseKey.bin"));
}

TEST_F(LinuxFileSetTest, OnlyVariantImages) {
    makeTwoCore(0x21000, 0x30000, "_AA");
    makeTwoCore(0x21000, 0x30000, "_AB");
    // A stale plain MicroCode.bin the variant-only build must remove.
    writeFileAtomic(out + "MicroCode.bin", std::string("old"));
    ASSERT_TRUE(build().ok) << testing::PrintToString(messages.errors());
    for (const char* name : {"MicroCode_AA.bin", "MicroCode_AB.bin", "5190DL_ISP_Package_AA.bin",
                             "5190DL_ISP_Package_AB.bin", "BootISP5190DL_AA.bin", "BootISP5190DL_AB.bin"})
        EXPECT_TRUE(hasOutput(name)) << name;
    EXPECT_FALSE(hasOutput("MicroCode.bin"));
    EXPECT_FALSE(hasOutput("5190DL_ISP_Package.bin"));

    // Encrypted set with only an AA file.
    settings.EnabledFwEncryption = true;
    // Only an AA encrypted file exists; the core pairs above stay in the firmware folder, yet no
    // AB output appears.
    makeEncrypted("ISP5190DL_AA.bin");
    ASSERT_TRUE(build().ok) << testing::PrintToString(messages.errors());
    EXPECT_TRUE(hasOutput("MicroCode_AA.bin"));
    EXPECT_FALSE(hasOutput("MicroCode_AB.bin"));
    Bytes parvex = output("5190DL_Parvex.bin");
    // The Parvex output comes from the CID area at 0x50000, whose first 8 bytes stay in place.
    EXPECT_EQ(std::string(parvex.begin(), parvex.begin() + 8), "ISP Rev:");
    Bytes info = output("MPInfo5190DL.bin");
    EXPECT_EQ(std::string(info.begin() + 4096 + 0x3C0, info.begin() + 4096 + 0x3C8), "ENCTAG01");
}

TEST_F(LinuxFileSetTest, StopsWithTheOperatorMessages) {
    struct Case {
        std::function<void(LinuxFileSetTest&)> arrange;
        std::string message;
    };
    // Each case changes one input of SetUp's complete set and expects a failure with that exact
    // message; the first writes no core pair, so the message lists the plain, AA and AB core 0
    // names.
    const Case cases[] = {
        {[](LinuxFileSetTest&) {},
         "ISP5190DL_core0.bin/ISP5190DL_core0_AA.bin/ISP5190DL_core0_AB.bin not found"},
        {[](LinuxFileSetTest& f) {
             f.makeTwoCore();
             deleteFile(f.fw + "DriveSettingTable.bin");
         },
         "DriveSettingTable.bin not found !!"},
        {[](LinuxFileSetTest& f) {
             f.makeTwoCore();
             deleteFile(f.fw + "MPISP5190.bin");
         },
         "\"MPISP5190.bin\" not found"},
        {[](LinuxFileSetTest& f) { f.settings.ParvexFile.clear(); }, "Parvex file not found!!"},
        {[](LinuxFileSetTest& f) { f.put("Parvex/PX/px.bin", Bytes(4095)); }, "Parvex file size wrong!!"},
        {[](LinuxFileSetTest& f) {
             f.settings.EnableFEPX = true;
             // 1279 bytes, one short of the 1280 a front-end table needs.
             f.put("Parvex/PX/fe.bin", Bytes(1279));
         },
         "Frontend parvex file size wrong!!"},
        {[](LinuxFileSetTest& f) {
             f.settings.EnableFEPX = true;
             f.settings.ParvexFileFE.clear();
         },
         "Frontend parvex didn't set!!"},
        {[](LinuxFileSetTest& f) {
             f.settings.EnableFEPX = true;
             f.put("Parvex/PX/fe.bin", Bytes(1280));
             // 2815 bytes, one short of 2816; 1280 + 2816 = 4096, the size of px.bin.
             f.put("Parvex/PX/be.bin", Bytes(2815));
             f.settings.ParvexFile = "be.bin";
         },
         "Backend parvex file size wrong!!"},
        {[](LinuxFileSetTest& f) { f.settings.ParvexV2 = false; },
         "Parvex bin file in $(MPToolPath)$\\Parvex\\PX\\ not found"},
    };
    for (const Case& c : cases) {
        // Removes the prepared table so a case cannot pass on a copy left by the one before.
        deleteFile(fw + "Parvex/Parvex5190.bin");
        // Settings and input files are put back after each case, and the core pair a case wrote is
        // deleted.
        ImageSettings saved = settings;
        c.arrange(*this);
        messages.all.clear();
        EXPECT_FALSE(build().ok) << c.message;
        EXPECT_TRUE(hasError(c.message)) << c.message << " got " << testing::PrintToString(messages.errors());
        settings = saved;
        put("Parvex/PX/px.bin", parvexTable());
        put("DriveSettingTable.bin", test::pattern(0x800, 0x11));
        put("MPISP5190.bin", mpisp);
        for (const char* n : {"ISP5190DL_core0.bin", "ISP5190DL_core1.bin", "BootISP5190.bin"})
            deleteFile(fw + n);
    }
    // The front-end case produced nothing.
    EXPECT_FALSE(fileExists(fw + "Parvex/Parvex5190.bin"));
}

TEST_F(LinuxFileSetTest, ParvexFrontEndAndBackEndAreJoined) {
    settings.EnableFEPX = true;
    // 1280 + 2816 = 4096 bytes, the size of a one-file table in the other cases.
    Bytes fe = test::pattern(1280, 7), be = test::pattern(2816, 8);
    std::memcpy(fe.data(), "ISP Rev:", 8);
    put("Parvex/PX/fe.bin", fe);
    put("Parvex/PX/be.bin", be);
    settings.ParvexFile = "be.bin";
    // Prepares the table on its own, without building the set.
    ASSERT_TRUE(prepareParvexTable(settings, fw, messages));
    Bytes joined = fe;
    joined.insert(joined.end(), be.begin(), be.end());
    EXPECT_EQ(test::readAll(fw + "Parvex/Parvex5190.bin"), joined);

    // Format version 1: the image beside the first definition.
    settings.ParvexV2 = false;
    // With format version 1 the result equals a.bin, the image next to the a.csv definition.
    writeFileAtomic(fw + "Parvex/PX/a.csv", std::string("KVR\r\nT,0,000h,\r\n"));
    put("Parvex/PX/a.bin", test::pattern(4096, 9));
    ASSERT_TRUE(prepareParvexTable(settings, fw, messages));
    EXPECT_EQ(test::readAll(fw + "Parvex/Parvex5190.bin"), test::pattern(4096, 9));
}

TEST_F(LinuxFileSetTest, RefusesToEmptyTheToolsOwnFolders) {
    makeTwoCore();
    // The home folder, the firmware folder, the root and the part's firmware folder are each
    // refused with one message, and the firmware input survives.
    for (std::string folder : {home, home + "firmware/", std::string("/"), fw}) {
        messages.all.clear();
        EXPECT_FALSE(build(folder).ok) << folder;
        ASSERT_EQ(messages.errors().size(), 1u) << folder;
        EXPECT_NE(messages.errors()[0].find("holds the tool's own files"), std::string::npos);
    }
    EXPECT_TRUE(fileExists(fw + "ISP5190DL_core0.bin"));
}

TEST(CommandLine, ParsesTheImageAction) {
    struct Case {
        std::vector<std::string> args;
        CommandMode mode;
        std::string out, config;
        bool clean;
    } cases[] = {
        {{}, CommandMode::Interactive, "", "", false},
        {{"/s", "Prod.ini"}, CommandMode::AutoStart, "", "Prod.ini", false},
        {{"-autoinit"}, CommandMode::AutoStart, "", "", false},
        {{"-action", "other"}, CommandMode::Interactive, "", "", false},
        {{"-Action", "create_image"}, CommandMode::Interactive, "", "", false},
        {{"-action", "create_image"}, CommandMode::CreateImage, "firmware\\NewImage\\", "", false},
        {{"-action", "create_image", "-out", "D:\\img"}, CommandMode::CreateImage, "D:\\img\\", "", false},
        {{"-action", "create_image", "-output", "/srv/img/", "-config", "P"},
         CommandMode::CreateImage,
         "/srv/img/",
         "P",
         false},
        {{"-action", "create_image", "-out", "-clean"},
         CommandMode::CreateImage,
         "firmware\\NewImage\\",
         "",
         true},
        {{"-action", "create_image", "-out", "a", "-out", "b", "-cnfg", "X", "-config", "Y"},
         CommandMode::CreateImage,
         "a\\",
         "X",
         false},
    };
    for (const Case& c : cases) {
        CommandLine cl = parseCommandLine(c.args);
        EXPECT_EQ(cl.mode, c.mode) << testing::PrintToString(c.args);
        // The output folder is compared only in create-image mode.
        if (c.mode == CommandMode::CreateImage) {
            EXPECT_EQ(cl.outputFolder, c.out);
        }
        EXPECT_EQ(cl.configName, c.config);
        EXPECT_EQ(cl.clean, c.clean);
    }
    // 'Prod.ini' finds 'Prod' at index 1; 'prod' against a list without it gives -1.
    EXPECT_EQ(findConfiguration({"A", "Prod", "B"}, "Prod.ini"), 1);
    EXPECT_EQ(findConfiguration({"A"}, "prod"), -1);
}

// The whole path the command line takes: station settings, configuration,
// flash database, image set.
TEST_F(LinuxFileSetTest, CreateImageEndToEnd) {
    makeTwoCore();
    // System.ini remembers Other as the configuration, the one taken when no -cnfg is given.
    writeFileAtomic(home + "System.ini",
                    std::string("[INITIAL]\r\nIniName=Other\r\n[FUNCTION]\r\nParvexV2=1\r\n"
                                "[OPTION]\r\nNotPaddingSpace=1\r\n"));
    createFolder(home + "Config");
    writeFileAtomic(home + "Config/Prod.ini",
                    std::string("[TESTPROCEDURE]\r\nFlashPartNum=KIOXIA BiCS5 TEST\r\nModelName=MODEL-X\r\n"
                                "FWRevision=FWCL\r\n[OPTION]\r\nParvexFile=\"px.bin\"\r\n"));
    writeFileAtomic(home + "Config/Other.ini", std::string("[TESTPROCEDURE]\r\nFlashPartNum=NONE\r\n"));
    // 72 comma-separated values for the part: 6 given and 66 ones.
    std::string record = "98,3C,98,B3,76,72";
    for (int i = 6; i < 72; ++i)
        record += ",1";
    createFolder(home + "FlashDB");
    writeFileAtomic(home + "FlashDB/Flash90.Set",
                    "[KV5190DL-DataBase-R0001]\r\nA0=KIOXIA BiCS5 TEST\r\nA1=[END]\r\nKIOXIA BiCS5 TEST=" +
                        record + "\r\n");

    // The relative '-out Images' ends up under home, where the files are read below.
    CommandLine cl = parseCommandLine(
        std::vector<std::string>{"-action", "create_image", "-out", "Images", "-cnfg", "Prod.ini", "-clean"});
    ASSERT_EQ(runCreateImage(cl, messages), 0) << testing::PrintToString(messages.errors());
    Bytes info = test::readAll(home + "Images/MPInfo5190DL.bin");
    ASSERT_EQ(info.size(), 8192u);
    // Prod.ini's model name is at record offset 0x220 and its FW revision at 0x270.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + 4096 + 0x220)), "MODEL-X");
    EXPECT_EQ(std::string(info.begin() + 4096 + 0x270, info.begin() + 4096 + 0x274), "FWCL");
    EXPECT_TRUE(fileExists(home + "Images/MicroCode.bin"));

    // Without -cnfg the remembered configuration is used; its flash part is
    // not in the database.
    messages.all.clear();
    // Other.ini names part NONE, which the database lacks, so the return code is 1.
    EXPECT_EQ(runCreateImage(parseCommandLine(std::vector<std::string>{"-action", "create_image"}), messages),
              1);
    EXPECT_TRUE(hasError("Flash info not found in database, Please check database!!"));
    messages.all.clear();
    // An unknown configuration also returns 1, with one error.
    EXPECT_EQ(
        runCreateImage(parseCommandLine(std::vector<std::string>{"-action", "create_image", "-cnfg", "Nope"}),
                       messages),
        1);
    EXPECT_EQ(messages.errors().size(), 1u);
}

} // namespace
} // namespace mp
