/*
 * Tests how station settings are read from System.ini and the key-set file, how capacity values
 * are parsed, what gets written back to the file, and which control states are computed from the
 * settings. The Station fixture gives each test a temporary folder with two file paths. A test
 * writes text to a path, calls loadStationSettings, checks the resulting StationSettings, and
 * sometimes re-reads the file to see what loading or a save function changed. The
 * SystemIniControls tests skip the files: they build StationSettings in memory and check the
 * per-control states that stationControlStates returns.
 */
#include "settings/SystemIni.h"
#include "common/FileUtil.h"
#include "settings/RunOptions.h"
#include "tests/common/TempDir.h"
#include "tests/common/WriteFault.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace mp;

namespace {

// dir is declared before ini and rsa, so the folder exists when their default initializers call
// dir.file. The two files themselves only exist once write creates them.
struct Station {
    test::TempDir dir;
    std::string ini = dir.file("System.ini");
    std::string rsa = dir.file("RSAKeysDefine.ini");

    // The assertion fails the test when the atomic write fails. Because it sits in this helper, it
    // returns only from write, not from the calling test.
    void write(const std::string& path, std::string_view text) const {
        ASSERT_TRUE(writeFileAtomic(path, text));
    }
    // Every load passes both paths, so the key-set file is read whenever the loaded settings ask
    // for it. A screen size is passed only in tests that check or rely on window positions.
    StationSettings load(std::optional<ScreenSize> screen = std::nullopt) const {
        return loadStationSettings(ini, rsa, screen);
    }
    // t starts empty and the result of readTextFile is not checked, so a missing file and an empty
    // file both give "".
    std::string text(const std::string& path) const {
        std::string t;
        readTextFile(path, t);
        return t;
    }
};

} // namespace

// A missing file leaves every System field zero or empty, which differs from the per-key defaults
// an empty file gets. The 25-entry built-in capacity table runs from 24GB to 1TB, and 1TB is
// stored as 1024. RsaKeyIndex -1 means no key set is selected.
TEST(SystemIni, MissingFileMeansAllZerosAndBuiltInCapacities) {
    Station s;
    const StationSettings st = s.load(ScreenSize{800, 600});
    EXPECT_FALSE(st.SystemIniExisted);
    EXPECT_EQ(st.System.CmdDefaultTimeOut, 0);
    EXPECT_EQ(st.System.RDTResultSize, 0);
    EXPECT_FALSE(st.System.ParvexV2);
    EXPECT_FALSE(st.System.NotPaddingSpace);
    EXPECT_TRUE(st.System.VendorName.empty());
    EXPECT_TRUE(st.System.SubNqnDomainName.empty());
    EXPECT_EQ(st.RsaKeyIndex, -1);
    ASSERT_EQ(st.Capacities.list().size(), 25u);
    EXPECT_EQ(st.Capacities.list().front().Label, "24GB");
    EXPECT_EQ(st.Capacities.list().back().Capacity, 1024);
    EXPECT_EQ(st.Capacities.list().back().Label, "1TB");
    EXPECT_FALSE(fileExists(s.ini)) << "loading must not create the file";
}

