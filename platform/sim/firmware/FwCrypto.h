// The drive's crypto: SHA-256, the RSA public keys it trusts, and the CSS
// header checks of the images it receives. Signing conventions: RSA PKCS#1
// v1.5 over SHA-256; a CSS header carries the SHA-256 of the signer's public
// key (DER SubjectPublicKeyInfo) at 0x80..0x9F and the signature over bytes
// 0x200..0x3FF at 0x100..0x1FF.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mp::simfw {

using Digest = std::array<uint8_t, 32>;

Digest sha256(std::span<const uint8_t> data);
void randomBytes(std::span<uint8_t> out);

// AES-256-CBC without padding, in place; data must be whole 16-byte blocks.
// False leaves data as it was.
bool aes256CbcDecrypt(std::span<uint8_t> data, std::span<const uint8_t, 32> key,
                      std::span<const uint8_t, 16> iv);

// Overwrites secret bytes so they do not linger in freed memory.
void wipe(std::span<uint8_t> secret);

class PublicKey {
public:
    // A PEM public key, or a PEM private key whose public half is taken.
    static std::unique_ptr<PublicKey> fromPem(const std::string& pem);
    ~PublicKey();
    const Digest& keyHash() const { return hash_; }
    bool verify(std::span<const uint8_t> data, std::span<const uint8_t> signature) const;

private:
    PublicKey() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Digest hash_{};
};

struct CssEntry {
    uint32_t type = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t position = 0; // of the entry in the header
};

inline constexpr uint32_t kCssTable = 0x290;
inline constexpr uint32_t kCssEntrySize = 48;
inline constexpr uint32_t kCssMaxEntries = 7;
inline constexpr uint32_t kCssHeaderSize = 0x400;

// Entries of the header table, up to the first ending entry (type 0 or
// FFFFFFFFh). Empty when the image is shorter than the header.
std::vector<CssEntry> cssEntries(std::span<const uint8_t> image);

enum class CssVerdict { Ok, NoHeader, BadRange, BadDigest, WrongKey, BadSignature };

// Which entries a check covers. A boot ISP is the front of a larger package
// whose table also names the parts behind it; those arrive later and are
// checked then.
enum class CssScope { AllEntries, EntriesInside };

// Checks every entry's digest (over the part, cut at the image's end) and,
// with a key, the key hash and the signature.
CssVerdict verifyCss(std::span<const uint8_t> image, const PublicKey* key,
                     CssScope scope = CssScope::AllEntries);

} // namespace mp::simfw
