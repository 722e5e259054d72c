#include "fuzz/FuzzTargets.h"

#include "workflow/LineLink.h"

#include <algorithm>

namespace mp::fuzz {

namespace {

// Line-controller frames: the bytes arrive in pieces of a size the first
// byte chooses; every message decoded encodes into a frame that decodes to
// the same message.
void lineLinkFrames(std::span<const uint8_t> data) {
    if (data.empty()) return;
    size_t piece = 1 + data[0] % 64;
    data = data.subspan(1);
    linelink::Decoder decoder;
    for (size_t at = 0; at < data.size() && !decoder.broken(); at += piece) {
        auto r = decoder.feed(data.subspan(at, std::min(piece, data.size() - at)));
        for (const auto& m : r.messages) {
            linelink::Decoder single;
            auto back = single.feed(linelink::encode(m));
            if (back.messages.size() != 1 || back.messages[0].type != m.type ||
                back.messages[0].data != m.data || single.midFrame())
                throw Mismatch("line-controller frame: encoded message decodes differently");
        }
    }
}

const Target kTargets[] = {
    {"linelink", lineLinkFrames},
};

} // namespace

std::span<const Target> lineLinkTargets() {
    return kTargets;
}

} // namespace mp::fuzz
