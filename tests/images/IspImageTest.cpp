/*
 * Tests for the ISP image builder, run through ImageFixture: each case writes firmware files,
 * calls generate and checks the files in the output folder, the image left in the buffer, the
 * sizes recorded on the flash selection and the exact error messages. Two input sets are covered:
 * a two-core pair joined core 1 first, and a single encrypted-set file cut into boot and ISP
 * parts. FullyEncryptedTest adds a file whose ISP part is enciphered and must be decrypted in
 * memory with a secret from the RSA folder. The last tests check the CSS table lookups directly
 * and feed random and mutated headers through both sets.
 */
#include "images/CssHeader.h"
#include "tests/images/Fixture.h"

#include <functional>
#include <random>

namespace mp {
namespace {

using test::Bytes;

class IspImageTest : public test::ImageFixture {};

TEST_F(IspImageTest, TwoCoreAssemblesFillsDigestsAndWrites) {
    auto t = makeTwoCore();
    put("Parvex/Parvex5190.bin", parvexTable());
    settings.Cid.FwRevision = "FW01";
    settings.Cid.NotPaddingSpace = true;
    size_t size = 0;
    ASSERT_TRUE(generate(false, IspVariant::Plain, &size)) << testing::PrintToString(messages.errors());
    EXPECT_TRUE(messages.all.empty());
    // The package is core 1 then core 0: 0x21000 + 0x30000 = 0x51000 bytes.
    ASSERT_EQ(size, t.core0.size() + t.core1.size());

    Bytes pkg = output("5190DL_ISP_Package.bin");
    ASSERT_EQ(pkg.size(), size);
    EXPECT_EQ(output("MicroCode.bin"), pkg);
    EXPECT_EQ(output("5190DL_ISP_Core1.bin"), Bytes(pkg.begin(), pkg.begin() + 0x21000));
    // The buffer keeps the assembled image the files were written from.
    EXPECT_TRUE(std::equal(pkg.begin(), pkg.begin() + ptrdiff_t(size), buffer.begin()));

    // CID area: the Parvex table with the revision over it.
    size_t cid = size - 0x10000;
    // The CID area is at 0x51000 - 0x10000 = 0x41000, offset 0x20000 in core 0, where makeTwoCore
    // put "ISP Rev:"; the table's bytes 8 to 16 get the revision, so only the rest is compared.
    Bytes px = parvexTable();
    // FW01 fills the 8 bytes after the first 8, the remainder as zero bytes, with NotPaddingSpace
    // set for this case.
    EXPECT_EQ(std::string(pkg.begin() + ptrdiff_t(cid) + 8, pkg.begin() + ptrdiff_t(cid) + 16),
              std::string("FW01\0\0\0\0", 8));
    EXPECT_TRUE(std::equal(px.begin() + 16, px.end(), pkg.begin() + ptrdiff_t(cid) + 16));
    // Core 1 is larger than 0x20000: the first entry's digest covers its part.
    EXPECT_EQ(test::digestAt(pkg, 0), test::shaOf(pkg, 0x400, size - 0x400));
    // Everything else is the input as it was.
    Bytes in = t.core1;
    in.insert(in.end(), t.core0.begin(), t.core0.end());
    for (size_t i = 0; i < size; ++i) {
        // Only entry 0's digest field (0x2A0 to 0x2C0) and the 4096-byte CID area may differ from
        // core 1 followed by core 0, so entry 1 keeps its delivered digest.
        bool changed = (i >= 0x290 + 16 && i < 0x290 + 48) || (i >= cid && i < cid + 4096);
        if (!changed) {
            ASSERT_EQ(pkg[i], in[i]) << std::hex << i;
        }
    }
    // Boot: digest of min(file - offset, length) bytes.
    Bytes boot = output("BootISP5190DL.bin");
    ASSERT_EQ(boot.size(), t.boot.size());
    // Entry length 0x4000 passes the 0x2000-byte file, so the digest covers 0x2000 - 0x400 =
    // 0x1C00 bytes.
    EXPECT_EQ(test::digestAt(boot, 0), test::shaOf(boot, 0x400, 0x2000 - 0x400));
    // The core sizes are recorded on the fixture's flash selection.
    EXPECT_EQ(flash.ispCore0Size, 0x30000);
    EXPECT_EQ(flash.ispCore1Size, 0x21000);
}

TEST_F(IspImageTest, TwoCoreEdgeCases) {
    // Core 1 of exactly 0x20000: no digest for the first entry; a missing
    // Parvex table is reported but the image is still built.
    auto t = makeTwoCore(0x20000, 0x30000);
    ASSERT_TRUE(generate(false, IspVariant::Plain));
    EXPECT_TRUE(hasError("Parvex file not found"));
    // With core 1 at 0x20000 entry 0's digest stays as delivered: the input's pattern bytes.
    EXPECT_EQ(test::digestAt(output("MicroCode.bin"), 0), test::digestAt(t.core1, 0));

    // Variant AA removes the plain package and micro-code left from before.
    makeTwoCore(0x21000, 0x30000, "_AA");
    // The plain outputs of the first step are still in out and the plain cores still in the
    // firmware folder; the AA run must remove the plain outputs.
    ASSERT_TRUE(hasOutput("MicroCode.bin"));
    ASSERT_TRUE(generate(false, IspVariant::AA));
    EXPECT_FALSE(hasOutput("MicroCode.bin"));
    EXPECT_FALSE(hasOutput("5190DL_ISP_Package.bin"));
    EXPECT_FALSE(hasOutput("BootISP5190DL.bin"));
    EXPECT_TRUE(hasOutput("MicroCode_AA.bin"));
    EXPECT_TRUE(hasOutput("BootISP5190DL_AA.bin"));

    // RDT: RDT cores, package and core-1 names of their own, plain boot name.
    makeTwoCore(0x21000, 0x30000, "");
    // The plain pair just written takes the RDT names; the boot file keeps its plain name and so
    // does its output.
    renameFw("ISP5190DL_core0.bin", "ISP5190DL_RDT_core0.bin");
    renameFw("ISP5190DL_core1.bin", "ISP5190DL_RDT_core1.bin");
    ASSERT_TRUE(generate(true, IspVariant::Plain));
    EXPECT_TRUE(hasOutput("5190DL_RDT_Package.bin"));
    EXPECT_TRUE(hasOutput("5190DL_ISP_Core1_RDT.bin"));
    EXPECT_TRUE(hasOutput("BootISP5190DL.bin"));

    messages.all.clear();
    // With one RDT core gone the set fails and the message names both RDT files.
    deleteFile(fw + "ISP5190DL_RDT_core0.bin");
    EXPECT_FALSE(generate(true, IspVariant::Plain));
    EXPECT_TRUE(hasError("\"ISP5190DL_RDT_core0.bin/ISP5190DL_RDT_core1.bin\" not found"));
}

TEST_F(IspImageTest, TwoCoreRdtSettingsAndKeyManifest) {
    makeTwoCore();
    put("Parvex/Parvex5190.bin", parvexTable());
    // 0x100 bytes, the length of core 1's entry 1, so it lands at that entry's offset 0x1000.
    Bytes manifest = test::pattern(0x100, 0x99);
    put("KeyManifest_KVR.bin", manifest);
    settings.ReplaceKeyManifest = true;
    settings.ReplaceKeyManifestChecked = true;
    settings.DoRDT = true;
    settings.Rdt.SLCLoop = 9;
    size_t size = 0;
    ASSERT_TRUE(generate(false, IspVariant::Plain, &size));
    Bytes pkg = output("MicroCode.bin");
    EXPECT_TRUE(std::equal(manifest.begin(), manifest.end(), pkg.begin() + 0x1000));
    EXPECT_EQ(pkg[size - 0x10000 + 0x600], 9); // RDT block byte 0: SLC loop
    // With only SLCLoop changed, byte 5 of the RDT block at CID area + 0x600 is expected as 255.
    EXPECT_EQ(pkg[size - 0x10000 + 0x600 + 5], 255);

    // One byte short: refused, the image keeps its own bytes.
    messages.all.clear();
    // 0xFF bytes against the entry's 0x100: a shorter file is refused.
    put("KeyManifest_KVR.bin", Bytes(manifest.begin(), manifest.end() - 1));
    EXPECT_FALSE(generate(false, IspVariant::Plain));
    EXPECT_TRUE(hasError("Load KeyManifest bin file fail"));

    messages.all.clear();
    deleteFile(fw + "KeyManifest_KVR.bin");
    EXPECT_FALSE(generate(false, IspVariant::Plain));
    // The missing-file message carries a newline and the full path.
    EXPECT_TRUE(hasError("KeyManifest not found in \n" + fw + "KeyManifest_KVR.bin"));
}

TEST_F(IspImageTest, EncryptedClearImage) {
    Bytes img = makeEncrypted();
    put("Parvex/Parvex5190.bin", parvexTable());
    size_t size = 0;
    ASSERT_TRUE(generate(false, IspVariant::Plain, &size)) << testing::PrintToString(messages.errors());
    // The encrypted set keeps the file's 0x60000 bytes.
    ASSERT_EQ(size, img.size());
    Bytes micro = output("MicroCode.bin");
    ASSERT_EQ(micro.size(), img.size());
    // The first four entries carry the digests of their parts.
    EXPECT_EQ(test::digestAt(micro, 0), test::shaOf(micro, 0x400, 0x4C00));
    // Entry 1 covers the whole ISP part, 0x5000 to the file end.
    EXPECT_EQ(test::digestAt(micro, 1), test::shaOf(micro, 0x5000, 0x5B000));
    EXPECT_EQ(test::digestAt(micro, 2), test::shaOf(micro, 0x4000, 0x200));
    EXPECT_EQ(test::digestAt(micro, 3), test::shaOf(micro, 0x50000, 0x1000));
    // Default revision: the first 8 tag bytes.
    EXPECT_EQ(std::string(micro.begin() + 0x50008, micro.begin() + 0x50010), "ENCTAG01");
    // Boot output is the first 0x5000 bytes, the package is the rest, and core 1 is the package's
    // first 0x20000 bytes.
    EXPECT_EQ(output("BootISP5190DL.bin"), Bytes(micro.begin(), micro.begin() + 0x5000));
    EXPECT_EQ(output("5190DL_ISP_Package.bin"), Bytes(micro.begin() + 0x5000, micro.end()));
    EXPECT_EQ(output("5190DL_ISP_Core1.bin"), Bytes(micro.begin() + 0x5000, micro.begin() + 0x25000));
    // Core 0 is the ISP part less core 1: 0x5B000 - 0x20000 = 0x3B000.
    EXPECT_EQ(flash.ispCore0Size, 0x3B000);
    EXPECT_EQ(flash.ispCore1Size, 0x20000);
    EXPECT_EQ(flash.bootIspSize, 0x5000);

    // DontFillSHA256 leaves the digests as delivered.
    settings.DontFillSHA256 = true;
    ASSERT_TRUE(generate(false, IspVariant::Plain));
    // Entry 1 still holds the pattern bytes makeEncrypted left there.
    EXPECT_EQ(test::digestAt(output("MicroCode.bin"), 1), test::digestAt(img, 1));
}

TEST_F(IspImageTest, EncryptedRdtAndBadHeaders) {
    // The RDT set reads the _RDT file and gives each output an RDT name of its own.
    Bytes img = makeEncrypted("ISP5190DL_RDT.bin");
    ASSERT_TRUE(generate(true, IspVariant::Plain));
    EXPECT_EQ(output("BootISP5190DL_RDT.bin").size(), 0x5000u);
    EXPECT_EQ(output("5190DL_RDT_Package.bin").size(), 0x5B000u);
    EXPECT_EQ(output("5190DL_ISP_Core1_RDT.bin").size(), 0x20000u);
    EXPECT_FALSE(hasOutput("MicroCode.bin"));

    // An entry that passes the file end stops the set.
    test::putEntry(img, 1, 5, 0x5000, 0x5B001);
    // 0x5000 + 0x5B001 = 0x60001 passes the 0x60000-byte file by one; the plain-named file is
    // written for the plain runs below.
    put("ISP5190DL.bin", img);
    messages.all.clear();
    EXPECT_FALSE(generate(false, IspVariant::Plain));
    EXPECT_TRUE(hasError("ISP CSS Header invalid, please check it"));

    // No ISP entry: the boot file is written, then the set stops.
    test::putEntry(img, 1, 6, 0x5000, 0x100);
    // Type 6 leaves no type-5 entry, while the boot entry is still there.
    put("ISP5190DL.bin", img);
    messages.all.clear();
    EXPECT_FALSE(generate(false, IspVariant::Plain));
    EXPECT_TRUE(hasError("ISP not found in ISP5190DL.bin"));

    // Larger than the buffer, missing, truncated.
    messages.all.clear();
    // 0x100001 bytes, one more than generate's 0x100000-byte buffer.
    put("ISP5190DL.bin", Bytes(0x100001, 0));
    EXPECT_FALSE(generate(false, IspVariant::Plain));
    EXPECT_TRUE(hasError("insufficient ISP buffer assign"));
    deleteFile(fw + "ISP5190DL.bin");
    EXPECT_FALSE(generate(false, IspVariant::Plain));
    EXPECT_TRUE(hasError("Load ISP bin file fail"));
    // 0x300 zero bytes; only the failure is checked, not the message.
    put("ISP5190DL.bin", Bytes(0x300, 0));
    EXPECT_FALSE(generate(false, IspVariant::Plain));

    // Key manifest replacement without a 0x100 entry.
    settings.ReplaceKeyManifest = settings.ReplaceKeyManifestChecked = true;
    // An all-zero file has no type 0x100 entry, so replacement fails with one message naming 0x290
    // to 0x3E0, the span of seven 48-byte slots.
    put("ISP5190DL.bin", Bytes(0x20000, 0));
    messages.all.clear();
    EXPECT_FALSE(generate(false, IspVariant::Plain));
    ASSERT_EQ(messages.errors().size(), 1u);
    EXPECT_EQ(messages.errors()[0].rfind(
                  "cssBinType = 0x0100 NOT Found, please check ISP/MPISP file 0x290 ~ 0x3E0.\n", 0),
              0u);

    std::vector<uint8_t> none;
    ImageJob j = job();
    // An empty buffer is refused with its own message.
    EXPECT_FALSE(generateIspFiles(j, out, false, IspVariant::Plain, none));
    EXPECT_TRUE(hasError("GenISPFiles() with no file buffer assign"));
}

// A fully encrypted file: the boot part (first 0x5000 bytes) in clear, the
// ISP part behind it enciphered as one chain from the IV.
class FullyEncryptedTest : public IspImageTest {
public:
    // arrange runs after the base SetUp, which creates the folders it writes into.
    void SetUp() override {
        IspImageTest::SetUp();
        arrange();
    }
    // The station and the image as delivered, again after a case changed them.
    void arrange() {
        // The library is installed once; the no-library case removes it and the next arrange puts
        // it back.
        if (!fileExists(home + "RSA/DLL_RSA.dll")) test::installSigningLibrary(home);
        settings.ReplaceKeyManifest = settings.ReplaceKeyManifestChecked = false;
        messages.all.clear();
        writeFileAtomic(home + "RSA/skMap.bin", std::string("map"));
        // 48 bytes: encrypt passes the first 32 and the 16 from offset 32 to refAes as separate
        // pointers.
        for (size_t i = 0; i < secret.size(); ++i)
            secret[i] = uint8_t(0x30 + i);
        writeFileAtomic(home + "RSA/IspKey.bin", secret);
        plain = makeEncrypted();
        enc = encrypt(plain);
        // Overwrites the clear file makeEncrypted wrote with the enciphered one.
        put("ISP5190DL.bin", enc);
    }
    Bytes encrypt(const Bytes& clear) const {
        // The first 0x5000 bytes stay readable, table at 0x290 included, so cases can still edit
        // entries on enc.
        Bytes out(clear.begin(), clear.begin() + 0x5000);
        Bytes isp = test::refAes({clear.data() + 0x5000, clear.size() - 0x5000}, secret.data(),
                                 secret.data() + 32, true);
        out.insert(out.end(), isp.begin(), isp.end());
        return out;
    }
    std::array<uint8_t, 48> secret{};
    Bytes plain, enc;
};

TEST_F(FullyEncryptedTest, IsPassedOnAndDecryptedInMemory) {
    // The CID text at 0x50000 is unreadable in the delivered file, so finding it in the buffer
    // later shows decryption took place.
    ASSERT_NE(std::string(enc.begin() + 0x50000, enc.begin() + 0x50008), "ISP Rev:");
    size_t size = 0;
    ASSERT_TRUE(generate(false, IspVariant::Plain, &size)) << testing::PrintToString(messages.errors());
    // Output files carry the enciphered bytes unchanged, while the buffer gets the decrypted
    // image.
    EXPECT_EQ(output("MicroCode.bin"), enc);
    EXPECT_EQ(output("BootISP5190DL.bin"), Bytes(enc.begin(), enc.begin() + 0x5000));
    EXPECT_EQ(output("5190DL_ISP_Package.bin"), Bytes(enc.begin() + 0x5000, enc.end()));
    ASSERT_EQ(size, plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin()));
    EXPECT_FALSE(signer.loaded()); // loaded for the call only

