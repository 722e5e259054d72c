// The window's About box: the tool, its version and the commit it was built
// from, as "mptool --version" prints them.
#pragma once

#include <string>

namespace mp {

std::string aboutText();

} // namespace mp
