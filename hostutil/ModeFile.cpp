/*
 * Reads section SNINDICATOR of "Setting.Set" in two ways. readModeSwitches takes the two polled
 * switches. LoadSnChangerRecords packs each port's serial number, model, EUI-64 and NGUID into
 * fixed 112-byte records and lists per port why the entries cannot be used. The accessors read the
 * texts back out of the records.
 */
#include "hostutil/ModeFile.h"

#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "settings/SettingsFile.h"

#include <algorithm>
#include <cstring>

namespace mp {

namespace {

using namespace snrecord;

// Opens "Setting.Set"; an unusable file reads as empty, error says why.
IniFile openModeFile(const std::string& folder, std::string& error) {
    IniFile ini;
    // The result of openProfile is ignored; callers learn of trouble only through error.
    openProfile(ini, resolvePath(kModeFileName, folder), error);
    return ini;
}

void putText(SnChangerRecord& rec, size_t offset, size_t chars, const std::string& text) {
    // No terminator is written. The byte after each field stays zero from the records{}
    // initialisation. For example, the serial number fills bytes 0..19, byte 20 stays zero and the
    // model starts at 21. The same gap follows at 61, 78 and 111.
    std::memcpy(&rec[offset], text.data(), std::min(chars, text.size()));
}

std::string getText(const SnChangerRecord& rec, size_t offset, size_t chars) {
    const auto* start = reinterpret_cast<const char*>(&rec[offset]);
    // strnlen stops at chars, so a field filled to its full length reads back correctly without
    // relying on the gap byte.
    return std::string(start, strnlen(start, chars));
}

bool allHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// An identifier the changer turns into bytes, two digits a byte.
void checkHex(std::vector<std::string>& problems, const std::string& key, const std::string& text,
              size_t chars) {
    // Emptiness is reported first, since all_of accepts an empty text. A 30-digit NGUID then fails
    // the 32-digit length test.
    if (text.empty())
        problems.push_back(key + " is missing");
    else if (text.size() != chars || !allHex(text))
        problems.push_back(
            format("%s \"%s\" is not %zu hexadecimal digits", key.c_str(), text.c_str(), chars));
}

} // namespace

ModeSwitches readModeSwitches(const std::string& folder) {
    std::string error;
    // The error text is dropped here, so any problem with the file reads as both switches false.
    const IniFile ini = openModeFile(folder, error);
    return {ini.readBool(kModeSection, "ENSNINDICATOR", false),
            ini.readBool(kModeSection, "ENCLEARSMART", false)};
}

SnChangerRecords LoadSnChangerRecords(const std::string& folder) {
    SnChangerRecords out;
    const IniFile ini = openModeFile(folder, out.error);
    out.ENENGUIDChange = ini.readBool(kModeSection, "ENENGUIDChange", false);
    for (int port = 0; port < kSnChangerPorts; ++port) {
        // Keys count from 1, while records and problems count from 0.
        const int k = port + 1;
        const std::string snKey = format("PHYSICALDRIVE%d_SN", k), euiKey = format("EUI64_%d", k),
                          nguidKey = format("NGUID_%d", k);
        // Texts are cut before both the copy and the checks. A 40-character EUI-64 is cut to 16
        // and passes if those 16 are hex digits.
        const std::string sn = ini.readString(kModeSection, snKey).substr(0, kSerialChars);
        const std::string md =
            ini.readString(kModeSection, format("PHYSICALDRIVE%d_MD", k)).substr(0, kModelChars);
        const std::string eui = ini.readString(kModeSection, euiKey).substr(0, kEui64Chars);
        const std::string nguid = ini.readString(kModeSection, nguidKey).substr(0, kNguidChars);

        SnChangerRecord& rec = out.records[size_t(port)];
        putText(rec, kSerialOffset, kSerialChars, sn);
        putText(rec, kModelOffset, kModelChars, md);
        putText(rec, kEui64Offset, kEui64Chars, eui);
        putText(rec, kNguidOffset, kNguidChars, nguid);

        auto& problems = out.problems[size_t(port)];
        // A file error is copied into every port's problems, which leaves all twelve ports
        // unusable.
        if (!out.error.empty()) problems.push_back(out.error);
        if (sn.empty()) problems.push_back(snKey + " is missing");
        // The model is never checked, and the two identifiers are checked only while
        // ENENGUIDChange is set.
        if (out.ENENGUIDChange) {
            checkHex(problems, euiKey, eui, kEui64Chars);
            checkHex(problems, nguidKey, nguid, kNguidChars);
        }
    }
    return out;
}

std::string SnChangerRecords::serial(int port) const {
    // at() throws for a port outside 0..11, unlike usable(), which returns false.
    return getText(records.at(size_t(port)), kSerialOffset, kSerialChars);
}
std::string SnChangerRecords::model(int port) const {
    return getText(records.at(size_t(port)), kModelOffset, kModelChars);
}
std::string SnChangerRecords::eui64(int port) const {
    return getText(records.at(size_t(port)), kEui64Offset, kEui64Chars);
}
std::string SnChangerRecords::nguid(int port) const {
    return getText(records.at(size_t(port)), kNguidOffset, kNguidChars);
}

} // namespace mp
