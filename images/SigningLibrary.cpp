/*
 * Loads the signing library at run time, keeps its entry points and the key bytes read from disk,
 * and forwards signing and decryption calls to it under one mutex. Each call checks its own entry
 * point and returns -1 when it is missing, so nothing works before a successful load. unload, and
 * the destructor of the process-wide instance, wipe the key and map bytes before closing the
 * library. The ISP secret helper reads a fixed 48-byte file and wipes its buffer on every path.
 */
#include "images/SigningLibrary.h"

#include "common/FileUtil.h"
#include "common/Paths.h"
#include "images/CssHeader.h"

#include <openssl/crypto.h>

#include <dlfcn.h>

namespace mp {

namespace {

// Keys and maps are small; a larger file is not a key.
constexpr uint64_t kMaxKeyBytes = 1u << 20;

// The plain symbol name is tried first, then the same name with a leading underscore.
void* lookup(void* handle, const char* name) {
    if (void* p = dlsym(handle, name)) return p;
    std::string underscored = std::string("_") + name;
    return dlsym(handle, underscored.c_str());
}

// The bytes are overwritten through OPENSSL_cleanse before clearing, so the released storage does
// not keep key material.
void wipe(std::vector<uint8_t>& v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
    v.clear();
}

} // namespace

std::string keySetKeyFile(std::string_view folder, int32_t num, std::string_view dir, std::string_view file) {
    // The key-set path is used only when the folder is not "0" and the unit count is positive. For
    // example, folder "A", num 2, dir "d" and file "k.pem" give "RSA\A\d\k.pem".
    if (folder != "0" && num > 0)
        return "RSA\\" + std::string(folder) + "\\" + std::string(dir) + "\\" + std::string(file);
    return "RSA\\private.pem";
}

SigningLibrary::~SigningLibrary() {
    unload();
}

bool SigningLibrary::load(std::string_view keyFile) {
    std::lock_guard g(lock_);
    // A second load while loaded returns true at once, so the key file given then is ignored and
    // the first key stays in use.
    if (handle_ != nullptr) return true;
    std::string libPath = resolvePath(kSigningLibraryPath);
    handle_ = dlopen(libPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        lastError_ = "cannot load " + libPath;
        return false;
    }
    signCss_ = reinterpret_cast<SignCss>(lookup(handle_, "KVR_RSA_SignCSSHeaderHashNVMe"));
    signChallenge_ = reinterpret_cast<SignChallenge>(lookup(handle_, "KVR_RSA_SignChallenge"));
    encrypt_ = reinterpret_cast<Aes>(lookup(handle_, "KVR_AES_EncryptISP"));
    decrypt_ = reinterpret_cast<Aes>(lookup(handle_, "KVR_AES_DecryptISP"));

    bool haveKey = readWholeFile(resolvePath(keyFile), key_, kMaxKeyBytes);
    if (!haveKey) wipe(key_);
    bool haveMap = readWholeFile(resolvePath(kSkMapPath), skMap_, kMaxKeyBytes);
    if (!haveMap) skMap_.clear();
    // Load fails, with everything undone, only when neither the key nor the map could be read, or
    // when none of the challenge, encrypt and decrypt entries exists. A missing CSS entry alone
    // does not fail it.
    if ((!haveKey && !haveMap) || (!signChallenge_ && !encrypt_ && !decrypt_)) {
        lastError_ = (!haveKey && !haveMap) ? "neither the key file nor RSA\\skMap.bin could be read"
                                            : "the library has none of its entry points";
        unloadLocked();
        return false;
    }
    lastError_.clear();
    return true;
}

void SigningLibrary::unloadLocked() {
    wipe(key_);
    wipe(skMap_);
    signCss_ = nullptr;
    signChallenge_ = nullptr;
    encrypt_ = nullptr;
    decrypt_ = nullptr;
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

void SigningLibrary::unload() {
    std::lock_guard g(lock_);
    unloadLocked();
}

bool SigningLibrary::loaded() const {
    std::lock_guard g(lock_);
    return handle_ != nullptr;
}

bool SigningLibrary::hasDecrypt() const {
    std::lock_guard g(lock_);
    return decrypt_ != nullptr;
}

std::string SigningLibrary::lastError() const {
    std::lock_guard g(lock_);
    return lastError_;
}

int SigningLibrary::signCssHeader(std::span<uint8_t> image) {
    std::lock_guard g(lock_);
    if (signCss_ == nullptr || image.size() < kCssHeaderSize) return -1;
    return signCss_(image.data(), key_.data(), int(key_.size()));
}

bool SigningLibrary::canSignChallenge() const {
    std::lock_guard g(lock_);
    return signChallenge_ != nullptr && !key_.empty();
}

int SigningLibrary::signChallenge(std::span<uint8_t> challenge) {
    std::lock_guard g(lock_);
    // The span must reach 768 bytes, the 512-byte record plus 256 bytes behind it, before the
    // library is called.
    if (signChallenge_ == nullptr || challenge.size() < 512 + 256) return -1;
    return signChallenge_(challenge.data(), 512, key_.data(), int(key_.size()));
}

int SigningLibrary::decryptIsp(std::span<uint8_t> image, std::span<const uint8_t, 32> key,
                               std::span<const uint8_t, 16> iv) {
    std::lock_guard g(lock_);
    // Sizes above INT32_MAX are refused because the length is passed to the library as int.
    if (decrypt_ == nullptr || image.size() > size_t(INT32_MAX)) return -1;
    return decrypt_(image.data(), int(image.size()), key.data(), iv.data());
}

SigningLibrary& signingLibrary() {
    static SigningLibrary lib;
    return lib;
}

bool loadIspSecret(std::array<uint8_t, 32>& key, std::array<uint8_t, 16>& iv) {
    std::array<uint8_t, 49> buf{};
    std::string path = resolvePath(kIspSecretPath);
    // Only a file of exactly 48 bytes, read whole, is accepted. key takes bytes 0 to 31 and iv
    // bytes 32 to 47.
    bool ok = fileSize(path) == 48 && readFileAt(path, 0, buf) == 48;
    if (ok) {
        std::copy_n(buf.begin(), 32, key.begin());
        std::copy_n(buf.begin() + 32, 16, iv.begin());
    }
    OPENSSL_cleanse(buf.data(), buf.size());
    return ok;
}

void wipeSecret(std::span<uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

} // namespace mp
