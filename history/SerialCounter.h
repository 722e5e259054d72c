// Serial numbers for a run's started ports, and the guard that no serial
// goes to a second drive.
//
// A station without a line counts from its configuration's SERIALBEGIN with
// the mask's increment, as it always has. A line keeps one counter per
// configuration on its server: a run reserves its serials in one
// transaction, so two stations never get the same ones, and the station
// writes SERIALBEGIN back as before, so that it goes on from where the line
// was if it leaves the line. Either way every serial handed out from a
// counter is registered, and a unique constraint on it is the last guard.
#pragma once

#include "history/RecordStore.h"
#include "history/SqlDb.h"

#include <string>
#include <vector>

namespace mp::history {

struct SerialRequest {
    std::string station;
    std::string runId;
    std::string configName;
    std::string serialBegin; // the configuration's SERIALBEGIN as Start read it from the file
    std::string mask;        // its SERIALMASK
    std::vector<int> ports;  // the started ports in ascending order (0 to 11), one serial each
};

struct SerialGrant {
    std::vector<std::string> serials; // one per requested port, in its order
    std::string nextBegin;            // what SERIALBEGIN becomes
};

// A serial that Start means to give a port some other way (barcode, the line
// controller's block, "No Increase"), with what the port's drive reports now.
struct SerialClaim {
    int port = 0;
    std::string serial;
    std::string driveSerial; // a drive that carries the serial already may get it again (rework)
};

// The counting positions of a serial under its mask: '#' positions the
// serial reaches.
std::vector<size_t> countingPositions(std::string_view serial, std::string_view mask);
// Adds n to a decimal digit string; the result may be one digit longer.
std::string addDecimal(std::string_view digits, uint64_t n);

// The station's own counter: rule of the mask from SERIALBEGIN, checked
// against the station's records and registered there. False with the refusal.
bool reserveLocal(SqlDb& station, const SerialRequest& req, SerialGrant& out, std::string& refusal);

// The line's counter. `alsoCheck` is the station's own database (records
// not yet delivered to the line are there). False with the refusal.
bool reserveOnLine(SqlDb& line, SqlDb* alsoCheck, const SerialRequest& req, SerialGrant& out,
                   std::string& refusal);

// The hits among claimed serials, in the given databases; the refusal names
// the first. Serials repeated inside the claims are refused too.
bool checkClaims(const std::vector<SqlDb*>& dbs, const std::vector<SerialClaim>& claims,
                 std::string& refusal);

// "serial KA… was given to a drive on ST-3 port 4 at 2026-03-07 10:15:02"
std::string givenText(const SerialHit& hit);
// "the line database host=… cannot be reached: …" or the line's own error.
std::string lineProblem(const SqlDb& line);

} // namespace mp::history