// An existing file with no keys gives each key its default. For example, RDTResultSize defaults to
// 160 KiB, which is 163840 bytes. No value needed clamping, so the file stays empty.
TEST(SystemIni, EmptyFileTakesEveryDefault) {
    Station s;
    s.write(s.ini, "");
    const StationSettings st = s.load();
    const TSystemIni& i = st.System;
    EXPECT_TRUE(st.SystemIniExisted);
    EXPECT_EQ(i.CmdDefaultTimeOut, 5);
    EXPECT_EQ(i.InitCardCmdTimeOut, 300);
    EXPECT_EQ(i.InitPtestCardCmdTimeOut, 15);
    EXPECT_EQ(i.VendorName, "Korvantronics");
    EXPECT_EQ(i.IniName, "");
    EXPECT_TRUE(i.ParvexV2);
    EXPECT_TRUE(i.UsbBridgeSupport);
    EXPECT_FALSE(i.EnableBarCode);
    EXPECT_EQ(i.UsbPowerOnWaitTime, 10);
    EXPECT_EQ(i.FlashIdCheckLen, 6);
    EXPECT_EQ(i.PS0FlashClockChk, 0);
    EXPECT_EQ(i.ResetCpuWaitTime, 500);
    EXPECT_TRUE(i.NotPaddingSpace);
    EXPECT_TRUE(i.ShowEditParvex);
    EXPECT_EQ(i.SubNqnDomainName, "korvantronics");
    EXPECT_EQ(i.BorvitzUiName, "Borvitz MP UI");
    EXPECT_EQ(i.SizeOfPPID, 32);
    EXPECT_TRUE(i.ManualExtID);
    EXPECT_TRUE(i.UseEui64Ver1);
    EXPECT_EQ(i.RDTResultSize, 160 * 1024);
    EXPECT_TRUE(i.ShowCustomerParvexSetting);
    EXPECT_FALSE(i.AutoSignCSSHeader);
    EXPECT_FALSE(i.ShowEraseSysBlock);
    EXPECT_EQ(st.Capacities.list().size(), 25u);
    EXPECT_EQ(s.text(s.ini), "") << "nothing to write back";
}

// Bad values fall back to the key's default: "abc" does, and so does 99999999999, which does not
// fit 32 bits. A flag reads as set for any nonzero integer, so AutoBarCode=7 is true, while "yes"
// is unparsable and UsbBridgeSupport keeps its default of true.
TEST(SystemIni, ReadsValuesAndFallsBackOnJunk) {
    Station s;
    s.write(s.ini, "[INITIAL]\r\nCmdDefaultTimeOut=12\r\nInitCardCmdTimeOut=abc\r\n"
                   "InitPtestCardCmdTimeOut=99999999999\r\nVendorName=Borvitz\r\nIniName=Model A\r\n"
                   "[FUNCTION]\r\nParvexV2=0\r\nAutoBarCode=7\r\nUsbBridgeSupport=yes\r\n"
                   "[OPTION]\r\nNotPaddingSpace=0\r\nSubNqnDomainName=example\r\n");
    const TSystemIni i = s.load().System;
    EXPECT_EQ(i.CmdDefaultTimeOut, 12);
    EXPECT_EQ(i.InitCardCmdTimeOut, 300);
    EXPECT_EQ(i.InitPtestCardCmdTimeOut, 15) << "out of 32-bit range counts as unparsable";
    EXPECT_EQ(i.VendorName, "Borvitz");
    EXPECT_EQ(i.IniName, "Model A");
    EXPECT_FALSE(i.ParvexV2);
    EXPECT_TRUE(i.AutoBarCode);
    EXPECT_TRUE(i.UsbBridgeSupport) << "unparsable flag takes its default";
    EXPECT_FALSE(i.NotPaddingSpace);
    EXPECT_EQ(i.SubNqnDomainName, "example");
}

// Going by these cases, the capacity is read from the leading digits and TB multiplies it by 1024,
// so 2TB gives 2048 and +4TB gives 4096. At most four digits are used, so 12345GB gives 1234. Text
// with no digits gives 0. The label is the value cut to seven characters, so "960GB-Enterprise"
// becomes "960GB-E".
TEST(SystemIni, CapacityValues) {
    struct Case {
        const char* value;
        int32_t capacity;
        const char* label;
    } cases[] = {
        {"2TB", 2048, "2TB"},       {"512GB", 512, "512GB"},      {"abc", 0, "abc"},
        {"1000GB", 1000, "1000GB"}, {"12345GB", 1234, "12345GB"}, {"960GB-Enterprise", 960, "960GB-E"},
        {"+4TB", 4096, "+4TB"}};
    for (const auto& c : cases) {
        const TCapacityEntry e = parseCapacityValue(c.value);
        EXPECT_EQ(e.Capacity, c.capacity) << c.value;
        EXPECT_EQ(e.Label, c.label) << c.value;
    }
}

