/*
 * Covers the product configuration layer. It checks the conversions between stored values and the
 * lists a screen shows, and ConfigStore's loading, saving, Save As and single-key writes of
 * Config/<name>.ini files. It also checks listing configurations and remembering the selected one
 * in System.ini, the rule that keeps the revocation map and the signing key apart, the enable
 * states of the parameter controls, and loading of random files. Folder gives each test its own
 * temporary Config folder with a store rooted there. context() supplies a disk-size list made of
 * Auto, the built-in table and one 2TB entry. everythingChanged() gives a configuration far from
 * the defaults, used to show that loading resets it and that a save and load round trip keeps
 * every value.
 */
#include "settings/ConfigStore.h"
#include "settings/ProductConfig.h"
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "settings/SystemIni.h"
#include "tests/common/TempDir.h"
#include "tests/common/WriteFault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <unistd.h>

using namespace mp;
namespace fs = std::filesystem;

namespace {

// The read result is ignored, and callers compare whatever text comes back.
std::string slurp(const std::string& path) {
    std::string t;
    readTextFile(path, t);
    return t;
}

// With notPaddingSpace true, model name and firmware revision are kept unpadded, as
// modelNameAsShown and fwRevisionAsShown show below. The extra capacity entry of 2048 with the
// label "2TB" becomes the last disk-size item.
ConfigContext context(bool notPaddingSpace = true) {
    ConfigContext ctx;
    ctx.NotPaddingSpace = notPaddingSpace;
    CapacityTable caps;
    caps.Entries.push_back({2048, "2TB"});
    ctx.DiskSizeItems = caps.diskSizeItems();
    return ctx;
}

// Members are initialized in the order they are declared: dir first, then the config path built
// from it, then the store rooted at that path.
struct Folder {
    test::TempDir dir;
    std::string config = dir.str() + "Config/";
    ConfigStore store{config};

    Folder() { createFolder(config); }
    // Files are written with writeFileAtomic. ASSERT_TRUE can only end a void function, so a
    // failed write stops this helper and is reported as a test failure.
    void put(const std::string& name, std::string_view text) const {
        ASSERT_TRUE(writeFileAtomic(config + name, text));
    }
};

// Every field away from its default, each value one the lists can show.
ProductConfig everythingChanged() {
    ProductConfig c;
    c.CidEnable = false;
    c.ParvexFile = "PX A.bin";
    c.ParvexFile_FE = "PX B.bin";
    c.FlashPartNum = "KVB27B-1T";
    c.FailTimeOut = "120";
    c.SNRULE = 2;
    c.SNINDEX = 5;
    c.SERIALBEGIN = "ZZ0001";
    c.SERIALEND = "ZZ0999";
    c.SERIALMASK = "ZZ####";
    c.MaskStartPos = "3";
    c.MaskEndPos = "6";
    c.EnableAutoDateMask = true;
    c.IEEE = "ABCDEF";
    c.ExtID = "0000000099";
    c.VsExtID = "00000000000000FF";
    c.OrdaComponentID = "ORDA0001";
    c.GUID = "0123456789ABCDEF0123456789ABCDEF";
    c.ModelName = "KV5190 1TB";
    c.PCIVendorID = "1111";
    c.PCIDeviceID = "2222";
    c.PCISubsystemVendorID = "3333";
    c.PCISubSystemID = "4444";
    c.NVMeVendorID = "5555";
    c.NVMeSubSystemID = "6666";
    c.ThermalThrottleEnable = true;
    c.MT1 = "81";
    c.MT2 = "86";
    c.MT3 = "91";
    c.ASPMSupport = 3;
    c.ASPM_L1_1 = false;
    c.ASPM_L1_2 = false;
    c.PowerClockManagement = false;
    c.PS0SysClock = 25;
    c.PS0LDPCClock = 33;
    c.PS0FlashClock = 533;
    c.FWRevision = "FW01";
    c.EnableSlcNsPercentage = true;
    c.SlcNsPercentage = 0;
    c.FormatSet = true;
    c.FormatFS = 2;
    c.PretestOption = 3;
    c.KeepRDTResult = true;
    c.CheckRDTResult = true;
    c.CheckFlashID = false;
    c.RdtAutoSaveLog = true;
    c.DoQC = true;
    c.ProgramEfuse = true;
    c.ProductionFlag = true;
    c.ProgramSignFWKey = true;
    c.ProgramFwAES = true;
    c.KeyRevocation = true;
    c.DoAutoSignCSSHeader = false;
    c.DoReplaceKeyManifest = false;
    c.RSAKeysItemIndex = 4;
    c.DoCopyCompare = true;
    c.RWCPattenIndex = 7;
    c.RWCPattenMB = "900";
    c.RWCPattenPercent = "55";
    c.CopyCompareCap = false;
    c.ClearCopyCompare = true;
    c.ProgramRDT = true;
    c.EnableEndToEnd = true;
    c.ManualDriving = true;
    c.FormFactor = 5;
    c.CapacityMethod = 2;
    c.DiskCapacity = "2TB";
    c.ManualSize = "256";
    c.EnableChCeMap = true;
    // The CE and CH selections differ from each other, so a round trip that swapped or merged them
    // would fail.
    c.CESelect = {false, true, true, true};
    c.CHSelect = {false, false, true, false};
    c.KeyRevocationMap = 0xA5;
    c.MSIDInfo = "MSIDMSIDMSIDMSID";
    c.PSIDInfo = "PSIDPSIDPSIDPSIDPSIDPSIDPSIDPSID";
    c.SmartTemperatureOffset = {"1", "2", "3", "4", "5", "255"};
    return c;
}

} // namespace

