// The station's signing library "RSA\DLL_RSA.dll", loaded at run time.
//
// Loaded before the Linux file set is built when auto-signing is on and kept
// for the run (the workers' drive unlock signs challenges through it); Start
// and the end of a run unload it. All calls are serialised, so twelve
// workers may sign at once.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace mp {

inline constexpr std::string_view kSigningLibraryPath = "RSA\\DLL_RSA.dll";
inline constexpr std::string_view kSkMapPath = "RSA\\skMap.bin";
// The station's ISP decryption secret: 32 key bytes followed by the 16-byte
// initialisation vector. Kept beside the signing keys, never in a
// configuration, never printed.
inline constexpr std::string_view kIspSecretPath = "RSA\\IspKey.bin";

// Key file of a key set: "RSA\<folder>\<directory>\<file>", or
// "RSA\private.pem" when the folder is "0" or there are no key sets.
std::string keySetKeyFile(std::string_view totalUnitItemFolder, int32_t totalUnitItemNum,
                          std::string_view itemDirectory, std::string_view itemFile);

class SigningLibrary {
public:
    SigningLibrary() = default;
    ~SigningLibrary();
    SigningLibrary(const SigningLibrary&) = delete;
    SigningLibrary& operator=(const SigningLibrary&) = delete;

    // Loads the library (once), resolves its entry points and reads the key
    // file (a tool path such as "RSA\private.pem") and "RSA\skMap.bin".
    // Returns whether the library is loaded afterwards.
    bool load(std::string_view keyFile);
    void unload();
    bool loaded() const;
    bool hasDecrypt() const;
    // The challenge-signing entry and a key to sign with are both there.
    bool canSignChallenge() const;

    // 0 on success; -1 when the library or the entry point is missing or the
    // image is shorter than its CSS header; otherwise the library's result.
    int signCssHeader(std::span<uint8_t> image);
    // challenge: the 512-byte lock record followed by room for the signature.
    int signChallenge(std::span<uint8_t> challenge);
    int decryptIsp(std::span<uint8_t> image, std::span<const uint8_t, 32> key,
                   std::span<const uint8_t, 16> iv);

    // Why the last load failed (for logs; never holds key material).
    std::string lastError() const;

private:
    using SignCss = int (*)(unsigned char*, const unsigned char*, int);
    using SignChallenge = int (*)(unsigned char*, int, const unsigned char*, int);
    using Aes = int (*)(unsigned char*, int, const unsigned char*, const unsigned char*);

    void unloadLocked();

    mutable std::mutex lock_;
    void* handle_ = nullptr;
    SignCss signCss_ = nullptr;
    SignChallenge signChallenge_ = nullptr;
    Aes decrypt_ = nullptr;
    Aes encrypt_ = nullptr;
    std::vector<uint8_t> key_;
    std::vector<uint8_t> skMap_;
    std::string lastError_;
};

// The process's one signing library.
SigningLibrary& signingLibrary();

// Reads the ISP secret; false when the file is missing or not 48 bytes.
// The caller wipes the bytes after use (wipeSecret).
bool loadIspSecret(std::array<uint8_t, 32>& key, std::array<uint8_t, 16>& iv);
void wipeSecret(std::span<uint8_t> bytes);

} // namespace mp
