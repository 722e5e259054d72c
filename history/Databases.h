// Opening the two databases of the run history ready for use: connected,
// checked, migrated, and (the station's file) in WAL mode, so that readers
// such as `mpcli history` never wait for the run that writes.
#pragma once

#include "history/PgDb.h"
#include "history/SqliteDb.h"

#include <memory>
#include <string>

namespace mp::history {

// The station's own file. Null with a message when it is not a database,
// holds another program's tables, is of a newer version, or cannot be made.
std::unique_ptr<SqliteDb> openStationDatabase(const std::string& path, bool createMissing,
                                              std::string& error);

// The line's database. Null with a message: "the line database … cannot be
// reached: …" when the server does not answer or refuses the login, else
// what is wrong with it.
std::unique_ptr<PgDb> openLineDatabase(const LineTarget& target, std::string& error);

} // namespace mp::history
