// Descriptor files: the INI-style texts that say how the Identify
// Controller, Identify Namespace and SMART tables are decoded into rows.
//
// Section "Setting" describes the data unit and is not used. Every other
// section, in file order, is one item: ItemUnitOffset and ItemUnitNum place
// it in the data, ItemDesc is its row's text, ItemStringMode (1 or more)
// makes it a string, ItemBE shows a number's bytes in memory order instead
// of last byte first, and ItemBitEnable (items of at most 4 bytes) decodes
// bit groups described by BitItemNum (widths), BitItemMethod (0 reserved,
// 1 enumerated by BitItem<g>_<value>, 2 labelled by BitItem<g>) and the
// BitItem texts.
//
// A descriptor is a file engineers edit by hand, so nothing in it is
// trusted: an item that lies outside the data, has a negative size or a
// bit group outside its bytes is shown as a row saying what is wrong, and
// decoding goes on with the next item. Nothing is ever read outside the
// data.
#pragma once

#include "diag/IdTableRows.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mp {

struct DescriptorItem {
    std::string section;
    int64_t offset = 0;      // ItemUnitOffset
    int64_t size = 0;        // ItemUnitNum
    std::string keyError;    // set when one of the two is not a number, or a line of the item holds a
                             // stray control byte
    std::string description; // ItemDesc
    int64_t stringMode = 0;  // ItemStringMode
    bool bigEndian = false;  // ItemBE: bytes in memory order
    bool bitEnable = false;  // ItemBitEnable
    std::string bitWidths;   // BitItemNum
    std::string bitMethods;  // BitItemMethod
    // The BitItem<g> and BitItem<g>_<v> keys with their texts, in file order.
    std::vector<std::pair<std::string, std::string>> bitTexts;

    // Text of a BitItem key, compared without regard to case; empty when
    // the key is missing.
    std::string bitText(std::string_view key) const;
};

struct Descriptor {
    std::string name;  // the file's name, for messages
    std::string error; // what makes the whole file unusable; empty when usable
    std::vector<DescriptorItem> items;
};

// Reads a descriptor from its text. A text that is mostly not text (a
// binary file, or one saved as UTF-16: more than one byte in 16 a control
// byte, or a UTF-16 byte-order mark) is refused whole; a few stray control
// bytes in a text mark the items whose lines hold them, and the others
// decode as usual. A text without item sections gives an error too.
Descriptor parseDescriptor(std::string_view text, std::string_view name = "descriptor");

// Reads a descriptor file. A missing, unreadable or oversized file gives a
// descriptor with an error and no items.
Descriptor loadDescriptor(const std::string& path);

// Decodes data (normally 4096 bytes, may be shorter) into ID table rows. A
// descriptor with a file-level error gives one row: its name and the error.
std::vector<IdTableRow> decodeDescriptor(const Descriptor& descriptor, std::span<const uint8_t> data);

// Descriptions of bad items begin with this, so a reader of the table (and
// a test) can tell them from decoded values.
inline constexpr std::string_view kDescriptorErrorPrefix = "Error: ";

} // namespace mp
