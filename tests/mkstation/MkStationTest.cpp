// Generates demo stations and reads them back with the program's own
// loaders: if the generator writes something the tool would reject, these
// tests fail, not the operator's first run.
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "images/CommandLine.h"
#include "images/CssHeader.h"
#include "images/ImageCommand.h"
#include "images/Messages.h"
#include "images/SettingsAdapter.h"
#include "images/SigningLibrary.h"
#include "parvex/ParvexCrc.h"
#include "parvex/ParvexFile.h"
#include "settings/FlashDb.h"
#include "settings/ConfigStore.h"
#include "settings/ProductConfig.h"
#include "settings/SystemIni.h"
#include "tests/common/TempDir.h"
#include "tools/mkstation/FirmwareImages.h"
#include "tools/mkstation/StationFiles.h"
#include "tools/mkstation/StationGenerator.h"

#include "platform/sim/SimStation.h"
#include "platform/sim/firmware/EmulatedDrive.h"
#include "platform/sim/firmware/FwCrypto.h"
#include "tests/simfw/SimFwTestKit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace mp::station {
namespace {

using test::TempDir;

// The signing library path comes from the build; an empty path makes the signing tests skip.
std::string signingLibrary() {
    return MKSTATION_SIGNING_LIBRARY;
}

// The tests' default generation: default options plus the signing library path.
StationOptions defaultOptions() {
    StationOptions o;
    o.signingLibrary = signingLibrary();
    return o;
}

// Points the program folder at a station for the length of a scope.
class ProgramFolderScope {
public:
    // Sets the process-wide program folder that resolvePath and the loaders read. The destructor
    // clears it rather than restoring the previous one, so scopes must not nest.
    explicit ProgramFolderScope(const std::string& dir) { setProgramFolder(dir); }
    ~ProgramFolderScope() { setProgramFolder({}); }
};

// Reads a file whole; on failure it records the path and returns an empty vector.
std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> b;
    EXPECT_TRUE(readWholeFile(path, b)) << path;
    return b;
}

// Every file below a folder with its bytes, keyed by relative path.
std::map<std::string, std::vector<uint8_t>> snapshot(const std::string& dir) {
    std::map<std::string, std::vector<uint8_t>> out;
    // Keys are paths relative to dir in the platform's form, so two generations compare file by
    // file.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), dir).string()] = readAll(e.path().string());
    return out;
}

// Generates one station per suite in SetUpTestSuite and shares it across the fixture's tests, and
// TearDownTestSuite removes the folder. When generation did not succeed, SetUp fails each test
// with the generator's error.
class GeneratedStation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        result_ = generateStation(dir_->str(), defaultOptions());
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override { ASSERT_TRUE(result_.ok) << result_.error; }
    static std::string dir() { return dir_->str(); }
    // Joins folder and name without a separator, so folder must end with one, then resolves the
    // result against the station folder.
    static std::string fw(std::string_view folder, std::string_view name) {
        return resolvePath(std::string(folder) + std::string(name), dir());
    }

    static std::unique_ptr<TempDir> dir_;
    static GenerateResult result_;
};
// Storage for the suite's shared station folder and the result of generating into it.
std::unique_ptr<TempDir> GeneratedStation::dir_;
GenerateResult GeneratedStation::result_;

