// The command-line action "create_image": builds the Linux file set for one
// configuration without a window and reports through a message sink.
#pragma once

#include "images/CommandLine.h"
#include "images/Messages.h"

namespace mp {

// Returns the process exit status: 0 when the set was built, 1 otherwise.
int runCreateImage(const CommandLine& cl, MessageSink& messages);

} // namespace mp
