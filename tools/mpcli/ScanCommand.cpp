#include "ScanCommand.h"

#include "common/NumberUtil.h"

namespace mp::cli {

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

void printScanText(std::ostream& out, const PortModel& model, const ScanOutcome& outcome) {
    for (const auto& m : outcome.messages)
        out << "Message: " << m << "\n";
    out << "Devices: " << outcome.deviceCount << (outcome.usbBridgeMode ? " (USB bridge mode)" : "") << "\n";
    for (int p = 0; p < kPorts; ++p) {
        const PortPanel& panel = model.panels[size_t(p)];
        out << "Port " << (p + 1) << "\n";
        out << "  Button: " << panel.buttonCaption << "\n";
        out << "  Caption: " << panel.captionLabel << "\n";
        out << "  Mode: " << panel.modeLabel << "\n";
        out << "  Status: " << panel.statusLabel << "\n";
    }
}

void printScanJson(std::ostream& out, const PortModel& model, const ScanOutcome& outcome) {
    out << "{\"deviceCount\":" << outcome.deviceCount
        << ",\"usbBridgeMode\":" << (outcome.usbBridgeMode ? "true" : "false") << ",\"messages\":[";
    for (size_t i = 0; i < outcome.messages.size(); ++i)
        out << (i ? "," : "") << '"' << jsonEscape(outcome.messages[i]) << '"';
    out << "],\"ports\":[";
    for (int p = 0; p < kPorts; ++p) {
        const PortPanel& panel = model.panels[size_t(p)];
        out << (p ? "," : "") << "{\"port\":" << (p + 1)
            << ",\"present\":" << (hasPort(model.sets.PresentPorts, p) ? "true" : "false") << ",\"button\":\""
            << jsonEscape(panel.buttonCaption) << "\",\"caption\":\"" << jsonEscape(panel.captionLabel)
            << "\",\"mode\":\"" << jsonEscape(panel.modeLabel) << "\",\"status\":\""
            << jsonEscape(panel.statusLabel) << "\"}";
    }
    out << "]}\n";
}

} // namespace mp::cli
