#include "ScanCommand.h"

#include "common/NumberUtil.h"
#include "controller/KV5190DL.h"

#include <algorithm>
#include <vector>

namespace mp::cli {

namespace {

struct PortRow {
    bool present = false;
    uint64_t capacityBytes = 0;
    std::string model, serial, firmware;
};

PortRow rowOf(const PortModel& model, int p) {
    PortRow r;
    r.present = hasPort(model.sets.PresentPorts, p);
    const KV5190DL* c = model.map[size_t(p)].controller;
    if (!r.present || !c || !c->IsAttached()) return r;
    r.capacityBytes = c->GetCapacitySectors() * 512;
    if (isNoCard(c->GetCapacitySectors())) return r;
    r.model = trim(c->modelText());
    r.serial = trim(c->serialText());
    r.firmware = trim(c->firmwareText());
    return r;
}

// The panel's texts on one line: the window's line breaks become blanks.
std::string oneLine(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '\r') continue;
        out.push_back(c == '\n' ? ' ' : c);
    }
    return trim(out);
}

std::string sizeText(uint64_t bytes) {
    if (bytes == 0) return "-";
    if (bytes >= 1000000000ull) return format("%.1f GB", double(bytes) / 1e9);
    return format("%.1f MB", double(bytes) / 1e6);
}

std::string orDash(const std::string& s) {
    return s.empty() ? "-" : s;
}

} // namespace

std::string jsonEscape(std::string_view s) {
    std::string o;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            o += "\\\"";
            break;
        case '\\':
            o += "\\\\";
            break;
        case '\n':
            o += "\\n";
            break;
        case '\r':
            o += "\\r";
            break;
        case '\t':
            o += "\\t";
            break;
        default:
            if (c < 0x20 || c >= 0x7F)
                o += format("\\u%04x", c);
            else
                o.push_back(ch);
        }
    }
    return o;
}

void printScanTable(std::ostream& out, const Station& station, const ScanOutcome& outcome) {
    for (const auto& m : outcome.messages)
        out << "Message: " << m << "\n";
    out << "Devices: " << outcome.deviceCount << (outcome.usbBridgeMode ? " (USB bridge mode)" : "") << "\n";
    struct Cells {
        std::string port, mode, capacity, model, serial, firmware, status;
    };
    std::vector<Cells> rows{{"PORT", "MODE", "CAPACITY", "MODEL", "SERIAL", "FIRMWARE", "STATUS"}};
    for (int p = 0; p < kPorts; ++p) {
        const PortRow r = rowOf(station.model(), p);
        const PortPanel& panel = station.panels()[size_t(p)];
        rows.push_back({std::to_string(p + 1), r.present ? orDash(panel.modeLabel) : "-",
                        r.present ? sizeText(r.capacityBytes) : "-", orDash(r.model), orDash(r.serial),
                        orDash(r.firmware), r.present ? orDash(oneLine(panel.statusLabel)) : "No device"});
    }
    std::array<size_t, 6> width{};
    for (const Cells& c : rows) {
        const std::string* f[] = {&c.port, &c.mode, &c.capacity, &c.model, &c.serial, &c.firmware};
        for (size_t i = 0; i < width.size(); ++i)
            width[i] = std::max(width[i], f[i]->size());
    }
    for (const Cells& c : rows) {
        const std::string* f[] = {&c.port, &c.mode, &c.capacity, &c.model, &c.serial, &c.firmware};
        std::string line;
        for (size_t i = 0; i < width.size(); ++i) {
            std::string cell = *f[i];
            cell.resize(width[i], ' ');
            line += cell + "  ";
        }
        out << line << c.status << "\n";
    }
}

void printScanJson(std::ostream& out, const Station& station, const ScanOutcome& outcome) {
    out << "{\"deviceCount\":" << outcome.deviceCount
        << ",\"usbBridgeMode\":" << (outcome.usbBridgeMode ? "true" : "false") << ",\"messages\":[";
    for (size_t i = 0; i < outcome.messages.size(); ++i)
        out << (i ? "," : "") << '"' << jsonEscape(outcome.messages[i]) << '"';
    out << "],\"ports\":[";
    for (int p = 0; p < kPorts; ++p) {
        const PortPanel& panel = station.panels()[size_t(p)];
        const PortRow r = rowOf(station.model(), p);
        out << (p ? "," : "") << "{\"port\":" << (p + 1) << ",\"present\":" << (r.present ? "true" : "false")
            << ",\"button\":\"" << jsonEscape(panel.buttonCaption) << "\",\"caption\":\""
            << jsonEscape(panel.captionLabel) << "\",\"mode\":\"" << jsonEscape(panel.modeLabel)
            << "\",\"status\":\"" << jsonEscape(panel.statusLabel)
            << "\",\"capacityBytes\":" << r.capacityBytes << ",\"model\":\"" << jsonEscape(r.model)
            << "\",\"serial\":\"" << jsonEscape(r.serial) << "\",\"firmware\":\"" << jsonEscape(r.firmware)
            << "\"}";
    }
    out << "]}\n";
}

} // namespace mp::cli
