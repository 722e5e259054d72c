// The barcode entry without its window: for every selected port a row that
// takes the drive's serial number and, when the station wants them, its PPID
// and PSID, one scanned code at a time. A scanner types the code and ends it
// with Enter; each Enter stores the code and moves on to the next field or
// the next selected port. The entry is complete once every selected port has
// all its fields, and only a complete entry gives tables to a run.
//
// Codes that would put a wrong identity on a drive are refused with a
// message in the row they were meant for: a code longer than its field (it
// is never cut to fit), a code holding control characters, a serial that
// does not fit the configuration's serial form, and a code already scanned
// for another port.
#pragma once

#include "controller/PortModel.h"
#include "identity/SerialRules.h"
#include "workflow/BarcodeTables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

// The station settings the entry follows.
struct BarcodeFieldSettings {
    bool enablePpid = false; // EnablePPID: a PPID after each serial number
    bool enablePsid = false; // EnablePSID: a PSID after that
    int sizeOfPpid = 32;     // SizeOfPPID: the length every PPID must have
};

inline constexpr size_t kBarcodeSerialChars = 20;
inline constexpr size_t kBarcodeIdChars = 32;                                          // PPID and PSID
inline constexpr size_t kBarcodeSerialTableBytes = kPorts * (kBarcodeSerialChars + 1); // 252
inline constexpr size_t kBarcodeIdTableBytes = kPorts * (kBarcodeIdChars + 1);         // 396

// The entry's error boxes.
inline constexpr std::string_view kMsgBarcodeEmpty = "Please Input Value, It Cannot be Empty!!";
inline constexpr const char* kFmtPpidLength = "PPID length have to be %d";

enum class BarcodeField { Serial, Ppid, Psid };

struct BarcodeRow {
    std::string caption = " "; // "Port<n>" for a selected port
    std::string serial, ppid, psid;
    std::string message; // why the last code for this row was refused
};

// What one Enter did.
struct BarcodeInputOutcome {
    bool stored = false;
    std::string errorBox; // a message for an error box (empty or blank code, PPID length)
    bool focusOk = false; // the entry just became filled: OK takes the focus
};

class BarcodeSession {
public:
    // The first showing: which fields each port takes, and the header text.
    explicit BarcodeSession(const BarcodeFieldSettings& fields);

    // Every showing and Reset: an empty entry for the selected ports, whose
    // serials must fit the configuration's serial form.
    void begin(PortMask selected, SerialForm form = {});

    // The option list: item 0 fills all ports in turn, item k re-enters the
    // k-th selected port ("Update SN Port<n>").
    const std::vector<std::string>& options() const { return options_; }
    int option() const { return option_; }
    void selectOption(int k); // CMB_ChangeOptionChange

    // Keys in the input edit. Enter processes the text unless it directly
    // follows another Enter (scanners that send two); key code 10 changes
    // nothing; any other key ends the latch.
    static constexpr int kKeyEnter = 13;
    static constexpr int kKeyLineFeed = 10;
    BarcodeInputOutcome key(int keyCode, std::string_view text);
    // Processing one scanned code (what an unlatched Enter does).
    BarcodeInputOutcome input(std::string_view text);

    BarcodeField field() const { return field_; }
    std::string label() const; // "SN:", "PPID:" or "PSID:"
    size_t maxLength() const {
        return field_ == BarcodeField::Serial ? kBarcodeSerialChars : kBarcodeIdChars;
    }

    const BarcodeFieldSettings& fields() const { return fields_; }
    const std::string& header() const { return header_; }
    const BarcodeRow& row(int port) const { return rows_[size_t(port)]; }
    PortMask selected() const { return selected_; }
    // The row the next serial number goes to; above 11 when every selected
    // port is filled.
    int currentPort() const { return current_; }
    bool okEnabled() const { return okEnabled_; }

    // BTN_OKClick: complete := every selected port filled; when complete the
    // rows go into the tables.
    bool ok();
    bool complete() const { return complete_; }
    // The tables of a completed entry, nothing otherwise.
    std::optional<BarcodeTables> tables() const;

    // Copy-out of the byte tables (12 entries of 21 or 33 bytes, each text
    // zero-filled): nothing is copied and the needed size is returned when
    // the destination is smaller; 0 after a copy.
    size_t copySerialTable(std::span<uint8_t> out) const;
    size_t copyPsidTable(std::span<uint8_t> out) const;

private:
    uint8_t neededMask() const;
    int selectedPortAt(int k) const; // k-th selected port, 1-based
    int nextSelectedAbove(int port) const;
    std::string refusal(std::string_view code, BarcodeField f, int port) const;
    void storeField(BarcodeField f, int port, std::string_view code);

    BarcodeFieldSettings fields_;
    SerialForm form_;
    std::string header_;
    std::vector<std::string> options_;
    std::array<BarcodeRow, kPorts> rows_{};
    PortMask selected_ = 0;
    BarcodeField field_ = BarcodeField::Serial;
    int option_ = 0;
    int current_ = 0;
    uint8_t filled_ = 0;
    bool latch_ = false;
    bool okEnabled_ = false;
    bool complete_ = false;
    BarcodeTables tables_;
};

} // namespace mp
