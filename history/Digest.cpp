/*
 * Computes SHA-256 digests with OpenSSL's EVP interface and writes them as lower-case hex, either
 * over a buffer in one call or over a file read in 64 KiB chunks; both return an empty string on
 * failure.
 */
#include "history/Digest.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace mp::history {

namespace {

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Each byte becomes two digits, high nibble first: 0xA7 gives "a7", so 32 digest bytes give 64
// characters.
std::string hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace

std::string sha256Hex(std::span<const uint8_t> data) {
    std::array<uint8_t, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    // An empty result here means OpenSSL could not compute the digest; unlike sha256File, no error
    // text is given.
    if (EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) return {};
    return hex(std::span(md.data(), len));
}

std::string sha256File(const std::string& path, std::string& error) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return {};
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        error = "SHA-256 is not available";
        return {};
    }
    std::array<uint8_t, 1 << 16> buf{};
    size_t n = 0;
    // fread returns 0 both at end of file and on a read error; the ferror check below tells the
    // two apart.
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0)
        EVP_DigestUpdate(ctx.get(), buf.data(), n);
    if (std::ferror(f.get())) {
        error = path + ": read error";
        return {};
    }
    std::array<uint8_t, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md.data(), &len);
    return hex(std::span(md.data(), len));
}

} // namespace mp::history