// The lists are fixed. The default form factor index must point at "M.2", and item 13 of the
// system clocks keeps its leading space.
TEST(ProductConfigLists, FixedListsAsShown) {
    EXPECT_EQ(lists::serialLengths().front(), "4");
    EXPECT_EQ(lists::serialLengths().back(), "20");
    EXPECT_EQ(lists::ps0SysClocks().front(), "650 Mhz");
    EXPECT_EQ(lists::ps0SysClocks()[13], " 50 Mhz");
    EXPECT_EQ(lists::ps0SysClocks().size(), 15u);
    EXPECT_EQ(lists::ps0LdpcClocks().size(), 13u);
    EXPECT_EQ(lists::ps0FlashClocks().size(), 14u);
    EXPECT_EQ(lists::formFactors()[ParameterPageStart{}.FormFactor], "M.2");
}

// selectByNumber gives the index of the item with the same number, or 0 when there is none, as 999
// and -1 show. normalizeByNumber returns the number of that chosen item, so unknown clocks are
// saved as 650. For the SLC percentages, 35 is not an item and becomes 0. An empty list gives -1.
TEST(ProductConfigConversions, ClockAndPercentageSelection) {
    const auto sys = lists::ps0SysClocks();
    struct Case {
        int64_t value;
        int index;
        int32_t saved;
    } cases[] = {{650, 0, 650}, {999, 0, 650}, {50, 13, 50}, {25, 14, 25}, {-1, 0, 650}};
    for (const auto& c : cases) {
        EXPECT_EQ(selectByNumber(sys, c.value), c.index) << c.value;
        EXPECT_EQ(normalizeByNumber(sys, c.value), c.saved) << c.value;
    }
    EXPECT_EQ(normalizeByNumber(lists::slcNsPercentages(), 30), 30);
    EXPECT_EQ(normalizeByNumber(lists::slcNsPercentages(), 35), 0);
    EXPECT_EQ(selectByNumber(std::vector<std::string>{}, 5), -1);
}