// Keys 0 to 30 are written, but only 25 entries are kept. An empty first capacity leaves only
// "Auto" in the list. The last case keeps all three entries, including "abc" with capacity 0, but
// diskSizeItems stops at that zero entry.
TEST(SystemIni, DiskSizeSectionReplacesTheTable) {
    Station s;
    std::string many = "[DISKSIZE]\n";
    for (int i = 0; i <= 30; ++i)
        many += "DiskCapacity" + std::to_string(i) + "=" + std::to_string(i + 1) + "GB\n";
    s.write(s.ini, many);
    EXPECT_EQ(s.load().Capacities.list().size(), 25u);

    s.write(s.ini, "[DISKSIZE]\nDiskCapacity0=\nDiskCapacity1=512GB\n");
    EXPECT_EQ(s.load().Capacities.diskSizeItems(), std::vector<std::string>{"Auto"});

    s.write(s.ini, "[DISKSIZE]\nDiskCapacity0=512GB\nDiskCapacity1=abc\nDiskCapacity2=2TB\n");
    const StationSettings st = s.load();
    EXPECT_EQ(st.Capacities.Entries.size(), 3u);
    EXPECT_EQ(st.Capacities.diskSizeItems(), (std::vector<std::string>{"Auto", "512GB"}))
        << "a capacity of 0 ends the list";
}

// An X of 5000 on a 1920-wide screen comes back as 440, while Y=100 fits and stays. Only the
// changed key is rewritten; the comment line, the other keys and the CRLF line ends are kept.
TEST(SystemIni, OffScreenWindowPositionIsPulledBackAndWrittenBack) {
    Station s;
    s.write(s.ini, "; station 7\r\n[INITIAL]\r\nMainFormX=5000\r\nMainFormY=100\r\nVendorName=X\r\n");
    const StationSettings st = s.load(ScreenSize{1920, 1080});
    EXPECT_EQ(st.Position.MainFormX, 440);
    EXPECT_EQ(st.Position.MainFormY, 100);
    EXPECT_EQ(s.text(s.ini),
              "; station 7\r\n[INITIAL]\r\nMainFormX=440\r\nMainFormY=100\r\nVendorName=X\r\n");

    // MainFormY=900 falls below a 480-high screen and becomes (480 - 742) / 2 = -262 / 2 = -131.
    // The negative result is kept as it is.
    s.write(s.ini, "[INITIAL]\r\nMainFormX=10\r\nMainFormY=900\r\n");
    const StationSettings small = s.load(ScreenSize{640, 480});
    EXPECT_EQ(small.Position.MainFormY, (480 - 742) / 2) << "truncating toward zero";
    EXPECT_EQ(small.Position.MainFormY, -131);
}

// SizeOfPPID=40 is clamped to 32, and the new value replaces the old one in place. EnablePPID and
// the line ends stay untouched.
TEST(SystemIni, SizeOfPpidIsClampedAndWrittenBack) {
    Station s;
    s.write(s.ini, "[OPTION]\r\nSizeOfPPID=40\r\nEnablePPID=1\r\n");
    EXPECT_EQ(s.load().System.SizeOfPPID, 32);
    EXPECT_EQ(s.text(s.ini), "[OPTION]\r\nSizeOfPPID=32\r\nEnablePPID=1\r\n");
}

// The value is given in KiB and stored in bytes. Anything below 160 KiB, such as 100 or -5, is
// raised to 163840 bytes. The int32 maximum gives 2097151 × 1024 = 2147482624, which is the
// largest multiple of 1024 that fits in int32.
TEST(SystemIni, RdtResultSizeInBytesWithFloor) {
    struct Case {
        const char* kib;
        int32_t bytes;
    } cases[] = {{"100", 163840}, {"512", 524288}, {"-5", 163840}, {"2147483647", 2147482624}};
    for (const auto& c : cases) {
        Station s;
        s.write(s.ini, std::string("[OPTION]\nRDTResultSize=") + c.kib + "\n");
        EXPECT_EQ(s.load().System.RDTResultSize, c.bytes) << c.kib;
    }
}

