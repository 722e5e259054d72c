// One emulated drive taken from its boot ROM to a finished ISP drive through
// nothing but raw Os calls: the request blocks, pass-through requests and
// vendor command dwords are written here byte by byte as the device and
// controller layers write them, so the test holds the simulated station to
// the tool's bytes rather than to whatever the station happens to accept.
// The same path then shows the drive's refusals (images, chunk order,
// unlock) and the rig's injected faults striking at their step.

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "platform/WinIoctl.h"
#include "platform/sim/SimStation.h"
#include "tests/common/TempDir.h"
#include "tests/simfw/DriveFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace mp::test {
namespace {

using Bytes = std::vector<uint8_t>;
using simfwtest::RsaKey;

constexpr uint32_t kDefaultTimeout = 30;  // CmdDefaultTimeOut
constexpr uint32_t kPretestTimeout = 300; // InitPtestCardCmdTimeOut
constexpr uint32_t kPretestMs = 20000;
constexpr uint32_t kTableCapacity = 2000000; // sectors asked for by the setting table
constexpr size_t kChunk = 16384;
const uint8_t kFlashId[8] = {0x98, 0x3C, 0x98, 0xB3, 0x76, 0x72, 0x08, 0x04};

std::string text(const Bytes& b, size_t at, size_t n) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

// ---------------------------------------------------------------------------
// The raw path: one NVMe request block per command on the drive's SCSI port,
// opened for the command and closed again as the transport does for a
// closed device; SCSI_PASS_THROUGH_DIRECT on the physical drive.
// ---------------------------------------------------------------------------

struct Reply {
    IoctlResult io;
    uint16_t code = 0; // lastStatusCode
    uint16_t type = 0; // lastStatusType
    bool ok() const { return io.ok && ((code == 0 && type == 0) || (code == 0xC0 && type == 7)); }
    uint16_t status() const { return uint16_t(type << 8 | code); }
};

struct Cmd {
    uint8_t opcode = 0;
    uint32_t nsid = 0, cdw10 = 0, cdw12 = 0, cdw13 = 0, cdw14 = 0;
};

class RawDrive {
public:
    RawDrive(Os& os, int disk) : os_(os), disk_(disk) {}

    uint32_t timeout = kDefaultTimeout;

    // The SCSI port of the disk, as discovery learns it.
    int scsiPort() {
        OsHandle h = open("\\\\.\\PHYSICALDRIVE" + std::to_string(disk_));
        Bytes addr(8, 0);
        IoctlResult r = os_.deviceIoControl(h, win::kIoctlScsiGetAddress, {}, addr);
        os_.closeHandle(h);
        return r.ok ? addr[4] : -1;
    }

    // An NVMe command in the request block (signature "NvmeMini").
    Reply nvme(const Cmd& c, Bytes& data, bool admin = true) {
        const uint32_t len = uint32_t(data.size());
        Bytes b(153 + std::min<size_t>(data.size(), 64u << 20), 0);
        std::memcpy(&b[4], "NvmeMini", 8);
        putLe32(&b[16], 0xE0002000u);
        b[52] = c.opcode;
        putLe32(&b[56], c.nsid);
        putLe32(&b[92], c.cdw10);
        putLe32(&b[100], c.cdw12);
        putLe32(&b[104], c.cdw13);
        putLe32(&b[108], c.cdw14);
        putLe32(&b[136], admin ? 0 : 1);
        const bool toDevice = c.opcode & 1, fromDevice = c.opcode & 2;
        putLe32(&b[132], toDevice ? 1 : fromDevice ? 2 : 0);
        size_t send = 153, back = 153;
        if (toDevice) {
            std::memcpy(&b[152], data.data(), len);
            send = 153 + len;
        } else if (fromDevice) {
            back = 153 + len;
        }
        Reply r = transact(b, len, send, back);
        if (r.ok() && fromDevice) std::memcpy(data.data(), &b[152], len);
        return r;
    }

    // A request to the maker's miniport (signature "KvrCtrl "): both ways,
    // direction 3, the same buffer sent and received.
    Reply control(uint32_t code, Bytes& data) {
        const uint32_t len = uint32_t(data.size());
        Bytes b(153 + std::min<size_t>(data.size(), 64u << 20), 0);
        std::memcpy(&b[4], "KvrCtrl ", 8);
        putLe32(&b[16], code);
        putLe32(&b[132], 3);
        std::memcpy(&b[152], data.data(), len);
        Reply r = transact(b, len, b.size(), b.size());
        if (r.io.ok) std::memcpy(data.data(), &b[152], len);
        return r;
    }

    // Vendor commands as the controller layer fills the template: CDW10 is
    // the length in dwords whenever data moves, CDW12 the sub-opcode.
    Reply vendor(uint8_t op, uint32_t sub, Bytes& data, uint32_t cdw13 = 0, uint32_t cdw14 = 0) {
        return nvme({op, 0, uint32_t(data.size() / 4), sub, cdw13, cdw14}, data);
    }
    Reply vendor(uint8_t op, uint32_t sub, uint32_t cdw13 = 0, uint32_t cdw10 = 0) {
        Bytes none;
        return nvme({op, 0, cdw10, sub, cdw13, 0}, none);
    }
    Reply read(uint32_t sub, Bytes& out, size_t len, uint32_t cdw13 = 0) {
        out.assign(len, 0);
        return vendor(0xC2, sub, out, cdw13);
    }
    Reply write(uint32_t sub, const Bytes& in, uint32_t cdw13 = 0, uint32_t cdw14 = 0) {
        Bytes copy = in;
        return vendor(0xC1, sub, copy, cdw13, cdw14);
    }

    // The controller error query: -2 command failed, -1 no answer mark,
    // else byte 20 * 256 + byte 18 when byte 17 says there was an error.
    int debugCode() {
        Bytes b;
        if (!read(0x88, b, 512).ok()) return -2;
        if (text(b, 0, 10) != "VNDRCMDBGI") return -1;
        return b[17] != 0 ? 0 : b[20] * 256 + b[18];
    }

    // SCSI_PASS_THROUGH_DIRECT, 80 bytes in and out, sense at 48.
    struct Scsi {
        IoctlResult io;
        uint8_t status = 0xFF;
        uint8_t senseKey = 0;
    };
    Scsi scsi(const Bytes& cdb, Bytes& data, bool dataIn) {
        Bytes b(80, 0);
        putLe16(&b[0], 44);
        b[6] = uint8_t(cdb.size());
        b[7] = 32;
        b[8] = dataIn ? 1 : 0;
        putLe32(&b[12], uint32_t(data.size()));
        putLe32(&b[16], timeout);
        putLe32(&b[24], 48);
        std::memcpy(&b[28], cdb.data(), cdb.size());
        Scsi s;
        OsHandle h = open("\\\\.\\PHYSICALDRIVE" + std::to_string(disk_));
        if (h == kInvalidOsHandle) return s;
        s.io = os_.deviceIoControl(h, win::kIoctlScsiPassThroughDirect, b, b, data);
        os_.closeHandle(h);
        if (s.io.ok) {
            s.status = b[2];
            s.senseKey = b[48 + 2] & 0x0F;
        }
        return s;
    }

private:
    OsHandle open(const std::string& path) {
        uint32_t err = 0;
        return os_.createFile(path, win::kGenericRead | win::kGenericWrite,
                              win::kFileShareRead | win::kFileShareWrite, err);
    }

    Reply transact(Bytes& b, uint32_t len, size_t send, size_t back) {
        putLe32(&b[0], 28);
        putLe32(&b[12], timeout);
        putLe32(&b[24], len + 125);
        putLe32(&b[140], len);
        putLe32(&b[148], uint32_t(back));
        Reply r;
        if (port_ < 0) port_ = scsiPort();
        OsHandle h = open("\\\\.\\Scsi" + std::to_string(port_) + ":");
        if (h == kInvalidOsHandle) return r;
        r.io = os_.deviceIoControl(h, win::kIoctlScsiMiniport, std::span<const uint8_t>(b.data(), send),
                                   std::span<uint8_t>(b.data(), back));
        os_.closeHandle(h);
        if (!r.io.ok) return r;
        r.code = (getLe16(&b[130]) >> 1) & 0xFF;
        r.type = (b[131] >> 1) & 7;
        return r;
    }

