// Screenshots of the History page: the records of a week with a run just
// made, the yield chart by day and by result code, one drive's steps, the
// filter box at work, and a line that does not answer.
#pragma once

#include "WindowStateShots.h"

#include <string>

bool historyScreenshots(const std::string& out, const CopyStation& copyStation);
