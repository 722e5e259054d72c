/*
 * Turns raw bytes into JSON strings by giving each byte its own code point, and writes documents
 * on one line with every non-ASCII character escaped.
 */
#include "Json.h"

namespace mp::cli {

Json jsonString(std::string_view bytes) {
    std::string utf8;
    utf8.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            utf8.push_back(ch);
            continue;
        }
        // U+0080..U+00FF: the byte's own code point.
        utf8.push_back(char(0xC0 | c >> 6));
        // Two-byte UTF-8 of the byte's value: 0xE9 becomes 0xC3 0xA9, so the stored text is always
        // valid UTF-8.
        utf8.push_back(char(0x80 | (c & 0x3F)));
    }
    return Json(std::move(utf8));
}

std::string jsonText(const Json& document) {
    return document.dump(-1, ' ', true);
}

} // namespace mp::cli
