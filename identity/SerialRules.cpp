/*
 * Pure text rules for the serial fields: length and mask editing, deriving Serial Begin/End from a
 * mask, checking a scanned serial against a form, stepping a serial by one, and deciding which
 * keys an edit takes. isDigit and dateLetter are shared by the derivation and the form check, so
 * both treat the same positions as counting or dated. Only localToday reads outside state, the
 * clock.
 */
#include "identity/SerialRules.h"

#include "common/NumberUtil.h"

#include <algorithm>
#include <ctime>

namespace mp {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

enum class DateState { None, Year, Month, Day };

// Either letter case counts; every other character gives None and so stays literal.
DateState dateLetter(char c) {
    switch (c) {
    case 'Y':
    case 'y':
        return DateState::Year;
    case 'M':
    case 'm':
        return DateState::Month;
    case 'D':
    case 'd':
        return DateState::Day;
    default:
        return DateState::None;
    }
}

} // namespace

LocalDate localToday() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

int serialLengthForIndex(int index) {
    // An index outside the list is clamped to the nearest end: -3 gives 4, and 40 gives 16 + 4 =
    // 20.
    return std::clamp(index, 0, kSerialLenItems - 1) + kSerialLenMin;
}

std::string maskForSerialLength(std::string_view mask, int lengthIndex) {
    const size_t len = size_t(serialLengthForIndex(lengthIndex));
    std::string out(mask.substr(0, len));
    // A longer mask is cut to len, and a shorter one is padded with '#': "AB#" at length 5 becomes
    // "AB###".
    out.resize(len, '#');
    return out;
}

KeyAction serialMaskKey(char key) {
    return key == ' ' ? KeyAction::Reject : KeyAction::Accept;
}

std::string maskOnExit(std::string_view mask, size_t maxLength) {
    std::string out(mask);
    // A mask at or over maxLength is returned as it is, never cut.
    if (out.size() < maxLength) out.resize(maxLength, '#');
    return out;
}

SerialRange deriveSerialRange(std::string_view mask, std::string_view begin, std::string_view end,
                              const DateWindow& date, const LocalDate& today) {
    const size_t n = mask.size();
    // Positions Begin/End do not reach hold a non-digit until the walk below
    // fills every position.
    std::string b(begin.substr(0, n));
    std::string e(end.substr(0, n));
    b.resize(n, ' ');
    e.resize(n, ' ');

    // A bound that parseInteger gives no value for reads as 0. With stop 0 no 1-based position is
    // inside the window, so no date letter is filled.
    const int64_t start = parseInteger(date.startText).value_or(0);
    const int64_t stop = parseInteger(date.endText).value_or(0);

    DateState state = DateState::None;
    int counter = 0;
    // Right to left, so a run of date letters takes its number's digits least
    // significant first. '#' positions leave the date state alone on purpose:
    // "YY##YY" continues one year counter across them.
    for (size_t i = n; i-- > 0;) {
        const char c = mask[i];
        const int64_t pos = int64_t(i) + 1;
        if (c == '#') {
            // A digit already typed is kept. Anything else, including the space padding, becomes
            // the lowest or highest count digit.
            if (!isDigit(b[i])) b[i] = '0';
            if (!isDigit(e[i])) e[i] = '9';
            continue;
        }
        if (!date.autoDateMask) {
            b[i] = e[i] = c;
            continue;
        }
        const DateState letter = (pos >= start && pos <= stop) ? dateLetter(c) : DateState::None;
        if (letter == DateState::None) {
            b[i] = e[i] = c;
            // A literal ends the run, so a later letter of the same kind reloads its counter.
            state = DateState::None;
            continue;
        }
        // Only a change of letter reloads the counter, and repeated letters keep dividing it. A
        // run "MMM" with month 5 gives '5', then '0', '0', which reads "005".
        if (state != letter) {
            state = letter;
            counter = letter == DateState::Year    ? today.year
                      : letter == DateState::Month ? today.month
                                                   : today.day;
        }
        b[i] = e[i] = char('0' + counter % 10);
        counter /= 10;
    }
    return {b, e};
}

std::string serialFormProblem(std::string_view serial, const SerialForm& form) {
    const std::string_view mask = form.mask;
    // An empty mask sets no form, so any serial fits.
    if (mask.empty()) return {};
    if (serial.size() != mask.size())
        return format("%d characters, the mask has %d", int(serial.size()), int(mask.size()));
    const int64_t start = parseInteger(form.dateStart).value_or(0);
    const int64_t stop = parseInteger(form.dateEnd).value_or(0);
    for (size_t i = 0; i < mask.size(); ++i) {
        const int64_t pos = int64_t(i) + 1;
        const bool dated =
            form.autoDateMask && pos >= start && pos <= stop && dateLetter(mask[i]) != DateState::None;
        // Dated positions are checked only for being digits, not for matching today's date.
        if (mask[i] == '#' || dated) {
            if (!isDigit(serial[i])) return format("character %d must be a digit", int(pos));
        } else if (serial[i] != mask[i]) {
            return format("character %d must be '%c'", int(pos), mask[i]);
        }
    }
    return {};
}

KeyAction serialFieldKey(char key) {
    if (key == kKeyEnter) return KeyAction::RunExit;
    if (key == kKeyBackspace || isDigit(key)) return KeyAction::Accept;
    return KeyAction::Reject;
}

std::string serialFieldOnExit(std::string_view text, std::string_view mask, int serialLength) {
    // The pad target is the shorter of the mask and the serial length, with a negative length
    // taken as 0. Longer text is kept. "12" with a mask of 8 and length 6 gives "120000".
    const size_t n = std::min(mask.size(), size_t(std::max(serialLength, 0)));
    std::string out(text);
    if (out.size() < n) out.resize(n, '0');
    return out;
}

void incrementSerial(std::string& serial, std::string_view mask) {
    for (size_t i = serial.size(); i-- > 0;) {
        if (i >= mask.size() || mask[i] != '#') continue;
        char& c = serial[i];
        const bool letter = c >= 'A' && c <= 'F';
        // A counting position holding neither a digit nor 'A'-'F' stops the step and leaves the
        // serial unchanged.
        if (!isDigit(c) && !letter) return;
        // '9' rolls to '0' and the carry moves left: "A19" with mask "A##" becomes "A20".
        if (c == '9') {
            c = '0';
            continue; // carry on to the next counting position
        }
        ++c; // '8' to '9', 'F' to 'G'
        return;
    }
    // A carry out of the first position is dropped: the range wraps round.
}

std::string lengthCounterText(std::string_view text) {
    return format("(%d)", int(text.size()));
}

SerialFieldEnables serialFieldEnables(bool configEditEnable, bool autoDateMask, bool parvexEnable) {
    // The date window and the MSID/PSID controls need configuration editing on as well as their
    // own switch.
    return {configEditEnable, configEditEnable && autoDateMask, configEditEnable && parvexEnable};
}

} // namespace mp
