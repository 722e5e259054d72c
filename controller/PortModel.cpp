/*
 * Builds one record per port: each record points at its own map entry and at its slices of three
 * shared buffers. PortBufferPool allocates each buffer once for all ports and hands out one slice
 * per port. The records hold addresses inside this object, so a copy's records would still point
 * into the original.
 */
#include "controller/PortModel.h"

#include "common/NumberUtil.h"
#include "controller/KV5190DL.h"
#include "device/NvmeRequest.h"

namespace mp {

// A capacity at or below the limit means no medium is present.
bool isNoCard(uint64_t capacitySectors) {
    return capacitySectors <= kNoCardSectorLimit;
}

PortBufferPool::PortBufferPool(size_t rdtResultBytes) : rdtBytes_(rdtResultBytes) {
    // A block that cannot be had stays empty; the sequences needing it
    // report their own failure.
    if (auto b = allocZeroed(rdtResultBytes * kPorts)) rdt_ = std::move(*b);
    if (auto b = allocZeroed(kFlashUidBytes * kPorts)) uid_ = std::move(*b);
    if (auto b = allocZeroed(kBadBlockBytes * kPorts)) bad_ = std::move(*b);
}

// An empty span comes back for a missing block, an out-of-range port or a zero size. Otherwise
// port p gets bytes p*per..p*per+per-1, so with per 16, port 3 gets bytes 48..63.
std::span<uint8_t> PortBufferPool::slice(std::vector<uint8_t>& block, size_t per, int port) {
    if (block.empty() || port < 0 || port >= kPorts || per == 0) return {};
    return std::span(block).subspan(size_t(port) * per, per);
}

std::span<uint8_t> PortBufferPool::rdtResult(int port) {
    return slice(rdt_, rdtBytes_, port);
}
std::span<uint8_t> PortBufferPool::flashUid(int port) {
    return slice(uid_, kFlashUidBytes, port);
}
std::span<uint8_t> PortBufferPool::badBlock(int port) {
    return slice(bad_, kBadBlockBytes, port);
}

// The fields set by the constructor (the slices, the map entry and the port index) survive the
// reset; everything else returns to its default.
void InitDiskPara::clear() {
    const auto rdt = RdtResult;
    const auto uid = FlashUid;
    const auto bad = BadBlock;
    PortMapEntry* entry = MapEntry;
    const int32_t port = PortIndex;
    *this = InitDiskPara{};
    RdtResult = rdt;
    FlashUid = uid;
    BadBlock = bad;
    MapEntry = entry;
    PortIndex = port;
}

PortModel::PortModel(size_t rdtResultBytes) : pool_(rdtResultBytes) {
    for (int p = 0; p < kPorts; ++p) {
        auto& r = records[size_t(p)];
        r.PortIndex = p;
        r.MapEntry = &map[size_t(p)];
        r.RdtResult = pool_.rdtResult(p);
        r.FlashUid = pool_.flashUid(p);
        r.BadBlock = pool_.badBlock(p);
    }
}

bool PortModel::hasDevice(int port) const {
    // A port outside 0..kPorts-1 has no device.
    if (port < 0 || port >= kPorts) return false;
    const KV5190DL* c = map[size_t(port)].controller;
    return c && c->IsAttached();
}

bool PortModel::isUsable(int port) const {
    return hasDevice(port) && !isNoCard(map[size_t(port)].controller->GetCapacitySectors());
}

} // namespace mp
