/*
 * Runs the barcode entry as a state machine. `begin` resets the rows, options and cursor for the
 * selected ports. `key` filters the scanner's Enters and passes each accepted code to `input`,
 * which checks it, stores it in the current port's row and moves on to the next field and then the
 * next port. Once `current_` passes the last port, `ok` copies the rows into `tables_` and marks
 * the entry complete; `tables` and the copy-out functions read from there. `selectOption` restarts
 * the field sequence, and a nonzero option keeps input on one port.
 */
#include "workflow/BarcodeSession.h"

#include "common/NumberUtil.h"

#include <algorithm>
#include <cstring>

namespace mp {

namespace {

// Bits of `filled_` for the current port; the serial has no bit, so with neither PPID nor PSID
// enabled the needed mask is 0 and a stored serial alone finishes a port.
constexpr uint8_t kNeedPpid = 2;
constexpr uint8_t kNeedPsid = 4;

const char* fieldName(BarcodeField f) {
    switch (f) {
    case BarcodeField::Serial:
        return "SN";
    case BarcodeField::Ppid:
        return "PPID";
    case BarcodeField::Psid:
        return "PSID";
    }
    return "";
}

std::string& cellOf(BarcodeRow& r, BarcodeField f) {
    return f == BarcodeField::Serial ? r.serial : f == BarcodeField::Ppid ? r.ppid : r.psid;
}

const std::string& cellOf(const BarcodeRow& r, BarcodeField f) {
    return f == BarcodeField::Serial ? r.serial : f == BarcodeField::Ppid ? r.ppid : r.psid;
}

bool blank(std::string_view s) {
    // An empty string also counts as blank, since `all_of` holds on an empty range; tabs and other
    // whitespace do not.
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

bool hasControlCharacter(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Lays the per-port texts out as fixed entries: with 21-byte serial entries, port 3 starts at byte
// 63 and gets at most 20 characters, so every entry ends in at least one zero. When `out` is too
// small, nothing is written and the needed size is returned.
size_t copyTable(const std::array<std::string, kPorts>& texts, size_t entryBytes, std::span<uint8_t> out) {
    const size_t needed = kPorts * entryBytes;
    if (out.size() < needed) return needed;
    std::fill_n(out.begin(), needed, uint8_t(0));
    for (size_t p = 0; p < size_t(kPorts); ++p)
        std::memcpy(out.data() + p * entryBytes, texts[p].data(), std::min(texts[p].size(), entryBytes - 1));
    return 0;
}

} // namespace

// The header is built once from the settings; `begin(0)` leaves an entry with no port selected
// until the first real `begin`.
BarcodeSession::BarcodeSession(const BarcodeFieldSettings& fields) : fields_(fields) {
    header_ = "[SN]";
    if (fields_.enablePpid) header_ += "/[PPID]";
    if (fields_.enablePsid) header_ += "/[PSID]";
    begin(0);
}

uint8_t BarcodeSession::neededMask() const {
    return uint8_t((fields_.enablePpid ? kNeedPpid : 0) | (fields_.enablePsid ? kNeedPsid : 0));
}

void BarcodeSession::begin(PortMask selected, SerialForm form) {
    // Masking with `kAllPorts` drops bits beyond the station's ports before they reach `hasPort`.
    selected_ = selected & kAllPorts;
    form_ = std::move(form);
    tables_ = BarcodeTables{};
    field_ = BarcodeField::Serial;
    latch_ = false;
    complete_ = false;
    filled_ = 0;
    options_.assign(1, header_);
    const int lowest = lowestPort(selected_);
    current_ = lowest >= 0 ? lowest : 0;
    rows_.fill(BarcodeRow{});
    for (int p = 0; p < kPorts; ++p) {
        if (!hasPort(selected_, p)) continue;
        // Options are added in ascending port order, so option k names the k-th selected port, the
        // same count `selectedPortAt` uses.
        rows_[size_t(p)].caption = format("Port%d", p + 1);
        options_.push_back("Update SN " + rows_[size_t(p)].caption);
    }
    option_ = 0;
    okEnabled_ = false;
}

void BarcodeSession::selectOption(int k) {
    // `options_` always holds at least the header, so the upper bound is never below 0; the field
    // sequence restarts at the serial, while values already in the rows stay until overwritten.
    option_ = std::clamp(k, 0, int(options_.size()) - 1);
    field_ = BarcodeField::Serial;
    filled_ = 0;
}

std::string BarcodeSession::label() const {
    return std::string(fieldName(field_)) + ":";
}

int BarcodeSession::selectedPortAt(int k) const {
    // `k` drops by one at each selected port: with ports 1 and 4 selected and k = 2 this returns
    // 4, and k = 0 or a k above the selected count returns `kPorts`.
    for (int p = 0; p < kPorts; ++p)
        if (hasPort(selected_, p) && --k == 0) return p;
    return kPorts;
}

int BarcodeSession::nextSelectedAbove(int port) const {
    for (int p = port + 1; p < kPorts; ++p)
        if (hasPort(selected_, p)) return p;
    return kPorts;
}

BarcodeInputOutcome BarcodeSession::key(int keyCode, std::string_view text) {
    // The first Enter processes the text and sets the latch, and an Enter right after it is
    // swallowed and clears it; a line feed between them leaves the latch set.
    if (keyCode == kKeyEnter) {
        if (latch_) {
            latch_ = false;
            return {};
        }
        BarcodeInputOutcome out = input(text);
        latch_ = true;
        return out;
    }
    if (keyCode != kKeyLineFeed) latch_ = false;
    return {};
}

std::string BarcodeSession::refusal(std::string_view code, BarcodeField f, int port) const {
    const char* name = fieldName(f);
    // The checks run in a fixed order (control character, length, serial form, duplicate), and
    // only the first that fails is reported.
    if (hasControlCharacter(code)) return format("%s refused: it holds a control character", name);
    const size_t limit = f == BarcodeField::Serial ? kBarcodeSerialChars : kBarcodeIdChars;
    if (code.size() > limit)
        return format("%s refused: %d characters, at most %d fit", name, int(code.size()), int(limit));
    // A serial of another form would end up on the drive beside serials of
    // this product's form, or short of its field.
    if (f == BarcodeField::Serial) {
        if (std::string why = serialFormProblem(code, form_); !why.empty())
            return std::string(name) + " refused: " + why;
    }
    for (int q = 0; q < kPorts; ++q) {
        if (q == port) continue;
        if (cellOf(rows_[size_t(q)], f) == code)
            return format("%s refused: already scanned for Port%d", name, q + 1);
    }
    return {};
}

void BarcodeSession::storeField(BarcodeField f, int port, std::string_view code) {
    BarcodeRow& r = rows_[size_t(port)];
    cellOf(r, f) = std::string(code);
    r.message.clear();
}

BarcodeInputOutcome BarcodeSession::input(std::string_view text) {
    BarcodeInputOutcome out;
    if (blank(text)) {
        out.errorBox = kMsgBarcodeEmpty;
        return out;
    }
    // Under an update option the port is taken from the option on every code, so each code lands
    // on that one port; option 0 follows the `current_` cursor.
    if (option_ != 0) {
        current_ = selectedPortAt(option_);
    } else if (current_ >= kPorts) {
        return out; // every port is filled already
    }
    okEnabled_ = false;
    // The PPID length is checked before `refusal` and reported in an error box, not in the row's
    // message.
    if (field_ == BarcodeField::Ppid && int(text.size()) != fields_.sizeOfPpid) {
        out.errorBox = format(kFmtPpidLength, fields_.sizeOfPpid);
        return out;
    }
    if (std::string why = refusal(text, field_, current_); !why.empty()) {
        // The field is asked for again; nothing of the code is kept.
        rows_[size_t(current_)].message = std::move(why);
        return out;
    }
    storeField(field_, current_, text);
    out.stored = true;
    // Fields go serial, then PPID if enabled, then PSID if enabled, then back to serial; with
    // neither enabled the field stays serial.
    switch (field_) {
    case BarcodeField::Serial:
        if (fields_.enablePpid)
            field_ = BarcodeField::Ppid;
        else if (fields_.enablePsid)
            field_ = BarcodeField::Psid;
        break;
    case BarcodeField::Ppid:
        field_ = fields_.enablePsid ? BarcodeField::Psid : BarcodeField::Serial;
        filled_ |= kNeedPpid;
        break;
    case BarcodeField::Psid:
        field_ = BarcodeField::Serial;
        filled_ |= kNeedPsid;
        break;
    }
    // With both IDs enabled the needed mask is 6, reached only after the PSID is stored. The
    // cursor then moves to the next selected port, or straight past the last one under an update
    // option, which enables OK.
    if (filled_ == neededMask()) {
        current_ = option_ != 0 ? kPorts : nextSelectedAbove(current_);
        if (current_ >= kPorts) {
            okEnabled_ = true;
            out.focusOk = true;
        }
        filled_ = 0;
    }
    return out;
}

bool BarcodeSession::ok() {
    // The rows are copied only when the cursor is past the last port; `tables_` is rebuilt from
    // scratch, so a disabled field's table stays empty.
    complete_ = current_ >= kPorts;
    if (!complete_) return false;
    tables_ = BarcodeTables{};
    for (size_t p = 0; p < size_t(kPorts); ++p) {
        tables_.serial[p] = rows_[p].serial;
        if (fields_.enablePpid) tables_.ppid[p] = rows_[p].ppid;
        if (fields_.enablePsid) tables_.psid[p] = rows_[p].psid;
    }
    return true;
}

std::optional<BarcodeTables> BarcodeSession::tables() const {
    // Nothing is returned until `ok` has succeeded; a later `begin` clears `complete_` again.
    if (!complete_) return std::nullopt;
    return tables_;
}

size_t BarcodeSession::copySerialTable(std::span<uint8_t> out) const {
    return copyTable(tables_.serial, kBarcodeSerialChars + 1, out);
}

size_t BarcodeSession::copyPsidTable(std::span<uint8_t> out) const {
    return copyTable(tables_.psid, kBarcodeIdChars + 1, out);
}

} // namespace mp