TEST_F(GeneratedStation, StationSettingsLoadWithTheKeySets) {
    ProgramFolderScope scope(dir());
    StationSettings st = loadStationSettings();
    EXPECT_TRUE(st.Error.empty()) << st.Error;
    EXPECT_TRUE(st.SystemIniExisted);
    EXPECT_EQ(st.System.IniName, defaultProduct().name);
    EXPECT_TRUE(st.System.AutoSignCSSHeader);
    EXPECT_TRUE(st.System.ReplaceKeyManifest);
    // The RSA key sets have the generator's count and revocation bit offset, and set 0 is
    // selected.
    EXPECT_EQ(st.RsaKeys.TotalUnitItemNum, kKeySetCount);
    EXPECT_EQ(st.RsaKeys.KeyRevocationBitOffset, kKeySetOffset);
    EXPECT_EQ(st.RsaKeyIndex, 0);
    // Each key file must exist and have no group or other permission bits, so no one but its owner
    // has access.
    for (const auto& item : st.RsaKeys.Items) {
        std::string key = resolvePath(keySetKeyFile(
            st.RsaKeys.TotalUnitItemFolder, st.RsaKeys.TotalUnitItemNum, item.ItemDirectory, item.ItemFile));
        EXPECT_TRUE(fileExists(key)) << key;
        auto perms = std::filesystem::status(key).permissions();
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none)
            << key << " is readable by others";
    }
    // 48 bytes is 32 + 16, the sizes of the key and IV arrays that loadIspSecret fills further
    // down.
    EXPECT_EQ(fileSize(resolvePath(kIspSecretPath)), 48u);
    // The generator writes the flash DB in released state.
    EXPECT_EQ(FlashDb::loadDefault().releaseState(), kFlashDbReleased);
}

TEST_F(GeneratedStation, EveryConfigurationLoadsAndFindsItsFlash) {
    ProgramFolderScope scope(dir());
    StationSettings st = loadStationSettings();
    ConfigStore store;
    // listAndSelect finds one configuration per product and selects the default product.
    ConfigStore::Listing listing = store.listAndSelect(systemIniPath());
    ASSERT_EQ(listing.names.size(), products().size());
    ASSERT_GE(listing.selected, 0);
    EXPECT_EQ(listing.names[size_t(listing.selected)], defaultProduct().name);

    FlashDb db = FlashDb::loadDefault();
    for (const auto& p : products()) {
        SCOPED_TRACE(p.name);
        // Each product's configuration loads and names its flash part, and that part's firmware
        // folder holds the configuration's Parvex file.
        LoadedConfiguration loaded = loadConfiguration(store, p.name, st);
        ASSERT_TRUE(loaded.ok) << loaded.error;
        EXPECT_EQ(loaded.config.FlashPartNum, p.partName);
        EXPECT_TRUE(
            firmwareHasParvexFile(flashLookup(db, p.partName, {}, programFolder()).selection.firmwareFolder,
                                  loaded.config.ParvexFile));

        struct Case {
            bool enc, rdt;
            int64_t core0, core1, boot;
        };
        // Covers all four combinations of encryption and RDT. The core sizes depend on encryption
        // alone, and the boot ISP size is the same in all four. flashLookup takes them in the
        // order {rdt, enc}.
        for (Case c : {Case{false, false, kCore0Size, kCore1Size, kBootIspSize},
                       Case{false, true, kCore0Size, kCore1Size, kBootIspSize},
                       Case{true, false, kEncCore0Size, kEncCore1Size, kBootIspSize},
                       Case{true, true, kEncCore0Size, kEncCore1Size, kBootIspSize}}) {
            FlashLookupResult r = flashLookup(db, p.partName, {c.rdt, c.enc}, programFolder());
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.selection.ispCore0Size, c.core0);
            EXPECT_EQ(r.selection.ispCore1Size, c.core1);
            EXPECT_EQ(r.selection.bootIspSize, c.boot);
        }
    }
    // Every listed part parses, the search by id finds the default part.
    for (const auto& name : db.partList())
        EXPECT_TRUE(parseFlashRecord(db.record(name))) << name;
    // A 2048-byte info block that is zero except for the default part's flash id at kFlashIdOffset
    // must find exactly that one part.
    std::vector<uint8_t> info(2048, 0);
    std::copy(partOf(defaultProduct()).id.begin(), partOf(defaultProduct()).id.end(),
              info.begin() + kFlashIdOffset);
    auto found = searchByFlashId(db, info);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->parts, std::vector<std::string>{defaultProduct().partName});
}

