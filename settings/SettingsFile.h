// Opening the profile files of the settings area.
//
// A profile file never holds a NUL byte; one that does is some other file
// (a binary dropped into the folder, a damaged copy) and is neither read as
// settings nor ever rewritten.
#pragma once

#include "common/IniFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mp {

// Loads path into ini. Returns false when the file exists but is not usable
// as a profile file (unreadable, too large, binary); ini then reads as empty
// and error says why. A missing file is usable and reads as empty.
bool openProfile(IniFile& ini, const std::string& path, std::string& error);

// A 32-bit integer key: missing, unparsable or out-of-range values give def.
int32_t readInt32(const IniFile& ini, std::string_view section, std::string_view key, int32_t def);

// Leading decimal number with an optional sign and at most maxDigits digits
// (leading blanks skipped); nullopt without a digit.
std::optional<int64_t> leadingNumber(std::string_view text, size_t maxDigits);

// A text as it may go into a profile line: line breaks and NULs would cut
// the line or start a new key, so they are left out.
std::string profileValue(std::string_view text);

} // namespace mp