    Os& os_;
    int disk_;
    int port_ = -1;
};

// ---------------------------------------------------------------------------
// Images: MPISP (CSS table, unsigned), second MPISP, BootISP and ISP package
// signed with the rig's CSS key, MPInfo file image and drive setting table.
// ---------------------------------------------------------------------------

struct Keys {
    RsaKey css, lock, other;
};
Keys& keys() {
    static Keys k; // RSA key generation is the slow part; once per run
    return k;
}

struct Images {
    Bytes mpIsp, mpIsp2, boot, isp, mpInfo, table;
};

constexpr size_t kIspSize = 0x10000 + 6 * kChunk + 777; // eight chunks, a short last one

Bytes makeIsp(const RsaKey& key, size_t size = kIspSize) {
    Bytes img = simfwtest::pattern(size, 7);
    uint8_t* cid = img.data() + img.size() - 0x10000;
    std::memset(cid, 0, 4096);
    std::memcpy(cid, "ISP Rev:", 8);
    std::memcpy(cid + 0x008, "E2EFW001", 8);
    putLe16(cid + 0x200, 0x1E4B);
    putLe16(cid + 0x202, 0x5191);
    putLe16(cid + 0x232, 0x1E4C);
    simfwtest::seal(img, {{5, 0x400, uint32_t(size - 0x400)}}, &key);
    return img;
}

Images makeImages() {
    Images m;
    m.mpIsp = simfwtest::makeImage(40000, {{2, 0x400, 40000 - 0x400}}, nullptr, 9);
    m.mpIsp2 = simfwtest::pattern(40000, 4); // not a whole number of sectors
    m.boot = simfwtest::makeImage(0x5000, {{3, 0x400, 0x4C00}}, &keys().css, 3);
    m.isp = makeIsp(keys().css);
    // The MPInfo file image: the package's CID area, then the record with
    // this port's serial number.
    m.mpInfo.assign(8192, 0);
    std::memcpy(m.mpInfo.data(), m.isp.data() + m.isp.size() - 0x10000, 4096);
    uint8_t* rec = m.mpInfo.data() + 4096;
    std::memcpy(rec, "MPINFO", 6);
    std::memset(rec + 0x200, ' ', 20);
    std::memcpy(rec + 0x200, "E2E0000000042", 13);
    std::memset(rec + 0x220, ' ', 40);
    std::memcpy(rec + 0x220, "KV5190DL E2E 1TB", 16);
    std::memcpy(rec + 0x270, "E2EFW001", 8);
    m.table.assign(1024, 0);
    putLe32(&m.table[0x14], kTableCapacity);
    return m;
}

// ---------------------------------------------------------------------------
// The initial card sequence over the raw path, stopping at the first step
// that fails as the worker does.
// ---------------------------------------------------------------------------

struct Stop {
    std::string step;     // empty: the sequence ran through
    uint32_t ioError = 0; // the IOCTL failed with this system error
    uint16_t status = 0;  // the drive answered with this SCT << 8 | SC
    int code = 0;         // the controller error query's code
    bool operator==(const Stop&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Stop& s) {
    return o << "{step \"" << s.step << "\", error " << s.ioError << ", status " << std::hex << s.status
             << ", code " << s.code << std::dec << "}";
}

class Sequence {
public:
    Sequence(RawDrive& d, Images img) : images(std::move(img)), d_(d) {}

    // What it sends, and knobs for the refusal cases.
    Images images;
    std::function<uint32_t(uint32_t)> ispIndex = [](uint32_t i) { return i; };
    std::function<uint32_t(uint32_t)> mpIspOffset = [](uint32_t units) { return units; };
    const RsaKey* unlockKey = &keys().lock;
    std::function<void(Bytes&)> spoilChallenge = [](Bytes&) {};

    // What the finished drive showed.
    int firstRunMode = -1;
    Bytes identify, roundTrip;
    uint64_t capacity = 0;
    bool dataMatched = false;

    Stop run() {
        using Step = std::pair<const char*, std::function<bool()>>;
        const std::vector<Step> steps = {
            {"Check Run mode", [&] { return checkRunMode(); }},
            {"Check Flash", [&] { return checkFlash(); }},
            {"Force ROM", [&] { return forceRom(); }},
            {"Goto MPISP", [&] { return gotoMpIsp(); }},
            {"Write MPISP2",
             [&] { return withCode(d_.write(0x80, images.mpIsp2, 0, sectors(images.mpIsp2))); }},
            {"unlock drive", [&] { return !locked() || unlock(); }},
            {"Write DriveSetting table",
             [&] { return withCode(d_.write(0x80, images.table, 0x10280000, sectors(images.table))); }},
            {"DoPretest", [&] { return pretest(); }},
            {"Download BootISP", [&] { return withCode(d_.write(0x95, images.boot)); }},
            {"Download ISP", [&] { return downloadIsp(); }},
            {"Write MPInfo", [&] { return withCode(d_.write(0x97, images.mpInfo)); }},
            {"Write Index block", [&] { return withCode(d_.vendor(0xC0, 0x04)); }},
            {"Reset Device", [&] { return resetDevice(); }},
            {"Identify", [&] { return identifyDrive(); }},
            {"Write16/Read16", [&] { return userData(); }},
        };
        for (const auto& [name, body] : steps) {
            stop_ = Stop{};
            if (!body()) {
                stop_.step = name;
                return stop_;
            }
        }
        return Stop{};
    }

private:
    static uint32_t sectors(const Bytes& b) { return uint32_t(b.size() / 512); }

    bool command(const Reply& r) {
        if (r.ok()) return true;
        stop_.ioError = r.io.ok ? 0 : r.io.error;
        stop_.status = r.io.ok ? r.status() : 0;
        return false;
    }
    // A vendor command, then the controller error query.
    bool withCode(const Reply& r) {
        if (!command(r)) return false;
        stop_.code = d_.debugCode();
        return stop_.code == 0;
    }
    bool runModeIs(std::initializer_list<int> modes) {
        Bytes id;
        if (!command(d_.read(0x40, id, 2048))) return false;
        return std::find(modes.begin(), modes.end(), id[4]) != modes.end();
    }

    bool checkRunMode() {
        if (!command(d_.read(0x40, flashId_, 2048, 0)) || !command(d_.read(0x87, driveInfo_, 2048)))
            return false;
        firstRunMode = flashId_[4];
        // What Attach looks at: the model id at 576 and the port location.
        Bytes loc(4, 0);
        return text(flashId_, 576, 6) == "KV5190" && d_.control(0xE0001C00u, loc).io.ok;
    }

    bool checkFlash() {
        uint8_t ceMask = 0, chMask = 0;
        if (text(driveInfo_, 0, 10) == "KV5190PARA") {
            ceMask = driveInfo_[16];
            chMask = driveInfo_[17];
        } else {
            for (int c = 0; c < 4; ++c) {
                if (flashId_[48 + 32 * c] == 0) continue;
                chMask |= uint8_t(1 << c);
                for (int e = 0; e < 4; ++e)
                    if (flashId_[48 + 32 * c + 8 * e] != 0) ceMask |= uint8_t(1 << e);
            }
        }
        if (ceMask == 0 || chMask == 0) return true;
        for (int c = 0; c < 4; ++c)
            for (int e = 0; e < 4; ++e)
                if ((chMask >> c & 1) && (ceMask >> e & 1) &&
                    std::memcmp(&flashId_[48 + 8 * (4 * c + e)], kFlashId, 8) != 0)
                    return false;
        return true;
    }

    bool forceRom() {
        if (firstRunMode == 0) return true;
        if (firstRunMode == 1 && !command(d_.vendor(0xC0, 0x01, 0))) return false;
        if (locked() && !unlock()) return false;
        return command(d_.vendor(0xC0, 0x01, 1)) && runModeIs({0});
    }

