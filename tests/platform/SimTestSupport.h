// A scripted drive and request builders for the simulated host's tests. The
// builders write the bytes exactly as the device layer sends them.
#pragma once

#include "common/ByteOrder.h"
#include "common/IniFile.h"
#include "platform/WinIoctl.h"
#include "platform/sim/SimStation.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace mp::test {

// Stands in for one drive of the simulated station. It records each NVMe submission entry and the
// size of its data buffer, and answers with a fixed status. User data is kept in a map of 512-byte
// blocks, and blocks never written read back as zeros.
class FakeDrive : public sim::SimDrive {
public:
    std::string model = "KV5190DL FAKE", serial = "FAKE0001", firmware = "FW000001";
    uint64_t blocks = 2048 * 1024;
    // Admin and I/O entries alike, in arrival order; dataSizes grows at the same index, since run
    // pushes both under one lock.
    std::vector<std::array<uint8_t, 64>> commands; // every sqe seen
    std::vector<size_t> dataSizes;
    // Shifted left by 17 into completion dword 3, just above bit 16. Example: 0x0101 becomes
    // 0x0202 << 16, plus that bit.
    uint16_t status = 0; // SCT<<8|SC returned
    // When false, run still records the command but returns no completion.
    bool answers = true;
    bool isPresent = true;
    int powerOffs = 0, powerOns = 0;

    // Admin and I/O both go through run, so commands holds them interleaved in one sequence.
    sim::NvmeAnswer admin(std::span<const uint8_t, 64> sqe, std::span<uint8_t> data) override {
        return run(sqe, data);
    }
    sim::NvmeAnswer io(std::span<const uint8_t, 64> sqe, std::span<uint8_t> data) override {
        return run(sqe, data);
    }
    // out must hold n * 512 bytes; block lba + i fills bytes i*512 to i*512+511.
    bool readUser(uint64_t lba, uint32_t n, std::span<uint8_t> out) override {
        std::lock_guard l(m_);
        for (uint32_t i = 0; i < n; ++i) {
            auto it = store_.find(lba + i);
            if (it == store_.end())
                std::memset(&out[i * 512], 0, 512);
            else
                std::memcpy(&out[i * 512], it->second.data(), 512);
        }
        return true;
    }
    // Each block gets its own 512-byte copy under key lba + i, replacing any earlier contents.
    bool writeUser(uint64_t lba, uint32_t n, std::span<const uint8_t> in) override {
        std::lock_guard l(m_);
        for (uint32_t i = 0; i < n; ++i)
            store_[lba + i].assign(in.begin() + i * 512, in.begin() + (i + 1) * 512);
        return true;
    }
    uint32_t blockBytes() const override { return 512; }
    uint64_t capacityBlocks() const override { return blocks; }
    sim::DriveIdentity identity() const override {
        return {model, serial, firmware, 0x7C5F, 0x5190, 0x7C5F, 0x0001};
    }
    // Only counted; stored data and present() are unaffected.
    void powerOff() override { ++powerOffs; }
    void powerOn() override { ++powerOns; }
    bool present() const override { return isPresent; }

private:
    // The lock covers the whole call, so commands and dataSizes stay paired when several threads
    // reach the drive.
    sim::NvmeAnswer run(std::span<const uint8_t, 64> sqe, std::span<uint8_t> data) {
        std::lock_guard l(m_);
        std::array<uint8_t, 64> c{};
        std::memcpy(c.data(), sqe.data(), 64);
        commands.push_back(c);
        dataSizes.push_back(data.size());
        if (!answers) return std::nullopt;
        // An Identify (opcode 0x06) with at least 72 bytes of buffer gets space-padded text:
        // serial at byte 4, model at 24, firmware at 64.
        if (sqe[0] == 0x06 && data.size() >= 72) {
            std::memset(data.data(), ' ', 72);
            std::memcpy(&data[4], serial.data(), serial.size());
            std::memcpy(&data[24], model.data(), model.size());
            std::memcpy(&data[64], firmware.data(), firmware.size());
        }
        sim::NvmeCompletion e{};
        // Bytes 12 to 15 of the completion are dword 3; bit 16 is set on every answer and the
        // status sits above it.
        putLe32(&e[12], uint32_t(status) << 17 | 1u << 16);
        return e;
    }
    std::mutex m_;
    std::map<uint64_t, std::vector<uint8_t>> store_;
};

