// The sequences a worker runs, one per port mode.
#pragma once

#include <cstdint>

namespace mp {

class InitialDiskThread;

using SequenceFn = void (*)(InitialDiskThread& worker);

// The sequence of a record's mode; none for a mode that runs nothing.
SequenceFn sequenceFor(int32_t mode);

// Initial card: a drive in any firmware state to a finished product.
void InitialCardSequence(InitialDiskThread& worker);

} // namespace mp
