/*
 * Keeps a sparse, de-duplicated byte space made of 32 KiB chunks. write() rebuilds each chunk it
 * touches and drops it when it is all zero; otherwise intern() swaps it for an equal chunk already
 * in the pool, so equal chunks share one buffer. read() fills chunks that are absent with zeros.
 * The pool holds only weak references, so a chunk's memory goes once no index maps to it, and
 * prune() removes those expired pool entries every 4096 write calls.
 */
#include "platform/sim/firmware/UserStore.h"

#include <algorithm>
#include <cstring>

namespace mp::simfw {

namespace {

// Mixes eight bytes at a time with a multiply and a shift-xor, then the remaining bytes one at a
// time; the hash only picks a pool bucket, and intern() compares contents to confirm a match.
uint64_t hashBytes(const std::vector<uint8_t>& b) {
    uint64_t h = 0xCBF29CE484222325ull;
    size_t i = 0;
    for (; i + 8 <= b.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, b.data() + i, 8);
        h = (h ^ w) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    for (; i < b.size(); ++i)
        h = (h ^ b[i]) * 0x100000001B3ull;
    return h;
}

bool allZero(const std::vector<uint8_t>& b) {
    return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; });
}

} // namespace

void UserStore::read(uint64_t offset, std::span<uint8_t> out) const {
    size_t done = 0;
    while (done < out.size()) {
        uint64_t pos = offset + done;
        uint64_t index = pos / kChunkBytes;
        size_t within = size_t(pos % kChunkBytes);
        // Stops at the chunk's end or the request's end: offset 32000 with 2000 bytes reads 768
        // bytes of chunk 0, then 1232 of chunk 1.
        size_t n = std::min(out.size() - done, size_t(kChunkBytes) - within);
        auto it = chunks_.find(index);
        if (it == chunks_.end())
            std::memset(out.data() + done, 0, n);
        else
            std::memcpy(out.data() + done, it->second->data() + within, n);
        done += n;
    }
}

void UserStore::write(uint64_t offset, std::span<const uint8_t> in) {
    size_t done = 0;
    while (done < in.size()) {
        uint64_t pos = offset + done;
        uint64_t index = pos / kChunkBytes;
        size_t within = size_t(pos % kChunkBytes);
        size_t n = std::min(in.size() - done, size_t(kChunkBytes) - within);
        std::vector<uint8_t> bytes(kChunkBytes, 0);
        auto it = chunks_.find(index);
        // A partial write first copies the existing chunk so its untouched bytes survive; a full
        // overwrite starts from zeros.
        if (it != chunks_.end() && n < kChunkBytes) bytes = *it->second;
        std::memcpy(bytes.data() + within, in.data() + done, n);
        // An all-zero chunk is erased instead of stored, and it still reads back as zeros.
        if (allZero(bytes))
            chunks_.erase(index);
        else
            chunks_[index] = intern(std::move(bytes));
        done += n;
    }
    // Counts write calls, not chunks, between prunes.
    if (++writesSincePrune_ >= 4096) prune();
}

UserStore::Chunk UserStore::intern(std::vector<uint8_t> bytes) {
    uint64_t h = hashBytes(bytes);
    auto [first, last] = pool_.equal_range(h);
    for (auto it = first; it != last; ++it) {
        // lock() fails for an expired entry; the content comparison rules out hash collisions.
        if (Chunk c = it->second.lock(); c && *c == bytes) return c;
    }
    auto c = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    pool_.emplace(h, c);
    return c;
}

void UserStore::prune() {
    writesSincePrune_ = 0;
    for (auto it = pool_.begin(); it != pool_.end();) {
        if (it->second.expired())
            it = pool_.erase(it);
        else
            ++it;
    }
}

void UserStore::clear() {
    chunks_.clear();
    pool_.clear();
    writesSincePrune_ = 0;
}

size_t UserStore::distinctChunks() const {
    size_t n = 0;
    // Only live entries count; while a content is alive intern() reuses it, so each distinct
    // content has one live entry.
    for (const auto& [h, w] : pool_)
        if (!w.expired()) ++n;
    return n;
}

} // namespace mp::simfw