TEST_F(GeneratedStation, ImageDigestsHoldAndImagesAreStructured) {
    for (const std::string& folder : firmwareFolders()) {
        SCOPED_TRACE(folder);
        for (const char* name : {"ISP5190DL_core1.bin", "ISP5190DL_RDT_core1.bin", "BootISP5190.bin",
                                 "MPISP5190.bin", "MPISP5190_2.bin", "ISP5190DL.bin"}) {
            auto img = readAll(fw(folder, name));
            if (std::string(name).find("_core1") != std::string::npos) {
                // Core 1's header describes core 1 followed by core 0.
                std::string c0 = std::string(name).replace(std::string(name).find("core1"), 5, "core0");
                auto core0 = readAll(fw(folder, c0));
                img.insert(img.end(), core0.begin(), core0.end());
            }
            EXPECT_EQ(cssDigestProblem(img), "") << name;
        }
        // The combined encrypted file: its ISP entry starts right after the boot ISP and has the
        // encrypted length, it holds a boot ISP entry, and its key manifest entry's bytes equal
        // KeyManifest_KVR.bin.
        auto enc = readAll(fw(folder, "ISP5190DL.bin"));
        ASSERT_EQ(enc.size(), kEncFileSize);
        CssEntry isp = findIspEntry(enc);
        ASSERT_TRUE(isp.present());
        EXPECT_EQ(isp.offset, kBootIspSize);
        EXPECT_EQ(isp.length, kEncIspLength);
        EXPECT_TRUE(findBootIspEntry(enc).present());
        CssEntry km = findKeyManifestEntry(enc);
        ASSERT_TRUE(km.present());
        auto manifest = readAll(fw(folder, "KeyManifest_KVR.bin"));
        ASSERT_EQ(manifest.size(), km.length);
        EXPECT_TRUE(std::equal(manifest.begin(), manifest.end(), enc.begin() + km.offset));
        // The CID area, kCidFromEnd bytes before the end, begins "ISP Rev:" in clear, and the
        // revision tag sits at a fixed offset inside the ISP part.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&enc[enc.size() - kCidFromEnd]), 8), "ISP Rev:");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&enc[isp.offset + 0x2FFF0]), 8), kTagRevision);

        // The plain core 0 file carries the same CID marker and the same tag, with the tag at
        // kTagInCore0.
        auto core0 = readAll(fw(folder, "ISP5190DL_core0.bin"));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&core0[core0.size() - kCidFromEnd]), 8),
                  "ISP Rev:");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&core0[kTagInCore0]), 8), kTagRevision);
        auto mpisp = readAll(fw(folder, "MPISP5190.bin"));
        // MPISP's first CSS entry has type MpIsp, and the image also holds a key manifest entry.
        EXPECT_EQ(cssEntry(mpisp, 0)->type, css_type::MpIsp);
        EXPECT_TRUE(findKeyManifestEntry(mpisp).present());
        // The drive setting table in each folder, and the one SPI image of the station, have their
        // fixed sizes.
        EXPECT_EQ(fileSize(fw(folder, "DriveSettingTable.bin")), kDriveTableSize);
    }
    EXPECT_EQ(fileSize(resolvePath(kSpiImagePath, dir())), kSpiImageSize);
}

TEST_F(GeneratedStation, ParvexDefinitionsReadBackAndImagesCarryTheirChecksum) {
    for (const std::string& folder : firmwareFolders()) {
        SCOPED_TRACE(folder);
        std::string px = fw(folder, "Parvex\\PX\\Parvex5190");
        ParvexDefinition def;
        ParvexReadResult r = readParvexDefinition(px + ".csv", def);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.warning, "");
        auto image = readAll(px + ".bin");
        ASSERT_EQ(image.size(), kParvexImageSize);
        EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "ISP Rev:");
        // The stored CRC is the little-endian 16-bit value at bytes 32 and 33. It is computed with
        // bytes 32 to 35 zeroed, and the definition keeps it in the low half of StoredChecksums.
        uint16_t stored = uint16_t(image[32] | image[33] << 8);
        std::vector<uint8_t> cleared = image;
        std::fill(cleared.begin() + 32, cleared.begin() + 36, 0);
        EXPECT_EQ(parvexCrc16(cleared), stored);
        EXPECT_EQ(def.StoredChecksums & 0xFFFF, stored);
        // Writing the definition's values again changes nothing.
        std::vector<uint8_t> again = image;
        ASSERT_TRUE(writeParvexItemValues(def, again));
        EXPECT_EQ(again, image);
        // The copy directly under Parvex is byte for byte the same image.
        EXPECT_EQ(readAll(fw(folder, "Parvex\\Parvex5190.bin")), image);
    }
}