// A station whose drives are FakeDrives, kept reachable for the test.
struct FakeRig {
    // These point at drives the station owns, so they are valid only while station lives; the
    // order is that of the factory calls.
    std::vector<FakeDrive*> drives;
    std::unique_ptr<sim::SimStation> station;

    // Each drive section may override the model with its Model key. A load failure throws
    // runtime_error carrying the loader's message.
    FakeRig(const std::string& rig, const std::string& folder) {
        std::string error;
        station = sim::SimStation::loadText(
            rig, folder, error,
            [this](const IniFile& ini, std::string_view sec, const sim::DriveContext&, std::string&) {
                auto d = std::make_unique<FakeDrive>();
                d->model = ini.readString(sec, "Model", d->model);
                drives.push_back(d.get());
                return d;
            });
        if (!station) throw std::runtime_error(error);
    }
    sim::SimStation& os() { return *station; }
};

// SCSI_PASS_THROUGH_DIRECT as the storage layer builds it (80 bytes).
inline std::vector<uint8_t> sptd(std::span<const uint8_t> cdb, uint32_t length, bool dataIn,
                                 uint32_t timeout = 30) {
    using namespace win::sptd;
    // The data buffer is not part of this block; rw16 passes it as a separate argument.
    std::vector<uint8_t> b(kBufferBytes, 0);
    putLe16(&b[kLength], kStructLength);
    b[kCdbLength] = uint8_t(cdb.size());
    b[kSenseInfoLength] = 32;
    b[kDataIn] = dataIn ? 1 : 0;
    putLe32(&b[kDataTransferLength], length);
    putLe32(&b[kTimeOutValue], timeout);
    // Sense data goes at offset 48, after the fixed fields, with room for 32 bytes inside the same
    // buffer.
    putLe32(&b[kSenseInfoOffset], 48);
    std::memcpy(&b[kCdb], cdb.data(), cdb.size());
    return b;
}

// NVMe request block: header, submission entry, data.
inline std::vector<uint8_t> nvmeBlock(std::span<const uint8_t> sqe64, uint32_t dataLen, uint32_t timeout = 30,
                                      const char* sig = win::kSignatureNvmeMini,
                                      uint32_t control = win::kMiniportNvmePassThrough) {
    using namespace win::nvmeblk;
    // Header, submission entry and return fields come first; the data follows at kData within the
    // kAllocExtra + dataLen bytes.
    std::vector<uint8_t> b(kAllocExtra + dataLen, 0);
    putLe32(&b[kHeaderLength], kSrbIoControlLength);
    std::memcpy(&b[kSignature], sig, 8);
    putLe32(&b[kTimeout], timeout);
    putLe32(&b[kControlCode], control);
    putLe32(&b[kLength], dataLen + kLengthExtra);
    std::memcpy(&b[kSubmission], sqe64.data(), 64);
    uint8_t op = sqe64[0];
    // Direction comes from the low two opcode bits, unless a non-pass-through control code is
    // used, which forces both. Examples: 0xC1 (01) is to device, 0xC2 and 0x06 (10) are from
    // device, and 0xC0 (00) is none.
    uint32_t dir = control != win::kMiniportNvmePassThrough ? kDirBoth
                   : (op & 3) == 1                          ? kDirToDevice
                   : (op & 3) == 2                          ? kDirFromDevice
                                                            : kDirNone;
    putLe32(&b[kDirection], dir);
    putLe32(&b[kDataBufferLength], dataLen);
    // The return length covers the whole block, so the reply can fill the data area in place.
    putLe32(&b[kReturnBufferLength], uint32_t(b.size()));
    return b;
}

// Fills nsid at bytes 4 to 7, cdw10 at 40 and cdw12 at 48, all little-endian, and leaves every
// other byte zero.
inline std::array<uint8_t, 64> sqeOf(uint8_t opcode, uint32_t nsid = 0, uint32_t cdw10 = 0,
                                     uint32_t cdw12 = 0) {
    std::array<uint8_t, 64> s{};
    s[0] = opcode;
    putLe32(&s[4], nsid);
    putLe32(&s[40], cdw10);
    putLe32(&s[48], cdw12);
    return s;
}

} // namespace mp::test
