// The documents mpcli writes with --json: nlohmann's JSON with the keys in
// the order they are set, written compact and in plain ASCII.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace mp::cli {

using Json = nlohmann::ordered_json;

// A text as a drive, a file or the operator gave it. Such texts are bytes,
// not always UTF-8 (a drive's serial is whatever its firmware holds): every
// byte is one character, so any text is written and none is refused.
Json jsonString(std::string_view bytes);

// The document on one line, every character above 0x7E escaped.
std::string jsonText(const Json& document);

} // namespace mp::cli
