// In-memory form of a Parvex definition: the tables and items that describe
// the 4096-byte parameter image the controller firmware reads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mp {

inline constexpr size_t kParvexImageSize = 4096;
inline constexpr size_t kParvexChecksumOffset = 32;
inline constexpr size_t kParvexFrontEndSize = 1280;
inline constexpr size_t kParvexBackEndSize = 2816;

// Limits of the model. A definition beyond them is refused as a whole: the
// editor and the image writer must never act on a definition they only
// partly hold.
inline constexpr size_t kParvexMaxTables = 20;
inline constexpr size_t kParvexMaxItems = 100;
inline constexpr size_t kParvexMaxOptions = 64;
inline constexpr size_t kParvexMaxOptionChars = 259;

struct ParvexItem {
    int32_t Shown = 0; // 1 "Show", 0 "Hide"
    std::string Name;
    std::string Value;       // in the item's value format
    std::string ValueFormat; // "dec"/"0", "hex"/"1", "str"/"2"
    int32_t Offset = 0;      // inside the table
    int32_t StartBit = 0;
    int32_t BitCount = 0;
    std::string EditorKind;           // "check"/"0", "drop"/"1", "text"/"2"
    std::vector<std::string> Options; // "value/text", at most kParvexMaxOptions
};

struct ParvexTable {
    std::string Name;
    uint32_t ItemCount = 0; // as declared; Items.size() may be smaller
    int32_t TableOffset = 0;
    std::vector<ParvexItem> Items;
};

struct ParvexDefinition {
    int32_t HeaderForm = 0; // 0 short ("KVR"/"CUS"), 1 long ("000-0000")
    std::string FileName;
    std::string HeaderText;
    std::array<std::string, 5> HeaderLines;
    std::vector<ParvexTable> Tables;
    // Upper half: text checksum of the CRC line; lower half: image checksum.
    uint32_t StoredChecksums = 0;

    uint32_t tableCount() const { return uint32_t(Tables.size()); }
    void clear() { *this = ParvexDefinition(); }
};

} // namespace mp
