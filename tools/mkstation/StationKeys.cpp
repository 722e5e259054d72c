/*
 * Wraps OpenSSL for a station's key material: RSA-2048 keys that are generated, loaded from PEM
 * and written to PEM, the signing of a CSS header, random secrets kept in owner-only files, and
 * AES-256-CBC encryption of the part of an ISP image behind its clear boot area. RsaKey hides its
 * EVP_PKEY in Impl, which frees the key when the RsaKey goes away, and the small deleters free
 * each OpenSSL context on every early return. loadOrCreateKey and loadOrCreateSecret reuse what a
 * file already holds unless forceNew is set. Otherwise they write fresh material through
 * writePrivateFile, and private-key PEM text is wiped with OPENSSL_cleanse once it has served.
 */
#include "tools/mkstation/StationKeys.h"

#include "common/FileUtil.h"
#include "images/IspImage.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <filesystem>

namespace mp::station {

namespace {

// Both generate and fromPem hold keys to this size, which makes every PKCS#1 v1.5 signature 2048 /
// 8 = 256 bytes, exactly kSignatureSize (0x100), as signCssHeader demands.
constexpr int kKeyBits = 2048;
// The header layout signCssHeader writes is a 32-byte key hash at 0x80..0x9F, the signature at
// 0x100..0x1FF and the signed bytes at 0x200..0x3FF. Since 0x200 + 0x200 = 0x400, a header of
// kHeaderSize bytes holds the whole signed region.
constexpr size_t kHeaderSize = 0x400;
constexpr size_t kKeyHashOffset = 0x80;
constexpr size_t kSignatureOffset = 0x100;
constexpr size_t kSignatureSize = 0x100;
constexpr size_t kSignedOffset = 0x200;
constexpr size_t kSignedSize = 0x200;

// These are deleters for std::unique_ptr, so each OpenSSL object is freed on every return path of
// the functions below.
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// BIO_get_mem_data only points into the BIO's own buffer, so the text must be copied before the
// BIO is freed. An empty or failed BIO gives an empty string.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? std::string(data, size_t(len)) : std::string();
}

} // namespace

struct RsaKey::Impl {
    EVP_PKEY* pkey = nullptr;
    ~Impl() { EVP_PKEY_free(pkey); }
};

// These are defaulted here, where Impl is a complete type, because std::unique_ptr<Impl> needs a
// complete type to destroy or move-assign it.
RsaKey::~RsaKey() = default;
RsaKey::RsaKey(RsaKey&&) noexcept = default;
RsaKey& RsaKey::operator=(RsaKey&&) noexcept = default;

// The keygen context is freed by its deleter on both paths. The new key's ownership passes to
// Impl.
std::unique_ptr<RsaKey> RsaKey::generate(std::string& error) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    EVP_PKEY* pkey = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kKeyBits) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &pkey) != 1) {
        error = "RSA key generation failed";
        return nullptr;
    }
    // This uses new rather than std::make_unique because the default constructor is private.
    std::unique_ptr<RsaKey> key(new RsaKey());
    key->impl_ = std::make_unique<Impl>();
    key->impl_->pkey = pkey;
    return key;
}

std::unique_ptr<RsaKey> RsaKey::fromPem(const std::string& pem, std::string& error) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    EVP_PKEY* pkey = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (pkey == nullptr) {
        error = "not a PEM private key";
        return nullptr;
    }
    std::unique_ptr<RsaKey> key(new RsaKey());
    key->impl_ = std::make_unique<Impl>();
    // pkey is handed to Impl before the type check, so the early return below frees it together
    // with the discarded key. For example, a 4096-bit RSA key or a non-RSA key is refused.
    key->impl_->pkey = pkey;
    if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA || EVP_PKEY_get_bits(pkey) != kKeyBits) {
        error = "not an RSA-2048 key";
        return nullptr;
    }
    return key;
}

// The PEM is written unencrypted, with no cipher and no passphrase. An empty result means the
// write failed, and loadOrCreateKey treats that as a failure to write the key file.
std::string RsaKey::privatePem() const {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), impl_->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return bioText(bio.get());
}

std::string RsaKey::publicPem() const {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), impl_->pkey) != 1) return {};
    return bioText(bio.get());
}

