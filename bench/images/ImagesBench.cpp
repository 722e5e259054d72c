// Builds the Linux file set of a 16 MiB two-core image and of a 16 MiB
// encrypted image, and compares each with the baseline of copying the same
// input bytes and hashing them with the system's sha256sum, in the same run.
//
//   images_bench [rounds]      (default 7; the median of the rounds counts)
#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/Paths.h"
#include "images/LinuxFileSet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace mp;
using Clock = std::chrono::steady_clock;

namespace {

// Deterministic bytes: one xorshift step per byte, keeping the low byte. The same n and seed
// always give the same bytes, so every round builds from identical input.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = uint8_t(x);
    }
    return b;
}

// Writes three little-endian words (type, offset, length) into the entry table, which starts at
// 0x290 with a 48-byte stride. For example, entry 1 sits at 0x2C0.
void entry(std::vector<uint8_t>& img, size_t i, uint32_t type, uint32_t off, uint32_t len) {
    uint8_t* p = img.data() + 0x290 + 48 * i;
    putLe32(p, type);
    putLe32(p + 4, off);
    putLe32(p + 8, len);
}

// Upper middle for even counts. The vector must be non-empty, which main ensures by running at
// least one round.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Station {
    std::string home, fw;
    std::vector<std::string> inputs; // the image files the set is built from
};

Station makeStation(const std::string& home, bool encrypted) {
    Station s{home, home + "firmware/KIOXIA/BiCS5/", {}};
    // The folder is removed first, so each station starts from only the files written here.
    std::filesystem::remove_all(home);
    createFolder(s.fw + "Parvex/PX");
    std::vector<uint8_t> px = pattern(4096, 1);
    std::memcpy(px.data(), "ISP Rev:", 8);
    writeFile(s.fw + "Parvex/PX/px.bin", px);
    writeFile(s.fw + "DriveSettingTable.bin", pattern(0x800, 2));
    std::vector<uint8_t> mpisp = pattern(0x40000, 3);
    // Zeroes the table area 0x290..0x3FF before writing entries, so every unused entry reads as
    // zero.
    std::fill(mpisp.begin() + 0x290, mpisp.begin() + 0x400, 0);
    entry(mpisp, 0, 2, 0x400, 0x40000 - 0x400);
    writeFile(s.fw + "MPISP5190.bin", mpisp);
    // Total image size: 16 << 20 = 16 MiB.
    const size_t total = 16u << 20;
    if (encrypted) {
        std::vector<uint8_t> img = pattern(total, 4);
        std::fill(img.begin() + 0x290, img.begin() + 0x400, 0);
        entry(img, 0, 3, 0x400, 0x4C00);
        // The second entry starts at 64 KiB and runs to the end of the 16 MiB image. The "ISP
        // Rev:" text is placed at the start of the last 64 KiB.
        entry(img, 1, 5, 0x10000, uint32_t(total - 0x10000));
        std::memcpy(img.data() + total - 0x10000, "ISP Rev:", 8);
        writeFile(s.fw + "ISP5190DL.bin", img);
        s.inputs = {s.fw + "ISP5190DL.bin"};
    } else {
        // Core1 is 1 MiB and core0 the remaining 15 MiB, so the two inputs total 16 MiB like the
        // encrypted image. The small boot file is not counted in the baseline.
        const size_t size1 = 1u << 20;
        std::vector<uint8_t> core1 = pattern(size1, 5), core0 = pattern(total - size1, 6);
        std::fill(core1.begin() + 0x290, core1.begin() + 0x400, 0);
        entry(core1, 0, 5, 0x400, uint32_t(total - 0x400));
        std::memcpy(core0.data() + core0.size() - 0x10000, "ISP Rev:", 8);
        std::vector<uint8_t> boot = pattern(0x8000, 7);
        std::fill(boot.begin() + 0x290, boot.begin() + 0x400, 0);
        entry(boot, 0, 3, 0x400, 0x7C00);
        writeFile(s.fw + "ISP5190DL_core1.bin", core1);
        writeFile(s.fw + "ISP5190DL_core0.bin", core0);
        writeFile(s.fw + "BootISP5190.bin", boot);
        s.inputs = {s.fw + "ISP5190DL_core1.bin", s.fw + "ISP5190DL_core0.bin"};
    }
    return s;
}

// Only generateLinuxFiles is timed. The lookup lambda answers every part name with this station's
// selection.
double timeFileSet(const Station& st, bool encrypted) {
    setProgramFolder(st.home);
    ImageSettings s;
    s.EnabledFwEncryption = encrypted;
    s.ParvexFile = "px.bin";
    FlashSelection flash;
    flash.valid = true;
    flash.partName = "KIOXIA BiCS5 BENCH";
    flash.firmwareFolder = st.fw;
    RecordingMessageSink msgs;
    SigningLibrary signer;
    auto lookup = [&](std::string_view, const FlashLookupOptions&) {
        FlashLookupResult r;
        r.ok = true;
        r.selection = flash;
        return r;
    };
    auto t0 = Clock::now();
    LinuxFileSetResult r = generateLinuxFiles(s, msgs, signer, st.home + "out/", lookup);
    auto t1 = Clock::now();
    // A failed build prints the sink's errors and exits, so no ratio is printed from a failed set.
    if (!r.ok) {
        for (const auto& e : msgs.errors())
            std::fprintf(stderr, "error: %s\n", e.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// The baseline copies the inputs into copy/ and hashes them through the shell, with each path
// single-quoted. The time includes the shell and process start-up, and a non-zero status exits the
// bench.
double timeBaseline(const Station& st) {
    std::string files;
    for (const auto& f : st.inputs)
        files += " '" + f + "'";
    std::string dst = st.home + "copy/";
    createFolder(dst);
    std::string cmd = "cp" + files + " '" + dst + "' && sha256sum" + files + " > /dev/null";
    auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) std::exit(1);
    auto t1 = Clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    // A round count below 1, or text that does not parse, is raised to 1.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::string root = std::filesystem::temp_directory_path().string() + "/mptool-images-bench/";
    std::printf("%-10s %12s %12s %8s\n", "set", "file set ms", "baseline ms", "ratio");
    for (bool encrypted : {false, true}) {
        Station st = makeStation(root + (encrypted ? "enc/" : "two/"), encrypted);
        std::vector<double> set, base;
        // One untimed pass of each side per station.
        timeFileSet(st, encrypted); // warm the page cache for both sides
        timeBaseline(st);
        // Alternating set and baseline each round, so machine noise falls on both alike.
        for (int i = 0; i < rounds; ++i) {
            set.push_back(timeFileSet(st, encrypted));
            base.push_back(timeBaseline(st));
        }
        double ms = median(set), bl = median(base);
        // Ratio = set median / baseline median. For example, 120 ms against 60 ms prints 2.00.
        std::printf("%-10s %12.1f %12.1f %8.2f\n", encrypted ? "encrypted" : "two-core", ms, bl, ms / bl);
    }
    std::filesystem::remove_all(root);
    return 0;
}
