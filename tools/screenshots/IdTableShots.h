// The " ID Table " page showing each view, and the flash map and bad-block
// forms, on a generated station.
#pragma once

#include <string>

bool idTableScreenshots(const std::string& out);
