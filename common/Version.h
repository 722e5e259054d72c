// The tool's version and the commit it was built from, as --version and the
// window's About show them.
#pragma once

#include <string>
#include <string_view>

namespace mp {

// The release, set once in the top CMakeLists.txt ("1.2.0").
std::string_view toolVersion();

// The commit the binary was built from ("3f2a9c1d0b7e", with "-dirty" when
// the tree had changes); empty for a build outside a git checkout.
std::string_view buildCommit();

// "<program> <version> (commit <commit>)", or "(not built from a git
// checkout)" when the commit is unknown.
std::string versionLine(std::string_view program);

} // namespace mp
