/*
 * Helpers shared by the settings readers. One opens a profile file into an IniFile and rejects
 * NUL-holding content. One reads bounded 32-bit integers. One takes a leading decimal number from
 * text, and one strips characters that would break a profile line.
 */
#include "settings/SettingsFile.h"

#include "common/NumberUtil.h"

#include <limits>

namespace mp {

bool openProfile(IniFile& ini, const std::string& path, std::string& error) {
    error.clear();
    if (!ini.load(path)) {
        error = ini.error();
        return false;
    }
    if (ini.text().find('\0') != std::string::npos) {
        error = "not a settings file (binary content): " + path;
        // Emptying ini makes every later read of this file give defaults instead of stray binary
        // text.
        ini.loadText({});
        return false;
    }
    return true;
}

int32_t readInt32(const IniFile& ini, std::string_view section, std::string_view key, int32_t def) {
    if (!ini.valueExists(section, key)) return def;
    const auto v = parseInteger(ini.readString(section, key));
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
        return def;
    return int32_t(*v);
}

std::optional<int64_t> leadingNumber(std::string_view text, size_t maxDigits) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    size_t limit = maxDigits;
    // The sign takes one place in the limit passed on, so with maxDigits 4 "-1234" still keeps all
    // four digits.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++limit;
    return leadingDecimal(text.substr(i), limit);
}

std::string profileValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    return out;
}

} // namespace mp