// The whole file set of each product, as "-action create_image" builds it.
TEST_F(GeneratedStation, CreateImageBuildsEveryProductWithoutAMessage) {
    // Without a signing library the images can't be signed, so the test is skipped.
    if (signingLibrary().empty()) GTEST_SKIP() << "no signing library in this build";
    ProgramFolderScope scope(dir());
    for (const auto& p : products()) {
        SCOPED_TRACE(p.name);
        CommandLine cl;
        cl.mode = CommandMode::CreateImage;
        cl.configName = p.name;
        // Each product writes into its own Out folder, which resolves against the station through
        // the program folder scope.
        cl.outputFolder = "Out\\" + p.name + "\\";
        RecordingMessageSink sink;
        EXPECT_EQ(runCreateImage(cl, sink), 0);
        // Any message whose kind is not 'I' fails the test, so warnings count too.
        for (const auto& m : sink.all)
            if (m.kind != 'I') ADD_FAILURE() << m.kind << ": " << m.text;
        std::string out = resolvePath(cl.outputFolder);
        for (const char* f : {"BootISP5190DL.bin", "5190DL_ISP_Package.bin", "MicroCode.bin",
                              "5190DL_ISP_Core1.bin", "5190DL_Parvex.bin", "DriveSettingTable.bin",
                              "MPInfo5190DL.bin", "MPISP5190DL.bin", "MPISP5190DL_2.bin", "EfuseKey.bin"})
            EXPECT_TRUE(fileExists(out + f)) << f;
        // Besides each file of the set existing, the three CSS images must have digests that hold.
        EXPECT_EQ(cssDigestProblem(readAll(out + "5190DL_ISP_Package.bin")), "");
        EXPECT_EQ(cssDigestProblem(readAll(out + "BootISP5190DL.bin")), "");
        EXPECT_EQ(cssDigestProblem(readAll(out + "MPISP5190DL.bin")), "");
    }
}

// Reads set 0's public key from the station. A failed read records a failure, and fromPem is then
// given an empty text.
std::unique_ptr<simfw::PublicKey> stationKey(const std::string& dir) {
    std::string pem;
    EXPECT_TRUE(readTextFile(resolvePath("RSA\\RSAKeys\\Set0\\public.pem", dir), pem));
    return simfw::PublicKey::fromPem(pem);
}

// The drive checks digests and the signature of what it receives: the
// images the tool builds from the station must pass that check.
TEST_F(GeneratedStation, TheDriveAcceptsTheBuiltImages) {
    if (signingLibrary().empty()) GTEST_SKIP() << "no signing library in this build";
    ProgramFolderScope scope(dir());
    auto key = stationKey(dir());
    ASSERT_TRUE(key);
    CommandLine cl;
    cl.mode = CommandMode::CreateImage;
    cl.configName = defaultProduct().name;
    cl.outputFolder = "OutDrive\\";
    RecordingMessageSink sink;
    ASSERT_EQ(runCreateImage(cl, sink), 0);
    std::string out = resolvePath(cl.outputFolder);
    // The package and the boot ISP pass against the station's set 0 key; MPISP is checked with no
    // key.
    EXPECT_EQ(simfw::verifyCss(readAll(out + "5190DL_ISP_Package.bin"), key.get()), simfw::CssVerdict::Ok);
    EXPECT_EQ(simfw::verifyCss(readAll(out + "BootISP5190DL.bin"), key.get()), simfw::CssVerdict::Ok);
    EXPECT_EQ(simfw::verifyCss(readAll(out + "MPISP5190DL.bin"), nullptr), simfw::CssVerdict::Ok);
}

