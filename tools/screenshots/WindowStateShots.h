// Screenshots of the window's states an operator new to the station meets:
// Repeat MP with its Stop, closing refused and why, ReStart and Exit with
// their status texts, the SN changer and "Setting.Set" messages, Parvex
// Edit without the external editor, Save RDT's report, and the question
// about unsaved edits at Exit.
#pragma once

#include <functional>
#include <string>

namespace mp {
class TMainForm;
}

// Writes a copy of the generated four-drive station into a folder.
using CopyStation = std::function<bool(const std::string& folder)>;

bool windowStateScreenshots(const std::string& out, const CopyStation& copyStation);
// On a form in edit mode: File > Exit with an edit not saved.
bool exitQuestionScreenshot(mp::TMainForm& form, const std::string& out);
// On a form after a read-RDT run: Save RDT and what it says.
bool saveRdtScreenshot(mp::TMainForm& form, const std::string& out);
