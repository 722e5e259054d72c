// The definition editor without its window: where it starts, the rows of
// its list, the three item editors' rules, and "Create", which writes the
// definition, its image and the production copy.
#pragma once

#include "parvex/ParvexModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

inline constexpr std::string_view kMsgParvexNotFound = "Parvex file not found!!";
inline constexpr std::string_view kMsgParvexBufferFail = "Parvex buffer allocate fail";
inline constexpr const char* kFmtParvexOverMax = "input value(%X) over max value(%X) !!";
inline constexpr std::string_view kParvexAskForCsv = "*.csv";

// ---- Start (BTN_EditPx)

struct ParvexEditorStart {
    bool ok = false;
    std::string error;       // "Parvex file not found!!"
    std::string startFolder; // local path with a trailing '/'
    // The definition to open: a full path, or the folder + "*.csv" to ask
    // the operator.
    std::string startFile;
};
// firmwareFolder: the selected flash part's folder (local, trailing '/').
ParvexEditorStart parvexEditorStart(const std::string& firmwareFolder);
// The start file names no definition: the operator chooses one.
bool parvexStartAsks(const std::string& startFile);

// ---- The list

enum class ParvexFilter { AllItem = 0, ShowOnly = 1, HideOnly = 2 };

struct ParvexListRow {
    std::string caption; // table name on a table row, "" on an item row
    // Table row: "", "ItemCount:<n>", "Table Offset:<hex>h", table number, "0".
    // Item row: "Show"/"Hide", item name, shown value, table number, item number.
    std::vector<std::string> sub;
    int table = 0; // 1-based
    int item = 0;  // 1-based; 0 on a table row
    bool isItem() const { return table > 0 && item > 0; }
};
std::vector<ParvexListRow> parvexListRows(const ParvexDefinition& model, ParvexFilter filter);
ParvexListRow parvexItemRow(const ParvexDefinition& model, int table, int item);
void setAllParvexItemsShown(ParvexDefinition& model, bool shown);
// The item behind a row's table and item numbers, or null.
ParvexItem* parvexItemAt(ParvexDefinition& model, int table, int item);

enum class ParvexEditorKind { None, Check, Drop, Text };
ParvexEditorKind parvexEditorKind(const ParvexItem& item);

// Width of an item editor's value control for the texts it shows.
int parvexEditorControlWidth(const std::vector<std::string>& texts);

// ---- Check-box editor (TFM_ParvexCheckBox)

struct ParvexCheckView {
    std::string caption; // text after option 0's '/' (when it is among its first five characters)
    bool checked = false;
};
ParvexCheckView parvexCheckView(const ParvexItem& item);
// The value saved for the box's state: option 0's number when checked,
// option 1's otherwise, as "<n>h".
std::string parvexCheckValue(const ParvexItem& item, bool checked);

// ---- List editor (TFM_ParvexComboBox)

// The option that shows the current value (the last that matches), or -1.
int parvexComboSelection(const ParvexItem& item);
// The value for a chosen option text (the part before its '/'); nothing
// when the text has no '/'.
std::optional<std::string> parvexComboValue(std::string_view optionText);

// ---- Text editor (TFM_ParvexTextEdit)

enum class ParvexTextMode { String, Hex, Decimal };

struct ParvexTextView {
    ParvexTextMode mode = ParvexTextMode::Decimal;
    std::string text; // what the edit shows
    int maxChars = 0; // the longest text typing may leave (the value shown may be longer)
    std::string type; // LB_ItemType
    uint64_t max = 0; // the largest number the field holds
};
ParvexTextView parvexTextView(const ParvexItem& item);
// A typed key: the character the edit takes (hex digits in upper case), or
// nothing. `after` is the edit's text as the key would leave it; a key that
// would leave it longer than maxChars (at least 1) is refused.
std::optional<char> parvexTextKey(const ParvexTextView& view, char key, std::string_view after);

struct ParvexTextSave {
    bool ok = false;
    std::string value; // the item's new value
    std::string error; // "input value(..) over max value(..) !!"
};
ParvexTextSave parvexTextSave(const ParvexTextView& view, std::string_view text);

// ---- Create (BTN_CreateCSV)

struct ParvexCreateResult {
    bool wrote = false;     // the files were written
    std::string error;      // why nothing (or not everything) was written
    std::string definition; // the paths written
    std::string image;
    std::string productionCopy;
};
// Writes the item values into the image beside `definitionPath`, then the
// definition and the image into firmwareFolder + "Parvex/PX/" and the image
// as firmwareFolder + "Parvex/Parvex5190.bin". Without an image beside the
// definition nothing is written (and that is no error).
ParvexCreateResult createParvexFiles(ParvexDefinition& model, const std::string& definitionPath,
                                     const std::string& firmwareFolder);

} // namespace mp
