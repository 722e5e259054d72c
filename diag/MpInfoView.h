// The MPInfo view: the drive's 4096-byte identity record, field by field.
#pragma once

#include "diag/IdTableRows.h"

#include <cstdint>
#include <span>
#include <vector>

namespace mp {

inline constexpr size_t kMpInfoRecordBytes = 4096;

// Rows for the ID table from an MPInfo record (the second half of the
// 8192-byte MPInfo file). Text fields stop at their first zero byte and
// never run past their own field; the PSID is shown unscrambled. A record
// shorter than 4096 bytes reads as zeros past its end.
std::vector<IdTableRow> MPInfoDataPrint(std::span<const uint8_t> record);

} // namespace mp
