// Serial range rules of the main window's " Identify/Solid State Disk " group:
// serial length, mask editing, deriving Serial Begin/End from the mask (with
// today's date when "Auto Date Mask" is on), the Begin/End edit rules, the
// increment of a serial against the mask and the MSID/PSID counters.
//
// All of them are pure functions over texts; the window's handlers call them
// and put the results into the edits.
#pragma once

#include <string>
#include <string_view>

namespace mp {

inline constexpr size_t kSerialMaxLen = 20;
inline constexpr int kSerialLenMin = 4; // CMB_SerialLen item 0 stands for 4
inline constexpr int kSerialLenItems = 17;

// Key codes as the edit handlers see them.
inline constexpr char kKeyBackspace = '\b';
inline constexpr char kKeyEnter = '\r';

// What an edit's key handler does with a typed key.
enum class KeyAction {
    Accept,  // the key goes into the field
    Reject,  // swallowed without a sound
    RunExit, // Enter: the field's exit rule runs at once
};

// Local calendar date (year with four digits, month 1-12, day 1-31).
struct LocalDate {
    int year = 0;
    int month = 0;
    int day = 0;
};
LocalDate localToday();

// Rule A: serial length L for a CMB_SerialLen index (clamped to the list).
int serialLengthForIndex(int index);
// The mask for a new length: padded with '#' or cut to L characters.
std::string maskForSerialLength(std::string_view mask, int lengthIndex);

// Rule B: keys typed into the mask (a space is refused). Releasing Enter runs
// maskOnExit.
KeyAction serialMaskKey(char key);
// Pads a mask shorter than the edit's maximum length with '#'.
std::string maskOnExit(std::string_view mask, size_t maxLength);

// Rule C: Serial Begin and End derived from the mask.
struct DateWindow {
    bool autoDateMask = false;  // CB_AutoDateMask
    std::string_view startText; // EDT_MaskBeg, 1-based
    std::string_view endText;   // EDT_MaskEnd, 1-based, inclusive
};
struct SerialRange {
    std::string begin;
    std::string end;
};
SerialRange deriveSerialRange(std::string_view mask, std::string_view begin, std::string_view end,
                              const DateWindow& date, const LocalDate& today);

// The form a configuration gives its serials, against which a serial that
// comes from elsewhere (a scanned barcode) is checked.
struct SerialForm {
    std::string mask; // SERIALMASK; empty: no form to fit
    bool autoDateMask = false;
    std::string dateStart, dateEnd; // MaskStartPos / MaskEndPos, 1-based
};
// Why a serial does not fit the form ("2 characters, the mask has 20",
// "character 3 must be a digit"); empty when it does. It fits when it is
// as long as the mask and holds a digit where the mask counts ('#', and with
// Auto Date Mask a date letter inside the date window) and the mask's own
// character everywhere else.
std::string serialFormProblem(std::string_view serial, const SerialForm& form);

// Rule D: keys typed into Serial Begin / Serial End.
KeyAction serialFieldKey(char key);
// Pads Begin/End with '0' up to the mask length (at most the serial length).
std::string serialFieldOnExit(std::string_view text, std::string_view mask, int serialLength);

// Rule F: advances a serial by one against the mask, in place. Counting
// positions ('#') run through '0'-'9' with carry; a letter 'A'-'F' steps to
// the next letter; an all-'9' count wraps round to all '0'.
void incrementSerial(std::string& serial, std::string_view mask);

// Rule H: "(%d)" with the text's length, for LB_Msid2 / LB_Psid2.
std::string lengthCounterText(std::string_view text);

// Which serial components are enabled.
struct SerialFieldEnables {
    bool serialFields = false; // mode, length, begin, end, mask, Auto Date Mask (labels included)
    bool dateWindow = false;   // EDT_MaskBeg / EDT_MaskEnd and their labels
    bool msidPsid = false;     // MSID/PSID edits, labels and counters
};
SerialFieldEnables serialFieldEnables(bool configEditEnable, bool autoDateMask, bool parvexEnable);

} // namespace mp