// Entries are matched by capacity, not by text, so "1024GB" selects "1TB". Unknown or empty text
// selects Auto.
TEST(ProductConfigConversions, DiskCapacityByCapacity) {
    const auto items = context().DiskSizeItems; // Auto, built-in table, 2TB
    struct Case {
        const char* stored;
        const char* selected;
    } cases[] = {{"2TB", "2TB"}, {"512GB", "512GB"}, {"Auto", "Auto"},  {"whatever", "Auto"},
                 {"1TB", "1TB"}, {"1024GB", "1TB"},  {"777GB", "Auto"}, {"", "Auto"}};
    for (const auto& c : cases)
        EXPECT_EQ(items[size_t(selectDiskCapacity(items, c.stored))], c.selected) << c.stored;
}

// Without the no-padding flag, model names are padded with spaces to 40 characters and firmware
// revisions to 8. With it they are only cut to those lengths. An empty revision stays empty either
// way.
TEST(ProductConfigConversions, PaddedTextFields) {
    EXPECT_EQ(modelNameAsShown("ABC", false), "ABC" + std::string(37, ' '));
    EXPECT_EQ(modelNameAsShown("ABC", true), "ABC");
    EXPECT_EQ(modelNameAsShown(std::string(50, 'M'), true), std::string(40, 'M'));
    EXPECT_EQ(fwRevisionAsShown("", false), "");
    EXPECT_EQ(fwRevisionAsShown("V1", false), "V1      ");
    EXPECT_EQ(fwRevisionAsShown("V1", true), "V1");
    EXPECT_EQ(fwRevisionAsShown("ABCDEFGHIJ", true), "ABCDEFGH");
}

// A missing file still loads with ok set and existed cleared, and every field returns to its
// default.
TEST(ProductConfigFile, MissingFileGivesDefaults) {
    Folder f;
    ProductConfig c = everythingChanged();
    const ConfigResult r = f.store.load("Nope", context(), c);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.existed);
    EXPECT_EQ(c, ProductConfig{});

    // The default CidEnable is true, as the saved layout's CidEnable=1 shows, so false here comes
    // from hiding the customer Parvex setting. Without padding, the default model name is 40
    // spaces.
    ConfigContext spaces = context(false);
    spaces.ShowCustomerParvexSetting = false;
    f.store.load("Nope", spaces, c);
    EXPECT_EQ(c.ModelName, std::string(40, ' '));
    EXPECT_FALSE(c.CidEnable) << "CidEnable is only read with the customer Parvex setting shown";
}

// The hook reads the loaded file, and the counter adds the TestLoop value rather than counting
// calls. Loading also rewrites the file: the obsolete DiskSizeIndex key is dropped, while
// hand-written comments keep their CRLF line ends.
TEST(ProductConfigFile, LoadsAHandEditedFile) {
    Folder f;
    const std::string fixture = MPTOOL_SOURCE_DIR "/tests/settings/data/settings_config/Line3.ini";
    fs::copy_file(fixture, f.config + "Line3.ini");
    int rdtHookCalls = 0;
    const ConfigSectionHook rdt{
        [&](const IniFile& ini) { rdtHookCalls += ini.readInteger("RDT", "TestLoop", 0); }, nullptr};
    ProductConfig c;
    const ConfigResult r = f.store.load("Line3", context(false), c, std::span(&rdt, 1));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(rdtHookCalls, 3);
    EXPECT_EQ(c.ParvexFile, "PX Line3.bin");
    EXPECT_EQ(c.OrdaComponentID, "00000000000000A1");
    EXPECT_EQ(c.FlashPartNum, "KVB27B-512G");
    EXPECT_EQ(c.SNINDEX, 12);
    EXPECT_EQ(c.ModelName, "KV5190 NVMe SSD 512GB" + std::string(19, ' '));
    EXPECT_EQ(c.FWRevision, "V1.2    ");
    EXPECT_EQ(c.DiskCapacity, "512GB");
    // 261 is 0x105, and only its low byte, 0x05, is kept.
    EXPECT_EQ(c.KeyRevocationMap, 0x05) << "261 = 0x105 keeps Key0 and Key2";
    EXPECT_EQ(c.RWCPattenMB, "50");
    EXPECT_TRUE(c.CopyCompareCap) << "CopyCompareCap is read last and decides";
    EXPECT_EQ(c.FormatFS, 0);
    EXPECT_EQ(c.PS0SysClock, 650);
    EXPECT_EQ(c.PS0LDPCClock, 66);
    EXPECT_EQ(c.PS0FlashClock, 600) << "50 MHz is not a flash clock item";
    EXPECT_EQ(c.SlcNsPercentage, 30);
    EXPECT_EQ(c.SmartTemperatureOffset[2], "12");
    EXPECT_EQ(c.SERIALEND, "AA000000000000099999");

    const std::string after = slurp(f.config + "Line3.ini");
    EXPECT_EQ(after.find("DiskSizeIndex"), std::string::npos) << "the obsolete key is dropped on loading";
    EXPECT_NE(after.find("; line 3 product, edited by hand\r\n"), std::string::npos);
}

