/*
 * Small helpers for reading results and writing statement text: the first value of a result, a
 * text read as an integer, and numbered parameter lists, so placeholders(3, 2) gives "$3, $4".
 */
#include "history/SqlDb.h"

#include <charconv>

namespace mp::history {

std::optional<std::string> firstValue(const SqlRows& rows) {
    if (rows.empty() || rows.front().empty()) return std::nullopt;
    return rows.front().front();
}

int64_t toInt(const std::optional<std::string>& v) {
    if (!v) return 0;
    int64_t n = 0;
    // The text must begin with a number; "12ab" still gives 12, while "ab" or a value too large
    // for int64_t gives 0.
    const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    return ec == std::errc() ? n : 0;
}

std::string placeholders(size_t first, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += "$" + std::to_string(first + i);
    }
    return out;
}

} // namespace mp::history
