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
// Read RDT result into the port's RDT buffer.
void ReadRdtSequence(InitialDiskThread& worker);
// The maintenance runs.
void EraseSystemBlockSequence(InitialDiskThread& worker);
void DownloadSpiSequence(InitialDiskThread& worker);
void SnChangerSequence(InitialDiskThread& worker);
void DumpSystemBlockSequence(InitialDiskThread& worker);

} // namespace mp