// Only a non-negative DiskSizeIndex is dropped, so a file holding -1 is left byte for byte as it
// was.
TEST(ProductConfigFile, NegativeDiskSizeIndexStays) {
    Folder f;
    f.put("A.ini", "[TESTPROCEDURE]\r\nDiskSizeIndex=-1\r\n");
    ProductConfig c;
    f.store.load("A", context(), c);
    EXPECT_EQ(slurp(f.config + "A.ini"), "[TESTPROCEDURE]\r\nDiskSizeIndex=-1\r\n");
}

// Loading returns model name and revision in their shown form, so the same form is applied before
// saving, or the comparison would fail on padding.
TEST(ProductConfigFile, SaveAndLoadKeepEveryValue) {
    for (bool notPaddingSpace : {true, false}) {
        Folder f;
        ProductConfig c = everythingChanged();
        c.ModelName = modelNameAsShown(c.ModelName, notPaddingSpace);
        c.FWRevision = fwRevisionAsShown(c.FWRevision, notPaddingSpace);
        const ConfigContext ctx = context(notPaddingSpace);
        ASSERT_TRUE(f.store.save("Round", c, ctx).ok);
        ProductConfig back;
        ASSERT_TRUE(f.store.load("Round", ctx, back).ok);
        EXPECT_EQ(back, c);
    }
}

// The saved layout puts [OPTION] first and then [TESTPROCEDURE]. Text such as OrdaComponentID is
// quoted, padded text is written with its spaces, and hook sections come after [PSID].
TEST(ProductConfigFile, SavedFileLayout) {
    Folder f;
    ProductConfig c;
    c.ModelName = modelNameAsShown("ABC", false);
    const ConfigSectionHook rdt{nullptr, [](IniFile& ini) { ini.writeInteger("RDT", "TestLoop", 2); }};
    ASSERT_TRUE(f.store.save("Layout", c, context(false), std::span(&rdt, 1)).ok);
    const std::string t = slurp(f.config + "Layout.ini");
    EXPECT_EQ(
        t.rfind("[OPTION]\r\nCidEnable=1\r\nParvexFile=\"Parvex5190.bin\"\r\n"
                "ParvexFile_FE=\"Parvex5190.bin\"\r\n[TESTPROCEDURE]\r\nFlashPartNum=\r\nFailTimeOut=0\r\n",
                0),
        0u)
        << t;
    EXPECT_NE(t.find("ModelName=ABC" + std::string(37, ' ') + "\r\n"), std::string::npos);
    EXPECT_NE(t.find("OrdaComponentID=\"0000000000000001\"\r\n"), std::string::npos);
    EXPECT_NE(t.find("RWCPattenType=1\r\nClearCopyCompare=0\r\nCopyCompareCap=1\r\n"), std::string::npos);
    // The other parts' sections follow PSID; the offsets, written last,
    // join the CID section that already exists.
    EXPECT_NE(t.find("SlcNsPercentage=100\r\nSmartTemperatureOffsetA1=0\r\n"), std::string::npos);
    EXPECT_TRUE(
        t.ends_with("[PSID]\r\nMSIDInfo=QXRTQXRTQXRTQXRT\r\nPSIDInfo=WBNKWBNKWBNKWBNKWBNKWBNKWBNKWBNK\r\n"
                    "[RDT]\r\nTestLoop=2\r\n"))
        << t;
}

