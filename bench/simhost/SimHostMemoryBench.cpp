// Twelve drives of the simulated station, each written and read back over
// its whole test range through raw Os calls (WRITE(16)/READ(16) in
// SCSI_PASS_THROUGH_DIRECT requests, as the copy-compare sends them), twelve
// threads at once. Prints the peak resident set of the process.
//
//   simhost_memory_bench [MiB per drive, default 1000] [fixed|stamped] [trace]
//
// "trace" turns the station's command trace on (Trace.jsonl in the bench's
// folder, started afresh), to weigh what hashing every transfer costs.
#include "common/ByteOrder.h"
#include "platform/WinIoctl.h"
#include "platform/sim/SimStation.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace mp;
using namespace mp::win;

namespace {

// VmHWM is the process's peak resident set in kB. stol skips the spaces after the label and stops
// at " kB". Returns -1 when the line is absent.
long peakRssKiB() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Builds one SCSI_PASS_THROUGH_DIRECT buffer: a 16-byte CDB, 32 sense bytes at offset 48, the data
// direction, the transfer length and a 60 s timeout. The CDB carries the LBA big-endian, high 32
// bits at bytes 2..5 and low 32 bits at 6..9, then the block count at 10..13. Success needs both
// the call and a zero SCSI status.
bool transfer(Os& os, OsHandle h, bool write, uint64_t lba, uint32_t blocks, std::vector<uint8_t>& data) {
    std::vector<uint8_t> req(sptd::kBufferBytes, 0);
    putLe16(&req[sptd::kLength], sptd::kStructLength);
    req[sptd::kCdbLength] = 16;
    req[sptd::kSenseInfoLength] = 32;
    req[sptd::kDataIn] = write ? 0 : 1;
    putLe32(&req[sptd::kDataTransferLength], uint32_t(data.size()));
    putLe32(&req[sptd::kTimeOutValue], 60);
    putLe32(&req[sptd::kSenseInfoOffset], 48);
    uint8_t* cdb = &req[sptd::kCdb];
    cdb[0] = write ? scsiop::kWrite16 : scsiop::kRead16;
    putBe32(cdb + 2, uint32_t(lba >> 32));
    putBe32(cdb + 6, uint32_t(lba));
    putBe32(cdb + 10, blocks);
    auto r = os.deviceIoControl(h, kIoctlScsiPassThroughDirect, req, req, data);
    return r.ok && req[sptd::kScsiStatus] == 0;
}

// Every 512-byte sector gets the pattern 0xA5 ^ i. In "stamped" mode its first 8 bytes also hold
// the sector's LBA, little-endian, so sectors differ. For example, sector 3 of the chunk at LBA
// 256 gets 259.
void fill(std::vector<uint8_t>& buf, uint64_t lba, bool stamped) {
    for (size_t s = 0; s < buf.size() / 512; ++s) {
        uint8_t* p = &buf[s * 512];
        for (size_t i = 0; i < 512; ++i)
            p[i] = uint8_t(0xA5 ^ i);
        if (stamped) putLe64(p, lba + s);
    }
}

} // namespace

int main(int argc, char** argv) {
    // The test range counts 512-byte blocks: MiB × 2048. The default of 1000 MiB gives 2,048,000
    // blocks per drive.
    uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1000;
    bool stamped = argc > 2 && std::string(argv[2]) == "stamped";
    bool trace = argc > 3 && std::string(argv[3]) == "trace";
    const std::string folder = "/tmp/simhost-bench/";
    // Deletes the previous trace, so a "trace" run starts it afresh.
    std::remove((folder + "Trace.jsonl").c_str());
    // The simulator's time scale is 0, and all twelve drives are set to the "isp" state.
    std::string rig = std::string("[Station]\nTimeScalePercent=0\nTrace=") + (trace ? "1" : "0") + "\n";
    for (int i = 0; i < 12; ++i)
        rig += "[Drive" + std::to_string(i) + "]\nState=isp\n";
    std::string error;
    auto station = sim::SimStation::loadText(rig, folder, error);
    if (!station) {
        std::fprintf(stderr, "rig: %s\n", error.c_str());
        return 1;
    }
    // 256 blocks × 512 bytes = 128 KiB per request.
    constexpr uint32_t kChunkBlocks = 256; // 128 KiB per request
    uint64_t blocksPerDrive = mib * 2048;
    std::atomic<int> failures{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int i = 0; i < 12; ++i)
        workers.emplace_back([&, i] {
            uint32_t err = 0;
            // Drive i is opened as PHYSICALDRIVE i+1, since the names count from 1.
            std::string path = "\\\\.\\PHYSICALDRIVE" + std::to_string(i + 1);
            OsHandle h = station->createFile(path, kGenericRead | kGenericWrite, 3, err);
            std::vector<uint8_t> w(kChunkBlocks * 512), r(kChunkBlocks * 512);
            for (uint64_t lba = 0; lba < blocksPerDrive; lba += kChunkBlocks) {
                fill(w, lba, stamped);
                // A failed request is counted and the loop goes on, so one bad drive does not stop
                // the others' load.
                if (!transfer(*station, h, true, lba, kChunkBlocks, w)) ++failures;
            }
            for (uint64_t lba = 0; lba < blocksPerDrive; lba += kChunkBlocks) {
                // Rebuilds the bytes that were written at this LBA and compares the read buffer
                // with them; a mismatch counts as a failure.
                fill(w, lba, stamped);
                if (!transfer(*station, h, false, lba, kChunkBlocks, r) || r != w) ++failures;
            }
            station->closeHandle(h);
        });
    for (auto& t : workers)
        t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("12 drives x %llu MiB copy-compare (%s data, trace %s): %.1f s, %d failed requests, peak RSS "
                "%ld KiB\n",
                static_cast<unsigned long long>(mib), stamped ? "LBA-stamped" : "fixed", trace ? "on" : "off",
                secs, failures.load(), peakRssKiB());
    // Exits with 2 when any request failed or any data differed.
    return failures.load() == 0 ? 0 : 2;
}
