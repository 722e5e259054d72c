// Key material of a demo station: the RSA-2048 signing keys of the key sets,
// the ISP decryption secret and the eFuse keys. None of it may be built into
// the generator, so keys are made fresh with the system's random source; a
// station that already holds usable keys keeps them, so regenerating a
// station does not orphan drives signed with its earlier keys.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mp::station {

// An RSA-2048 private key (OpenSSL EVP_PKEY behind it).
class RsaKey {
public:
    ~RsaKey();
    RsaKey(RsaKey&&) noexcept;
    RsaKey& operator=(RsaKey&&) noexcept;

    static std::unique_ptr<RsaKey> generate(std::string& error);
    // Accepts only an RSA-2048 private key in PEM; anything else is not a
    // station key.
    static std::unique_ptr<RsaKey> fromPem(const std::string& pem, std::string& error);

    std::string privatePem() const;
    std::string publicPem() const;

    // Signs a CSS header the way the drive checks it: PKCS#1 v1.5 over
    // SHA-256 of bytes 0x200..0x3FF into 0x100..0x1FF, SHA-256 of the DER
    // public key into 0x80..0x9F. header must hold at least 0x400 bytes.
    bool signCssHeader(std::span<uint8_t> header) const;

private:
    RsaKey() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Loads a key file when it holds a usable key, else makes a new one and
// writes it (owner-only permissions). reused tells which happened.
std::unique_ptr<RsaKey> loadOrCreateKey(const std::string& privatePath, bool forceNew, bool& reused,
                                        std::string& error);

// Bytes from the system's cryptographic random source.
bool randomBytes(std::span<uint8_t> out);

// A secret file of exactly size bytes: kept when it exists with that size
// (and forceNew is off), else filled with fresh random bytes.
bool loadOrCreateSecret(const std::string& path, size_t size, bool forceNew, std::vector<uint8_t>& out,
                        std::string& error);

// How a fully encrypted ISP image is delivered: its boot ISP (the first
// kEncryptedBootSize bytes: CSS header, boot code, key manifest) stays in
// clear, and everything behind it, the package the drive receives, is one
// AES-256-CBC chain without padding from the IV on. False (image unchanged)
// when the part behind the boot ISP is empty or not whole 16-byte blocks.
bool encryptIspImage(std::span<uint8_t> image, std::span<const uint8_t, 32> key,
                     std::span<const uint8_t, 16> iv);

// Writes a file readable by its owner only (keys, secrets).
bool writePrivateFile(const std::string& path, std::span<const uint8_t> data);

} // namespace mp::station