// save rebuilds the file, so keys it does not know are lost. saveAs keeps only the file's stem,
// writes into Config and merges into the file already there, so unknown keys survive. A Windows
// path is cut at its last backslash. An empty name is refused.
TEST(ProductConfigFile, SaveReplacesSaveAsMerges) {
    Folder f;
    f.put("A.ini", "[TESTPROCEDURE]\r\nObsoleteKey=1\r\n");
    ASSERT_TRUE(f.store.save("A", ProductConfig{}, context()).ok);
    EXPECT_EQ(slurp(f.config + "A.ini").find("ObsoleteKey"), std::string::npos);

    f.put("B.ini", "[TESTPROCEDURE]\r\nObsoleteKey=1\r\n");
    const ConfigResult r = f.store.saveAs(f.dir.str() + "elsewhere/B.ini", ProductConfig{}, context());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.name, "B");
    EXPECT_NE(slurp(f.config + "B.ini").find("ObsoleteKey=1"), std::string::npos);
    EXPECT_FALSE(fs::exists(f.dir.str() + "elsewhere")) << "Save As always writes into Config";

    EXPECT_EQ(f.store.saveAs("C:\\Users\\op\\Desktop\\New.ini", ProductConfig{}, context()).name, "New");
    EXPECT_TRUE(fileExists(f.config + "New.ini"));
    EXPECT_FALSE(f.store.save("", ProductConfig{}, context()).ok);
}

// While WriteFault is active, writes to A.ini fail. Full saves, Save As and single-key writes must
// then all report failure and leave the old bytes in place.
TEST(ProductConfigFile, FailedSaveKeepsTheOldFile) {
    Folder f;
    const std::string before = "[TESTPROCEDURE]\r\nSERIALBEGIN=KEEP\r\n";
    f.put("A.ini", before);
    mp::test::WriteFault full(f.config + "A.ini");
    EXPECT_FALSE(f.store.save("A", everythingChanged(), context()).ok);
    EXPECT_FALSE(f.store.saveAs("A", everythingChanged(), context()).ok);
    EXPECT_FALSE(f.store.writeSerialBegin("A", "NEW").ok);
    EXPECT_EQ(slurp(f.config + "A.ini"), before);
}

// A file with NUL bytes cannot be read, so load fails, resets the configuration to defaults and
// refuses every write to that file. A 17 MiB file is refused in the same way, and its size is
// unchanged afterward.
TEST(ProductConfigFile, UnreadableFileIsNeverSavedOver) {
    Folder f;
    using namespace std::string_literals;
    const std::string binary = "MZ\x90\0\x03\0\0\0[TESTPROCEDURE]\nSNRULE=2\n"s;
    f.put("Bin.ini", binary);
    ProductConfig c = everythingChanged();
    const ConfigResult r = f.store.load("Bin", context(), c);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(c, ProductConfig{});
    EXPECT_FALSE(f.store.save("Bin", c, context()).ok);
    EXPECT_FALSE(f.store.saveAs("Bin.ini", c, context()).ok);
    EXPECT_FALSE(f.store.writeKeyRevocationMap("Bin", 3).ok);
    EXPECT_EQ(slurp(f.config + "Bin.ini"), binary);

    f.put("Huge.ini", "");
    fs::resize_file(f.config + "Huge.ini", 17u << 20);
    EXPECT_FALSE(f.store.load("Huge", context(), c).ok);
    EXPECT_FALSE(f.store.save("Huge", c, context()).ok);
    EXPECT_EQ(fs::file_size(f.config + "Huge.ini"), 17u << 20);
}

