// The configuration access code ("Config Edit").
//
// A station setting, kept outside the configuration files in its own file
// "ConfigAccess.ini" in the program folder, section [ConfigAccess]:
//   Algorithm=PBKDF2-HMAC-SHA256, Iterations=<n>, Salt=<hex>, Hash=<hex>.
// Only the salted hash is stored. A station without a stored code (no file,
// or a file without Hash) accepts the default code until a new one is set.
// A stored record that is damaged accepts no code at all: falling back to
// the default would let anyone who can spoil the file unlock editing. The
// station's administrator then deletes the file to return to the default.
#pragma once

#include <string>
#include <string_view>

namespace mp {

class AccessCode {
public:
    static constexpr std::string_view kDefaultCode = "KV";
    static constexpr int kDefaultIterations = 100000;
    static constexpr size_t kSaltBytes = 16;
    static constexpr size_t kHashBytes = 32;
    static constexpr int kMaxIterations = 10000000;

    // resolvePath("ConfigAccess.ini").
    static std::string defaultPath();

    AccessCode();
    explicit AccessCode(std::string path);

    const std::string& path() const { return path_; }

    // True when code equals the access code exactly (case and blanks count).
    bool verify(std::string_view code) const;

    // Sets a new code after checking the old one. The new record is written
    // beside the file and renamed over it. Fails (and changes nothing) for a
    // wrong old code, an empty new code or a failed write.
    bool change(std::string_view oldCode, std::string_view newCode, std::string* error = nullptr);

    // True when a stored code exists (else the default applies).
    bool hasStoredCode() const;

private:
    std::string path_;
};

} // namespace mp
