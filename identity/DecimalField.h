// The decimal field rule shared by the main window's numeric edit boxes. Each
// box names its limits in its hint: the maximum, a comma and the minimum
// ("20,1"). Keys that would pass the maximum are refused while typing; a
// value below the minimum is raised to it when the field is left.
#pragma once

#include "identity/SerialRules.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace mp {

struct DecimalLimits {
    int64_t max = 0;
    int64_t min = 0;
};

// Limits read from a hint. Without a comma, or with the comma first, the
// minimum is never more than 0.
DecimalLimits decimalLimits(std::string_view hint);

// Key press in a decimal field: the field's text, its selection (start and
// length, in characters) and the key. Backspace always passes, Enter runs the
// exit rule, a digit or (for a negative maximum) '-' passes when the text it
// would produce stays within the limits.
KeyAction decimalFieldKey(std::string_view hint, std::string_view text, size_t selStart, size_t selLength,
                          char key);

// Text the field shows after it is left.
std::string decimalFieldExit(std::string_view hint, std::string_view text);

} // namespace mp
