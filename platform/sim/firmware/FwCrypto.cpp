/*
 * Wraps OpenSSL for the emulated firmware: SHA-256 digests, random bytes, in-place AES-256-CBC
 * decryption without padding, wiping of secrets, and RSA keys loaded from PEM. The CSS functions
 * read an entry table from an image's header and check each entry's SHA-256 over the range it
 * names. Given a key, they also match the key hash stored in the image and verify the RSA
 * signature over the 512 bytes at 0x200.
 */
#include "platform/sim/firmware/FwCrypto.h"

#include "common/ByteOrder.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

namespace mp::simfw {

Digest sha256(std::span<const uint8_t> data) {
    Digest d{};
    unsigned int len = 0;
    // For SHA-256, EVP_Digest fills all 32 bytes of d; len is not needed afterwards.
    EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_sha256(), nullptr);
    return d;
}

void randomBytes(std::span<uint8_t> out) {
    // RAND_bytes returns 1 on success; otherwise std::random_device fills the buffer.
    if (RAND_bytes(out.data(), int(out.size())) == 1) return;
    // Only a challenge nonce depends on this; a weaker source still works.
    std::random_device rd;
    for (auto& b : out)
        b = uint8_t(rd());
}

bool aes256CbcDecrypt(std::span<uint8_t> data, std::span<const uint8_t, 32> key,
                      std::span<const uint8_t, 16> iv) {
    // Only whole 16-byte blocks are accepted, and no more than an int can count, because the EVP
    // calls take int lengths; an empty buffer decrypts to itself.
    if (data.size() % 16 != 0 || data.size() > size_t(INT_MAX)) return false;
    if (data.empty()) return true;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1)
        return false;
    // Padding is off because the data is whole blocks with nothing to strip.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // CBC reads each ciphertext block after the one it decrypts, so the
    // plain text goes aside and replaces the data only when all went well.
    std::vector<uint8_t> out(data.size() + 16);
    int len = 0, fin = 0;
    // Succeeds only if update and final both succeed and together yield exactly as many bytes as
    // came in; the 16 spare bytes in out leave room for what final may write.
    bool ok = EVP_DecryptUpdate(ctx.get(), out.data(), &len, data.data(), int(data.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) == 1 && size_t(len + fin) == data.size();
    if (ok) std::memcpy(data.data(), out.data(), data.size());
    // The plain-text copy is wiped whether it was used or not.
    wipe(out);
    return ok;
}

void wipe(std::span<uint8_t> secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

struct PublicKey::Impl {
    EVP_PKEY* pkey = nullptr;
    ~Impl() { EVP_PKEY_free(pkey); }
};

PublicKey::~PublicKey() = default;

std::unique_ptr<PublicKey> PublicKey::fromPem(const std::string& pem) {
    if (pem.empty()) return nullptr;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    if (!bio) return nullptr;
    // A public key PEM is tried first; failing that, the BIO is rewound and the text is read as a
    // private key.
    EVP_PKEY* pkey = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (pkey == nullptr) {
        BIO_reset(bio.get());
        pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    }
    // Only RSA keys are accepted, since verify sets RSA padding.
    if (pkey == nullptr || EVP_PKEY_base_id(pkey) != EVP_PKEY_RSA) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    std::unique_ptr<PublicKey> key(new PublicKey());
    key->impl_ = std::make_unique<Impl>();
    key->impl_->pkey = pkey;
    // keyHash is the SHA-256 of the key's DER public-key encoding. The size is measured first,
    // then the encoding is written; a failure at either step gives nullptr.
    int derLen = i2d_PUBKEY(pkey, nullptr);
    if (derLen <= 0) return nullptr;
    std::vector<uint8_t> der(static_cast<size_t>(derLen));
    uint8_t* p = der.data();
    if (i2d_PUBKEY(pkey, &p) != derLen) return nullptr;
    key->hash_ = sha256(der);
    return key;
}

bool PublicKey::verify(std::span<const uint8_t> data, std::span<const uint8_t> signature) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx) return false;
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, impl_->pkey) != 1) return false;
    // PKCS#1 v1.5 padding over a SHA-256 digest.
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

std::vector<CssEntry> cssEntries(std::span<const uint8_t> image) {
    std::vector<CssEntry> out;
    if (image.size() < kCssHeaderSize) return out;
    // Reading stops at a type of 0 or all ones, at an entry that would pass kCssHeaderSize, or
    // after kCssMaxEntries. The image holds at least kCssHeaderSize bytes, so every read stays
    // inside it.
    for (uint32_t i = 0; i < kCssMaxEntries; ++i) {
        uint32_t pos = kCssTable + i * kCssEntrySize;
        if (pos + kCssEntrySize > kCssHeaderSize) break;
        CssEntry e;
        e.position = pos;
        e.type = getLe32(image.data() + pos);
        if (e.type == 0 || e.type == 0xFFFFFFFFu) break;
        e.offset = getLe32(image.data() + pos + 4);
        e.length = getLe32(image.data() + pos + 8);
        out.push_back(e);
    }
    return out;
}

CssVerdict verifyCss(std::span<const uint8_t> image, const PublicKey* key, CssScope scope) {
    auto entries = cssEntries(image);
    if (entries.empty()) return CssVerdict::NoHeader;
    for (const CssEntry& e : entries) {
        if (e.offset >= image.size()) {
            // EntriesInside skips an entry whose range starts past the image; any other scope
            // refuses it.
            if (scope == CssScope::EntriesInside) continue;
            return CssVerdict::BadRange;
        }
        // A length running past the image is cut at its end: offset 0x1000 with length 0x800 in a
        // 0x1200-byte image hashes 0x200 bytes.
        size_t len = std::min<size_t>(e.length, image.size() - e.offset);
        Digest d = sha256(image.subspan(e.offset, len));
        // Each entry's expected digest sits 16 bytes into the entry.
        if (std::memcmp(d.data(), image.data() + e.position + 16, 32) != 0) return CssVerdict::BadDigest;
    }
    if (key == nullptr) return CssVerdict::Ok;
    // The key hash at 0x80 is compared before the signature, so a different key reports WrongKey
    // rather than BadSignature. The signature is the 256 bytes at 0x100.
    if (std::memcmp(key->keyHash().data(), image.data() + 0x80, 32) != 0) return CssVerdict::WrongKey;
    if (!key->verify(image.subspan(0x200, 0x200), image.subspan(0x100, 0x100)))
        return CssVerdict::BadSignature;
    return CssVerdict::Ok;
}

} // namespace mp::simfw
