/*
 * Runs the Parvex definition editor from the command line. It loads the run request for the
 * configuration and looks up the flash part's firmware folder. It then takes the definition from
 * --csv or the editor's start file and reads it. Each --set is checked by the same rules as the
 * item's editor and changed in memory, then every table and item row is printed. Only when
 * something was set are the definition, its image and the production copy written.
 */
#include "ParvexCommand.h"

#include "common/Paths.h"
#include "images/LinuxFileSet.h"
#include "parvex/ParvexEditor.h"
#include "parvex/ParvexFile.h"
#include "workflow/HeadlessRequest.h"

#include <cstdio>

namespace mp::cli {

namespace {

// The value an item takes for `value`, checked as its editor checks it.
bool checkedValue(const ParvexItem& item, const std::string& value, std::string& out, std::string& error) {
    // A comma is refused for every kind of item, before the editor kind is looked at.
    if (value.find(',') != std::string::npos) {
        error = "a value holds no comma";
        return false;
    }
    switch (parvexEditorKind(item)) {
    case ParvexEditorKind::Text: {
        const ParvexTextView view = parvexTextView(item);
        // Only String mode has a length limit; the other modes rely on the per-character check
        // below.
        if (view.mode == ParvexTextMode::String && int(value.size()) > view.maxChars) {
            error = "at most " + std::to_string(view.maxChars) + " characters";
            return false;
        }
        // Each character is tested as if typed into the editor, with '\b' passed over. The stored
        // value is what parvexTextSave returns, which may differ from the text given.
        for (char c : value)
            if (c != '\b' && !parvexTextKey(view, c, value)) {
                error = "not a value of " + view.type;
                return false;
            }
        const ParvexTextSave saved = parvexTextSave(view, value);
        if (!saved.ok) {
            error = saved.error;
            return false;
        }
        out = saved.value;
        return true;
    }
    case ParvexEditorKind::Check:
        // The box stores option 0's number when checked, option 1's when not.
        for (size_t k = 0; k < 2 && k < item.Options.size(); ++k) {
            const auto v = parvexComboValue(item.Options[k]);
            if (v && *v == value) {
                out = parvexCheckValue(item, k == 0);
                return true;
            }
        }
        error = "not one of the box's two options";
        return false;
    case ParvexEditorKind::Drop:
        // The first option whose number equals the value wins, and that number is stored.
        for (const std::string& option : item.Options) {
            const auto v = parvexComboValue(option);
            if (v && *v == value) {
                out = *v;
                return true;
            }
        }
        error = "not one of the item's options";
        return false;
    // An item with no editor cannot be set.
    case ParvexEditorKind::None:
        break;
    }
    error = "the item has no editor";
    return false;
}

} // namespace

int runParvex(const ParvexOptions& o) {
    const HeadlessRequest req = loadRunRequest(o.config);
    if (!req.ok) {
        std::fprintf(stderr, "mpcli: %s\n", req.error.c_str());
        return 1;
    }
    const RunRequest& r = req.request;
    // The firmware folder depends on the flash part, the RDT program setting and whether firmware
    // encryption is on.
    const FlashLookupResult flash = defaultFlashLookup(
        r.config.FlashPartNum, {r.config.ProgramRDT, r.station.System.EnabledFwEncryption});
    if (!flash.ok) {
        std::fprintf(stderr, "mpcli: %s\n", flash.error.c_str());
        return 1;
    }
    const std::string& firmware = flash.selection.firmwareFolder;
    std::string csv = o.csv.empty() ? std::string() : resolvePath(o.csv);
    if (csv.empty()) {
        const ParvexEditorStart start = parvexEditorStart(firmware);
        if (!start.ok) {
            std::fprintf(stderr, "mpcli: %s\n", start.error.c_str());
            return 1;
        }
        // When the start file would need the user to choose one, the command stops and asks for
        // --csv.
        if (parvexStartAsks(start.startFile)) {
            std::fprintf(stderr, "mpcli: no definition in %s: name one with --csv\n",
                         start.startFolder.c_str());
            return 1;
        }
        csv = start.startFile;
    }
    ParvexDefinition model;
    const ParvexReadResult read = readParvexDefinition(csv, model);
    if (!read.warning.empty()) std::fprintf(stderr, "mpcli: %s\n", read.warning.c_str());
    if (!read.ok) {
        std::fprintf(stderr, "mpcli: %s cannot be read: %s\n", csv.c_str(), read.error.c_str());
        return 1;
    }

    for (const std::string& set : o.sets) {
        const size_t colon = set.find(':');
        // The '=' is looked for after the colon, so the value may hold '=': "Main:Speed=3" gives
        // table "Main", item "Speed", value "3".
        const size_t eq = set.find('=', colon == std::string::npos ? 0 : colon);
        if (colon == std::string::npos || eq == std::string::npos) {
            std::fprintf(stderr, "mpcli: --set takes TABLE:ITEM=VALUE, not \"%s\"\n", set.c_str());
            return 1;
        }
        const std::string table = set.substr(0, colon), name = set.substr(colon + 1, eq - colon - 1);
        ParvexItem* item = nullptr;
        // When names repeat, only the first matching item is changed.
        for (ParvexTable& t : model.Tables)
            for (ParvexItem& i : t.Items)
                if (!item && t.Name == table && i.Name == name) item = &i;
        if (!item) {
            std::fprintf(stderr, "mpcli: no item \"%s\" in table \"%s\"\n", name.c_str(), table.c_str());
            return 1;
        }
        std::string value, error;
        // A refused value stops the command before anything is written, and earlier --set changes
        // are dropped.
        if (!checkedValue(*item, set.substr(eq + 1), value, error)) {
            std::fprintf(stderr, "mpcli: %s:%s refused: %s\n", table.c_str(), name.c_str(), error.c_str());
            return 1;
        }
        item->Value = value;
    }

    // Listed after the changes, so the rows show the new values. Item rows are indented by two
    // spaces.
    for (const ParvexListRow& row : parvexListRows(model, ParvexFilter::AllItem)) {
        if (row.isItem())
            std::printf("  %s\t%s\t%s\n", row.sub[0].c_str(), row.sub[1].c_str(), row.sub[2].c_str());
        else
            std::printf("%s\t%s\t%s\n", row.caption.c_str(), row.sub[1].c_str(), row.sub[2].c_str());
    }
    // Without --set the command only lists and writes nothing.
    if (o.sets.empty()) return 0;
    const ParvexCreateResult created = createParvexFiles(model, csv, firmware);
    // Nothing written and no error text means no image was found beside the definition.
    if (!created.wrote) {
        std::fprintf(stderr, "mpcli: %s\n",
                     created.error.empty() ? "no image beside the definition: nothing was written"
                                           : created.error.c_str());
        return 1;
    }
    std::printf("written: %s\nwritten: %s\nwritten: %s\n", created.definition.c_str(), created.image.c_str(),
                created.productionCopy.c_str());
    return 0;
}

} // namespace mp::cli
