/*
 * Carries out `mpcli linectl`, which plays the line controller against the tool. The optional
 * serials file becomes one zero-filled block per port, 64 bytes each. The command connects to the
 * tool's socket, sends the verb's message and prints every message that comes back. It stops at
 * the verb's answer, at a refusal of the request it sent, when the link closes or when the time
 * runs out. The kVerbs table decides what each verb sends, which message ends it, the default
 * wait, and whether running out of time still counts as success.
 */
#include "LineCtlCommand.h"

#include "CommandTable.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "settings/SystemIni.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>

namespace mp::cli {

namespace {

using namespace linelink;
using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

// Layout of a port's block: the serial fills bytes 0 to 19 and the EUI-64 bytes 20 to 27. The
// identity table read back also has the model at 28 to 47 and the firmware at 48 to 55.
constexpr size_t kSerialField = 20;
constexpr size_t kEuiOffset = 20;
constexpr size_t kBlockBytes = 64;

// Marks a port as masked by setting bytes 0 to 3 and 14 to 17 of its block to 0xFF. The block
// comes zero-filled from parseSerials, so every other byte stays 0.
void maskPort(RemoteBlock& block, int port) {
    uint8_t* b = block.data() + size_t(port) * kBlockBytes;
    std::memset(b, 0xFF, 4);
    std::memset(b + 14, 0xFF, 4);
}

// Needs exactly 16 hex digits, in either case. Any other length or character gives nothing.
std::optional<std::array<uint8_t, 8>> parseEui(std::string_view hex) {
    if (hex.size() != 16) return std::nullopt;
    std::array<uint8_t, 8> out{};
    for (size_t i = 0; i < 16; ++i) {
        const char c = hex[i];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return std::nullopt;
        // Two digits make one byte, high nibble first: "A1" becomes 0x0A and then 0x0A << 4 | 1 =
        // 0xA1.
        out[i / 2] = uint8_t(out[i / 2] << 4 | v);
    }
    return out;
}

// Reads up to the first NUL or n bytes, whichever comes first. A 20-character serial that fills
// its field with no terminator is still read within bounds.
std::string fieldText(const uint8_t* p, size_t n) {
    const auto* c = reinterpret_cast<const char*>(p);
    return std::string(c, strnlen(c, n));
}

// Uppercase two-digit hex with the gap only between bytes: {0x01, 0xAB} with " " gives "01 AB".
std::string hexBytes(const uint8_t* p, size_t n, const char* gap) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += format("%s%02X", i ? gap : "", p[i]);
    return s;
}

bool allZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// What each command waits for after sending: the message that answers it.
struct Verb {
    const char* name;
    uint32_t sends;  // 0: sends nothing
    uint32_t answer; // 0: none, prints until the time-out
    int timeoutSeconds;
    // When set, the wait running out without the answer still exits 0.
    bool timeoutIsFine;
};

// For example, power-on waits up to 5 s for the identity table and is fine without it. close
// returns right after sending, and listen sends nothing and, with its wait of 0, prints until the
// link closes.
constexpr Verb kVerbs[] = {
    {"start", kStartKeepEui, kPowerIsOff, 600, false},
    {"power-on", kPowerOn, kIdentityTable, 5, true},
    {"power-off", kPowerOff, kPowerIsOff, 60, false},
    {"close", kClose, 0, 0, true},
    {"listen", 0, 0, 0, true},
};

} // namespace

