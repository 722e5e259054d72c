// Helpers for driving an emulated drive through its admin entry the way the
// tool's controller layer does: submission entries, vendor commands, the
// debug-information query, and test images with CSS headers signed by a
// throwaway RSA key.
#pragma once

#include "common/ByteOrder.h"
#include "platform/sim/firmware/EmulatedDrive.h"
#include "platform/sim/firmware/FwCrypto.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace simfwtest {

using namespace mp;
using namespace mp::simfw;
using Bytes = std::vector<uint8_t>;

struct Sqe {
    uint8_t opcode = 0;
    uint32_t nsid = 0, cdw10 = 0, cdw11 = 0, cdw12 = 0, cdw13 = 0, cdw14 = 0, cdw15 = 0;
    std::array<uint8_t, 64> bytes() const {
        std::array<uint8_t, 64> b{};
        b[0] = opcode;
        putLe32(&b[4], nsid);
        putLe32(&b[40], cdw10);
        putLe32(&b[44], cdw11);
        putLe32(&b[48], cdw12);
        putLe32(&b[52], cdw13);
        putLe32(&b[56], cdw14);
        putLe32(&b[60], cdw15);
        return b;
    }
};

// The ~0u default for cdw10 is a sentinel meaning "use the buffer length in dwords". A 2048-byte
// buffer gives CDW10 = 512, and an empty buffer gives 0. Because of the sentinel, a literal CDW10
// of FFFFFFFFh cannot be sent. The subcode goes in CDW12.
inline NvmeCompletion vendor(EmulatedDrive& d, uint8_t op, uint32_t sub, std::span<uint8_t> data,
                             uint32_t cdw13 = 0, uint32_t cdw14 = 0, uint32_t cdw10 = ~0u) {
    Sqe s;
    s.opcode = op;
    s.cdw10 = cdw10 == ~0u ? uint32_t(data.size() / 4) : cdw10;
    s.cdw12 = sub;
    s.cdw13 = cdw13;
    s.cdw14 = cdw14;
    auto b = s.bytes();
    return d.admin(b, data);
}
inline NvmeCompletion vendor(EmulatedDrive& d, uint8_t op, uint32_t sub, uint32_t cdw13 = 0,
                             uint32_t cdw14 = 0) {
    // The no-data form passes an empty span and an explicit CDW10 of 0.
    return vendor(d, op, sub, std::span<uint8_t>{}, cdw13, cdw14, 0);
}
inline NvmeCompletion sendBytes(EmulatedDrive& d, uint32_t sub, const Bytes& in, uint32_t cdw13 = 0,
                                uint32_t cdw14 = 0) {
    // The span parameter needs mutable bytes, so a const input is copied first; the caller's
    // buffer is never handed to the drive.
    Bytes copy = in;
    return vendor(d, 0xC1, sub, copy, cdw13, cdw14);
}

inline Bytes readVendor(EmulatedDrive& d, uint32_t sub, size_t len, uint32_t cdw13 = 0, uint32_t cdw14 = 0,
                        NvmeCompletion* c = nullptr) {
    // The buffer is pre-filled with EEh so bytes the drive did not write stay visible. The buffer
    // is returned even when the command fails, and the caller learns of the failure only through
    // c.
    Bytes b(len, 0xEE);
    NvmeCompletion r = vendor(d, 0xC2, sub, b, cdw13, cdw14);
    if (c) *c = r;
    return b;
}

inline int runMode(EmulatedDrive& d) {
    NvmeCompletion c;
    // The mode is byte 4 of the 2048-byte reply to subcode 40h, and a failed command yields -1.
    // The tests expect 0 after a forced ROM reset and 1 once an MPISP has been downloaded.
    Bytes b = readVendor(d, 0x40, 2048, 0, 0, &c);
    return c.ok() ? b[4] : -1;
}

// The controller error code as the tool decodes the debug information.
inline int debugCode(EmulatedDrive& d) {
    NvmeCompletion c;
    // Only the first 10 bytes of the signature are compared. A non-zero byte 17 means no error.
    // Otherwise the code is byte 20 * 256 + byte 18; for example, bytes 20 = 01h and 18 = 23h give
    // 123h. A failed read or a wrong signature gives -1.
    Bytes b = readVendor(d, 0x88, 512, 0, 0, &c);
    if (!c.ok() || std::memcmp(b.data(), "VNDRCMDBGINFO", 10) != 0) return -1;
    return b[17] != 0 ? 0 : b[20] * 256 + b[18];
}

inline NvmeCompletion identify(EmulatedDrive& d, uint32_t cns, uint32_t nsid, Bytes& out) {
    // The output buffer is reset to 4096 zeros before each call, and the CNS goes in CDW10. The
    // tests use CNS 1 with NSID 0 for the controller and CNS 0 with NSID 1 for namespace 1.
    out.assign(4096, 0);
    Sqe s;
    s.opcode = 0x06;
    s.nsid = nsid;
    s.cdw10 = cns;
    auto b = s.bytes();
    return d.admin(b, out);
}

inline NvmeCompletion admin(EmulatedDrive& d, const Sqe& s, std::span<uint8_t> data = {}) {
    auto b = s.bytes();
    return d.admin(b, data);
}

