/*
 * Turns a text file into a barcode entry by replaying its codes through a BarcodeSession as if
 * they were scanned. splitLines yields numbered, non-blank lines of comma-separated fields, and
 * the first line's field count fixes the form. portLine or codeLine then feeds each line, and the
 * first refusal ends the entry with its line number. Afterwards unfilledPorts checks that every
 * selected port got all the codes the station wants.
 */
#include "workflow/BarcodeFile.h"

#include "common/NumberUtil.h"

#include <vector>

namespace mp {

namespace {

struct Line {
    int number = 0; // 1-based, in the file
    std::vector<std::string> fields;
};

std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    int number = 0;
    while (!text.empty()) {
        // The last line may lack a newline; the cut then takes the rest of the text, and a CRLF
        // line loses its carriage return below.
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        // Blank and whitespace-only lines are skipped but still counted, so error line numbers
        // match the file.
        if (raw.find_first_not_of(" \t") == std::string_view::npos) continue;
        Line line{number, {}};
        size_t at = 0;
        // Fields are split on every comma and not trimmed; a line without a comma is one field.
        for (;;) {
            const size_t comma = raw.find(',', at);
            line.fields.emplace_back(raw.substr(at, comma == std::string_view::npos ? raw.npos : comma - at));
            if (comma == std::string_view::npos) break;
            at = comma + 1;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string atLine(const Line& line, const std::string& why) {
    return format("line %d: ", line.number) + why;
}

// One code into the entry, as an Enter after a scan; the refusal's text, or
// empty when the code was stored.
std::string scan(BarcodeSession& session, int port, std::string_view code) {
    const BarcodeInputOutcome out = session.input(code);
    if (out.stored) return {};
    if (!out.errorBox.empty()) return out.errorBox;
    const std::string& why = session.row(port).message;
    return why.empty() ? std::string("the code was not taken") : why;
}

// The k of "Update SN Port<n>": port's place among the selected ports.
int optionOf(PortMask selected, int port) {
    // With ports 0, 2 and 5 selected, port 5 gives 3.
    int k = 0;
    for (int p = 0; p <= port; ++p)
        if (hasPort(selected, p)) ++k;
    return k;
}

std::string portLine(BarcodeSession& session, const Line& line, PortMask& seen) {
    const BarcodeFieldSettings& f = session.fields();
    // The port form has no column for a PPID, so a station that wants one needs the code form.
    if (f.enablePpid)
        return atLine(line, "the station wants a PPID for every port: give one code per line, in the "
                            "scanner's order");
    const std::optional<int64_t> panel = parseInteger(line.fields[0]);
    if (!panel || *panel < 1 || *panel > kPorts)
        return atLine(line, "\"" + line.fields[0] + "\" is not a port (1 to 12)");
    const int port = int(*panel) - 1;
    if (!hasPort(session.selected(), port)) return atLine(line, format("Port%d is not selected", port + 1));
    if (hasPort(seen, port)) return atLine(line, format("Port%d has a line already", port + 1));
    seen = PortMask(seen | (1u << port));
    const size_t wanted = f.enablePsid ? 3 : 2;
    if (line.fields.size() != wanted)
        return atLine(line, f.enablePsid ? "the station wants a PSID: port,serial,psid"
                                         : "the station takes no PSID: port,serial");
    // Selecting the port's option first makes the scans below go to that port.
    session.selectOption(optionOf(session.selected(), port));
    for (size_t i = 1; i < wanted; ++i)
        if (std::string why = scan(session, port, line.fields[i]); !why.empty()) return atLine(line, why);
    return {};
}

std::string codeLine(BarcodeSession& session, const Line& line) {
    if (session.currentPort() >= kPorts) return atLine(line, "more codes than the selected ports take");
    const std::string why = scan(session, session.currentPort(), line.fields[0]);
    return why.empty() ? std::string() : atLine(line, why);
}

std::string unfilledPorts(const BarcodeSession& session) {
    std::string ports;
    for (int p = 0; p < kPorts; ++p) {
        const BarcodeRow& r = session.row(p);
        const bool filled = !r.serial.empty() && (!session.fields().enablePpid || !r.ppid.empty()) &&
                            (!session.fields().enablePsid || !r.psid.empty());
        if (hasPort(session.selected(), p) && !filled) ports += (ports.empty() ? "" : ", ") + r.caption;
    }
    return ports;
}

} // namespace

BarcodeFileEntry barcodeEntryFromText(std::string_view text, const BarcodeFieldSettings& fields,
                                      PortMask selected, const SerialForm& form) {
    BarcodeSession session(fields);
    session.begin(selected, form);
    const std::vector<Line> lines = splitLines(text);
    // An empty file counts as the code form; it then fails on the selected ports left without
    // codes, or on no port being selected.
    const bool portForm = !lines.empty() && lines.front().fields.size() > 1;
    PortMask seen = 0;
    for (const Line& line : lines) {
        // One field means the code form and more means the port form; a line of the other form
        // refuses the file.
        if ((line.fields.size() > 1) != portForm)
            return {std::nullopt, atLine(line, "a file holds either port,serial lines or one code per line")};
        const std::string why = portForm ? portLine(session, line, seen) : codeLine(session, line);
        if (!why.empty()) return {std::nullopt, why};
    }
    // Re-entering one port ends the entry at once in the window; a file that
    // names some ports only must not leave the others without codes.
    const std::string missing = unfilledPorts(session);
    if (!missing.empty()) return {std::nullopt, "no codes for " + missing};
    if (selected == 0 || !session.ok()) return {std::nullopt, "no port is selected"};
    return {session.tables(), {}};
}

BarcodeFileEntry barcodeEntryForRun(std::string_view text, const RunRequest& request, PortMask selected) {
    const TSystemIni& sys = request.station.System;
    if (!sys.EnableBarCode && !sys.AutoBarCode)
        return {std::nullopt, "the station takes no barcodes (EnableBarCode and AutoBarCode are off in "
                              "\"System.ini\")"};
    const ProductConfig& c = request.config;
    // The System.ini switches give the fields, and the configuration's mask settings give the
    // serial form.
    return barcodeEntryFromText(
        text, {sys.EnablePPID != 0, sys.EnablePSID != 0, sys.SizeOfPPID}, selected,
        SerialForm{c.SERIALMASK, c.EnableAutoDateMask != 0, c.MaskStartPos, c.MaskEndPos});
}

} // namespace mp