// Each line is one port in order, whether it ends with "\n" or "\r\n". A blank line still uses up
// its port.
std::optional<RemoteBlock> parseSerials(std::string_view text, std::string& error) {
    RemoteBlock block{};
    int port = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // After 12 port lines only blank lines may follow, so a trailing newline or empty lines at
        // the end are accepted.
        if (port == kPorts) {
            if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
            error = "the serials file has more than 12 port lines";
            return std::nullopt;
        }
        const int p = port++;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line.substr(first) == "-") {
            maskPort(block, p);
            continue;
        }
        line.remove_prefix(first);
        const size_t gap = line.find_first_of(" \t");
        const std::string_view serial = line.substr(0, gap);
        std::string_view rest = gap == std::string_view::npos ? std::string_view() : line.substr(gap);
        // When rest is all blanks, find_first_not_of gives npos. The min turns that into
        // rest.size(), so rest ends up empty.
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
            rest.remove_suffix(1);
        // Exactly 20 characters fills the field with no NUL, which fieldText handles.
        if (serial.size() > kSerialField) {
            error = format("port %d: the serial number has more than 20 characters", p + 1);
            return std::nullopt;
        }
        // Only 0x21 to 0x7E are allowed, so spaces and control bytes are refused.
        if (!std::all_of(serial.begin(), serial.end(), [](char c) { return c > ' ' && c < 0x7F; })) {
            error = format("port %d: the serial number holds a character that is not printable", p + 1);
            return std::nullopt;
        }
        // The block starts zeroed, so a shorter serial is NUL-padded. Without an EUI, bytes 20 to
        // 27 stay zero.
        uint8_t* b = block.data() + size_t(p) * kBlockBytes;
        std::memcpy(b, serial.data(), serial.size());
        if (!rest.empty()) {
            const auto eui = parseEui(rest);
            if (!eui) {
                error = format("port %d: the EUI-64 must be 16 hex digits", p + 1);
                return std::nullopt;
            }
            std::memcpy(b + kEuiOffset, eui->data(), 8);
        }
    }
    // Ports past the last line are masked; an empty file masks all of them.
    for (int p = port; p < kPorts; ++p)
        maskPort(block, p);
    return block;
}

void printMessage(std::ostream& out, const Message& m) {
    const uint8_t* d = m.data.data();
    switch (m.type) {
    case kPortStatus:
        out << format("message 3: port status (%zu bytes)\n", m.data.size());
        // Port status holds 9 bytes per port. Only whole entries are read: 27 bytes give ports 1
        // to 3. All-zero entries are not printed.
        for (int p = 0; p < kPorts && size_t(p + 1) * 9 <= m.data.size(); ++p) {
            const uint8_t* s = d + size_t(p) * 9;
            if (allZero(s, 9)) continue;
            // Bytes 0 to 4 are printed one each, and bytes 5 to 8 as one little-endian 32-bit
            // value.
            out << format("  port %2d: %s  step %u, started %u, phase %u, result "
                          "%02X, pretest %02X, value "
                          "%08X\n",
                          p + 1, hexBytes(s, 9, " ").c_str(), s[0], s[1], s[2], s[3], s[4], getLe32(s + 5));
        }
        return;
    case kIdentityTable:
        out << format("message 7: identity table (%zu bytes)\n", m.data.size());
        // Only whole 64-byte blocks are decoded, and an all-zero block counts as an empty port.
        for (int p = 0; p < kPorts && size_t(p + 1) * kBlockBytes <= m.data.size(); ++p) {
            const uint8_t* b = d + size_t(p) * kBlockBytes;
            if (allZero(b, kBlockBytes)) continue;
            out << format("  port %2d: serial \"%s\" eui64 %s model \"%s\" firmware \"%s\"\n", p + 1,
                          fieldText(b, 20).c_str(), hexBytes(b + 20, 8, "").c_str(),
                          fieldText(b + 28, 20).c_str(), fieldText(b + 48, 8).c_str());
        }
        return;
    case kPowerIsOff:
        out << "message 8: power is off\n";
        return;
    case kNotDone: {
        const NotDone n = notDoneOf(m.data);
        out << format("message 9: %s not done: ", requestName(n.request).c_str()) << n.why << "\n";
        return;
    }
    // Any other message type prints only its number and size.
    default:
        out << format("message %u: %zu bytes\n", m.type, m.data.size());
        return;
    }
}

