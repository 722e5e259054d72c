/*
 * Text-to-number parsers of different strictness, plus small text helpers built on the C character
 * classes. leadingDecimal and hexNumber32/64 read a number at the start of a text and ignore what
 * follows. parseInteger accepts only a whole text and is what IniFile uses for profile values.
 */
#include "common/NumberUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace mp {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The callers clamp maxDigits to the digits T can hold (8 or 16), so no shift drops bits. Example:
// "0x1A2G" gives 0x1A2, and "0x" alone gives nullopt.
template <typename T> std::optional<T> hexNumber(std::string_view text, size_t maxDigits) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    T value = 0;
    size_t n = 0;
    for (; n < text.size() && n < maxDigits; ++n) {
        int d = hexValue(text[n]);
        if (d < 0) break;
        value = T(value << 4) | T(d);
    }
    if (n == 0) return std::nullopt;
    return value;
}

} // namespace

std::optional<int64_t> leadingDecimal(std::string_view text, size_t maxChars) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    text.remove_prefix(i);
    // The character limit is applied after the leading blanks are skipped, so blanks do not count
    // toward it.
    if (maxChars && text.size() > maxChars) text = text.substr(0, maxChars);
    bool negative = false;
    size_t p = 0;
    // The sign counts toward maxChars; a sign without digits gives nullopt through the firstDigit
    // check.
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    const size_t firstDigit = p;
    uint64_t value = 0;
    const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max());
    for (; p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])); ++p) {
        value = value * 10 + uint64_t(text[p] - '0');
        if (value > limit) value = limit;
    }
    if (p == firstDigit) return std::nullopt;
    return negative ? -int64_t(value) : int64_t(value);
}

int64_t leadingDecimalOr(std::string_view text, int64_t def, size_t maxChars) {
    return leadingDecimal(text, maxChars).value_or(def);
}

std::optional<uint32_t> hexNumber32(std::string_view text, size_t maxDigits) {
    return hexNumber<uint32_t>(text, std::min<size_t>(maxDigits, 8));
}

std::optional<uint64_t> hexNumber64(std::string_view text, size_t maxDigits) {
    return hexNumber<uint64_t>(text, std::min<size_t>(maxDigits, 16));
}

std::optional<int64_t> parseInteger(std::string_view text) {
    std::string t = trim(text);
    std::string_view s = t;
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    uint64_t value = 0;
    // Hex needs "$", or "0x" with at least one digit after it; a bare "0x" falls to the decimal
    // branch and fails on 'x'. At most 16 hex digits are accepted.
    if (s[0] == '$' || (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))) {
        s.remove_prefix(s[0] == '$' ? 1 : 2);
        if (s.empty() || s.size() > 16) return std::nullopt;
        for (char c : s) {
            int d = hexValue(c);
            if (d < 0) return std::nullopt;
            value = (value << 4) | uint64_t(d);
        }
    } else {
        for (char c : s) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            // Checked before multiplying, so value * 10 + digit never wraps. The largest value let
            // through is 922337203685477580, which can grow to 9223372036854775809 and is then
            // rejected below unless it is at most 2^63, the magnitude of INT64_MIN.
            if (value > (uint64_t(1) << 63) / 10) return std::nullopt;
            value = value * 10 + uint64_t(c - '0');
        }
        if (value > (uint64_t(1) << 63)) return std::nullopt;
    }
    // 0 - value is unsigned arithmetic, so negating 2^63 does not overflow and converts to
    // INT64_MIN.
    return negative ? int64_t(0 - value) : int64_t(value);
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    // std::isspace trims line-end, tab, vertical tab and form feed characters too, not only
    // spaces.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

std::string toUpper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string toLower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    // Compares byte by byte through std::tolower; texts of different length never match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    // The first call only measures, on a copy, because a va_list that vsnprintf has consumed
    // cannot be used again; n <= 0 (empty output or an encoding error) yields an empty string.
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One extra byte holds the terminating null that vsnprintf writes; it is trimmed off
        // afterwards.
        out.resize(size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap);
        out.resize(size_t(n));
    }
    va_end(ap);
    return out;
}

} // namespace mp
