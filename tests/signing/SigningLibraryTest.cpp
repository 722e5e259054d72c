// The signing library loaded through the tool's own loader, by file name,
// from a test program folder, and checked with plain OpenSSL.
#include "images/SigningLibrary.h"
#include "common/FileUtil.h"
#include "common/Paths.h"
#include "signing/DllRsa.h"
#include "tests/common/TempDir.h"
#include "tests/images/TestKeys.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <numeric>

namespace mp {
namespace {

class SigningLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        setProgramFolder(dir.str());
        test::installSigningLibrary(dir.str());
        pem = test::makeRsaKeyPem();
        writeFileAtomic(dir.file("RSA/private.pem"), pem);
    }
    void TearDown() override {
        lib.unload();
        setProgramFolder({});
    }
    test::TempDir dir;
    std::string pem;
    SigningLibrary lib;
};

TEST_F(SigningLibraryTest, SignsCssHeaderVerifiablyWithPublicKey) {
    ASSERT_TRUE(lib.load("RSA\\private.pem")) << lib.lastError();
    std::vector<uint8_t> image(0x2000);
    std::iota(image.begin(), image.end(), uint8_t(0));
    std::vector<uint8_t> before = image;

    ASSERT_EQ(lib.signCssHeader(image), 0);

    std::span<const uint8_t> signedPart(image.data() + 0x200, 0x200);
    std::span<const uint8_t> sig(image.data() + 0x100, 0x100);
    EXPECT_TRUE(test::verifySignature(pem, signedPart, sig));
    auto keyHash = test::publicKeyHash(pem);
    EXPECT_TRUE(std::equal(keyHash.begin(), keyHash.end(), image.begin() + 0x80));
    // Only the hash and signature fields change.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x80, image.begin()));
    EXPECT_TRUE(std::equal(before.begin() + 0xA0, before.begin() + 0x100, image.begin() + 0xA0));
    EXPECT_TRUE(std::equal(before.begin() + 0x200, before.end(), image.begin() + 0x200));
}

TEST_F(SigningLibraryTest, SignsChallengeBehindTheRecord) {
    ASSERT_TRUE(lib.load("RSA\\private.pem"));
    std::vector<uint8_t> buf(512 + 256, 0);
    for (size_t i = 0; i < 512; ++i)
        buf[i] = uint8_t(i * 7);
    ASSERT_EQ(lib.signChallenge(buf), 0);
    EXPECT_TRUE(test::verifySignature(pem, {buf.data(), 512}, {buf.data() + 512, 256}));
    std::vector<uint8_t> tooSmall(512);
    EXPECT_NE(lib.signChallenge(tooSmall), 0);
}

// The library enciphers exactly the buffer it is given, one chain from the
// IV on, with no header kept aside: the caller picks the part of a file.
TEST_F(SigningLibraryTest, AesCoversTheWholeBufferItIsGiven) {
    ASSERT_TRUE(lib.load("RSA\\private.pem"));
    std::array<uint8_t, 32> key{};
    std::array<uint8_t, 16> iv{};
    for (size_t i = 0; i < 32; ++i)
        key[i] = uint8_t(0xA0 + i);
    for (size_t i = 0; i < 16; ++i)
        iv[i] = uint8_t(i);
    std::vector<uint8_t> plain(0x1010);
    std::iota(plain.begin(), plain.end(), uint8_t(3));
    std::vector<uint8_t> image = test::refAes(plain, key.data(), iv.data(), true);
    ASSERT_EQ(image.size(), plain.size());

    ASSERT_EQ(lib.decryptIsp(image, key, iv), 0);
    EXPECT_EQ(image, plain);

    // Through the library's own encrypt entry point and back.
    using Aes = int (*)(unsigned char*, int, const unsigned char*, const unsigned char*);
    void* h = dlopen(dir.file("RSA/DLL_RSA.dll").c_str(), RTLD_NOW);
    ASSERT_NE(h, nullptr);
    auto encrypt = reinterpret_cast<Aes>(dlsym(h, "KVR_AES_EncryptISP"));
    auto decrypt = reinterpret_cast<Aes>(dlsym(h, "KVR_AES_DecryptISP"));
    ASSERT_TRUE(encrypt && decrypt);
    ASSERT_EQ(encrypt(image.data(), int(image.size()), key.data(), iv.data()), 0);
    EXPECT_EQ(image, test::refAes(plain, key.data(), iv.data(), true));
    ASSERT_EQ(decrypt(image.data(), int(image.size()), key.data(), iv.data()), 0);
    EXPECT_EQ(image, plain);

    // Lengths that are not whole blocks are refused and leave the bytes alone.
    for (size_t len : {size_t(1), size_t(15), size_t(17), size_t(0x400 + 8)}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> odd(len, 0x5A);
        std::vector<uint8_t> before = odd;
        EXPECT_NE(lib.decryptIsp(odd, key, iv), 0);
        EXPECT_NE(encrypt(odd.data(), int(odd.size()), key.data(), iv.data()), 0);
        EXPECT_EQ(odd, before);
    }
    EXPECT_NE(encrypt(image.data(), -16, key.data(), iv.data()), 0);
    dlclose(h);
}

TEST_F(SigningLibraryTest, MissingLibraryOrKeysFailCleanly) {
    // No key file and no skMap: the library does not stay loaded.
    EXPECT_FALSE(lib.load("RSA\\absent.pem"));
    EXPECT_FALSE(lib.loaded());
    std::vector<uint8_t> image(0x1000);
    EXPECT_EQ(lib.signCssHeader(image), -1);

    // skMap alone keeps it loaded, but signing without a key fails.
    writeFileAtomic(dir.file("RSA/skMap.bin"), std::string("map"));
    ASSERT_TRUE(lib.load("RSA\\absent.pem"));
    EXPECT_NE(lib.signCssHeader(image), 0);
    lib.unload();

    // A key that is not PEM is refused by the library.
    writeFileAtomic(dir.file("RSA/bad.pem"), std::string("not a key"));
    ASSERT_TRUE(lib.load("RSA\\bad.pem"));
    EXPECT_NE(lib.signCssHeader(image), 0);
    lib.unload();

    std::filesystem::remove(dir.file("RSA/DLL_RSA.dll"));
    EXPECT_FALSE(lib.load("RSA\\private.pem"));
    EXPECT_FALSE(lib.loaded());
}

TEST(KeySetKeyFile, FollowsFolderAndCount) {
    EXPECT_EQ(keySetKeyFile("RSAKeys", 3, "Set1", "key.pem"), "RSA\\RSAKeys\\Set1\\key.pem");
    EXPECT_EQ(keySetKeyFile("0", 3, "Set1", "key.pem"), "RSA\\private.pem");
    EXPECT_EQ(keySetKeyFile("RSAKeys", 0, "Set1", "key.pem"), "RSA\\private.pem");
}

} // namespace
} // namespace mp