    // Key manifest replacement writes into the clear boot part only: the
    // drive decrypts the rest exactly as delivered.
    Bytes manifest = test::pattern(0x200, 0x77);
    put("KeyManifest_KVR.bin", manifest);
    settings.ReplaceKeyManifest = settings.ReplaceKeyManifestChecked = true;
    ASSERT_TRUE(generate(false, IspVariant::Plain)) << testing::PrintToString(messages.errors());
    Bytes expected = enc;
    // 0x4000 + 0x200 = 0x4200 lies inside the clear 0x5000 bytes, so only MicroCode.bin and the
    // buffer change.
    std::copy(manifest.begin(), manifest.end(), expected.begin() + 0x4000);
    EXPECT_EQ(output("MicroCode.bin"), expected);
    EXPECT_EQ(output("5190DL_ISP_Package.bin"), Bytes(enc.begin() + 0x5000, enc.end()));
    std::copy(manifest.begin(), manifest.end(), plain.begin() + 0x4000);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin()));
}

TEST_F(FullyEncryptedTest, RefusesWhatItCannotReadOrWouldBreak) {
    struct Case {
        const char* what;
        std::function<void(FullyEncryptedTest&)> arrange;
        std::string message;
    };
    // Each case starts from arrange() and changes one thing; exactly one error is expected,
    // matched by its prefix.
    const Case cases[] = {
        {"wrong secret: decrypts to noise",
         [](FullyEncryptedTest& t) {
             // One flipped key bit gives a chain that decrypts to noise.
             t.secret[0] ^= 1;
             writeFileAtomic(t.home + "RSA/IspKey.bin", t.secret);
         },
         "ISP Decrypt fail"},
        {"no secret", [](FullyEncryptedTest& t) { deleteFile(t.home + "RSA/IspKey.bin"); },
         "ISP Decrypt fail"},
        {"no library", [](FullyEncryptedTest& t) { std::filesystem::remove(t.home + "RSA/DLL_RSA.dll"); },
         "RSADLL.dll open fail"},
        {"ISP part not where the chain starts",
         [](FullyEncryptedTest& t) {
             // The ISP entry moves to 0x6000, its length cut by 0x1000 so it still ends at
             // 0x60000, while the chain starts at 0x5000.
             test::putEntry(t.enc, 1, 5, 0x6000, 0x5A000);
             t.put("ISP5190DL.bin", t.enc);
         },
         "ISP part of the encrypted image starts at 0x6000, not at 0x5000"},
        {"key manifest reaching into the cipher text",
         [](FullyEncryptedTest& t) {
             // 0x4F00 + 0x200 = 0x5100 passes the 0x5000 boundary by 0x100 bytes.
             test::putEntry(t.enc, 2, 0x100, 0x4F00, 0x200);
             t.put("ISP5190DL.bin", t.enc);
             t.put("KeyManifest_KVR.bin", test::pattern(0x200, 1));
             t.settings.ReplaceKeyManifest = t.settings.ReplaceKeyManifestChecked = true;
         },
         "KeyManifest at 0x4F00 (0x200 bytes) lies in the encrypted part of \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the files and settings the previous case changed.
        arrange();
        c.arrange(*this);
        EXPECT_FALSE(generate(false, IspVariant::Plain));
        ASSERT_EQ(messages.errors().size(), 1u) << testing::PrintToString(messages.errors());
        EXPECT_EQ(messages.errors()[0].rfind(c.message, 0), 0u) << messages.errors()[0];
    }
}

TEST_F(IspImageTest, AutoSignStampsAndSigns) {
    test::installSigningLibrary(home);
    std::string pem = test::makeRsaKeyPem();
    writeFileAtomic(home + "RSA/private.pem", pem);
    settings.AutoSignCSSHeader = settings.AutoSignChecked = true;
    // The test expects KeySetValue 0x5C written at this byte before signing.
    settings.KeyRevocationBitOffset = 0x3F0;
    settings.KeySetValue = 0x5C;
    makeEncrypted();

    // Library not loaded: the signature fails with the operator message.
    EXPECT_FALSE(generate(false, IspVariant::Plain));
    EXPECT_TRUE(hasError("Auto Sign CSS Header FAIL !"));

    // With the library loaded the same run succeeds.
    ASSERT_TRUE(signer.load(settings.KeyFile));
    ASSERT_TRUE(generate(false, IspVariant::Plain));
    Bytes micro = output("MicroCode.bin");
    EXPECT_EQ(micro[0x3F0], 0x5C);
    // The signature at 0x100 to 0x200 must verify with pem's key over 0x200 to 0x400, which
    // includes the stamped byte 0x3F0.
    EXPECT_TRUE(test::verifySignature(pem, {micro.data() + 0x200, 0x200}, {micro.data() + 0x100, 0x100}));

    // A key set that is part of the revoked keys: refused before writing.
    settings.KeyRevocationChecked = true;
    settings.KeyRevocationMap = 0x01;
    messages.all.clear();
    EXPECT_FALSE(generate(false, IspVariant::Plain));
    EXPECT_TRUE(hasError("Selected auto sign key can NOT be part of selected revocation keys"));
    settings.KeyRevocationChecked = false;
    // With no key set defined the run fails with exactly one message; its text is not checked.
    settings.KeySetDefined = false;
    messages.all.clear();
    EXPECT_FALSE(generate(false, IspVariant::Plain));
    EXPECT_EQ(messages.errors().size(), 1u);
}

TEST(CssHeader, AccessorsStopAtTheEnd) {
    Bytes img(0x400, 0);
    // Entries sit at 0x290 and 0x2C0; the boot lookup finds type 3 at 0x2C0.
    test::putEntry(img, 0, 1, 0, 0);
    test::putEntry(img, 1, 3, 0x10, 0x20);
    // 0xFFFFFFFF ends the ISP lookup, so the type-5 entry after it is not found.
    test::putEntry(img, 2, 0xFFFFFFFF, 0, 0);
    test::putEntry(img, 3, 5, 0x30, 0x40); // after the end mark
    // The key-manifest lookup still reaches entry 6 at 0x290 + 6*48 = 0x3B0, past the end mark;
    // that slot ends at 0x3E0.
    test::putEntry(img, 6, 0x100, 0x50, 0x60);
    EXPECT_EQ(findBootIspEntry(img).position, 0x290u + 48);
    EXPECT_FALSE(findIspEntry(img).present());
    CssEntry km = findKeyManifestEntry(img);
    EXPECT_EQ(km.position, 0x290u + 6 * 48);
    EXPECT_EQ(km.length, 0x60u);
    // Type 7 in place of the end mark counts as an ISP entry.
    test::putEntry(img, 2, 7, 0x70, 0x80);
    EXPECT_EQ(findIspEntry(img).offset, 0x70u);
    test::putEntry(img, 2, 2, 0, 0);
    test::putEntry(img, 3, 5, 0, 0);
    test::putEntry(img, 4, 5, 0, 0); // fifth entry: never scanned
    // With types 2, 5 and 5 in entries 2 to 4, the first type 5 is returned.
    EXPECT_EQ(findIspEntry(img).index, 3u);
    EXPECT_EQ(cssPartTypeName(0x100), "KEY_MANIFEST");
    EXPECT_EQ(cssPartTypeName(7), "RDT");
    EXPECT_EQ(cssPartTypeName(42), "UNKNOWN");
    // 0x2A0 bytes leave only 16 after 0x290, less than one entry.
    EXPECT_FALSE(findIspEntry(Bytes(0x2A0, 5)).present());
    // 0x2BF = 0x290 + 47, one byte short of entry 0's 48.
    EXPECT_FALSE(cssEntry(Bytes(0x2BF), 0).has_value());
}

// Random and mutated image files through both sets: every outcome is a
// clean success or a message, never a crash or a write outside the buffer.
TEST_F(IspImageTest, FuzzImageHeaders) {
    // A fixed seed repeats each round's mutations from run to run.
    std::mt19937 rng(777);
    Bytes enc = makeEncrypted();
    auto two = makeTwoCore();
    // 0x1000 bytes, longer than any manifest entry the fixtures define, for rounds that replace
    // the key manifest.
    put("KeyManifest_KVR.bin", test::pattern(0x1000, 1));
    for (int round = 0; round < 300; ++round) {
        settings.EnabledFwEncryption = round % 2 == 0;
        settings.ReplaceKeyManifest = settings.ReplaceKeyManifestChecked = round % 3 == 0;
        // Encrypted rounds mutate the whole file; two-core rounds mutate core 1 only and keep the
        // core 0 and boot files makeTwoCore wrote.
        Bytes img = settings.EnabledFwEncryption ? enc : two.core1;
        // Every fifth round cuts or zero-pads to a random size below 0x70000; a size of 0 leaves
        // an empty file.
        if (round % 5 == 0) img.resize(rng() % 0x70000);
        for (int e = 0; e < 12 && !img.empty(); ++e) {
            // Half the writes aim at the table, 0x290 to 0x400; writes past a shortened file's end
            // are dropped.
            size_t at = (rng() % 2) ? 0x290 + rng() % 0x170 : rng() % img.size();
            if (at < img.size()) img[at] = uint8_t(rng());
        }
        // Every seventh round replaces every byte.
        if (round % 7 == 0)
            for (auto& b : img)
                b = uint8_t(rng());
        put(settings.EnabledFwEncryption ? "ISP5190DL.bin" : "ISP5190DL_core1.bin", img);
        messages.all.clear();
        bool ok = generate(false, IspVariant::Plain);
        // A failure must leave a message; a success needs nothing more.
        if (!ok) {
            EXPECT_FALSE(messages.errors().empty());
        }
        // The builder must keep the buffer's size.
        ASSERT_EQ(buffer.size(), 0x100000u);
    }
}

} // namespace
} // namespace mp