TEST(MkStation, EncryptedSetBuildsIncludingTheFullyEncryptedRdtImage) {
    if (signingLibrary().empty()) GTEST_SKIP() << "no signing library in this build";
    TempDir t;
    ASSERT_TRUE(generateStation(t.str(), defaultOptions()).ok);
    ProgramFolderScope scope(t.str());
    IniFile sys(systemIniPath());
    // Encryption is switched on station-wide and saved before any build; the last product is the
    // encrypted set.
    sys.writeBool("OPTION", "EnabledFwEncryption", true);
    ASSERT_TRUE(sys.save());
    const ProductSpec& enc = products().back();
    ASSERT_TRUE(enc.encryptedSet);

    for (bool rdt : {false, true}) {
        SCOPED_TRACE(rdt ? "RDT" : "ISP");
        // Each pass rewrites ProgramRDT in the product's configuration file and saves it, so the
        // build run below sees the new value.
        IniFile cfg(resolvePath("Config\\" + enc.name + ".ini"));
        cfg.writeBool("TESTPROCEDURE", "ProgramRDT", rdt);
        ASSERT_TRUE(cfg.save());
        CommandLine cl;
        cl.mode = CommandMode::CreateImage;
        cl.configName = enc.name;
        cl.outputFolder = rdt ? "OutRdt\\" : "OutIsp\\";
        RecordingMessageSink sink;
        EXPECT_EQ(runCreateImage(cl, sink), 0);
        for (const auto& m : sink.all)
            if (m.kind != 'I') ADD_FAILURE() << m.kind << ": " << m.text;
        std::string out = resolvePath(cl.outputFolder);
        std::string sfx = rdt ? "_RDT" : "";
        auto package = readAll(out + (rdt ? "5190DL_RDT_Package.bin" : "5190DL_ISP_Package.bin"));
        // In both passes the package is kEncIspLength long.
        EXPECT_EQ(package.size(), kEncIspLength);
        // The CID area reached MPInfo in clear: the secret decrypted the image.
        auto mpinfo = readAll(out + "MPInfo5190DL" + sfx + ".bin");
        ASSERT_EQ(mpinfo.size(), 8192u);
        EXPECT_EQ(std::string(mpinfo.begin(), mpinfo.begin() + 8), "ISP Rev:");
        if (!rdt) {
            EXPECT_EQ(cssDigestProblem(package), "");
        } else {
            // Delivered fully encrypted: the boot part goes out as it is, the
            // package is the enciphered rest, and that rest decrypts on its
            // own, as one chain from 0x5000, to the clear file.
            FlashLookupResult lk =
                flashLookup(FlashDb::loadDefault(), enc.partName, {true, true}, programFolder());
            ASSERT_TRUE(lk.ok) << lk.error;
            auto file = readAll(lk.selection.firmwareFolder + "ISP5190DL_RDT.bin");
            ASSERT_EQ(file.size(), kEncFileSize);
            // The boot part is the file's first 0x5000 bytes as they are, and the package is every
            // byte after them.
            EXPECT_EQ(readAll(out + "BootISP5190DL_RDT.bin"),
                      std::vector<uint8_t>(file.begin(), file.begin() + 0x5000));
            EXPECT_EQ(package, std::vector<uint8_t>(file.begin() + 0x5000, file.end()));
            // In the stored file the CID area is still enciphered.
            EXPECT_NE(std::string(file.end() - kCidFromEnd, file.end() - kCidFromEnd + 8), "ISP Rev:");
            // Decrypts in place from kBootIspSize with the station's secret and then wipes key and
            // IV. After that, the whole file and the part after the boot ISP both have digests
            // that hold, and the CID reads in clear.
            std::array<uint8_t, 32> key{};
            std::array<uint8_t, 16> iv{};
            ASSERT_TRUE(loadIspSecret(key, iv));
            SigningLibrary lib;
            ASSERT_TRUE(lib.load("RSA\\private.pem"));
            EXPECT_EQ(lib.decryptIsp(std::span(file).subspan(kBootIspSize), key, iv), 0);
            wipeSecret(key);
            wipeSecret(iv);
            EXPECT_EQ(cssDigestProblem(file), "");
            EXPECT_EQ(cssDigestProblem(std::span(file).subspan(kBootIspSize)), "");
            EXPECT_EQ(std::string(file.end() - kCidFromEnd, file.end() - kCidFromEnd + 8), "ISP Rev:");
        }
        if (!rdt) {
            auto key = stationKey(t.str());
            // With RDT off, the package must pass the drive's signature check against the station
            // key.
            EXPECT_EQ(simfw::verifyCss(package, key.get()), simfw::CssVerdict::Ok);
            // The boot ISP is the package's front: the drive checks what it holds.
            EXPECT_EQ(simfw::verifyCss(readAll(out + "BootISP5190DL.bin"), key.get(),
                                       simfw::CssScope::EntriesInside),
                      simfw::CssVerdict::Ok);
        }
    }
}