int runLineCtl(const LineCtlCommandLine& line) {
    if (line.verb.empty()) return usageError("linectl needs a command");
    const Verb* verb = nullptr;
    // The name must match exactly; a verb found nowhere in the table is a usage error.
    for (const Verb& v : kVerbs)
        if (line.verb == v.name) verb = &v;
    if (!verb) return usageError("unknown linectl command '" + line.verb + "'");
    const bool start = verb->sends == kStartKeepEui;
    // --remote and --serials belong to start only and are refused with any other verb.
    if (!start && (line.remote || line.serials))
        return usageError(std::string("unknown option '") + (line.remote ? "--remote" : "--serials") +
                          "' for linectl " + line.verb);
    // --remote sends kStart in place of start's kStartKeepEui.
    const uint32_t type = line.remote ? kStart : verb->sends;
    int timeout = verb->timeoutSeconds;
    if (line.timeout) {
        const auto n = parseInteger(*line.timeout);
        // The time-out must be 0 to 86400 seconds. 0 means no time-out, so the loop ends only on a
        // message or when the link closes.
        if (!n || *n < 0 || *n > 86400) return usageError("--timeout needs seconds from 0 to 86400");
        timeout = int(*n);
    }
    const std::string serialsFile = line.serials.value_or("");

    Message out{type, {}};
    // The parsed serials become the message's payload; without a file the payload is empty.
    if (!serialsFile.empty()) {
        std::string text, error;
        if (!readTextFile(serialsFile, text)) {
            std::cerr << "mpcli: cannot read " << serialsFile << "\n";
            return kExitFailed;
        }
        const auto block = parseSerials(text, error);
        if (!block) {
            std::cerr << "mpcli: " << serialsFile << ": " << error << "\n";
            return kExitFailed;
        }
        out.data.assign(block->begin(), block->end());
    }

    const StationSettings settings = loadStationSettings();
    std::string error;
    // The socket path comes from the station settings. An empty path counts as failure, the same
    // as a failed connect.
    const std::string path = socketPath(settings.System.BorvitzUiName, error);
    Client link;
    if (path.empty() || !link.connect(path, error)) {
        std::cerr << "mpcli: no tool listens for the line controller: " << error << "\n";
        return kExitFailed;
    }
    // listen has type 0 and sends nothing.
    if (type != 0 && !link.send(out)) {
        std::cerr << "mpcli: the message could not be sent\n";
        return kExitFailed;
    }
    // close expects no answer, so it ends once the message is sent.
    if (type == kClose) return kExitOk;

    // Prints what the tool sends until the answer, the end of the link or
    // the time-out (0: no time-out).
    const auto end = Clock::now() + std::chrono::seconds(timeout);
    for (;;) {
        // Waits in slices of at most 200 ms, cut to the time left so the deadline holds: with 150
        // ms left it waits 150.
        int wait = 200;
        if (timeout > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) break;
            wait = int(std::min<long long>(left, wait));
        }
        const std::optional<Message> m = link.receive(wait);
        if (m) {
            printMessage(std::cout, *m);
            std::cout.flush();
            // Stops on the first message of the verb's answer type; everything before it has
            // already been printed.
            if (verb->answer != 0 && m->type == verb->answer) return kExitOk;
            // The tool could not carry the request out now, and said why.
            if (m->type == kNotDone && type != 0 && notDoneOf(m->data).request == type) {
                std::cerr << "mpcli: the tool did not carry out " << requestName(type) << ": "
                          << notDoneOf(m->data).why << "\n";
                return kExitFailed;
            }
        }
        if (link.closed()) {
            // A closed link is success only for verbs that wait for no answer (close and listen).
            if (verb->answer == 0) return kExitOk;
            std::cerr << "mpcli: the tool closed the link before it answered\n";
            return kExitFailed;
        }
    }
    // The time ran out without the answer.
    if (verb->timeoutIsFine) return kExitOk;
    std::cerr << format("mpcli: no message %u within %d s\n", verb->answer, timeout);
    return kExitFailed;
}

} // namespace mp::cli
