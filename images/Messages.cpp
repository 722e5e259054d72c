/*
 * Routes all three stderr message kinds through one helper that adds the title prefix, and filters
 * the recording sink's stored messages down to the texts of kind 'E'.
 */
#include "images/Messages.h"

#include <cstdio>

namespace mp {

namespace {
void put(const char* title, std::string_view text) {
    // The precision in %.*s prints exactly size() characters, because a string_view need not end
    // in NUL.
    std::fprintf(stderr, "%s: %.*s\n", title, int(text.size()), text.data());
    std::fflush(stderr);
}
} // namespace

void StderrMessageSink::error(std::string_view text) {
    put("Error", text);
}
void StderrMessageSink::warning(std::string_view text) {
    put("WARNING", text);
}
void StderrMessageSink::information(std::string_view text) {
    put("INFORMATION", text);
}

std::vector<std::string> RecordingMessageSink::errors() const {
    std::vector<std::string> out;
    for (const auto& m : all)
        if (m.kind == 'E') out.push_back(m.text);
    return out;
}

} // namespace mp
