/*
 * Maps a record's port mode to the sequence function its worker runs.
 */
#include "workflow/Sequences.h"

#include "controller/PortModel.h"

namespace mp {

SequenceFn sequenceFor(int32_t mode) {
    switch (mode) {
    case portmode::InitialCard:
        return &InitialCardSequence;
    case portmode::ReadRdt:
        return &ReadRdtSequence;
    case portmode::SnChanger:
        return &SnChangerSequence;
    case portmode::DownloadSpi:
        return &DownloadSpiSequence;
    case portmode::EraseSystemBlock:
        return &EraseSystemBlockSequence;
    case portmode::DumpSystemBlock:
        return &DumpSystemBlockSequence;
    // Any other mode yields null, so callers must check before calling it.
    default:
        return nullptr;
    }
}

} // namespace mp
