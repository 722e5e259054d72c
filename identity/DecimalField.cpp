/*
 * Applies the limits named in a field's hint. decimalLimits parses the hint. decimalFieldKey
 * builds the text a key press would produce and accepts or rejects it against the maximum.
 * decimalFieldExit fills in or raises the value to the minimum when the field is left.
 */
#include "identity/DecimalField.h"

#include "common/NumberUtil.h"

#include <algorithm>
#include <limits>

namespace mp {

namespace {

int64_t numberOf(std::string_view text) {
    return leadingDecimalOr(text, 0);
}

} // namespace

DecimalLimits decimalLimits(std::string_view hint) {
    // For example, "20,1" gives max 20 and min 1. "20" gives max 20 and min min(20, 0) = 0. "-8"
    // gives max -8 and min -8.
    DecimalLimits l;
    l.max = numberOf(hint);
    const size_t comma = hint.find(',');
    if (comma == std::string_view::npos)
        l.min = std::min<int64_t>(numberOf(hint), 0);
    else if (comma == 0)
        l.min = std::min<int64_t>(numberOf(hint.substr(1)), 0);
    else
        l.min = numberOf(hint.substr(comma + 1));
    return l;
}

KeyAction decimalFieldKey(std::string_view hint, std::string_view text, size_t selStart, size_t selLength,
                          char key) {
    // Backspace is accepted without any check, so the text can fall below the minimum until the
    // field is left.
    if (key == kKeyBackspace) return KeyAction::Accept;
    if (key == kKeyEnter) return KeyAction::RunExit;
    const DecimalLimits limits = decimalLimits(hint);
    const bool digit = key >= '0' && key <= '9';
    // A minus sign is allowed only for a negative maximum.
    if (!digit && !(key == '-' && limits.max < 0)) return KeyAction::Reject;

    // The selection is clamped, so a stale or oversized selection cannot make substr throw.
    selStart = std::min(selStart, text.size());
    selLength = std::min(selLength, text.size() - selStart);
    // The selected text is replaced by the key. With text "12", start 1, length 1 and key '5', the
    // result is "15".
    std::string result(text.substr(0, selStart));
    result.push_back(key);
    result.append(text.substr(selStart + selLength));

    const size_t minus = result.find('-');
    if (minus != std::string::npos && (minus != 0 || result.find('-', 1) != std::string::npos))
        return KeyAction::Reject;
    // A lone "-" is accepted so a negative number can be started; the exit rule turns it into the
    // minimum.
    if (result == "-") return KeyAction::Accept;

    const int64_t v = numberOf(result);
    // A positive maximum bounds only the top while typing. With "20,1", typing "25" is rejected.
    if (limits.max >= 1) return v > limits.max ? KeyAction::Reject : KeyAction::Accept;
    // A maximum below 1 names a range symmetric round zero.
    const int64_t low = limits.max;
    // Here max ≤ 0 gives the range [max, -max]: "-8" allows -8..8, and "0" allows only 0. The
    // int64 minimum is mapped to the int64 maximum because negating it would overflow.
    const int64_t high =
        limits.max == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -limits.max;
    return (v < low || v > high) ? KeyAction::Reject : KeyAction::Accept;
}

std::string decimalFieldExit(std::string_view hint, std::string_view text) {
    const DecimalLimits limits = decimalLimits(hint);
    // An empty or sign-only text becomes the minimum, and other text is raised to it. The maximum
    // is not applied here.
    int64_t v =
        (text.empty() || text == "-" || text == "+") ? limits.min : std::max(numberOf(text), limits.min);
    // The field shows a plain 32-bit number; a pasted giant is held at the edge
    // rather than wrapped into a different value.
    v = std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    return std::to_string(v);
}

} // namespace mp