    // 16 KiB chunks, offsets in sectors, bit 31 on the last one.
    bool gotoMpIsp() {
        const Bytes& img = images.mpIsp;
        for (size_t off = 0; off < img.size(); off += kChunk) {
            size_t n = std::min(kChunk, img.size() - off);
            bool last = off + n == img.size();
            Bytes chunk(img.begin() + off, img.begin() + off + n);
            uint32_t cdw13 = mpIspOffset(uint32_t(off / 512)) | (last ? 0x80000000u : 0);
            if (!command(d_.vendor(0xC1, 0x80000088u, chunk, cdw13, 0))) return false;
        }
        if (!runModeIs({1})) return false;
        Bytes info;
        return command(d_.read(0x87, info, 2048));
    }

    bool locked() {
        Bytes rec;
        return d_.read(0xF0, rec, 512).ok() && text(rec, 4, 6) == "KV5190" && rec[16] == 0;
    }

    // Read the challenge, sign it, send it back for three sectors, read again.
    bool unlock() {
        Bytes rec;
        if (!command(d_.read(0xF0, rec, 512)) || text(rec, 4, 6) != "KV5190") return false;
        if (rec[16] != 0) return true;
        if (!command(answerChallenge(rec))) return false;
        return command(d_.read(0xF0, rec, 512)) && rec[16] == 1;
    }

public:
    // The signed answer to a lock record, written back for three sectors.
    Reply answerChallenge(Bytes rec) {
        rec[17] = 1;
        spoilChallenge(rec);
        Bytes response(1536, 0);
        std::memcpy(response.data(), rec.data(), 512);
        Bytes sig = unlockKey->sign(rec);
        std::memcpy(&response[512], sig.data(), sig.size());
        return d_.write(0xF1, response);
    }

private:
    bool pretest() {
        d_.timeout = kPretestTimeout;
        Bytes report;
        bool ok = command(d_.read(0x90, report, 2048));
        d_.timeout = kDefaultTimeout;
        if (!ok) return false;
        stop_.code = d_.debugCode();
        return stop_.code == 0;
    }

    bool downloadIsp() {
        const Bytes& pkg = images.isp;
        size_t off = 0;
        for (uint32_t i = 0; off < pkg.size(); ++i) {
            size_t n = std::min(kChunk, pkg.size() - off);
            if (!withCode(d_.write(0x96, Bytes(pkg.begin() + off, pkg.begin() + off + n), ispIndex(i))))
                return false;
            off += n;
        }
        return true;
    }

    bool resetDevice() { return command(d_.vendor(0xC0, 0x01, 0)) && runModeIs({2, 4}); }

    bool identifyDrive() {
        identify.assign(4096, 0);
        if (!command(d_.nvme({0x06, 0, 1}, identify))) return false;
        Bytes ns(4096, 0);
        return command(d_.nvme({0x06, 1, 0}, ns));
    }

    bool userData() {
        Bytes cap(32, 0);
        if (!scsiOk(d_.scsi({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, cap, true)))
            return false;
        capacity = (uint64_t(getBe32(&cap[0])) << 32 | getBe32(&cap[4])) + 1;
        // Two sectors near the end, through the 64-bit LBA fields.
        uint64_t lba = capacity - 2;
        auto cdb = [&](uint8_t op) {
            Bytes c(16, 0);
            c[0] = op;
            putBe32(&c[2], uint32_t(lba >> 32));
            putBe32(&c[6], uint32_t(lba));
            putBe32(&c[10], 2);
            return c;
        };
        Bytes out = simfwtest::pattern(1024, 0x5A);
        roundTrip.assign(1024, 0);
        if (!scsiOk(d_.scsi(cdb(0x8A), out, false)) || !scsiOk(d_.scsi(cdb(0x88), roundTrip, true)))
            return false;
        dataMatched = roundTrip == out;
        return dataMatched;
    }

    bool scsiOk(const RawDrive::Scsi& s) {
        if (!s.io.ok) stop_.ioError = s.io.error;
        return s.io.ok && s.status == 0;
    }

    RawDrive& d_;
    Bytes flashId_, driveInfo_;
    Stop stop_;
};

// ---------------------------------------------------------------------------
// The station: one drive behind the maker's miniport, on virtual time.
// ---------------------------------------------------------------------------

struct Rig {
    TempDir dir;
    std::unique_ptr<sim::SimStation> station;

    explicit Rig(const std::string& driveKeys, const std::string& stationKeys = "",
                 const std::string& attach = "nvme") {
        EXPECT_TRUE(writeFileAtomic(dir.file("css.pem"), keys().css.publicPem()));
        EXPECT_TRUE(writeFileAtomic(dir.file("lock.pem"), keys().lock.publicPem()));
        std::string rig = "[Station]\nTimeScalePercent=0\n" + stationKeys + "\n[Drive0]\nAttach=" + attach +
                          "\nCssPublicKey=css.pem\nLockPublicKey=lock.pem\n"
                          "PretestMs=" +
                          std::to_string(kPretestMs) + "\n" + driveKeys + "\n";
        std::string error;
        station = sim::SimStation::loadText(rig, dir.str(), error);
        EXPECT_TRUE(station) << error;
    }
    Os& os() { return *station; }
    // The rig's one drive: the last disk interface, by its device number.
    RawDrive drive() { return RawDrive(*station, diskNumber()); }
    int diskNumber() { return lastDiskNumber(*station); }