// Key sets are read only when AutoSignCSSHeader is set. The expectations keep the low 16 bits of
// 0x12345, giving 0x2345. An ItemValue of 258 (0x102) keeps its low byte, 2. A missing
// ItemDirectory or ItemFile reads as "NULL". Once items exist, RsaKeyIndex becomes 0.
TEST(SystemIni, KeySetsAreReadOnlyWithAutoSign) {
    Station s;
    s.write(s.rsa, "[Setting]\nTotalUnitItemNum=3\nTotalUnitItemFolder=Keys\nKeyRevocationBitOffset=0x12345\n"
                   "[Item_0]\nItemDesc=Key A\nItemValue=258\nItemDirectory=A\nItemFile=a.pem\n"
                   "[Item_1]\nItemDesc=Key B\n[Item_2]\nItemDesc=Key C\nItemValue=7\n");
    s.write(s.ini, "[OPTION]\nAutoSignCSSHeader=0\n");
    EXPECT_TRUE(s.load().RsaKeys.Items.empty());

    s.write(s.ini, "[OPTION]\nAutoSignCSSHeader=1\n");
    const StationSettings st = s.load();
    ASSERT_EQ(st.RsaKeys.Items.size(), 3u);
    EXPECT_EQ(st.RsaKeys.TotalUnitItemNum, 3);
    EXPECT_EQ(st.RsaKeys.TotalUnitItemFolder, "Keys");
    EXPECT_EQ(st.RsaKeys.KeyRevocationBitOffset, 0x2345);
    EXPECT_EQ(st.RsaKeys.Items[0].ItemDesc, "Key A");
    EXPECT_EQ(st.RsaKeys.Items[0].ItemValue, 2) << "low byte";
    EXPECT_EQ(st.RsaKeys.Items[1].ItemDirectory, "NULL");
    EXPECT_EQ(st.RsaKeys.Items[1].ItemFile, "NULL");
    EXPECT_EQ(st.RsaKeys.Items[2].ItemValue, 7);
    EXPECT_EQ(st.RsaKeyIndex, 0);
}

// With no key-set file, the folder name defaults to "RSAKeys" and no key is selected. A huge
// TotalUnitItemNum is clamped to kMaxItems, and that many items are built even though no Item_
// sections exist. A negative count builds none.
TEST(SystemIni, MissingOrAbsurdKeySetFile) {
    Station s;
    s.write(s.ini, "[OPTION]\nAutoSignCSSHeader=1\n");
    StationSettings st = s.load();
    EXPECT_TRUE(st.RsaKeys.Items.empty());
    EXPECT_EQ(st.RsaKeys.TotalUnitItemFolder, "RSAKeys");
    EXPECT_EQ(st.RsaKeyIndex, -1);

    s.write(s.rsa, "[Setting]\nTotalUnitItemNum=2000000000\n");
    st = s.load();
    EXPECT_EQ(st.RsaKeys.TotalUnitItemNum, TRSAKeySettingIni::kMaxItems);
    EXPECT_EQ(st.RsaKeys.Items.size(), size_t(TRSAKeySettingIni::kMaxItems));

    s.write(s.rsa, "[Setting]\nTotalUnitItemNum=-3\n");
    EXPECT_TRUE(s.load().RsaKeys.Items.empty());
}

// The NUL byte makes the loader reject the content. Error is set, and the settings read as if from
// an empty existing file: SizeOfPPID is 32 and MainFormX is 0. Nothing is clamped back into the
// file, and both save functions return false and leave the bytes unchanged.
TEST(SystemIni, BinaryOrHugeFileIsNeitherTrustedNorRewritten) {
    Station s;
    using namespace std::string_literals;
    const std::string binary = "[OPTION]\nSizeOfPPID=40\n\0\x01\x02[INITIAL]\nMainFormX=9000\n"s;
    s.write(s.ini, binary);
    StationSettings st = s.load(ScreenSize{1920, 1080});
    EXPECT_FALSE(st.Error.empty());
    EXPECT_EQ(st.System.SizeOfPPID, 32) << "reads as an empty existing file";
    EXPECT_EQ(st.Position.MainFormX, 0);
    EXPECT_EQ(s.text(s.ini), binary);
    EXPECT_FALSE(saveWindowPosition({1, 2}, s.ini));
    EXPECT_FALSE(saveIniName("X", true, s.ini));
    EXPECT_EQ(s.text(s.ini), binary);

    // 20u << 20 is 20 MiB, or 20971520 bytes. The file still counts as existing but is refused,
    // and its size does not change.
    std::filesystem::resize_file(s.ini, 20u << 20);
    st = s.load(ScreenSize{1920, 1080});
    EXPECT_FALSE(st.Error.empty());
    EXPECT_TRUE(st.SystemIniExisted);
    EXPECT_FALSE(saveRunOptionBoxes(true, true, s.ini));
    EXPECT_EQ(std::filesystem::file_size(s.ini), 20u << 20);
}

