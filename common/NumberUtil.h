// Number parsing helpers used wherever the tool reads numbers out of texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mp {

// Leading decimal number of a text: optional leading blanks, an optional sign,
// then digits, reading at most maxChars characters (sign included; 0 = no
// limit). Returns std::nullopt when no digit stands at the start. Values that
// overflow 64 bits saturate.
std::optional<int64_t> leadingDecimal(std::string_view text, size_t maxChars = 0);

// Same, with a default for texts without a leading number.
int64_t leadingDecimalOr(std::string_view text, int64_t def, size_t maxChars = 0);

// Hexadecimal number of at most maxDigits digits with an optional "0x"/"0X"
// prefix (not counted). Stops at the first non-hex character; nullopt when no
// digit was read.
std::optional<uint32_t> hexNumber32(std::string_view text, size_t maxDigits = 8);
std::optional<uint64_t> hexNumber64(std::string_view text, size_t maxDigits = 16);

// Whole-text integer as profile files hold them: optional blanks around,
// optional sign, decimal digits, or "0x"/"$" hexadecimal. Anything else
// (including trailing junk) is not a number.
std::optional<int64_t> parseInteger(std::string_view text);

std::string trim(std::string_view s);
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);
bool equalsNoCase(std::string_view a, std::string_view b);

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace mp
