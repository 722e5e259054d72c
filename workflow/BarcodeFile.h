// A barcode entry from a file instead of a scanner (mpcli run --barcodes):
// the codes go through the barcode entry one by one, exactly as the window's
// scanner types them, and meet the same refusals (duplicates, serials not of
// the configuration's form, codes too long).
//
// Two forms, one per file:
//   "port,serial[,psid]"   a line per port, panel numbers 1 to 12, in any
//                          order; the PSID when the station wants one
//   "code"                 one scanned code per line in the scanner's order:
//                          for each selected port in ascending order its
//                          serial, then its PPID and PSID when wanted
// Blank lines are skipped. A file has nobody to scan again: the first code
// refused refuses the whole entry, as do ports left without codes and codes
// left over.
#pragma once

#include "workflow/BarcodeSession.h"
#include "workflow/RunControl.h"

#include <optional>
#include <string>
#include <string_view>

namespace mp {

struct BarcodeFileEntry {
    std::optional<BarcodeTables> tables; // the completed entry
    std::string error;                   // why there is none ("line 3: ...")
};

BarcodeFileEntry barcodeEntryFromText(std::string_view text, const BarcodeFieldSettings& fields,
                                      PortMask selected, const SerialForm& form);

// The entry for a production run: the fields the station wants, the serial
// form of the run's configuration, the ports selected for it. A station set
// up for no barcodes is refused: the codes would be dropped and the drives
// given serials the operator did not scan.
BarcodeFileEntry barcodeEntryForRun(std::string_view text, const RunRequest& request, PortMask selected);

} // namespace mp