// When the file is missing, saveWindowPosition and saveRunOptionBoxes return false. saveIniName
// creates the file only when its flag is true.
TEST(SystemIni, WriteBacksTouchOnlyTheirKeys) {
    Station s;
    EXPECT_FALSE(saveWindowPosition({10, 20}, s.ini));
    EXPECT_FALSE(saveRunOptionBoxes(true, false, s.ini));
    EXPECT_FALSE(fileExists(s.ini)) << "position and boxes never create the file";
    EXPECT_FALSE(saveIniName("A", false, s.ini));
    EXPECT_TRUE(saveIniName("A", true, s.ini));
    EXPECT_EQ(s.text(s.ini), "[INITIAL]\r\nIniName=A\r\n");

    // In an existing file, MainFormX is replaced in place and MainFormY is added after the last
    // key of [INITIAL]. DoNotPowerOff is set to 1, and UseInboxDriver is added at the end of
    // [FUNCTION].
    s.write(s.ini,
            "[INITIAL]\r\nIniName=A\r\nMainFormX=1\r\n[FUNCTION]\r\nParvexV2=0\r\nDoNotPowerOff=0\r\n");
    EXPECT_TRUE(saveWindowPosition({10, 20}, s.ini));
    EXPECT_TRUE(saveRunOptionBoxes(true, false, s.ini));
    EXPECT_EQ(s.text(s.ini), "[INITIAL]\r\nIniName=A\r\nMainFormX=10\r\nMainFormY=20\r\n[FUNCTION]\r\n"
                             "ParvexV2=0\r\nDoNotPowerOff=1\r\nUseInboxDriver=0\r\n");
}

// WriteFault makes writes to the path fail while it is in scope. The loaded value is still clamped
// to 32 in memory, but Error reports the failed write-back, and the file keeps its old content.
TEST(SystemIni, FailedRewriteKeepsTheOldFile) {
    Station s;
    const std::string before = "[OPTION]\r\nSizeOfPPID=40\r\n";
    s.write(s.ini, before);
    mp::test::WriteFault full(s.ini);
    const StationSettings st = s.load();
    EXPECT_EQ(st.System.SizeOfPPID, 32);
    EXPECT_FALSE(st.Error.empty());
    EXPECT_FALSE(saveWindowPosition({1, 1}, s.ini));
    EXPECT_EQ(s.text(s.ini), before);
}

namespace {

// When a control has no state, this records a nonfatal failure and returns a static default
// ControlState. The caller's checks then compare against the defaults instead of dereferencing
// null.
const ControlState& state(const ControlStates& cs, const char* name) {
    static const ControlState none;
    const ControlState* st = cs.find(name);
    EXPECT_NE(st, nullptr) << name;
    return st ? *st : none;
}

// The file is marked as existing because, as LoadingTimeStatesOnlyWithAFile shows, some controls
// get no state without it. Captureless lambdas convert to this function pointer.
StationSettings withFile(void (*set)(TSystemIni&)) {
    StationSettings st;
    st.SystemIniExisted = true;
    set(st.System);
    return st;
}

} // namespace

