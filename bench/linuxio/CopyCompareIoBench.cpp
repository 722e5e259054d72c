// Runs inside the benchmark's virtual machine on the `linux` platform: the
// copy-compare's I/O on the drive with the given serial number, as the
// production run's copy-compare does it (32 KiB WRITE 16 of the pattern over
// the whole range, then READ 16 and compare), through the same storage
// device calls and the same backend. Prints the seconds each half took.
//
//   copycompare_io_bench SERIAL MIB
#include "common/NumberUtil.h"
#include "device/AspiLib.h"
#include "platform/linux/LinuxOs.h"
#include "workflow/QcProcedure.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

mp::StorageDevice* find(mp::AspiLib& aspi, const std::string& serial) {
    const int n = aspi.Enumerate(mp::enumflag::Miniport, 10);
    for (int i = 0; i < n; ++i) {
        mp::StorageDevice* d = aspi.GetDevice(i);
        if (mp::trim(d->serial()) == serial && (d->kindBits() & mp::kind::PhysicalDrive)) return d;
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    const auto mib = argc == 3 ? mp::parseInteger(argv[2]) : std::nullopt;
    if (!mib || *mib <= 0) {
        std::fprintf(stderr, "usage: copycompare_io_bench SERIAL MIB\n");
        return 2;
    }
    mp::lnx::LinuxOs os;
    mp::AspiLib aspi(os);
    mp::StorageDevice* d = find(aspi, argv[1]);
    if (!d || !d->OpenForCommands(true)) {
        std::fprintf(stderr, "copycompare_io_bench: no drive %s\n", argv[1]);
        return 1;
    }
    auto patternBuffer = std::make_unique<mp::CopyCompareBuffer>();
    auto backBuffer = std::make_unique<mp::CopyCompareBuffer>();
    auto& pattern = patternBuffer->bytes;
    auto& back = backBuffer->bytes;
    mp::fillCopyComparePattern(7, pattern, 1);
    const uint64_t blocks = uint64_t(*mib) * 2048;
    auto started = Clock::now();
    for (uint64_t lba = 0; lba < blocks; lba += mp::kCopyCompareBlocks)
        if (!d->Write16(pattern, uint32_t(lba), uint32_t(lba >> 32), mp::kCopyCompareBlocks)) return 1;
    const double write = since(started);
    started = Clock::now();
    for (uint64_t lba = 0; lba < blocks; lba += mp::kCopyCompareBlocks) {
        if (!d->Read16(back, uint32_t(lba), uint32_t(lba >> 32), mp::kCopyCompareBlocks)) return 1;
        if (std::memcmp(back.data(), pattern.data(), back.size()) != 0) return 1;
    }
    const double read = since(started);
    d->Close();
    std::printf("TOOL write=%.3f read=%.3f\n", write, read);
    return 0;
}
