// Test helpers shared by the image and signing tests: a throw-away RSA key,
// the built signing library placed into a test program folder, and plain
// OpenSSL reference computations to check the tool's output against.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace mp::test {

// A fresh RSA-2048 key as PEM (private) text.
inline std::string makeRsaKeyPem() {
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(len));
    BIO_free(bio);
    EVP_PKEY_free(pkey);
    return pem;
}

// Links <home>RSA/DLL_RSA.dll to the library the build produced.
inline void installSigningLibrary(const std::string& home) {
    std::filesystem::create_directories(home + "RSA");
    std::filesystem::create_symlink(std::string(MPTOOL_BINARY_DIR) + "/bin/RSA/DLL_RSA.dll",
                                    home + "RSA/DLL_RSA.dll");
}

inline std::array<uint8_t, 32> refSha256(std::span<const uint8_t> d) {
    std::array<uint8_t, 32> md{};
    unsigned int n = 0;
    EVP_Digest(d.data(), d.size(), md.data(), &n, EVP_sha256(), nullptr);
    return md;
}

// Verifies an RSA PKCS#1 v1.5 SHA-256 signature with the public half of pem.
inline bool verifySignature(const std::string& pem, std::span<const uint8_t> data,
                            std::span<const uint8_t> sig) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // Verify with a key rebuilt from the DER public key only.
    unsigned char* der = nullptr;
    int derLen = i2d_PUBKEY(pkey, &der);
    const unsigned char* p = der;
    EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, derLen);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub) == 1 &&
              EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pub);
    OPENSSL_free(der);
    EVP_PKEY_free(pkey);
    return ok;
}

inline std::array<uint8_t, 32> publicKeyHash(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char* der = nullptr;
    int derLen = i2d_PUBKEY(pkey, &der);
    auto md = refSha256({der, size_t(derLen)});
    OPENSSL_free(der);
    EVP_PKEY_free(pkey);
    return md;
}

// AES-256-CBC without padding over data (reference for the library).
inline std::vector<uint8_t> refAes(std::span<const uint8_t> data, const uint8_t* key, const uint8_t* iv,
                                   bool enc) {
    std::vector<uint8_t> out(data.size() + 16);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(c, EVP_aes_256_cbc(), nullptr, key, iv, enc ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(c, 0);
    int n = 0, f = 0;
    EVP_CipherUpdate(c, out.data(), &n, data.data(), int(data.size()));
    EVP_CipherFinal_ex(c, out.data() + n, &f);
    EVP_CIPHER_CTX_free(c);
    out.resize(size_t(n + f));
    return out;
}

} // namespace mp::test