// Shown boxes stack downward: CB_NotPowerOFF is at 580 and CB_UseInboxDiver at 594, 14 below it.
// CB_DumpSystemBlock also starts at 580, in another column. Hidden boxes get no top.
TEST(SystemIniControls, RunOptionColumnsStackShownBoxesOnly) {
    const auto cs = stationControlStates(withFile([](TSystemIni& i) {
        i.ShowDoNotPowerOff = true;
        i.DoNotPowerOff = true;
        i.ShowUseInboxDriver = true;
        i.UseInboxDriver = true;
        i.ShowDumpSystemBlock = true;
    }));
    EXPECT_EQ(state(cs, "CB_NotPowerOFF").top, 580);
    EXPECT_EQ(state(cs, "CB_NotPowerOFF").checked, true);
    EXPECT_EQ(state(cs, "CB_RepeatMP").visible, false);
    EXPECT_EQ(state(cs, "CB_RepeatMP").top, std::nullopt);
    EXPECT_EQ(state(cs, "CB_UseInboxDiver").top, 594);
    EXPECT_EQ(state(cs, "CB_UseInboxDiver").checked, true);
    EXPECT_EQ(state(cs, "CB_DownloadSPI").visible, false);
    EXPECT_EQ(state(cs, "CB_EraseSysBlock").visible, false);
    EXPECT_EQ(state(cs, "CB_DumpSystemBlock").top, 580);

    // A set flag without its Show flag gives a hidden, unchecked box, and initialRunOptions
    // reports NotPowerOFF as false as well.
    const auto hidden = stationControlStates(withFile([](TSystemIni& i) { i.DoNotPowerOff = true; }));
    EXPECT_EQ(state(hidden, "CB_NotPowerOFF").visible, false);
    EXPECT_EQ(state(hidden, "CB_NotPowerOFF").checked, false) << "a hidden box starts unchecked";
    EXPECT_FALSE(
        initialRunOptions(withFile([](TSystemIni& i) { i.DoNotPowerOff = true; }).System).NotPowerOFF);
}

// Hidden panels get no top, and each shown panel moves up as panels above it vanish. For example,
// PL_SetClock goes from 112 to 64 to 8. Whenever PL_SetPower and PL_SetClock are both shown, they
// share a top.
TEST(SystemIniControls, OptionalPanelsStack) {
    struct Case {
        bool psid, throttle, power, clock;
        std::optional<int> throttleTop, powerTop, clockTop;
    } cases[] = {
        {true, true, true, true, 70, 112, 112},
        {false, true, false, true, 64, std::nullopt, 112},
        {false, false, true, true, std::nullopt, 64, 64},
        {false, false, false, true, std::nullopt, std::nullopt, 8},
        {true, false, false, true, std::nullopt, std::nullopt, 70},
    };
    for (const auto& c : cases) {
        StationSettings st;
        st.SystemIniExisted = true;
        st.System.EnablePSID = c.psid;
        st.System.ShowThermalThrottle = c.throttle;
        st.System.ShowSetPower = c.power;
        st.System.ShowSetClock = c.clock;
        const auto cs = stationControlStates(st);
        EXPECT_EQ(state(cs, "PL_MsidPsidSet").visible, c.psid);
        EXPECT_EQ(state(cs, "PL_ThermalThrottle").top, c.throttleTop);
        EXPECT_EQ(state(cs, "PL_SetPower").top, c.powerTop);
        EXPECT_EQ(state(cs, "PL_SetClock").top, c.clockTop);
    }
}

