// What differs between the controller generations, in one table. The tool
// drives KV5190DL controllers; the older rows stay because the generations
// differ in nothing but how a controller is recognised and how one raw
// flash command is encoded, and a row costs nothing.
#pragma once

#include "controller/Commands.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace mp {

enum class Generation : uint8_t { KV5100, KV5100DL, KV5130DL, KV5150DL, KV5170DL, KV5190DL };

// How a generation recognises its controller when it attaches to a device.
enum class Recognition : uint8_t {
    // The status block's model id, on the device kinds the command path
    // serves only; the device is opened only when it is not open already.
    ServedKindsModelId,
    // As above, on a device of any kind.
    ModelId,
    // The model id, then the identity (Identify), the location and the tester
    // port are read; the device is opened for the attach and closed after.
    ModelIdAndIdentity,
};

struct GenerationTraits {
    Generation generation;
    std::string_view modelId;    // six characters of the controller status block
    std::string_view altModelId; // a second id accepted; empty: none
    size_t modelIdAt;            // where in the status block the id sits
    Recognition recognition;
    PageAddressing pageAddressing; // of the raw page read ReadFlashPage
};

inline constexpr std::array<GenerationTraits, 6> kGenerations = {{
    {Generation::KV5100, "KV5100", "", flashid::ModelIdOld, Recognition::ServedKindsModelId,
     PageAddressing::Base},
    {Generation::KV5100DL, "KV5100", "", flashid::ModelIdOld, Recognition::ModelId, PageAddressing::DL},
    {Generation::KV5130DL, "KV5130", "", flashid::ModelIdOld, Recognition::ModelIdAndIdentity,
     PageAddressing::DL},
    {Generation::KV5150DL, "KV5150", "", flashid::ModelIdOld, Recognition::ModelIdAndIdentity,
     PageAddressing::DL},
    {Generation::KV5170DL, "KV5170", "", flashid::ModelIdOld, Recognition::ModelIdAndIdentity,
     PageAddressing::DL},
    {Generation::KV5190DL, "KV5190", "KV5140", flashid::ModelId5190, Recognition::ModelIdAndIdentity,
     PageAddressing::DL},
}};

constexpr const GenerationTraits& traitsOf(Generation g) {
    return kGenerations[size_t(g)];
}

// Each row sits at its generation's index.
static_assert([] {
    for (size_t i = 0; i < kGenerations.size(); ++i)
        if (size_t(kGenerations[i].generation) != i) return false;
    return true;
}());

} // namespace mp
