// SHA-256 digests of the configuration file and the images a run writes, as
// the records keep them: 64 lower-case hex digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mp::history {

std::string sha256Hex(std::span<const uint8_t> data);
// The digest of a file's content; empty, with an error text, when the file
// cannot be read.
std::string sha256File(const std::string& path, std::string& error);

} // namespace mp::history
