// User LBAs of one namespace, kept sparse and de-duplicated: the space is cut
// into 32 KiB chunks (the copy-compare transfer size), chunks never written
// or written with zeros take no memory, and chunks with equal contents share
// one copy. Twelve drives filled with a repeating pattern thus cost a few
// megabytes, however much they are asked to hold.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace mp::simfw {

class UserStore {
public:
    static constexpr uint32_t kChunkBytes = 32768;

    void read(uint64_t offset, std::span<uint8_t> out) const;
    void write(uint64_t offset, std::span<const uint8_t> in);
    void clear();
    // Distinct chunk contents held.
    size_t distinctChunks() const;

private:
    using Chunk = std::shared_ptr<const std::vector<uint8_t>>;
    Chunk intern(std::vector<uint8_t> bytes);
    void prune();

    std::unordered_map<uint64_t, Chunk> chunks_; // chunk index -> content
    std::unordered_multimap<uint64_t, std::weak_ptr<const std::vector<uint8_t>>> pool_; // hash -> content
    size_t writesSincePrune_ = 0;
};

} // namespace mp::simfw
