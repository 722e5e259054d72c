// One emulated drive on virtual time and the images and records the tool
// sends it: the MPISP, a boot ISP and an ISP package with their CSS headers,
// the MPInfo file image, and the production steps in MPISP that install them.
#pragma once

#include "SimFwTestKit.h"

#include <gtest/gtest.h>

#include <functional>

namespace simfwtest {

inline constexpr uint32_t kIspSize = 0x10000 + 3 * 16384 + 777; // a short last chunk

struct Station {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<EmulatedDrive> drive;

    explicit Station(DriveRig rig) { drive = std::make_unique<EmulatedDrive>(std::move(rig), clock); }
    EmulatedDrive& d() { return *drive; }
};

inline DriveRig blankRig() {
    DriveRig r;
    r.name = "Drive0";
    r.capacitySectors = 2000000;
    r.pretestMs = 5000;
    r.resetMs = 100;
    return r;
}

// Unit number -> (block, CDW14 of the page read) as the tool converts it.
inline std::pair<uint32_t, uint32_t> unitAddress(const Bytes& info, uint32_t unit) {
    uint32_t P = info[19], C = info[20], U = info[22], D = info[23];
    uint32_t block = unit / (U * P), r = unit % (U * P), plane = r / U, s = r % U;
    uint32_t ce = s % C, t = s / C, ch = t / D, lun = t % D;
    return {block, ce | ch << 4 | plane << 8 | lun << 24};
}

// MPInfo file image (CID area + MPInfo) as the tool completes it per port.
inline Bytes makeMpInfoFile() {
    Bytes f(8192, 0);
    std::memcpy(f.data(), "ISP Rev:", 8);
    uint8_t* m = f.data() + 4096;
    std::memcpy(m, "MPINFO", 6);
    std::memset(m + 0x200, ' ', 20);
    std::memcpy(m + 0x200, "SN0001", 6);
    std::memset(m + 0x220, ' ', 40);
    std::memcpy(m + 0x220, "TEST MODEL 512GB", 16);
    const uint8_t eui[8] = {0xAB, 0x12, 0x00, 0x05,
                            0x04, 0x03, 0x02, 0x01}; // OUI 0012AB, ext 0102030405, LSB first
    std::memcpy(m + 0x260, eui, 8);
    for (int i = 0; i < 8; ++i)
        m[0x268 + i] = uint8_t(0x10 + i);
    std::memcpy(m + 0x270, "MPFWREV1", 8);
    putLe16(m + 0x280, 0x1E4B);
    std::memcpy(m + 0x800, "nqn.2026-03.com.test:nvm-subsystem-sn-SN0001", 44);
    return f;
}

// ISP package: core data with its CID area at size - 0x10000, one ISP part.
// (Type 7: an RDT package.) editCid fills more of the CID area before the
// package is sealed.
inline Bytes makeIsp(const RsaKey* key, uint32_t type = 5, uint32_t size = kIspSize,
                     const std::function<void(uint8_t*)>& editCid = {}) {
    Bytes img = pattern(size, 7);
    uint8_t* cid = img.data() + img.size() - 0x10000;
    std::memset(cid, 0, 4096);
    std::memcpy(cid, "ISP Rev:", 8);
    std::memcpy(cid + 8, "FW123456", 8);
    putLe16(cid + 0x200, 0x1E4B);
    putLe16(cid + 0x202, 0x5190);
    putLe16(cid + 0x232, 0x1E4C);
    if (editCid) editCid(cid);
    seal(img, {{type, 0x400, size - 0x400}}, key);
    return img;
}

inline Bytes makeBoot(const RsaKey* key) {
    return makeImage(0x5000, {{3, 0x400, 0x4C00}}, key, 3);
}
inline Bytes makeMpIsp() {
    return makeImage(40000, {{2, 0x400, 40000 - 0x400}}, nullptr, 9);
}

// Everything in MPISP up to the reset: setting table, pretest, BootISP,
// ISP, MPInfo, index block.
inline void programInMpIsp(EmulatedDrive& d, const RsaKey* key, const Bytes& mpinfo, const Bytes& isp = {}) {
    Bytes table(1024, 0);
    ASSERT_TRUE(sendBytes(d, 0x80, table, 0x10280000, 2).ok());
    ASSERT_TRUE(readVendor(d, 0x90, 2048).size() == 2048);
    ASSERT_EQ(debugCode(d), 0);
    ASSERT_TRUE(sendBytes(d, 0x95, makeBoot(key)).ok());
    ASSERT_EQ(debugCode(d), 0);
    ASSERT_EQ(downloadIsp(d, isp.empty() ? makeIsp(key) : isp), 0);
    ASSERT_TRUE(sendBytes(d, 0x97, mpinfo).ok());
    ASSERT_EQ(debugCode(d), 0);
    ASSERT_TRUE(vendor(d, 0xC0, 0x04).ok());
    ASSERT_EQ(debugCode(d), 0);
}

} // namespace simfwtest
