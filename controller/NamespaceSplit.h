// Splitting a drive into an SLC namespace 1 and a TLC namespace 2, with the
// IDEMA capacity helpers the split is sized by.
#pragma once

#include <cstdint>

namespace mp {

class KV5190DL;

// IDEMA LBA count = 97696368 + 1953504 x (GB - 50).
uint32_t GbFromLba(uint32_t lba);
// LBAs of the SLC part (gb x percent / 3) and the TLC part (gb x (100 - percent))
// of a drive of `gb`, rounded down to a multiple of 8.
uint64_t SlcLba(uint32_t gb, uint32_t percent);
uint64_t TlcLba(uint32_t gb, uint32_t percent);

// Rebuilds the namespaces of an attached drive for an SLC percentage (0 to
// 100). `cfxProcedure` selects the CFexpress procedure (station setting
// NSPercentageForCFX). False when there is no usable drive or a checked
// step fails.
bool SetNamespacePercentage(KV5190DL* controller, uint32_t percent, bool cfxProcedure);

} // namespace mp