// The whole chain for a fully encrypted firmware file: the encrypted
// product builds its RDT set (its RDT image is delivered fully encrypted)
// with key-manifest replacement on, and a drive of the station's own rig,
// holding the station's keys, takes the built boot ISP and package and comes
// up running that RDT firmware.
TEST(MkStation, AFullyEncryptedRdtImageIsAcceptedAndRunByTheDrive) {
    if (signingLibrary().empty()) GTEST_SKIP() << "no signing library in this build";
    using namespace simfwtest;
    TempDir t;
    ASSERT_TRUE(generateStation(t.str(), defaultOptions()).ok);
    ProgramFolderScope scope(t.str());
    IniFile sys(systemIniPath());
    sys.writeBool("OPTION", "EnabledFwEncryption", true);
    // Key manifest replacement is switched on in both System.ini and the product's configuration.
    sys.writeBool("OPTION", "ReplaceKeyManifest", true);
    ASSERT_TRUE(sys.save());
    const ProductSpec& enc = products().back();
    ASSERT_TRUE(enc.encryptedSet);
    IniFile cfg(resolvePath("Config\\" + enc.name + ".ini"));
    cfg.writeBool("TESTPROCEDURE", "ProgramRDT", true);
    cfg.writeBool("TESTPROCEDURE", "DoReplaceKeyManifest", true);
    ASSERT_TRUE(cfg.save());

    CommandLine cl;
    cl.mode = CommandMode::CreateImage;
    cl.configName = enc.name;
    cl.outputFolder = "OutRdt\\";
    RecordingMessageSink sink;
    ASSERT_EQ(runCreateImage(cl, sink), 0);
    for (const auto& m : sink.all)
        if (m.kind != 'I') ADD_FAILURE() << m.kind << ": " << m.text;
    const std::string out = resolvePath(cl.outputFolder);
    const Bytes package = readAll(out + "5190DL_RDT_Package.bin");
    ASSERT_NE(std::string(package.end() - kCidFromEnd, package.end() - kCidFromEnd + 8), "ISP Rev:")
        << "the package reaches the drive enciphered";

    const std::string rigPath = resolvePath(kRigPath);
    IniFile rig(rigPath);
    std::string error;
    // The drive is built from section Drive0 of the station's rig, with the rig's folder (up to
    // and including the last '/') as base and a manual clock, and it must start in ROM.
    auto drive = EmulatedDrive::fromRig(rig, "Drive0", rigPath.substr(0, rigPath.find_last_of('/') + 1),
                                        error, std::make_shared<ManualClock>());
    ASSERT_TRUE(drive) << error;
    ASSERT_EQ(drive->snapshot().runMode, RunMode::Rom);
    EmulatedDrive& d = *drive;

    // The load order: MPISP, then the RDT drive setting table sent as whole 512-byte blocks, a
    // 2048-byte vendor read, the boot ISP, the package, MPInfo, and a vendor command for the index
    // block. A debugCode check of 0 follows each step, so a failure names the step.
    ASSERT_TRUE(downloadMpIsp(d, readAll(out + "MPISP5190DL.bin")));
    const Bytes table = readAll(out + "DriveSettingTable_RDT.bin");
    ASSERT_TRUE(sendBytes(d, 0x80, table, 0x10280000, uint32_t(table.size() / 512)).ok());
    readVendor(d, 0x90, 2048);
    ASSERT_EQ(debugCode(d), 0) << "pretest";
    ASSERT_TRUE(sendBytes(d, 0x95, readAll(out + "BootISP5190DL_RDT.bin")).ok());
    EXPECT_EQ(debugCode(d), 0) << "boot ISP";
    EXPECT_EQ(downloadIsp(d, package), 0) << "package";
    const Bytes mpinfo = readAll(out + "MPInfo5190DL_RDT.bin");
    ASSERT_TRUE(sendBytes(d, 0x97, mpinfo).ok());
    ASSERT_EQ(debugCode(d), 0) << "MPInfo";
    ASSERT_TRUE(vendor(d, 0xC0, 0x04).ok());
    ASSERT_EQ(debugCode(d), 0) << "index block";

    // This vendor command brings the drive up in RDT mode, and identify then reports from the
    // running firmware.
    ASSERT_TRUE(vendor(d, 0xC0, 0x01, 0).ok());
    EXPECT_EQ(d.snapshot().runMode, RunMode::Rdt);
    Bytes ic;
    // Identify with CNS 1 returns the controller data, whose firmware revision is the 8 bytes at
    // offset 64.
    ASSERT_TRUE(identify(d, 1, 0, ic).ok());
    // The CID area (decrypted by the tool into MPInfo, by the drive from the
    // package) gives the revision the firmware reports.
    ASSERT_EQ(std::string(mpinfo.begin(), mpinfo.begin() + 8), "ISP Rev:");
    // The revision is bytes 8 to 15 of MPInfo, right after the marker. It is the product's
    // fwRevision cut to 8 characters, or kTagRevision when the product sets none.
    const std::string revision(mpinfo.begin() + 8, mpinfo.begin() + 16);
    EXPECT_EQ(revision, enc.fwRevision.empty() ? std::string(kTagRevision) : enc.fwRevision.substr(0, 8));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ic[64]), 8), revision);
}