// Nothing is written into header until both the signature and the key hash have succeeded, so a
// false return leaves header unchanged.
bool RsaKey::signCssHeader(std::span<uint8_t> header) const {
    if (header.size() < kHeaderSize) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, impl_->pkey) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
        return false;
    std::array<uint8_t, kSignatureSize> sig{};
    size_t sigLen = sig.size();
    if (EVP_DigestSign(ctx.get(), sig.data(), &sigLen, header.data() + kSignedOffset, kSignedSize) != 1 ||
        sigLen != kSignatureSize)
        return false;

    // The first call with a null pointer only measures the DER SubjectPublicKeyInfo. The second
    // call writes it and advances p, so its return must equal the measured length.
    int derLen = i2d_PUBKEY(impl_->pkey, nullptr);
    if (derLen <= 0) return false;
    std::vector<uint8_t> der(static_cast<size_t>(derLen));
    uint8_t* p = der.data();
    if (i2d_PUBKEY(impl_->pkey, &p) != derLen) return false;
    std::array<uint8_t, 32> hash{};
    unsigned int hashLen = 0;
    if (EVP_Digest(der.data(), der.size(), hash.data(), &hashLen, EVP_sha256(), nullptr) != 1 ||
        hashLen != 32)
        return false;
    std::memcpy(header.data() + kSignatureOffset, sig.data(), sig.size());
    std::memcpy(header.data() + kKeyHashOffset, hash.data(), hash.size());
    return true;
}

bool writePrivateFile(const std::string& path, std::span<const uint8_t> data) {
    return writeFileAtomic(path, data, FileAccess::OwnerOnly);
}

// The key file is read up to 1 << 20 bytes (1 MiB). fromPem's reason goes into why and is dropped:
// an unreadable or unusable file leads to generation, and error is set only when generation or
// writing fails.
std::unique_ptr<RsaKey> loadOrCreateKey(const std::string& privatePath, bool forceNew, bool& reused,
                                        std::string& error) {
    reused = false;
    if (!forceNew && fileExists(privatePath)) {
        std::string pem;
        std::string why;
        if (readTextFile(privatePath, pem, 1 << 20))
            if (auto key = RsaKey::fromPem(pem, why)) {
                OPENSSL_cleanse(pem.data(), pem.size());
                reused = true;
                return key;
            }
        OPENSSL_cleanse(pem.data(), pem.size());
        // An unusable key file is replaced: the station needs a working key
        // and nothing can be signed with the old contents anyway.
    }
    auto key = RsaKey::generate(error);
    if (!key) return nullptr;
    std::string pem = key->privatePem();
    bool ok =
        !pem.empty() &&
        writePrivateFile(privatePath, std::span(reinterpret_cast<const uint8_t*>(pem.data()), pem.size()));
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!ok) {
        error = "cannot write " + privatePath;
        return nullptr;
    }
    return key;
}

// An empty span succeeds without calling RAND_bytes. RAND_bytes takes an int count, so the size is
// narrowed to int.
bool randomBytes(std::span<uint8_t> out) {
    return out.empty() || RAND_bytes(out.data(), int(out.size())) == 1;
}

// A file is reused only when its size on disk equals size and it reads back whole. For example,
// with size 32 a 31-byte file is replaced by 32 fresh random bytes. If writing fails, out is still
// left holding those new bytes.
bool loadOrCreateSecret(const std::string& path, size_t size, bool forceNew, std::vector<uint8_t>& out,
                        std::string& error) {
    if (!forceNew && fileSize(path) == size && readWholeFile(path, out, size) && out.size() == size)
        return true;
    out.assign(size, 0);
    if (!randomBytes(out)) {
        error = "no random bytes for " + path;
        return false;
    }
    if (!writePrivateFile(path, out)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool encryptIspImage(std::span<uint8_t> image, std::span<const uint8_t, 32> key,
                     std::span<const uint8_t, 16> iv) {
    // For example, a 4096-byte tail behind the boot area is accepted, but 4100 bytes is refused
    // because 4100 % 16 = 4.
    if (image.size() <= kEncryptedBootSize || (image.size() - kEncryptedBootSize) % 16 != 0) return false;
    std::span<uint8_t> body = image.subspan(kEncryptedBootSize);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1)
        return false;
    // With padding off, the ciphertext is exactly as long as the body. out keeps 16 spare bytes
    // because EVP_EncryptUpdate may write up to one block beyond its input.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::vector<uint8_t> out(body.size() + 16);
    int len = 0, fin = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, body.data(), int(body.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1 || size_t(len + fin) != body.size())
        return false;
    // The ciphertext is copied back only after Update and Final both succeeded and produced the
    // full length, so a failure leaves image as it was.
    std::memcpy(body.data(), out.data(), body.size());
    return true;
}

} // namespace mp::station
