/*
 * Assigns controllers to the twelve ports from their location words, each rule returning an array
 * indexed by port with the controller index, the word and a presence flag. The rules either count
 * ports in controller order, decode a port straight from a tester word, look a word up in the
 * fixed-port INI file, or sort the words and walk them board by board. recordFixedPorts fills the
 * same INI file that the lookup reads, so words recorded there become fixed ports on later runs.
 */
#include "device/PortMapping.h"

#include "common/NumberUtil.h"

#include <string>

namespace mp {

namespace {
constexpr const char* kFixSection = "INITIAL";
// Keys are 1-based: PORTINDEX1 through PORTINDEX12.
std::string fixKey(int k) {
    return "PORTINDEX" + std::to_string(k);
}
} // namespace

PortAssignments mapSequential(int deviceCount) {
    PortAssignments map{};
    for (int i = 0; i < kPortCount && i < deviceCount; ++i)
        map[size_t(i)] = {i, 0, true};
    return map;
}

// Bits 23..16 hold the board as an offset from A5h, bits 15..8 the ports per board, bits 7..0 the
// 1-based slot. Example: 00A60403h gives board 1, 4 per board, slot 3, so port 1*4 + 3 - 1 = 6.
int testerFixedPort(uint32_t w) {
    const int board = int((w >> 16) & 0xFF) - 0xA5;
    const int perBoard = int((w >> 8) & 0xFF);
    return board * perBoard + int(w & 0xFF) - 1;
}

PortAssignments mapTesterFixed(std::span<const std::optional<uint32_t>> words) {
    PortAssignments map{};
    for (size_t i = 0; i < words.size(); ++i) {
        if (!words[i]) continue;
        const int port = testerFixedPort(*words[i]);
        // A controller whose port falls outside 0..11 is skipped; a later controller decoding to
        // the same port overwrites the earlier one.
        if (port < 0 || port >= kPortCount) continue;
        map[size_t(port)] = {int(i), *words[i], true};
    }
    return map;
}

std::optional<uint32_t> fixedPortWord(const IniFile& fixFile, int k) {
    const std::string v = trim(fixFile.readString(kFixSection, fixKey(k)));
    if (v.empty()) return std::nullopt;
    return hexNumber32(v);
}

// The twelve keys are read once; each controller's word goes to the port of the first key holding
// the same value, and a later controller with an equal word overwrites it.
PortAssignments mapFixed(const IniFile& fixFile, std::span<const std::optional<uint32_t>> words) {
    std::array<std::optional<uint32_t>, kPortCount> keys;
    for (int k = 1; k <= kPortCount; ++k)
        keys[size_t(k - 1)] = fixedPortWord(fixFile, k);
    PortAssignments map{};
    for (size_t i = 0; i < words.size(); ++i) {
        if (!words[i]) continue;
        for (size_t k = 0; k < keys.size(); ++k) {
            if (keys[k] && *keys[k] == *words[i]) {
                map[k] = {int(i), *words[i], true};
                break;
            }
        }
    }
    return map;
}

PortAssignments mapSorted(std::array<uint32_t, kPortCount> words,
                          const std::function<uint32_t(int)>& currentWord) {
    PortAssignments map{};
    // When controller 0 is unbound, no port is mapped at all.
    if (words[0] == 0) return map;
    std::array<int, kPortCount> ctrl;
    for (int i = 0; i < kPortCount; ++i)
        ctrl[size_t(i)] = i;

    // Exchange sort as unsigned numbers; a zero word (unbound controller)
    // never moves.
    for (size_t i = 0; i < words.size(); ++i) {
        for (size_t j = i + 1; j < words.size(); ++j) {
            if (words[i] != 0 && words[j] != 0 && words[j] < words[i]) {
                std::swap(words[i], words[j]);
                std::swap(ctrl[i], ctrl[j]);
            }
        }
    }

    // Plain words take consecutive ports; a run of tester words (top bits
    // 10b) takes the ports of its board, and the next board or plain word
    // continues after the previous board's port count.
    std::array<std::optional<std::pair<uint32_t, int>>, kPortCount> remembered;
    // Example: 80A60402h takes port 1 (hub A6h, base 0); 80A70401h changes hub, so base grows by 4
    // and it takes port 4; a plain word after the run adds 4 again and takes port 8. The walk ends
    // at the first zero word.
    int base = 0;
    uint32_t hub = (words[0] >> 16) & 0xFF;
    bool testerRun = false;
    uint32_t previous = 0;
    for (size_t i = 0; i < words.size() && words[i] != 0; ++i) {
        const uint32_t w = words[i];
        int port;
        if ((w >> 30) == 2) {
            const uint32_t wordHub = (w >> 16) & 0xFF;
            if (wordHub != hub) {
                base += int((previous >> 8) & 0xFF);
                hub = wordHub;
            }
            port = int(w & 0xFF) + base - 1;
            testerRun = true;
        } else {
            if (testerRun) {
                base += int((previous >> 8) & 0xFF);
                testerRun = false;
            }
            port = base;
            base += 1;
        }
        previous = w;
        // A later word landing on the same port replaces the earlier one.
        if (port >= 0 && port < kPortCount) remembered[size_t(port)] = std::make_pair(w, ctrl[i]);
    }

    for (size_t p = 0; p < remembered.size(); ++p) {
        if (!remembered[p]) continue;
        const auto [w, c] = *remembered[p];
        // The controller is asked for its word again; the port is present only when the word has
        // not changed since the sort.
        map[p] = {c, w, currentWord(c) == w};
    }
    return map;
}

// Each word is checked against keys 1..12 in order: a matching key ends the search, an empty key
// receives the word as eight hex digits. A key holding a non-hex value neither matches nor counts
// as empty, and a word meeting twelve full keys is not recorded.
bool recordFixedPorts(IniFile& fixFile, std::span<const uint32_t> words) {
    bool changed = false;
    for (uint32_t w : words) {
        for (int k = 1; k <= kPortCount; ++k) {
            const std::string v = trim(fixFile.readString(kFixSection, fixKey(k)));
            if (v.empty()) {
                fixFile.writeString(kFixSection, fixKey(k), format("%08X", w));
                changed = true;
                break;
            }
            const auto known = hexNumber32(v);
            if (known && *known == w) break;
        }
    }
    return changed;
}

} // namespace mp