TEST(MkStation, RegeneratingKeepsKeysAndGivesIdenticalFiles) {
    TempDir a, b;
    ASSERT_TRUE(generateStation(a.str(), defaultOptions()).ok);
    auto first = snapshot(a.str());
    // Generating again into the same folder keeps the keys, says so in a note, and leaves every
    // file byte for byte as it was.
    GenerateResult again = generateStation(a.str(), defaultOptions());
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_FALSE(again.notes.empty()); // says that it kept the keys
    EXPECT_EQ(snapshot(a.str()), first);

    // A fresh folder gets fresh keys; images not signed stay the same.
    ASSERT_TRUE(generateStation(b.str(), defaultOptions()).ok);
    auto other = snapshot(b.str());
    EXPECT_NE(other.at("RSA/RSAKeys/Set0/private.pem"), first.at("RSA/RSAKeys/Set0/private.pem"));
    EXPECT_EQ(other.at("firmware/KIOXIA/BiCS5/ISP5190DL_core0.bin"),
              first.at("firmware/KIOXIA/BiCS5/ISP5190DL_core0.bin"));
    EXPECT_EQ(other.at("FlashDB/Flash90.Set"), first.at("FlashDB/Flash90.Set"));

    // newKeys replaces the keys even in an existing station, so the ISP secret changes.
    StationOptions fresh = defaultOptions();
    fresh.newKeys = true;
    ASSERT_TRUE(generateStation(a.str(), fresh).ok);
    EXPECT_NE(snapshot(a.str()).at("RSA/IspKey.bin"), first.at("RSA/IspKey.bin"));
}

// Whatever the drives of an earlier station kept of their flash goes when a
// station is written again, forced or not, so that they start from the rig.
TEST(MkStation, WritingAStationAgainDropsTheDrivesKeptState) {
    // Both a plain rerun and a forced one remove the whole drive state folder, with its subfolder
    // and kept state file, and still write the rig.
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "rerun");
        TempDir t;
        ASSERT_TRUE(generateStation(t.str(), defaultOptions()).ok);
        const std::string state = resolvePath(kDriveStatePath, t.str());
        ASSERT_TRUE(createFolder(state + "/Sub"));
        ASSERT_TRUE(writeFileAtomic(state + "/Drive0.state", std::string_view("kept")));
        StationOptions o = defaultOptions();
        o.force = force;
        GenerateResult r = generateStation(t.str(), o);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_FALSE(std::filesystem::exists(state));
        EXPECT_TRUE(fileExists(resolvePath(kRigPath, t.str())));
    }
}

