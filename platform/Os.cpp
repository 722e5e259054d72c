#include "platform/Os.h"

namespace mp {

// Out of line so that the interface's type information lives in one place.
Os::~Os() = default;

} // namespace mp
