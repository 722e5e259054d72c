// Drive letters for the drives a run formats, and the format behind a USB
// bridge.
#pragma once

#include <cstdint>
#include <string>

namespace mp {

class InitialDiskThread;

// Takes the next letter the system does not use, C to Z, from the mask
// taken at Start (marking it taken); 0 when none is free. Lower case.
char TakeFreeLetter(uint32_t& logicalDrives);

struct FormatStepResult {
    char letter = 0;   // the drive's letter, 0 when none was free
    std::string error; // why the step failed; empty when it did not
};

// The worker's "Wait for format disk" step: a letter for the drive and,
// behind a USB bridge, the format itself. Behind a bridge the port's socket
// is power-cycled first so that the system sees the finished drive; the
// drive may then come back under another disk number, so it is looked up
// where its bridge sits and formatted there (and spoken to there by the
// steps after this one). All of it runs under ThreadFormat: the letter mask
// is shared, and a disk number stays good only while no other socket is
// cycled, so no other worker's cycle or format may come between.
FormatStepResult FormatDiskStep(InitialDiskThread& worker);

inline constexpr const char* kMsgNoFreeLetter = "Format disk fail, assign disk letter fail!";
inline constexpr const char* kMsgDiskNotFoundAfterCycle =
    "Format disk fail, the disk was not found again after the socket's power cycle!";

} // namespace mp