// Sends an MPISP in 16 KiB chunks as the tool does.
inline bool downloadMpIsp(EmulatedDrive& d, const Bytes& image) {
    // CDW13 carries the chunk offset in 512-byte units, with bit 31 set on the last chunk. For a
    // 40000-byte image the chunks are 0 (CDW13 0), 16384 (CDW13 32) and a final 7232 bytes at
    // 32768 (CDW13 64 | 80000000h). An empty image sends nothing and returns true.
    size_t off = 0;
    while (off < image.size()) {
        size_t n = std::min<size_t>(16384, image.size() - off);
        bool last = off + n == image.size();
        Bytes chunk(image.begin() + off, image.begin() + off + n);
        uint32_t cdw13 = uint32_t(off / 512) | (last ? 0x80000000u : 0);
        if (!vendor(d, 0xC1, 0x80000088u, chunk, cdw13).ok()) return false;
        off += n;
    }
    return true;
}

// Sends an ISP package in chunks; returns the first failing step's code
// (-1 command failure) or 0.
inline int downloadIsp(EmulatedDrive& d, const Bytes& pkg) {
    // CDW13 carries a running chunk index (0, 1, 2, ...), not an offset. After each chunk the
    // debug information is read, and any non-zero result stops the download. That includes -1 from
    // a failed query. An empty package returns 0.
    size_t off = 0;
    uint32_t index = 0;
    while (off < pkg.size()) {
        size_t n = pkg.size() - off > 16384 ? 16384 : pkg.size() - off;
        Bytes chunk(pkg.begin() + off, pkg.begin() + off + n);
        if (!vendor(d, 0xC1, 0x96, chunk, index++).ok()) return -1;
        if (int code = debugCode(d)) return code;
        off += n;
    }
    return 0;
}

// Owns one 2048-bit RSA key. Copying is deleted so the key is freed exactly once.
struct RsaKey {
    EVP_PKEY* pkey = nullptr;
    RsaKey() { pkey = EVP_RSA_gen(2048); }
    ~RsaKey() { EVP_PKEY_free(pkey); }
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;

    // The public key is written as PEM SubjectPublicKeyInfo into a memory BIO, and the text is
    // copied out before the BIO is freed.
    std::string publicPem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, pkey);
        char* p = nullptr;
        long n = BIO_get_mem_data(bio, &p);
        std::string s(p, size_t(n));
        BIO_free(bio);
        return s;
    }
    Digest keyHash() const {
        // The first i2d_PUBKEY call with a null output only measures the DER length. The second
        // call writes into the buffer and advances p. The SHA-256 is taken over that DER.
        int len = i2d_PUBKEY(pkey, nullptr);
        Bytes der(static_cast<size_t>(len));
        uint8_t* p = der.data();
        i2d_PUBKEY(pkey, &p);
        return mp::simfw::sha256(der);
    }
    Bytes sign(std::span<const uint8_t> data) const {
        // The signature is PKCS#1 v1.5 over SHA-256. The first EVP_DigestSign call with a null
        // output only reports the signature size, which is 256 bytes for this key, so the buffer
        // is sized before the real signing call.
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pctx = nullptr;
        EVP_DigestSignInit(ctx, &pctx, EVP_sha256(), nullptr, pkey);
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
        size_t len = 0;
        EVP_DigestSign(ctx, nullptr, &len, data.data(), data.size());
        Bytes sig(len);
        EVP_DigestSign(ctx, sig.data(), &len, data.data(), data.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }
};

// A region the header table names: its type, start offset and byte length within the image.
struct Part {
    uint32_t type, offset, length;
};

// Writes the CSS header table naming parts, fills the digests, and signs
// when a key is given.
inline void seal(Bytes& img, const std::vector<Part>& parts, const RsaKey* key = nullptr) {
    // The first 400h bytes are cleared, so any earlier header is discarded. Each part gets a
    // 48-byte entry starting at 290h: type, offset and length at +0/+4/+8, and its SHA-256 at +16.
    std::memset(img.data(), 0, 0x400);
    for (size_t i = 0; i < parts.size(); ++i) {
        uint8_t* e = img.data() + 0x290 + 48 * i;
        putLe32(e, parts[i].type);
        putLe32(e + 4, parts[i].offset);
        putLe32(e + 8, parts[i].length);
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        // The hash length is clamped to the image end. For example, a part at F000h with length
        // 2000h in a 10000h-byte image hashes only 1000h bytes.
        size_t len = std::min<size_t>(parts[i].length, img.size() - parts[i].offset);
        Digest d = mp::simfw::sha256(std::span<const uint8_t>(img).subspan(parts[i].offset, len));
        std::memcpy(img.data() + 0x290 + 48 * i + 16, d.data(), 32);
    }
    // Signing must come after the digests, because the signed range 200h..3FFh holds the table and
    // its digests. The key hash goes at 80h, and the 256-byte signature fills 100h..1FFh, just
    // below the signed range.
    if (key) {
        Digest h = key->keyHash();
        std::memcpy(img.data() + 0x80, h.data(), 32);
        Bytes sig = key->sign(std::span<const uint8_t>(img).subspan(0x200, 0x200));
        std::memcpy(img.data() + 0x100, sig.data(), sig.size());
    }
}

inline Bytes pattern(size_t size, uint8_t seed) {
    Bytes img(size);
    // Byte i is (i * 13 + seed + i / 512) mod 256, so each 512-byte sector is offset from the one
    // before it. With seed 1, byte 0 is 1 and byte 512 is (6656 + 1 + 1) mod 256 = 2.
    for (size_t i = 0; i < size; ++i)
        img[i] = uint8_t(i * 13 + seed + (i >> 9));
    return img;
}

inline Bytes makeImage(size_t size, const std::vector<Part>& parts, const RsaKey* key = nullptr,
                       uint8_t seed = 1) {
    // seal overwrites the first 400h bytes of the pattern with the header.
    Bytes img = pattern(size, seed);
    seal(img, parts, key);
    return img;
}

} // namespace simfwtest
