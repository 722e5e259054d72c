/*
 * Keeps the configuration access code as a salted PBKDF2-HMAC-SHA256 hash in a small INI record,
 * and checks and replaces it. readRecord sorts the file into three states: none stored, a valid
 * record, or a damaged one. verify acts on that state: it compares against kDefaultCode when
 * nothing is stored, derives and compares a hash for a valid record, and rejects every code for a
 * damaged one. change first passes through verify, then writes a new record with a fresh salt.
 * Every call reads the file again, and the object holds nothing but its path.
 */
#include "settings/AccessCode.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "settings/SettingsFile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <optional>
#include <vector>

namespace mp {

namespace {

constexpr std::string_view kSection = "ConfigAccess";
// Written into each new record, and also used as the fallback when a record has no Algorithm key,
// so such a record still counts as known.
constexpr std::string_view kAlgorithm = "PBKDF2-HMAC-SHA256";

using Bytes = std::vector<unsigned char>;

// Two lowercase digits per byte, high nibble first: byte 0x3c gives "3c", and 16 salt bytes give
// 32 characters.
std::string toHex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The text must be exactly twice wantBytes characters long, and either letter case is accepted. A
// wrong length or any non-hex character gives nullopt, which readRecord treats as damage.
std::optional<Bytes> fromHex(std::string_view hex, size_t wantBytes) {
    if (hex.size() != wantBytes * 2) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    return out;
}

// The result always has kHashBytes bytes. It is nullopt only when OpenSSL reports failure, and
// matches then treats that as a mismatch.
std::optional<Bytes> derive(std::string_view code, const Bytes& salt, int iterations) {
    Bytes out(AccessCode::kHashBytes);
    if (PKCS5_PBKDF2_HMAC(code.data(), int(code.size()), salt.data(), int(salt.size()), iterations,
                          EVP_sha256(), int(out.size()), out.data()) != 1)
        return std::nullopt;
    return out;
}

struct Record {
    Bytes salt;
    Bytes hash;
    int iterations = 0;
};

enum class Stored { None, Valid, Damaged };

// The order of checks decides the state. A missing file, or a parsed file without a Hash key,
// means nothing is stored. An unparsable file is damaged, as is a bad salt or hash length, an
// unknown algorithm (compared without regard to case), or iterations outside 1..kMaxIterations.
// rec is assigned only in the Valid case.
Stored readRecord(const std::string& path, Record& rec) {
    if (!fileExists(path)) return Stored::None;
    IniFile ini;
    std::string error;
    if (!openProfile(ini, path, error)) return Stored::Damaged;
    if (!ini.valueExists(kSection, "Hash")) return Stored::None;
    const auto salt = fromHex(ini.readString(kSection, "Salt"), AccessCode::kSaltBytes);
    const auto hash = fromHex(ini.readString(kSection, "Hash"), AccessCode::kHashBytes);
    const int32_t iterations = readInt32(ini, kSection, "Iterations", 0);
    const bool known = equalsNoCase(ini.readString(kSection, "Algorithm", kAlgorithm), kAlgorithm);
    if (!salt || !hash || !known || iterations < 1 || iterations > AccessCode::kMaxIterations)
        return Stored::Damaged;
    rec = {*salt, *hash, iterations};
    return Stored::Valid;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so the time taken does not show how
// much of a guess was right.
bool matches(std::string_view code, const Record& rec) {
    const auto got = derive(code, rec.salt, rec.iterations);
    return got && got->size() == rec.hash.size() &&
           CRYPTO_memcmp(got->data(), rec.hash.data(), got->size()) == 0;
}

// Unequal lengths return at once; only inputs of equal length go through the constant-time
// comparison.
bool equalConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::string AccessCode::defaultPath() {
    return resolvePath("ConfigAccess.ini");
}

AccessCode::AccessCode() : path_(defaultPath()) {}

AccessCode::AccessCode(std::string path) : path_(std::move(path)) {}

bool AccessCode::hasStoredCode() const {
    Record rec;
    // A damaged record counts as stored, so this returns true even though verify then accepts no
    // code.
    return readRecord(path_, rec) != Stored::None;
}

bool AccessCode::verify(std::string_view code) const {
    Record rec;
    switch (readRecord(path_, rec)) {
    case Stored::None:
        return equalConstantTime(code, kDefaultCode);
    case Stored::Valid:
        return matches(code, rec);
    case Stored::Damaged:
        break;
    }
    return false;
}

bool AccessCode::change(std::string_view oldCode, std::string_view newCode, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    // Because change goes through verify, a damaged record also blocks change. Deleting the file
    // is the only way back to the default code.
    if (!verify(oldCode)) return fail("Password was invalid");
    if (newCode.empty()) return fail("The new access code is empty");

    Record rec;
    rec.salt.resize(kSaltBytes);
    // New records always use kDefaultIterations, whatever count the old record had; readRecord
    // still accepts any count up to kMaxIterations.
    rec.iterations = kDefaultIterations;
    if (RAND_bytes(rec.salt.data(), int(rec.salt.size())) != 1) return fail("No random salt available");
    const auto hash = derive(newCode, rec.salt, rec.iterations);
    if (!hash) return fail("Hashing the access code failed");

    // The record is the whole file: written anew beside it and renamed over
    // it, so a failed write keeps the old code working.
    IniFile ini;
    ini.writeString(kSection, "Algorithm", kAlgorithm);
    ini.writeInteger(kSection, "Iterations", rec.iterations);
    ini.writeString(kSection, "Salt", toHex(rec.salt));
    ini.writeString(kSection, "Hash", toHex(*hash));
    // Owner-only from the moment the file exists.
    if (!writeFileAtomic(path_, ini.text(), FileAccess::OwnerOnly))
        return fail("The access code could not be written");
    return true;
}

} // namespace mp
