// The fields of a product configuration, each declared once: where it sits
// in the file, which ProductConfig member holds it, its default, the
// component that shows it and the form its text must have. Loading, saving,
// the Parameter page and the form check all walk this one table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mp {

struct ProductConfig;

// How the value is stored in the file.
enum class FieldValue {
    Text,   // the text as is
    Flag,   // "1" / "0", read as an integer
    Number, // a decimal integer
};

// Conversions between the file and the value the page shows.
enum class FieldConversion {
    None,
    Quoted,         // written in double quotes
    CustomerParvex, // read only when the customer Parvex setting is shown
    ModelName,      // 40-character field with the station's pad byte
    FwRevision,     // 8-character field when not empty
    ByNumber,       // the list item with that number, else item 0
    FormatFS,       // 0, 1 or 2; anything else 0
    NumberAsText,   // a number shown and saved as the edit's text
    DiskCapacity,   // the capacity item of that size, else "Auto"
    LowByte,        // low 8 bits kept
};

// How the window shows the value; the window maps the component name to
// its widget.
enum class FieldControl {
    None,       // no control of its own (written from another field's)
    Edit,       // a line edit's text (also on the offset form)
    Check,      // a check box
    ListIndex,  // a drop-down's index
    ListNumber, // the drop-down item whose leading number is the value
    ListText,   // the drop-down item chosen by DiskCapacity, saved as its text
    FlashList,  // CMB_AutoFlash: the part becomes the list's only item
    Radio,      // radio buttons, one per value (0 / false first)
    KeyBoxes,   // KeyRevocationMap: the tag of EDT_KeyRevocationMap and the boxes
                // CB_KeyRevocation0 ... 7, one per bit
};

// The form a field's text must have to be saved or built into images.
struct FieldForm {
    enum class Kind { Any, Hex, Decimal };
    Kind kind = Kind::Any;
    int digits = 0;  // Hex: exactly this many hexadecimal digits
    int64_t min = 0; // Decimal: the range
    int64_t max = 0;
    bool emptyOk = false; // an empty text is allowed (Decimal: read as 0; Hex: the image keeps its value)

    static constexpr FieldForm any() { return {}; }
    static constexpr FieldForm hex(int n, bool empty = false) { return {Kind::Hex, n, 0, 0, empty}; }
    static constexpr FieldForm decimal(int64_t lo, int64_t hi, bool empty = false) {
        return {Kind::Decimal, 0, lo, hi, empty};
    }
};

using FieldMember =
    std::variant<std::string ProductConfig::*, bool ProductConfig::*, int32_t ProductConfig::*,
                 uint8_t ProductConfig::*, std::array<bool, 4> ProductConfig::*,
                 std::array<std::string, 6> ProductConfig::*>;

struct ConfigField {
    std::string_view section;
    std::string key;
    FieldValue value = FieldValue::Text;
    FieldMember member;
    size_t index = 0;      // element of an array member
    std::string def;       // default as the file would hold it
    std::string component; // the component that shows it
    std::string caption;   // what the operator reads beside it (messages)
    FieldControl control = FieldControl::Edit;
    FieldConversion conversion = FieldConversion::None;
    FieldForm form;
    // Radio: the buttons in the order of their values.
    std::vector<std::string> buttons;
    // Items of a ByNumber list.
    std::vector<std::string> (*items)() = nullptr;
    // Loaded and saved after the sections other parts of the program own.
    bool afterSections = false;
};

// The fields in the order a save writes them (and loading reads them).
const std::vector<ConfigField>& configFields();
const ConfigField* findConfigField(std::string_view key);

// A field's value in a configuration.
std::string fieldText(const ProductConfig& c, const ConfigField& f);
bool fieldFlag(const ProductConfig& c, const ConfigField& f);
int64_t fieldNumber(const ProductConfig& c, const ConfigField& f);
void setFieldText(ProductConfig& c, const ConfigField& f, std::string v);
void setFieldFlag(ProductConfig& c, const ConfigField& f, bool v);
void setFieldNumber(ProductConfig& c, const ConfigField& f, int64_t v);
// Sets the field to its default, as a file without the key would give it
// under the default context.
void setFieldDefault(ProductConfig& c, const ConfigField& f);

// Whether text has the field's form; the message names the field.
std::optional<std::string> checkFieldForm(const ConfigField& f, std::string_view text);
// The first field of a configuration whose text lacks its form.
std::optional<std::string> checkConfigForms(const ProductConfig& c);

} // namespace mp