// The geometry fields are the base positions that the computed tops are taken from.
TEST(SystemIniControls, ParvexRowsAndMovedPanels) {
    MainFormGeometry g;
    g.PL_LoadParvex_FE_Top = 40;
    g.BTN_EditParvex_FE_Top = 42;
    g.PL_SlcNsPercentage_Top = 100;
    g.PL_eFuse_Height = 50;
    g.PC_Main_Top = 90;
    g.GB_PretestSet_Top = 10;

    auto cs = stationControlStates(withFile([](TSystemIni& i) {
                                       i.ParvexV2 = true;
                                       i.ShowEditParvex = true;
                                       i.ShowSlcNsPercentage = true;
                                   }),
                                   g);
    // With ParvexV2, the FE row is hidden and PL_LoadParvex takes its top of 40, with the button
    // at 42. Without EnableFEPX, PL_eFuse gets no state at all.
    EXPECT_EQ(state(cs, "PL_LoadParvex").visible, true);
    EXPECT_EQ(state(cs, "BTN_EditParvex").visible, true);
    EXPECT_EQ(state(cs, "PL_LoadParvex_FE").visible, false);
    EXPECT_EQ(state(cs, "PL_LoadParvex").top, 40) << "takes the hidden FE row's place";
    EXPECT_EQ(state(cs, "BTN_EditParvex").top, 42);
    EXPECT_EQ(cs.find("PL_eFuse"), nullptr);

    // With EnableFEPX, PL_eFuse moves to the SlcNsPercentage top of 100. PL_KeyRevocation goes to
    // left 868, and its top is 90 + 10 + 100 + 50 + 26 = 276.
    cs = stationControlStates(withFile([](TSystemIni& i) { i.EnableFEPX = true; }), g);
    EXPECT_EQ(state(cs, "PL_LoadParvex").visible, false);
    EXPECT_EQ(state(cs, "PL_LoadParvex").top, std::nullopt);
    EXPECT_EQ(state(cs, "PL_LoadParvex_FE").visible, true);
    EXPECT_EQ(state(cs, "PL_eFuse").top, 100);
    EXPECT_EQ(state(cs, "PL_KeyRevocation").left, 868);
    EXPECT_EQ(state(cs, "PL_KeyRevocation").top, 90 + 10 + 100 + 50 + 26);
}

// The third argument changes the result: Label_Beta is visible with 0 and hidden with 1.
TEST(SystemIniControls, LoadingTimeStatesOnlyWithAFile) {
    StationSettings st;
    st.System.AutoSignCSSHeader = true;
    auto cs = stationControlStates(st, {}, 0);
    EXPECT_EQ(cs.find("Label_Beta"), nullptr)
        << "without System.ini those controls keep their designed state";
    EXPECT_EQ(cs.find("CB_AutoSignCSSHeader"), nullptr);
    EXPECT_EQ(state(cs, "CB_LoadMpIsp").visible, true);

    // With the file present, these flags decide the visibility and check states below.
    // ManualExtID=false makes EDT_ExtId read-only, and AutoBarCode shows BTN_BarCode.
    st.SystemIniExisted = true;
    st.System.ShowCustomerParvexSetting = false;
    st.System.ReadRDTByMP = true;
    st.System.AutoBarCode = true;
    st.System.ManualExtID = false;
    cs = stationControlStates(st, {}, 0);
    EXPECT_EQ(state(cs, "Label_Beta").visible, true);
    EXPECT_EQ(state(cs, "CB_AutoSignCSSHeader").checked, true);
    EXPECT_EQ(state(cs, "CB_AutoSignCSSHeader").enabled, true);
    EXPECT_EQ(state(cs, "CMB_RSAKeys").visible, true);
    EXPECT_EQ(state(cs, "CB_ReplaceKeyManifest").visible, false);
    EXPECT_EQ(state(cs, "CB_ParvexEnable").checked, false);
    EXPECT_EQ(state(cs, "GB_PciNVMeID").visible, false);
    EXPECT_EQ(state(cs, "CB_LoadMpIsp").visible, false);
    EXPECT_EQ(state(cs, "BTN_BarCode").visible, true);
    EXPECT_EQ(state(cs, "EDT_ExtId").readOnly, true);
    EXPECT_EQ(state(stationControlStates(st, {}, 1), "Label_Beta").visible, false);
}

// The third flag alone shows the eFuse warning, and the fourth alone shows the production-flag
// warning. With all four set, both warnings are hidden.
TEST(SystemIniControls, WarningLabels) {
    EXPECT_TRUE(warningLabels({false, false, true, false}).programEfuseVisible);
    EXPECT_TRUE(warningLabels({false, false, false, true}).productionFlagVisible);
    const WarningLabels sn = warningLabels({true, true, true, true});
    EXPECT_FALSE(sn.programEfuseVisible);
    EXPECT_FALSE(sn.productionFlagVisible);
}