// A single-key write replaces the value in place or appends a new key at the end of its section,
// written in decimal (0x81 becomes 129). The other lines keep their order.
TEST(ProductConfigFile, SingleKeyWrites) {
    Folder f;
    f.put("A.ini", "[TESTPROCEDURE]\r\nSERIALBEGIN=AA01\r\nSERIALEND=AA99\r\n");
    EXPECT_TRUE(f.store.writeSerialBegin("A", "AA02").ok);
    EXPECT_TRUE(f.store.writeKeyRevocationMap("A", 0x81).ok);
    EXPECT_TRUE(f.store.writeRsaKeysItemIndex("A", 2).ok);
    EXPECT_EQ(slurp(f.config + "A.ini"), "[TESTPROCEDURE]\r\nSERIALBEGIN=AA02\r\nSERIALEND=AA99\r\n"
                                         "KeyRevocationMap=129\r\nRSAKeysItemIndex=2\r\n");
    EXPECT_FALSE(f.store.writeSerialBegin("", "X").ok);
}

// A configuration kept elsewhere and linked into Config\ stays a link:
// every way of saving it writes the file the link names.
TEST(ProductConfigFile, ALinkedConfigurationIsSavedWhereItIsKept) {
    // The link is relative and points out of Config into share. Each way of saving must write
    // through it: the link must survive, and Config must end up holding only that one entry, so no
    // temporary or replacement file is left beside it.
    Folder f;
    const std::string kept = f.dir.str() + "share/A.ini";
    createFolder(f.dir.str() + "share");
    f.put("../share/A.ini", "[TESTPROCEDURE]\r\nSERIALBEGIN=AA01\r\n");
    fs::create_symlink("../share/A.ini", f.config + "A.ini");
    ASSERT_TRUE(f.store.save("A", everythingChanged(), context()).ok);
    EXPECT_NE(slurp(kept).find("SERIALBEGIN=ZZ0001"), std::string::npos);
    ASSERT_TRUE(f.store.writeSerialBegin("A", "ZZ0002").ok);
    EXPECT_NE(slurp(kept).find("SERIALBEGIN=ZZ0002"), std::string::npos);
    ASSERT_TRUE(f.store.saveAs("A.ini", everythingChanged(), context()).ok);
    EXPECT_NE(slurp(kept).find("SERIALBEGIN=ZZ0001"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(f.config + "A.ini"));
    EXPECT_EQ(std::distance(fs::directory_iterator(f.config), fs::directory_iterator()), 1);
}

// CR and LF are removed from values on saving, so the text stays on the ModelName line and the
// real CidEnable keeps its default.
TEST(ProductConfigFile, ValuesCannotAddLinesToTheFile) {
    Folder f;
    ProductConfig c;
    c.ModelName = "EVIL\r\n[OPTION]\r\nCidEnable=0";
    ASSERT_TRUE(f.store.save("A", c, context()).ok);
    ProductConfig back;
    f.store.load("A", context(), back);
    EXPECT_TRUE(back.CidEnable);
    EXPECT_EQ(back.ModelName, "EVIL[OPTION]CidEnable=0");
}

// Only files ending in .ini, in any case, are listed, and by stem. Without System.ini,
// listAndSelect creates one with an empty IniName. An empty name picks the first entry and writes
// it back. A remembered name with no exact match in the list gives -1 and is kept as it is.
TEST(ProductConfigListing, SelectsTheRememberedConfiguration) {
    Folder f;
    const std::string sys = f.dir.file("System.ini");
    EXPECT_TRUE(f.store.list().empty());
    auto l = f.store.listAndSelect(sys);
    EXPECT_EQ(l.selected, -1);
    EXPECT_EQ(slurp(sys), "[INITIAL]\r\nIniName=\r\n") << "a station without System.ini gets one";

    f.put("beta.ini", "");
    f.put("Alpha.INI", "");
    f.put("notes.txt", "");
    EXPECT_EQ(f.store.list(), (std::vector<std::string>{"Alpha", "beta"}));

    l = f.store.listAndSelect(sys);
    EXPECT_EQ(l.iniName, "Alpha");
    EXPECT_EQ(l.selected, 0);
    EXPECT_EQ(slurp(sys), "[INITIAL]\r\nIniName=Alpha\r\n");

    ASSERT_TRUE(saveIniName("beta", false, sys));
    EXPECT_EQ(f.store.listAndSelect(sys).selected, 1);
    ASSERT_TRUE(saveIniName("Gone", false, sys));
    l = f.store.listAndSelect(sys);
    EXPECT_EQ(l.selected, -1);
    EXPECT_EQ(l.iniName, "Gone") << "a remembered name is not replaced";
    ASSERT_TRUE(saveIniName("BETA", false, sys));
    EXPECT_EQ(f.store.listAndSelect(sys).selected, -1) << "the list entry must match exactly";
}

// With the flag on, a map that has the signing key's bit set is refused: 0x05 has bits 0 and 2, so
// index 2 is refused and index 1 is accepted. An index outside 0 to 7 sets no bit, so even 0xFF is
// accepted. With the flag off, nothing is refused.
TEST(KeySelection, RevocationAndSignKeyExcludeEachOther) {
    EXPECT_TRUE(checkRevocationMap(0x05, true, 1).accepted);
    EXPECT_EQ(checkRevocationMap(0x05, true, 2).message, kMsgRevocationContainsSignKey);
    EXPECT_TRUE(checkRevocationMap(0x05, false, 2).accepted);
    EXPECT_TRUE(checkRevocationMap(0xFF, true, -1).accepted);
    EXPECT_TRUE(checkRevocationMap(0xFF, true, 8).accepted);
    EXPECT_EQ(checkKeySetChange(0, true, 0x01).message, kMsgSignKeyInRevocation);
    EXPECT_TRUE(checkKeySetChange(0, false, 0x01).accepted);

    // The state holds the stored map, the current key index and the valid flag. 0x08 has bit 3,
    // the current index, so the panel is refused, the boxes go back to the stored map and valid is
    // cleared. 0x06 has only bits 1 and 2, so it is stored and valid is set.
    KeySelectionState st{0x01, 3, true};
    uint8_t boxes = 0x08;
    EXPECT_FALSE(acceptRevocationPanel(st, boxes, true).accepted);
    EXPECT_EQ(boxes, 0x01) << "boxes return to the stored map";
    EXPECT_FALSE(st.valid);
    boxes = 0x06;
    EXPECT_TRUE(acceptRevocationPanel(st, boxes, true).accepted);
    EXPECT_EQ(st.storedMap, 0x06);
    EXPECT_TRUE(st.valid);

    // Index 2 has its bit set in the stored 0x06, so the change is refused and the index stays at
    // 3. With the last argument false, the same change is accepted.
    EXPECT_FALSE(acceptKeySetChange(st, 2, true, true).accepted);
    EXPECT_EQ(st.currentIndex, 3);
    EXPECT_FALSE(st.valid);
    EXPECT_TRUE(acceptKeySetChange(st, 2, true, false).accepted);
    EXPECT_EQ(st.currentIndex, 2);
    EXPECT_TRUE(st.valid);
}

// Edit mode enables the text fields and the RDT button. With ProgramRDT set, Keep RDT is disabled
// and unchecked. With CidEnable off, the ID fields are disabled. Capacity method 2 disables the
// disk-size list and enables the sector field, captioned "GB". applyDoRdtRule then clears
// KeepRDTResult to match.
TEST(ParameterEnable, EditModeAndDependentControls) {
    ProductConfig c;
    c.ProgramRDT = true;
    c.KeepRDTResult = true;
    c.CapacityMethod = 2;
    c.CidEnable = false;
    auto cs = parameterEnableStates(c, true);
    EXPECT_EQ(cs.find("EDT_ModelName")->enabled, true);
    EXPECT_EQ(cs.find("BTN_RdtSet")->enabled, true);
    EXPECT_EQ(cs.find("CB_KeepRDT")->enabled, false);
    EXPECT_EQ(cs.find("CB_KeepRDT")->checked, false);
    EXPECT_EQ(cs.find("EDT_PciVID")->enabled, false) << "ids need the customer Parvex setting";
    EXPECT_EQ(cs.find("CMB_DiskSize")->enabled, false);
    EXPECT_EQ(cs.find("EDT_Sectors")->enabled, true);
    EXPECT_EQ(cs.find("LB_Sectors")->caption, "GB");
    applyDoRdtRule(c);
    EXPECT_FALSE(c.KeepRDTResult);

    cs = parameterEnableStates(c, false);
    EXPECT_EQ(cs.find("EDT_ModelName")->enabled, false);
    EXPECT_EQ(cs.find("BTN_RdtSet")->enabled, false);
    EXPECT_EQ(cs.find("EDT_Sectors")->enabled, false);
}

TEST(SettingsRobustness, RandomFilesLoadWithoutHarm) {
    // Fragments that steer the parser into sections, keys and numbers, mixed
    // with arbitrary bytes (no NUL: those files are refused outright).
    const char* pieces[] = {"[TESTPROCEDURE]",
                            "[CID]",
                            "[OPTION]",
                            "[DISKSIZE]",
                            "[Setting]",
                            "=",
                            "\r\n",
                            "\n",
                            "DiskCapacity0",
                            "KeyRevocationMap",
                            "PS0SysClock",
                            "99999999999999999999",
                            "-",
                            "0x",
                            "TB",
                            "GB",
                            "\"",
                            "TotalUnitItemNum",
                            "AutoSignCSSHeader=1",
                            "\xff\xfe"};
    std::mt19937 rng(1234);
    Folder f;
    // The same random text is written to System.ini, RSAKeysDefine.ini and R.ini, so each reader
    // meets it in the same round.
    const std::string sys = f.dir.file("System.ini"), rsa = f.dir.file("RSAKeysDefine.ini");
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int n = int(rng() % 60);
        for (int i = 0; i < n; ++i) {
            if (rng() % 3)
                text += pieces[rng() % std::size(pieces)];
            else
                text += char(1 + rng() % 255);
        }
        ASSERT_TRUE(writeFileAtomic(f.config + "R.ini", text));
        ASSERT_TRUE(writeFileAtomic(sys, text));
        ASSERT_TRUE(writeFileAtomic(rsa, text));
        const StationSettings st = loadStationSettings(sys, rsa, ScreenSize{1920, 1080});
        // The capacity table and the RSA key list must stay within their fixed limits whatever the
        // text holds.
        EXPECT_LE(st.Capacities.Entries.size(), CapacityTable::kMaxEntries);
        EXPECT_LE(st.RsaKeys.Items.size(), size_t(TRSAKeySettingIni::kMaxItems));
        ProductConfig c;
        const ConfigContext ctx = ConfigContext::fromStation(st);
        EXPECT_TRUE(f.store.load("R", ctx, c).ok);
        // A count of exactly 1 means the loaded capacity is always one of the shown items, and
        // that item is never repeated in the list.
        EXPECT_EQ(std::count(ctx.DiskSizeItems.begin(), ctx.DiskSizeItems.end(), c.DiskCapacity), 1);
    }
}
