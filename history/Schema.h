// The run history's tables, versioned. Opening a database checks what it
// holds and applies the migrations this program knows; a database of a newer
// version, or one that holds another program's tables, is refused with a
// message and left exactly as it is.
#pragma once

#include "history/SqlDb.h"

#include <string>

namespace mp::history {

inline constexpr int kSchemaVersion = 1;
// SQLite's application id of our files ("KV19").
inline constexpr int32_t kSqliteApplicationId = 0x4B563139;

// Brings the database to kSchemaVersion. False with a message when it is not
// ours, is newer, or cannot be read or written.
bool prepareSchema(SqlDb& db, std::string& error);

} // namespace mp::history
