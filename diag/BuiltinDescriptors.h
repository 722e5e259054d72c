// The three descriptors the tool carries: Identify Controller, Identify
// Namespace and the SMART/health log. The views write the one they use to
// the program folder while they fill the table, so an engineer sees which
// file describes it, and delete it afterwards.
#pragma once

#include <string>
#include <string_view>

namespace mp {

enum class BuiltinDescriptor { Controller, Namespace, Smart };

// "ECTable_Controller.ini", "ECTable_Namespace.ini", "SmartString.ini".
std::string_view builtinDescriptorName(BuiltinDescriptor which);

// The descriptor's text, lines ended by LF.
std::string_view builtinDescriptorText(BuiltinDescriptor which);

// Writes the descriptor into a folder under its name, replacing a file of
// that name (matched without regard to case), with CR LF line ends. Returns
// whether the file could be written; `path` receives where it went, so the
// caller can delete it afterwards.
bool writeBuiltinDescriptor(const std::string& folder, BuiltinDescriptor which, std::string* path = nullptr);

} // namespace mp
