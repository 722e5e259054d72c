// The station's signing library, built on OpenSSL libcrypto.
#include "signing/DllRsa.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// These deleters let each unique_ptr free its OpenSSL object on every early return.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Only RSA-2048 keys: the signature field of the CSS header is exactly 256
// bytes, so any other key would either not fit or leave stale bytes behind.
PkeyPtr loadPrivateKey(const unsigned char* key, int keyLen) {
    if (key == nullptr || keyLen <= 0) return nullptr;
    // The length is passed explicitly, so the PEM bytes need no terminating NUL.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(key, keyLen));
    if (!bio) return nullptr;
    PkeyPtr pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // Null, non-PEM, non-RSA and non-2048-bit keys all end here as nullptr, which the callers turn
    // into -2.
    if (!pkey || EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(pkey.get()) != 2048)
        return nullptr;
    return pkey;
}

// RSA PKCS#1 v1.5 over SHA-256 of data; exactly 256 bytes into sig.
bool signSha256(EVP_PKEY* pkey, const unsigned char* data, size_t len, unsigned char* sig) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    EVP_PKEY_CTX* pctx = nullptr;
    // pctx belongs to ctx and is freed with it, so it is not wrapped.
    if (EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, pkey) != 1) return false;
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) return false;
    // On entry sigLen is the room in sig; on return it is the length written. Any length other
    // than 256 counts as failure.
    size_t sigLen = KVR_CSS_SIGNATURE_SIZE;
    if (EVP_DigestSign(ctx.get(), sig, &sigLen, data, len) != 1) return false;
    return sigLen == KVR_CSS_SIGNATURE_SIZE;
}

bool publicKeyHash(EVP_PKEY* pkey, unsigned char* out32) {
    // Two passes are needed. The call with a null buffer only returns the DER length of the
    // SubjectPublicKeyInfo; the second call writes it.
    int derLen = i2d_PUBKEY(pkey, nullptr);
    if (derLen <= 0) return false;
    std::vector<unsigned char> der(static_cast<size_t>(derLen));
    unsigned char* p = der.data();
    // i2d_PUBKEY advances p past what it wrote, so the digest uses der.data() rather than p.
    if (i2d_PUBKEY(pkey, &p) != derLen) return false;
    unsigned int mdLen = 0;
    return EVP_Digest(der.data(), der.size(), out32, &mdLen, EVP_sha256(), nullptr) == 1 && mdLen == 32;
}

// Enciphers or deciphers image in place. It returns -1 for bad arguments or a length that is not a
// whole number of blocks, and -2 for any OpenSSL failure. For example, 4096 bytes (256 blocks) is
// accepted and 4100 returns -1.
int aesCbc(unsigned char* image, int imageLen, const unsigned char* key32, const unsigned char* iv16,
           bool encrypt) {
    if (image == nullptr || key32 == nullptr || iv16 == nullptr || imageLen < 0) return -1;
    // Without padding a partial block has no defined cipher text.
    if (imageLen % 16 != 0) return -1;
    // An empty buffer succeeds without touching the cipher.
    if (imageLen == 0) return 0;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return -2;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key32, iv16, encrypt ? 1 : 0) != 1)
        return -2;
    // With padding off, Final writes nothing for whole blocks and does not look for a pad on
    // decryption, so the output length equals the input length.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Work into a separate buffer so that a failure leaves the image as it was.
    std::vector<unsigned char> out(size_t(imageLen) + 16);
    int outLen = 0;
    int finalLen = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &outLen, image, imageLen) != 1) return -2;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + outLen, &finalLen) != 1) return -2;
    if (outLen + finalLen != imageLen) return -2;
    std::memcpy(image, out.data(), size_t(imageLen));
    return 0;
}

} // namespace

// Signs the bytes at KVR_CSS_SIGNED_OFFSET and hashes the public key before writing anything, so a
// failure leaves the image untouched. It returns -1 for a null image, -2 for a key that does not
// load and -3 when signing or hashing fails. Neither target field lies inside the signed range, so
// writing them cannot change what was signed.
extern "C" int KVR_RSA_SignCSSHeaderHashNVMe(unsigned char* image, const unsigned char* key, int keyLen) {
    if (image == nullptr) return -1;
    PkeyPtr pkey = loadPrivateKey(key, keyLen);
    if (!pkey) return -2;
    unsigned char sig[KVR_CSS_SIGNATURE_SIZE];
    unsigned char hash[32];
    if (!signSha256(pkey.get(), image + KVR_CSS_SIGNED_OFFSET, KVR_CSS_SIGNED_SIZE, sig)) return -3;
    if (!publicKeyHash(pkey.get(), hash)) return -3;
    std::memcpy(image + KVR_CSS_SIGNATURE_OFFSET, sig, sizeof sig);
    std::memcpy(image + KVR_CSS_PUBKEY_HASH_OFFSET, hash, sizeof hash);
    return 0;
}

// challengeLen must be exactly 512. The 256-byte signature is copied in after those bytes, so the
// caller's buffer needs 768 bytes.
extern "C" int KVR_RSA_SignChallenge(unsigned char* challenge, int challengeLen, const unsigned char* key,
                                     int keyLen) {
    if (challenge == nullptr || challengeLen != KVR_CHALLENGE_SIZE) return -1;
    PkeyPtr pkey = loadPrivateKey(key, keyLen);
    if (!pkey) return -2;
    unsigned char sig[KVR_CSS_SIGNATURE_SIZE];
    if (!signSha256(pkey.get(), challenge, size_t(challengeLen), sig)) return -3;
    std::memcpy(challenge + challengeLen, sig, sizeof sig);
    return 0;
}

// Deciphers in place with the same checks and return codes as encryption.
extern "C" int KVR_AES_DecryptISP(unsigned char* image, int imageLen, const unsigned char* key32,
                                  const unsigned char* iv16) {
    return aesCbc(image, imageLen, key32, iv16, false);
}

extern "C" int KVR_AES_EncryptISP(unsigned char* image, int imageLen, const unsigned char* key32,
                                  const unsigned char* iv16) {
    return aesCbc(image, imageLen, key32, iv16, true);
}
