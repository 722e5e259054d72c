/*
 * Lays an MPInfo record out as ID table rows: named text fields, the GUID in hex, the unmasked
 * PSID, then two 512-byte blocks in hex with the flash part name between them. The input is copied
 * into a zeroed fixed-size record first, so a short record reads as zeros past its end.
 */
#include "diag/MpInfoView.h"

#include "common/NumberUtil.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace mp {

namespace {

// Offsets in the MPInfo record.
constexpr size_t kFlashPartName = 0x0C0;
constexpr size_t kFlashPartNameBytes = 320; // the serial number follows it
constexpr size_t kModelName = 0x220;
constexpr size_t kFwRevision = 0x270;
constexpr size_t kPpid = 0x290;
constexpr size_t kGuid = 0x2B0;
constexpr size_t kGuidBytes = 16;
constexpr size_t kMpIspVersion = 0x300;
constexpr size_t kMpIsp2Version = 0x310;
constexpr size_t kBootIspVersion = 0x320;
constexpr size_t kToolVersion = 0x340;
constexpr size_t kPsidMask = 0x378;
constexpr size_t kFwTag = 0x3C0;
constexpr size_t kMsid = 0x3D0;
constexpr size_t kPsid = 0x3E0;
constexpr size_t kPsidBytes = 32;
constexpr size_t kDriveSettingTable = 0x400;
constexpr size_t kFlashRecord = 0x600;
constexpr size_t kBlockBytes = 512;

using Record = std::array<uint8_t, kMpInfoRecordBytes>;

// "%.<n>s": the field's characters up to its first zero byte.
std::string text(const Record& r, size_t offset, size_t max) {
    const auto* begin = reinterpret_cast<const char*>(r.data() + offset);
    // Stops at the first zero byte or after max bytes, whichever comes first.
    const auto* end = std::find(begin, begin + max, '\0');
    return std::string(begin, end);
}

std::string guid(const Record& r) {
    std::string s;
    for (size_t i = 0; i < kGuidBytes; ++i)
        s += format("%02X", r[kGuid + i]);
    return s;
}

// The PSID is stored XORed with the 8-byte mask beside it.
std::string psid(const Record& r) {
    std::string s;
    for (size_t i = 0; i < kPsidBytes; ++i) {
        // The 8-byte mask repeats: PSID byte 9 is XORed with mask byte 1; the first byte that
        // decodes to zero ends the text.
        const char c = char(r[kPsid + i] ^ r[kPsidMask + i % 8]);
        if (c == '\0') break;
        s += c;
    }
    return s;
}

std::string blockRow(const Record& r, size_t offset, size_t row) {
    // Row 2 is labelled "0x020:(0x008)", its byte offset and four times the row number, and its
    // bytes are grouped by four with an extra blank.
    std::string s = format("0x%.3X:(0x%.3X)", unsigned(16 * row), unsigned(4 * row));
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 8 || i == 12) s += ' ';
        s += format(" %02X", r[offset + 16 * row + i]);
    }
    return s;
}

void addBlock(std::vector<IdTableRow>& rows, const Record& r, std::string_view label, size_t offset) {
    // 32 rows of 16 bytes cover the block; only the first row carries the label.
    for (size_t row = 0; row < kBlockBytes / 16; ++row)
        rows.push_back({row == 0 ? std::string(label) : std::string(), blockRow(r, offset, row)});
}

} // namespace

std::vector<IdTableRow> MPInfoDataPrint(std::span<const uint8_t> record) {
    Record r{};
    // Bytes past the record's size are ignored, and missing ones stay zero.
    std::copy_n(record.begin(), std::min(record.size(), r.size()), r.begin());

    std::vector<IdTableRow> rows = {
        {"Model Name", text(r, kModelName, 40)},
        {"FW Revision", text(r, kFwRevision, 8)},
        {"FW Tag", text(r, kFwTag, 8)},
        {"PPID", text(r, kPpid, 32)},
        {"GUID", guid(r)},
        {"MPISP Version", text(r, kMpIspVersion, 16)},
        {"MPISP2 Version", text(r, kMpIsp2Version, 16)},
        {"BootISP Version", text(r, kBootIspVersion, 16)},
        {"MPTool Version", text(r, kToolVersion, 8)},
        {"MSID", text(r, kMsid, 16)},
        {"PSID", psid(r)},
    };
    addBlock(rows, r, "Driving Setting Table", kDriveSettingTable);
    // The part name fills up to 320 bytes without a terminator; reading on
    // would show the serial number behind it as part of the name.
    rows.push_back({"Flash Part Name", text(r, kFlashPartName, kFlashPartNameBytes)});
    addBlock(rows, r, "Flash Database", kFlashRecord);
    return rows;
}

} // namespace mp