TEST(MkStation, RefusesAFolderOfOtherFilesAndBadDriveCounts) {
    // A folder holding a foreign file is refused with an error that points at --force, and nothing
    // is written into it.
    TempDir t;
    ASSERT_TRUE(writeFile(t.file("notes.txt"), std::span<const uint8_t>()));
    GenerateResult r = generateStation(t.str(), defaultOptions());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("--force"), std::string::npos);
    EXPECT_FALSE(fileExists(t.file("System.ini")));

    StationOptions none = defaultOptions();
    none.states.clear();
    // Zero drives and kMaxDrives + 1 drives are both refused, each tried in its own fresh path.
    EXPECT_FALSE(generateStation(t.str() + "x/", none).ok);
    StationOptions many = defaultOptions();
    many.states = defaultStates(kMaxDrives + 1);
    EXPECT_FALSE(generateStation(t.str() + "y/", many).ok);

    std::vector<DriveState> states;
    std::string error;
    // State names match without regard to case or surrounding spaces. An empty item or an unknown
    // name fails, and the error names the unknown one.
    EXPECT_TRUE(parseStates("ROM, mpisp,Isp,rdt", states, error));
    EXPECT_EQ(states.size(), 4u);
    EXPECT_FALSE(parseStates("rom,,isp", states, error));
    EXPECT_FALSE(parseStates("boot", states, error));
    EXPECT_NE(error.find("boot"), std::string::npos);
}

// One fixture, with the state of each of its drives.
struct RigCase {
    Fixture fixture;
    std::vector<DriveState> states;
};

class StationRig : public ::testing::TestWithParam<RigCase> {};

TEST_P(StationRig, TheSimulatedStationEnumeratesTheDrivesInTheirStates) {
    TempDir t;
    StationOptions o = defaultOptions();
    o.fixture = GetParam().fixture;
    o.states = GetParam().states;
    GenerateResult r = generateStation(t.str(), o);
    ASSERT_TRUE(r.ok) << r.error;

    std::string rigPath = resolvePath(kRigPath, t.str());
    std::string error;
    auto station = sim::SimStation::load(rigPath, error);
    ASSERT_TRUE(station) << error;
    // The simulated station loads the generated rig and has one drive per requested state.
    ASSERT_EQ(station->driveCount(), int(o.states.size()));

    IniFile rig(rigPath);
    std::string base = rigPath.substr(0, rigPath.find_last_of('/') + 1);
    for (size_t i = 0; i < o.states.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(station->driveOnBus(int(i)));
        auto drive = simfw::EmulatedDrive::fromRig(rig, station->driveSection(int(i)), base, error,
                                                   std::make_shared<simfw::ManualClock>());
        ASSERT_TRUE(drive) << error;
        // The table is indexed by the DriveState's integer value, so it relies on the order ROM,
        // MPISP, ISP, RDT.
        static constexpr simfw::RunMode modes[] = {simfw::RunMode::Rom, simfw::RunMode::MpIsp,
                                                   simfw::RunMode::Isp, simfw::RunMode::Rdt};
        EXPECT_EQ(drive->snapshot().runMode, modes[int(o.states[i])]);
        // Each drive holds the station's public key and its ISP secret, and its rig section points
        // at RSA\IspKey.bin.
        EXPECT_FALSE(drive->rig().cssPublicKeyPem.empty());
        EXPECT_EQ(drive->rig().ispKey, readAll(resolvePath(kIspSecretPath, t.str())));
        EXPECT_EQ(rig.readString(station->driveSection(int(i)), "IspKeyFile", ""), "RSA\\IspKey.bin");
    }
}

// Three rigs: no fixture with the default drive count, PCIe with the most drives, and USB with six
// drives in mixed states.
INSTANTIATE_TEST_SUITE_P(Fixtures, StationRig,
                         ::testing::Values(RigCase{Fixture::None, defaultStates(kDefaultDrives)},
                                           RigCase{Fixture::Pcie, defaultStates(kMaxDrives)},
                                           RigCase{Fixture::Usb,
                                                   {DriveState::Isp, DriveState::Rom, DriveState::Rdt,
                                                    DriveState::Isp, DriveState::MpIsp, DriveState::Rom}}));

} // namespace
} // namespace mp::station