    static int lastDiskNumber(Os& os) {
        auto disks = os.enumerateInterfaces(win::kGuidDevInterfaceDisk);
        uint32_t err = 0;
        OsHandle h = os.createFile(disks.back().devicePath, win::kGenericRead,
                                   win::kFileShareRead | win::kFileShareWrite, err);
        Bytes num(12, 0);
        os.deviceIoControl(h, win::kIoctlStorageGetDeviceNumber, {}, num);
        os.closeHandle(h);
        return int(getLe32(&num[4]));
    }
};

TEST(EndToEnd, EveryStartStateEndsAsAFinishedIspDrive) {
    const Images images = makeImages();
    struct Case {
        const char* keys;
        int runMode;
    } cases[] = {
        {"State=rom", 0},
        {"State=mpisp\nLocked=1", 1},
        {"State=rom\nVendorStatusC0=1", 0}, // vendor successes as C0h / type 7
        {"State=isp\nLocked=1\nSerial=OLDSERIAL", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Rig rig(c.keys);
        ASSERT_TRUE(rig.station);
        RawDrive d = rig.drive();
        Sequence seq(d, images);
        uint64_t before = rig.os().tickCount();
        EXPECT_EQ(seq.run(), Stop{});
        EXPECT_EQ(seq.firstRunMode, c.runMode);
        EXPECT_GE(rig.os().tickCount() - before, kPretestMs) << "the pretest runs on the station's clock";

        // Identity from MPInfo (serial, model) and from the CID area
        // (revision, PCI ids).
        const Bytes& id = seq.identify;
        ASSERT_EQ(id.size(), 4096u);
        EXPECT_EQ(text(id, 4, 20), "E2E0000000042       ");
        EXPECT_EQ(text(id, 24, 16), "KV5190DL E2E 1TB");
        EXPECT_EQ(text(id, 64, 8), "E2EFW001");
        EXPECT_EQ(getLe16(&id[0]), 0x1E4B);
        EXPECT_EQ(getLe16(&id[2]), 0x1E4C);
        EXPECT_EQ(seq.capacity, kTableCapacity) << "the capacity the setting table asked for";
        EXPECT_TRUE(seq.dataMatched);

        // The drive keeps its new firmware over a normal reset, and the
        // status block reports ISP.
        Bytes b;
        ASSERT_TRUE(d.vendor(0xC0, 0x01, 0).ok());
        ASSERT_TRUE(d.read(0x40, b, 2048).ok());
        EXPECT_EQ(b[4], 2);
    }
}

// Request shapes the tool sends that the drive must take as they are.
TEST(EndToEnd, ToolRequestShapesAreAccepted) {
    Rig rig("State=rom");
    ASSERT_TRUE(rig.station);
    RawDrive d = rig.drive();
    // A 16385-byte MPISP: chunk 0 then a one-byte last chunk at offset 32.
    Bytes img = simfwtest::makeImage(16385, {{2, 0x400, 16385 - 0x400}}, nullptr, 2);
    Bytes first(img.begin(), img.begin() + 16384), last(img.begin() + 16384, img.end());
    EXPECT_TRUE(d.vendor(0xC1, 0x80000088u, first, 0).ok());
    Reply r = d.vendor(0xC1, 0x80000088u, last, 32 | 0x80000000u);
    EXPECT_TRUE(r.ok()) << std::hex << r.status();
    Bytes id;
    ASSERT_TRUE(d.read(0x40, id, 2048).ok());
    EXPECT_EQ(id[4], 1);
    // Write Memory of a length that is not whole sectors: CDW14 = len / 512.
    Bytes odd = simfwtest::pattern(1000, 1);
    r = d.write(0x80, odd, 0, uint32_t(odd.size() / 512));
    EXPECT_TRUE(r.ok()) << std::hex << r.status();
    EXPECT_EQ(d.debugCode(), 0);
    // A CDW14 that disagrees with the transfer is still refused.
    r = d.write(0x80, odd, 0, 5);
    EXPECT_EQ(r.status(), 0x0002);
}

// ---------------------------------------------------------------------------
// What the drive refuses, each through the same raw sequence.
// ---------------------------------------------------------------------------

TEST(EndToEnd, RefusedImagesChunksAndUnlockAnswers) {
    struct Case {
        const char* what;
        const char* keys;
        std::function<void(Images&, Sequence&)> spoil;
        Stop stop;
    };
    const std::vector<Case> cases = {
        {"ISP digest", "", [](Images& m, Sequence&) { m.isp[0x9000] ^= 1; }, {"Download ISP", 0, 0, 0x5102}},
        {"ISP signature",
         "",
         [](Images& m, Sequence&) { m.isp[0x300] ^= 1; },
         {"Download ISP", 0, 0, 0x5101}},
        {"ISP signed with another key",
         "",
         [](Images& m, Sequence&) { m.isp = makeIsp(keys().other); },
         {"Download ISP", 0, 0, 0x5109}},
        // A package of whole chunks: the drive cannot tell the last chunk and
        // checks it when the MPInfo arrives.
        {"ISP digest, whole chunks",
         "",
         [](Images& m, Sequence&) {
             m.isp = makeIsp(keys().css, 0x10000 + 6 * kChunk);
             m.isp[0x9000] ^= 1;
         },
         {"Write MPInfo", 0, 0, 0x5102}},
        {"BootISP digest",
         "",
         [](Images& m, Sequence&) { m.boot[0x2000] ^= 1; },
         {"Download BootISP", 0, 0, 0x5020}},
        // The status block's flash ids are what the tool compares.
        {"flash of another part",
         "FlashId=2C 84 64 3C A5 00 00 00",
         [](Images&, Sequence&) {},
         {"Check Flash", 0, 0, 0}},
        {"MPISP digest",
         "",
         [](Images& m, Sequence&) { m.mpIsp[0x5000] ^= 1; },
         {"Goto MPISP", 0, 0x0002, 0}},
        {"ISP chunk skipped",
         "",
         [](Images&, Sequence& s) { s.ispIndex = [](uint32_t i) { return i >= 1 ? i + 1 : i; }; },
         {"Download ISP", 0, 0x000C, 0}},
        {"ISP chunk repeated",
         "",
         [](Images&, Sequence& s) { s.ispIndex = [](uint32_t i) { return i == 3 ? 2 : i; }; },
         {"Download ISP", 0, 0x000C, 0}},
        {"MPISP offset skipped",
         "",
         [](Images&, Sequence& s) { s.mpIspOffset = [](uint32_t u) { return u ? u + 32 : u; }; },
         {"Goto MPISP", 0, 0x000C, 0}},
        {"unlock signed with another key",
         "Locked=1",
         [](Images&, Sequence& s) { s.unlockKey = &keys().other; },
         {"unlock drive", 0, 0, 0}},
        {"unlock answering a stale challenge",
         "Locked=1",
         [](Images&, Sequence& s) { s.spoilChallenge = [](Bytes& rec) { rec[32] ^= 1; }; },
         {"unlock drive", 0, 0, 0}},
        {"unlock record of another model",
         "Locked=1",
         [](Images&, Sequence& s) { s.spoilChallenge = [](Bytes& rec) { rec[9] = '1'; }; },
         {"unlock drive", 0, 0, 0}},
    };
    const Images clean = makeImages();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.keys);
        ASSERT_TRUE(rig.station);
        RawDrive d = rig.drive();
        Sequence seq(d, clean);
        c.spoil(seq.images, seq);
        EXPECT_EQ(seq.run(), c.stop);

        if (c.stop.step == "unlock drive") {
            // The response completes; the debug information says it was
            // refused, and the drive stays locked.
            Bytes rec;
            ASSERT_TRUE(d.read(0xF0, rec, 512).ok());
            EXPECT_TRUE(seq.answerChallenge(rec).ok());
            EXPECT_EQ(d.debugCode(), 0xFFFF);
            ASSERT_TRUE(d.read(0xF0, rec, 512).ok());
            EXPECT_EQ(rec[16], 0);
            Bytes table(1024, 0);
            EXPECT_EQ(d.write(0x80, table, 0x10280000, 2).status(), 0x0015) << "locked: operation denied";
        } else {
            // Nothing half-written: a reset finds no firmware and lands in ROM.
            ASSERT_TRUE(d.vendor(0xC0, 0x01, 0).ok());
            Bytes id;
            ASSERT_TRUE(d.read(0x40, id, 2048).ok());
            EXPECT_EQ(id[4], 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Injected faults: firmware FwFault<n> keys and host Fault* keys.
// ---------------------------------------------------------------------------

TEST(EndToEnd, InjectedFaultsStrikeAtTheirStepOnly) {
    using win::kErrorNoSuchDevice;
    using win::kErrorSemTimeout;
    struct Case {
        const char* keys;
        Stop stop;
    };
    const Case cases[] = {
        // The second MPISP chunk: the first went through.
        {"FwFault1=C1/88 #2 status=0/4", {"Goto MPISP", 0, 0x0004, 0}},
        // Write Memory #1 is the second MPISP, #2 the setting table.
        {"FwFault1=C1/80 #2 debug=1203", {"Write DriveSetting table", 0, 0, 0x1203}},
        {"FwFault1=C2/90 debug=0D01", {"DoPretest", 0, 0, 0x0D01}},
        // The fourth error query follows the BootISP download.
        {"FwFault1=C2/88 #4 status=0/6", {"Download BootISP", 0, 0, -2}},
        {"FwFault1=C1/96 #3 debug=5102", {"Download ISP", 0, 0, 0x5102}},
        {"FwFault1=C0/04 status=0/6", {"Write Index block", 0, 0x0006, 0}},
        {"FwFault1=C0/01 noanswer", {"Reset Device", kErrorSemTimeout, 0, 0}},
        {"FwFault1=06 status=0/2", {"Identify", 0, 0x0002, 0}},
        // A pretest that outlasts its time-out fails; a shorter hang only costs time.
        {"FwFault1=C2/90 hang=400", {"DoPretest", kErrorSemTimeout, 0, 0}},
        {"FwFault1=C2/90 hang=100", {}},
        // Host faults: the first C0 command is the index block, the second the reset.
        {"Fault=gone\nFaultOpcode=C0\nFaultAt=2", {"Reset Device", kErrorNoSuchDevice, 0, 0}},
        {"Fault=hang\nFaultOpcode=C1\nFaultAt=4\nFaultHangSeconds=60",
         {"Write MPISP2", kErrorSemTimeout, 0, 0}},
        // SCSI writes count as 01, reads as 02: the Write16 passes, the Read16 times out.
        {"Fault=silent\nFaultOpcode=02", {"Write16/Read16", kErrorSemTimeout, 0, 0}},
    };
    const Images images = makeImages();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Rig rig(c.keys);
        ASSERT_TRUE(rig.station);
        RawDrive d = rig.drive();
        Sequence seq(d, images);
        EXPECT_EQ(seq.run(), c.stop);
    }
}

// ---------------------------------------------------------------------------
// The Windows inbox NVMe driver: Identify and Get Log Page as protocol
// property queries, vendor commands as protocol commands, everything else
// refused by the driver.
// ---------------------------------------------------------------------------

class InboxPath {
public:
    InboxPath(Os& os, int disk) : os_(os), disk_(disk) {}

    // IOCTL_STORAGE_QUERY_PROPERTY, data + 52 bytes: property, standard
    // query, then the NVMe protocol-specific block with the data at 48.
    IoctlResult query(uint32_t property, uint32_t dataType, uint32_t value, uint32_t sub, Bytes& data) {
        const uint32_t len = uint32_t(data.size());
        Bytes b(len + 52, 0);
        putLe32(&b[0], property);
        putLe32(&b[4], 0);
        putLe32(&b[8], 3);
        putLe32(&b[12], dataType);
        putLe32(&b[16], value);
        putLe32(&b[20], sub);
        putLe32(&b[24], 40);
        putLe32(&b[28], len);
        IoctlResult r = ioctl(0x2D1400, b);
        if (r.ok) std::memcpy(data.data(), &b[48], len);
        return r;
    }

    // IOCTL_STORAGE_PROTOCOL_COMMAND, data + 212 bytes: the command at 80,
    // error information (the completion) at 144, data at 208.
    Reply command(const Cmd& c, Bytes& data, bool admin = true) {
        const uint32_t len = uint32_t(data.size());
        const bool toDevice = c.opcode & 1, fromDevice = c.opcode & 2;
        Bytes b(len + 212, 0);
        putLe32(&b[0], 1);
        putLe32(&b[4], 84);
        putLe32(&b[8], 3);
        putLe32(&b[12], 0x80000000u);
        putLe32(&b[24], 64);
        putLe32(&b[28], 64);
        if (toDevice) {
            putLe32(&b[32], len);
            putLe32(&b[48], 208);
            std::memcpy(&b[208], data.data(), len);
        } else if (fromDevice) {
            putLe32(&b[36], len);
            putLe32(&b[52], 208);
        }
        putLe32(&b[40], kDefaultTimeout);
        putLe32(&b[44], 144);
        putLe32(&b[56], admin ? 1 : 2);
        b[80] = c.opcode;
        putLe32(&b[84], c.nsid);
        putLe32(&b[120], c.cdw10);
        putLe32(&b[128], c.cdw12);
        putLe32(&b[132], c.cdw13);
        putLe32(&b[136], c.cdw14);
        Reply r;
        r.io = ioctl(0x2DD3C0, b);
        if (!r.io.ok) return r;
        returnStatus = getLe32(&b[16]);
        uint32_t dw3 = getLe32(&b[144 + 12]);
        r.code = uint16_t((dw3 >> 17) & 0xFF);
        r.type = uint16_t((dw3 >> 25) & 7);
        if (fromDevice) std::memcpy(data.data(), &b[208], len);
        return r;
    }
    Reply vendor(uint8_t op, uint32_t sub, Bytes& data, uint32_t cdw13 = 0, bool admin = true) {
        return command({op, 0, uint32_t(data.size() / 4), sub, cdw13, 0}, data, admin);
    }
    int runMode(bool admin = true) {
        Bytes id(2048, 0);
        return vendor(0xC2, 0x40, id, 0, admin).ok() ? id[4] : -1;
    }

    uint32_t returnStatus = 0; // of the last protocol command

private:
    IoctlResult ioctl(uint32_t code, Bytes& b) {
        uint32_t err = 0;
        OsHandle h = os_.createFile("\\\\.\\PHYSICALDRIVE" + std::to_string(disk_),
                                    win::kGenericRead | win::kGenericWrite,
                                    win::kFileShareRead | win::kFileShareWrite, err);
        if (h == kInvalidOsHandle) return IoctlResult{false, 0, err};
        IoctlResult r = os_.deviceIoControl(h, code, b, b);
        os_.closeHandle(h);
        return r;
    }
    Os& os_;
    int disk_;
};

TEST(EndToEnd, InboxDriverCarriesQueriesAndVendorCommandsOnly) {
    Rig rig("State=isp\nSerial=INBOX0000000000007\nModel=KV5190DL INBOX\nCapacitySectors=2000000", "",
            "inbox");
    ASSERT_TRUE(rig.station);
    InboxPath p(rig.os(), rig.diskNumber());

    // Identify Controller: adapter property, CNS 1, NSID 0.
    Bytes ic(4096, 0);
    ASSERT_TRUE(p.query(49, 1, 1, 0, ic).ok);
    EXPECT_EQ(text(ic, 4, 20), "INBOX0000000000007  ");
    EXPECT_EQ(text(ic, 24, 15), "KV5190DL INBOX ");
    // Identify Namespace 1: device property, CNS 0, NSID 1.
    Bytes in(4096, 0);
    ASSERT_TRUE(p.query(50, 1, 0, 1, in).ok);
    EXPECT_EQ(getLe64(&in[0]), 2000000u);
    // SMART log: device property, log 2, the NSID as sub-value.
    Bytes smart(512, 0xEE);
    ASSERT_TRUE(p.query(50, 2, 2, 0xFFFFFFFFu, smart).ok);
    EXPECT_NE(smart, Bytes(512, 0xEE));

    // Vendor admin and vendor I/O commands go as protocol commands.
    EXPECT_EQ(p.runMode(), 2);
    EXPECT_EQ(p.returnStatus, 0u);
    EXPECT_EQ(p.runMode(false), 2) << "vendor I/O opcode on the I/O queue";
    Bytes none;
    ASSERT_TRUE(p.vendor(0xC0, 0x01, none, 1).ok()) << "reset into ROM";
    EXPECT_EQ(p.runMode(), 0);
    // What the drive refuses comes back in the completion, the request itself
    // went through.
    Bytes chunk(16384, 0);
    Reply r = p.vendor(0xC1, 0x96, chunk);
    ASSERT_TRUE(r.io.ok);
    EXPECT_EQ(r.status(), 0x0001) << "ISP chunk in ROM: invalid opcode";
    EXPECT_EQ(p.returnStatus, 1u);

    // The driver keeps the standard commands to itself: Identify and an NVMe
    // Read sent as protocol commands are refused before reaching the drive.
    Bytes id(4096, 0);
    EXPECT_FALSE(p.command({0x06, 0, 1}, id).io.ok);
    Bytes sector(512, 0);
    EXPECT_FALSE(p.command({0x02, 1, 0}, sector, false).io.ok);
}

// ---------------------------------------------------------------------------
// A tester socket: NVMe commands through the bridge's buffer protocol and
// the socket's GPIO protocol, both over WRITE BUFFER / READ BUFFER.
// ---------------------------------------------------------------------------

class SocketPath {
public:
    explicit SocketPath(RawDrive& d) : d_(d) {}

    // WRITE BUFFER (3Bh) / READ BUFFER (3Ch), mode FFh, offset 0, length in
    // bytes 6-8.
    bool buffer(bool write, uint8_t id, Bytes& data) {
        const uint32_t len = uint32_t(data.size());
        Bytes cdb = {uint8_t(write ? 0x3B : 0x3C),
                     0xFF,
                     id,
                     0,
                     0,
                     0,
                     uint8_t(len >> 16),
                     uint8_t(len >> 8),
                     uint8_t(len),
                     0};
        RawDrive::Scsi s = d_.scsi(cdb, data, !write);
        return s.io.ok && s.status == 0;
    }

    struct Answer {
        bool transfers = false; // command, data and status buffers all moved
        bool marked = false;    // status starts with "NVMe" and has bit 0 of byte 4
        uint16_t status = 0;    // SCT << 8 | SC of the completion at 8
        bool ok() const { return transfers && marked && status == 0; }
    };

    // Command buffer (the command, the time-out at 64, the queue at 68), the
    // data phase by the opcode's direction (2 sectors into scratch without
    // data), then the status buffer.
    Answer nvme(const Cmd& c, Bytes& data, bool admin = true) {
        Bytes cmd(1024, 0);
        cmd[0] = c.opcode;
        putLe32(&cmd[4], c.nsid);
        putLe32(&cmd[40], c.cdw10);
        putLe32(&cmd[48], c.cdw12);
        putLe32(&cmd[52], c.cdw13);
        putLe32(&cmd[56], c.cdw14);
        putLe32(&cmd[64], d_.timeout);
        cmd[68] = admin ? 0 : 1;
        Answer a;
        if (!buffer(true, 0, cmd)) return a;
        Bytes scratch(1024, 0);
        bool moved = (c.opcode & 1)   ? buffer(true, 1, data)
                     : (c.opcode & 2) ? buffer(false, 1, data)
                                      : buffer(false, 1, scratch);
        Bytes st(1024, 0);
        a.transfers = buffer(false, 2, st) && moved;
        a.marked = text(st, 0, 4) == "NVMe" && (st[4] & 1) != 0;
        a.status = uint16_t((getLe32(&st[8 + 12]) >> 17) & 0x7FF);
        return a;
    }
    Answer vendor(uint8_t op, uint32_t sub, Bytes& data, uint32_t cdw13 = 0) {
        return nvme({op, 0, uint32_t(data.size() / 4), sub, cdw13, 0}, data);
    }
    int runMode() {
        Bytes id(2048, 0);
        return vendor(0xC2, 0x40, id).ok() ? id[4] : -1;
    }

    // GPIO: a command buffer with only the time-out and the code, then the
    // argument ("GPIO" + u16) or the answer through buffer 1.
    bool gpioCommand(uint8_t code, uint16_t arg) {
        Bytes cmd = gpioBuffer(code), a(1024, 0);
        std::memcpy(a.data(), "GPIO", 4);
        putLe16(&a[4], arg);
        return buffer(true, 0, cmd) && buffer(true, 1, a);
    }
    Bytes gpioRead(uint8_t code, size_t len) {
        Bytes cmd = gpioBuffer(code), a(len, 0);
        if (!buffer(true, 0, cmd) || !buffer(false, 1, a)) return {};
        return a;
    }

private:
    Bytes gpioBuffer(uint8_t code) {
        Bytes cmd(1024, 0);
        putLe32(&cmd[64], d_.timeout);
        cmd[68] = code;
        return cmd;
    }
    RawDrive& d_;
};

TEST(EndToEnd, TesterSocketCarriesNvmeAndGpioThroughItsBuffers) {
    Rig rig("Hub=0\nPort=3\nSocketText=KVR SOCKET TEST", "Fixture=usb", "socket");
    ASSERT_TRUE(rig.station);
    RawDrive d = rig.drive();
    SocketPath p(d);

    // The socket tells where it sits: "PORT" and the tester port word.
    Bytes port = p.gpioRead(6, 512);
    ASSERT_EQ(port.size(), 512u);
    EXPECT_EQ(text(port, 0, 4), "GPIO");
    EXPECT_EQ(text(port, 8, 4), "PORT");
    EXPECT_EQ(getLe32(&port[12]), 0x80A50403u);
    Bytes info = p.gpioRead(7, 1024);
    ASSERT_EQ(info.size(), 1024u);
    EXPECT_EQ(text(info, 13, 15), "KVR SOCKET TEST");

    // Identify Controller, then the MPISP download and the run mode through
    // vendor commands in both directions, and a reset without data.
    Bytes ic(4096, 0);
    SocketPath::Answer a = p.nvme({0x06, 0, 1}, ic);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(getLe16(&ic[0]), 0x7C5F);
    EXPECT_EQ(p.runMode(), 0);
    Bytes mpIsp = simfwtest::makeImage(2 * kChunk, {{2, 0x400, 2 * kChunk - 0x400}}, nullptr, 9);
    for (size_t off = 0; off < mpIsp.size(); off += kChunk) {
        Bytes chunk(mpIsp.begin() + off, mpIsp.begin() + off + kChunk);
        uint32_t cdw13 = uint32_t(off / 512) | (off + kChunk == mpIsp.size() ? 0x80000000u : 0);
        ASSERT_TRUE(p.vendor(0xC1, 0x80000088u, chunk, cdw13).ok());
    }
    EXPECT_EQ(p.runMode(), 1);
    // What the drive refuses arrives in a marked status with its code.
    Bytes chunk(kChunk, 0);
    a = p.vendor(0xC1, 0x96, chunk, 5);
    EXPECT_TRUE(a.transfers && a.marked);
    EXPECT_EQ(a.status, 0x000C) << "ISP chunk 5 first: sequence error";
    Bytes none;
    ASSERT_TRUE(p.vendor(0xC0, 0x01, none).ok());
    EXPECT_EQ(p.runMode(), 0) << "nothing installed: the reset lands in ROM";

    // The bridge's own refusals: a data phase against the opcode's direction,
    // and a data phase with no command before it.
    Bytes cmd(1024, 0);
    cmd[0] = 0xC2;
    putLe32(&cmd[40], 512);
    putLe32(&cmd[48], 0x40);
    putLe32(&cmd[64], d.timeout);
    ASSERT_TRUE(p.buffer(true, 0, cmd));
    Bytes id(2048, 0);
    EXPECT_FALSE(p.buffer(true, 1, id));
    EXPECT_FALSE(p.buffer(false, 1, id));

    // A socket switched off: the command's transfers fail and the status
    // carries no "NVMe" mark. Switched on, the drive boots from its flash.
    ASSERT_TRUE(p.gpioCommand(5, 0));
    ASSERT_TRUE(p.gpioCommand(2, 0));
    a = p.nvme({0x06, 0, 1}, ic);
    EXPECT_FALSE(a.transfers);
    EXPECT_FALSE(a.marked);
    ASSERT_TRUE(p.gpioCommand(2, 1));
    EXPECT_EQ(p.runMode(), 0);
}

// ---------------------------------------------------------------------------
// The caller's time-out on the user-data path: like every other path, a
// transfer the drive completes only after the request's time-out has failed
// (error 121); a time-out of 0 sets no limit.
// ---------------------------------------------------------------------------

TEST(EndToEnd, UserDataTransfersFailWhenTheDriveOutlastsTheirTimeOut) {
    using win::kErrorSemTimeout;
    Rig rig("State=isp\nFwPerMiBLatencyMs=40000"); // 40 s for the 1 MiB moved below
    ASSERT_TRUE(rig.station);
    RawDrive d = rig.drive();
    auto cdb = [](uint8_t op, uint32_t blocks) {
        Bytes c(16, 0);
        c[0] = op;
        putBe32(&c[6], 4096);
        putBe32(&c[10], blocks);
        return c;
    };
    const Bytes written = simfwtest::pattern(1 << 20, 0x3C);
    struct Case {
        uint32_t timeout;
        uint8_t op; // WRITE(16) or READ(16)
        uint32_t error;
    };
    const Case cases[] = {
        {30, 0x8A, kErrorSemTimeout},
        {30, 0x88, kErrorSemTimeout},
        {41, 0x8A, 0},
        {41, 0x88, 0},
        {0, 0x8A, 0},
        {0, 0x88, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "op " << std::hex << int(c.op) << std::dec << ", time-out " << c.timeout);
        d.timeout = c.timeout;
        Bytes data = c.op == 0x8A ? written : Bytes(written.size(), 0);
        RawDrive::Scsi r = d.scsi(cdb(c.op, uint32_t(written.size() / 512)), data, c.op == 0x88);
        EXPECT_EQ(r.io.ok, c.error == 0);
        EXPECT_EQ(r.io.ok ? 0u : r.io.error, c.error);
        if (c.error != 0) continue;
        EXPECT_EQ(r.status, 0);
        if (c.op == 0x88) {
            EXPECT_EQ(data, written);
        }
    }

    // The host's own hang fault on a READ: past the time-out it fails, within
    // it or with no limit it only costs its time.
    const std::pair<uint32_t, uint32_t> hangs[] = {{30, kErrorSemTimeout}, {61, 0}, {0, 0}};
    for (const auto& [timeout, error] : hangs) {
        SCOPED_TRACE(testing::Message() << "hang, time-out " << timeout);
        Rig hung("State=isp\nFault=hang\nFaultOpcode=02\nFaultHangSeconds=60");
        ASSERT_TRUE(hung.station);
        RawDrive h = hung.drive();
        h.timeout = timeout;
        Bytes data(512, 0);
        RawDrive::Scsi r = h.scsi(cdb(0x88, 1), data, true);
        EXPECT_EQ(r.io.ok ? 0u : r.io.error, error);
    }
}

// ---------------------------------------------------------------------------
// A station loaded from its rig file keeps what each drive's flash holds
// beside the rig, so that the next process (a scan after a production run)
// finds the drives as the last one left them.
// ---------------------------------------------------------------------------

// A program folder with "Sim/Rig.ini" of one drive, loaded as a process
// loads it.
struct StationFolder {
    TempDir dir;
    const std::string sim = dir.str() + "Sim/";

    explicit StationFolder(const std::string& driveKeys) {
        EXPECT_TRUE(writeFileAtomic(sim + "css.pem", keys().css.publicPem()));
        writeRig(driveKeys);
    }
    void writeRig(const std::string& driveKeys) {
        EXPECT_TRUE(
            writeFileAtomic(sim + "Rig.ini", "[Station]\nTimeScalePercent=0\n[Drive0]\nCssPublicKey=css.pem\n"
                                             "PretestMs=" +
                                                 std::to_string(kPretestMs) + "\n" + driveKeys + "\n"));
    }
    std::unique_ptr<sim::SimStation> load() {
        std::string error;
        auto station = sim::SimStation::load(sim + "Rig.ini", error);
        EXPECT_TRUE(station) << error;
        return station;
    }
    std::string stateFile() const { return sim + "State/Drive0.state"; }
    std::string controllerFile() const { return sim + "State/Drive0.ram"; }
    // The station's mains off and on between two processes.
    void powerCycle() {
        auto station = load();
        ASSERT_TRUE(station);
        station->powerCycle();
    }

    // Takes the drive from ROM to a finished ISP drive in a station of its
    // own, gone when this returns.
    void program() {
        auto station = load();
        ASSERT_TRUE(station);
        RawDrive d(*station, Rig::lastDiskNumber(*station));
        Sequence seq(d, makeImages());
        ASSERT_EQ(seq.run(), Stop{});
        // Forced into ROM: only the controller's RAM knows.
        ASSERT_TRUE(d.vendor(0xC0, 0x01, 1).ok());
        ASSERT_TRUE(fileExists(stateFile()));
    }
};

int runMode(RawDrive& d) {
    Bytes b;
    return d.read(0x40, b, 2048).ok() ? b[4] : -1;
}

TEST(EndToEnd, AProgrammedDriveStaysInItsForcedRomUntilThePowerCyclesThenBootsItsIsp) {
    StationFolder folder("State=rom");
    folder.program();
    {
        auto station = folder.load();
        ASSERT_TRUE(station);
        RawDrive d(*station, Rig::lastDiskNumber(*station));
        EXPECT_EQ(runMode(d), 0) << "the controller still runs the ROM it was forced into";
        Bytes id(4096, 0);
        ASSERT_TRUE(d.nvme({0x06, 0, 1}, id).ok());
        EXPECT_EQ(text(id, 24, 12), "KV5190DL ROM");
    }
    folder.powerCycle();

    auto station = folder.load();
    ASSERT_TRUE(station);
    RawDrive d(*station, Rig::lastDiskNumber(*station));
    EXPECT_EQ(runMode(d), 2) << "boots the ISP firmware its flash holds";
    Bytes id(4096, 0);
    ASSERT_TRUE(d.nvme({0x06, 0, 1}, id).ok());
    EXPECT_EQ(text(id, 4, 20), "E2E0000000042       ");
    EXPECT_EQ(text(id, 24, 16), "KV5190DL E2E 1TB");
    EXPECT_EQ(text(id, 64, 8), "E2EFW001");
    Bytes cap(32, 0);
    ASSERT_EQ(d.scsi({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, cap, true).status, 0);
    EXPECT_EQ(getBe32(&cap[4]) + 1, kTableCapacity) << "the capacity the pretest gave";
    // The host built its devices from the drive as it came back.
    auto disks = station->enumerateInterfaces(win::kGuidDevInterfaceDisk);
    EXPECT_NE(disks.back().devicePath.find("prod_kv5190dl_e2e_1tb"), std::string::npos)
        << disks.back().devicePath;
}

TEST(EndToEnd, AChangedRigOrADamagedStateFileStartsTheDriveOver) {
    struct Case {
        const char* what;
        std::function<void(StationFolder&)> spoil;
    };
    const Case cases[] = {
        {"rig section changed", [](StationFolder& f) { f.writeRig("State=rom\nSerial=SIMCHANGED"); }},
        {"state file truncated",
         [](StationFolder& f) {
             Bytes b;
             ASSERT_TRUE(readWholeFile(f.stateFile(), b));
             b.resize(b.size() - 100);
             ASSERT_TRUE(writeFileAtomic(f.stateFile(), b));
         }},
        {"state file overwritten",
         [](StationFolder& f) {
             ASSERT_TRUE(writeFileAtomic(f.stateFile(), Bytes(fileSize(f.stateFile()), 0)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StationFolder folder("State=rom");
        folder.program();
        c.spoil(folder);

        auto station = folder.load();
        ASSERT_TRUE(station);
        RawDrive d(*station, Rig::lastDiskNumber(*station));
        EXPECT_EQ(runMode(d), 0) << "a blank drive in ROM, as the rig says";
        Bytes id(4096, 0);
        ASSERT_TRUE(d.nvme({0x06, 0, 1}, id).ok());
        EXPECT_EQ(text(id, 24, 12), "KV5190DL ROM");
        EXPECT_FALSE(fileExists(folder.stateFile()));
    }
}

// ---------------------------------------------------------------------------
// The read-RDT and maintenance runs' commands over the raw path: what the
// drive's flash gives them and where they leave the drive.
// ---------------------------------------------------------------------------

bool beginsWith(const Bytes& b, size_t at, std::string_view t) {
    return b.size() >= at + t.size() && std::memcmp(b.data() + at, t.data(), t.size()) == 0;
}

// From any mode to MPISP in RAM, as the maintenance runs get there.
void toMpIsp(RawDrive& d) {
    ASSERT_TRUE(d.vendor(0xC0, 0x01, 1).ok());
    ASSERT_EQ(runMode(d), 0);
    const Bytes img = makeImages().mpIsp;
    for (size_t off = 0; off < img.size(); off += kChunk) {
        const size_t n = std::min(kChunk, img.size() - off);
        Bytes chunk(img.begin() + off, img.begin() + off + n);
        const uint32_t last = off + n == img.size() ? 0x80000000u : 0;
        ASSERT_TRUE(d.vendor(0xC1, 0x80000088u, chunk, uint32_t(off / 512) | last).ok());
    }
    ASSERT_EQ(runMode(d), 1);
}

Bytes tableOf(RawDrive& d) {
    Bytes t;
    EXPECT_TRUE(d.read(0x87, t, 2048).ok());
    return t;
}

// ReadFlashPageDL of a page of a unit the table names; empty when it fails.
Bytes flashPage(RawDrive& d, const Bytes& table, uint32_t unit, uint32_t page, uint8_t mode, size_t len) {
    auto [block, cdw14] = simfwtest::unitAddress(table, unit);
    Bytes b(len, 0);
    return d.vendor(0xC2, 0x4E | uint32_t(mode) << 8, b, block | page << 16, cdw14).ok() ? b : Bytes{};
}

bool goodSpare(const Bytes& read) {
    if (read.size() < 512) return false;
    const uint8_t* spare = read.data() + read.size() - 512;
    return spare[32] == 0 && spare[33] == 0 && spare[0] == 0xE1;
}

TEST(EndToEnd, RdtPiecesAndBothPageSearchesFindOneRecord) {
    Rig rig("State=rdt\nRdtResult=0x0152\nRdtBadBlocks=40\nRdtLong=1");
    ASSERT_TRUE(rig.station);
    RawDrive d = rig.drive();
    Bytes pieces;
    auto piece = [&](uint32_t type, uint32_t offset) {
        Bytes b(kChunk, 0);
        ASSERT_TRUE(d.vendor(0xC2, 0xB7, b, type, offset & 0xFF).ok()) << type << "/" << offset;
        pieces.insert(pieces.end(), b.begin(), b.end());
    };
    piece(1, 0);
    for (uint32_t i = 0; i < 8; ++i)
        piece(4, 32 * i);
    piece(7, 256);
    for (uint32_t i = 0; i < 8; ++i)
        piece(9, 256 + 32 * i);
    ASSERT_TRUE(beginsWith(pieces, 0, "RDT@"));
    EXPECT_EQ(getLe16(&pieces[10]), 0x0152);
    EXPECT_EQ(getLe16(&pieces[32]), 40);

    toMpIsp(d);
    const Bytes table = tableOf(d);
    const uint32_t pageBytes = table[67] * 512u;
    auto search = [&](uint32_t unit, uint32_t first, uint32_t pages) {
        Bytes got;
        for (uint32_t i = 0; i < pages; ++i) {
            Bytes p = flashPage(d, table, unit, first + i, 0xCD, pageBytes + 512);
            EXPECT_TRUE(goodSpare(p)) << "page " << first + i;
            if (p.empty()) return got;
            got.insert(got.end(), p.begin(), p.begin() + pageBytes);
        }
        return got;
    };
    EXPECT_EQ(search(table[32], table[191], table[69] - table[191]), pieces)
        << "ISP form, all of it (RdtLong)";
    EXPECT_EQ(search(table[35], 0, 163840 / pageBytes), Bytes(pieces.begin(), pieces.begin() + 163840))
        << "RDT form, 160 KiB";
}

// The dump's candidate loop: S from MPInfo offset 840, N = byte 118 + S /
// page, header pages (byte 123) with mode 95h and U x 512 - 1536 bytes, the
// others with mode C5h and (U + 1) x 512 bytes. The first candidate of table
// bytes 32..39 whose pages are all good; -1 for none.
int dumpCandidate(RawDrive& d, Bytes& dump) {
    Bytes pm;
    EXPECT_TRUE(d.read(0x58, pm, 8192).ok());
    const uint32_t size = 1024u * uint32_t(std::stoul(text(pm, 4096 + 840, 4)));
    toMpIsp(d);
    const Bytes table = tableOf(d);
    const uint32_t U = table[67], H = table[123], N = table[118] + size / (U * 512);
    for (int c = 0; c < 8; ++c) {
        dump.clear();
        uint32_t k = 0;
        for (; k < N; ++k) {
            Bytes p = flashPage(d, table, table[32 + c], k, k < H ? 0x95 : 0xC5,
                                k < H ? U * 512 - 1536 : (U + 1) * 512);
            if (!goodSpare(p)) break;
            p.resize((U + 1) * 512, 0);
            dump.insert(dump.end(), p.begin(), p.begin() + U * 512);
        }
        if (k == N) return c;
    }
    return -1;
}

TEST(EndToEnd, MaintenanceRunsLeaveTheDriveAsTheToolExpects) {
    struct Case {
        const char* what;
        const char* keys;
        std::function<void(RawDrive&)> run;
    };
    const Case cases[] = {
        {"erase system block: blocks 0..4 of every CE and plane, CE alone in the CE/channel value",
         "State=isp",
         [](RawDrive& d) {
             toMpIsp(d);
             const Bytes table = tableOf(d);
             const int ces = std::popcount(table[16]), channels = std::popcount(table[17]);
             for (int h = 0; h < channels; ++h)
                 for (int e = 0; e < ces; ++e)
                     for (uint32_t l = 0; l < table[19]; ++l)
                         for (uint32_t b = 0; b < 5; ++b) {
                             Bytes none;
                             ASSERT_TRUE(
                                 d.nvme({0xC0, 0, 0, 0x03 | 0x84 << 8, b, uint32_t(e) | l << 8}, none).ok());
                         }
             ASSERT_TRUE(d.vendor(0xC0, 0x01, 0).ok());
             EXPECT_EQ(runMode(d), 0);
             EXPECT_FALSE(beginsWith(tableOf(d), 0, "KV5190PARA"));
         }},
        {"SN changer: MPInfo rewritten in MPISP, SMART cleared, namespace 1 formatted", "State=isp",
         [](RawDrive& d) {
             Bytes mp;
             ASSERT_TRUE(d.read(0x58, mp, 8192).ok());
             ASSERT_EQ(text(mp, 0, 8), "ISP Rev:");
             toMpIsp(d);
             std::memcpy(&mp[4608], "SNE2E000000000000077", 20);
             ASSERT_TRUE(d.write(0x97, mp).ok());
             EXPECT_EQ(d.debugCode(), 0);
             ASSERT_TRUE(d.vendor(0xC0, 0x01, 0).ok());
             ASSERT_EQ(runMode(d), 2);
             Bytes id(4096, 0);
             ASSERT_TRUE(d.nvme({0x06, 0, 1}, id).ok());
             EXPECT_EQ(text(id, 4, 20), "SNE2E000000000000077");
             EXPECT_TRUE(d.vendor(0xC0, 0x0E).ok());
             Bytes none;
             EXPECT_TRUE(d.nvme({0x80, 1}, none).ok());
             Bytes log(1024, 0);
             ASSERT_TRUE(d.nvme({0x02, 0xFFFFFFFFu, 0xC6 | (1024 / 4 - 1) << 16}, log).ok());
             EXPECT_GT(getLe32(&log[624]), 0u) << "the spare block count";
         }},
        {"dump: the first candidate has a bad page", "State=isp\nBadSystemPage1=0 5",
         [](RawDrive& d) {
             Bytes dump;
             EXPECT_EQ(dumpCandidate(d, dump), 1);
             EXPECT_EQ(text(dump, 0, 8), "KVSYSINF");
             ASSERT_TRUE(d.vendor(0xC0, 0x01, 0).ok());
             EXPECT_EQ(runMode(d), 2) << "a normal reset from MPISP starts the ISP again";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.keys);
        ASSERT_TRUE(rig.station);
        RawDrive d = rig.drive();
        c.run(d);
    }
}

// A finished drive the rig forces into ROM arrives in ROM; from then on each
// process finds the controller running what the last one left it running,
// also when nothing in the flash changed, until the station's power cycles:
// then it boots its ISP.
TEST(EndToEnd, TheControllerKeepsWhatItRunsFromProcessToProcessUntilThePowerCycles) {
    StationFolder folder("State=rom\nInstalled=isp");
    auto inNextProcess = [&](const std::function<void(RawDrive&)>& visit) {
        auto station = folder.load();
        ASSERT_TRUE(station);
        RawDrive d(*station, Rig::lastDiskNumber(*station));
        visit(d);
    };
    inNextProcess([](RawDrive& d) {
        EXPECT_EQ(runMode(d), 0) << "as the rig says";
        // A read-RDT run's visit: MPISP, a page read, back to the ISP.
        toMpIsp(d);
        EXPECT_FALSE(flashPage(d, tableOf(d), 0, 0, 0xC5, 16896).empty());
        ASSERT_TRUE(d.vendor(0xC0, 0x01, 0).ok());
        EXPECT_EQ(runMode(d), 2);
    });
    EXPECT_FALSE(fileExists(folder.stateFile())) << "nothing in flash changed";
    EXPECT_TRUE(fileExists(folder.controllerFile()));
    inNextProcess([](RawDrive& d) {
        EXPECT_EQ(runMode(d), 2) << "still running the ISP the last process reset it into";
        toMpIsp(d);
    });
    inNextProcess([](RawDrive& d) {
        EXPECT_EQ(runMode(d), 1) << "MPISP is still in RAM";
        EXPECT_FALSE(flashPage(d, tableOf(d), 0, 0, 0xC5, 16896).empty()) << "and answers";
        ASSERT_TRUE(d.vendor(0xC0, 0x01, 1).ok());
    });
    inNextProcess([](RawDrive& d) { EXPECT_EQ(runMode(d), 0) << "forced into ROM"; });

    folder.powerCycle();
    inNextProcess([](RawDrive& d) { EXPECT_EQ(runMode(d), 2) << "boots what its flash holds"; });
}

} // namespace
} // namespace mp::test
