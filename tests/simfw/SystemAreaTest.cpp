// What the read-RDT and maintenance runs find in the drive's flash: the RDT
// result record in its three readings, the system blocks an erase takes,
// the pages a dump reads, the MPInfo the SN changer rewrites, and a
// finished drive the rig forces into ROM. Every check goes through the
// drive's admin entry with the dwords the tool sends.
#include "DriveFixture.h"

#include "common/IniFile.h"

#include <gtest/gtest.h>

#include <string>

using namespace simfwtest;

namespace {

// Size of one chunked-read piece. The 18 pieces of chunkedRead give 18 * 16384 = 294912 bytes.
constexpr uint32_t kPieceBytes = 16384;

// A drive built from rig keys of one section, as the station builds it.
std::unique_ptr<EmulatedDrive> rigDrive(const std::string& keys) {
    IniFile ini;
    // The zero pretest and reset delays are placed ahead of the caller's keys, and the drive gets
    // a ManualClock. On a parse error the pointer is null and a non-fatal failure carries the
    // message, so callers must still ASSERT on the result.
    ini.loadText("[Drive0]\nPretestMs=0\nFwResetMs=0\n" + keys + "\n");
    std::string error;
    auto d = EmulatedDrive::fromRig(ini, "Drive0", "", error, std::make_shared<ManualClock>());
    EXPECT_TRUE(d) << error;
    return d;
}

Bytes driveInfo(EmulatedDrive& d) {
    return readVendor(d, 0x87, 2048);
}

// ReadFlashPageDL of one page of a unit the table names.
Bytes readPage(EmulatedDrive& d, const Bytes& info, uint32_t unit, uint32_t page, uint8_t mode, size_t len,
               NvmeCompletion* c = nullptr) {
    // unitAddress supplies the block and CDW14. The mode sits in bits 8..15 of the subcode, and
    // the page in bits 16..31 of CDW13. For example, mode CDh on page 3 sends subcode CD4Eh with
    // CDW13 = block | 30000h.
    auto [block, cdw14] = unitAddress(info, unit);
    return readVendor(d, 0x4E | uint32_t(mode) << 8, len, block | page << 16, cdw14, c);
}

// The page's spare area ends the read: good when bytes 32 and 33 are 0 and
// the written-page mark E1h stands in byte `mark`.
bool goodPage(const Bytes& read, size_t mark = 0) {
    // The spare is always the last 512 bytes of whatever was read, so the read must be at least
    // 512 bytes long. For a full read that means the page length plus 512.
    const uint8_t* spare = read.data() + read.size() - 512;
    return spare[32] == 0 && spare[33] == 0 && spare[mark] == 0xE1;
}

void forceRomThenMpIsp(EmulatedDrive& d) {
    // A CDW13 of 1 on reset command 01h leaves the drive in ROM (mode 0), unlike the CDW13 0
    // resets elsewhere. A failed ASSERT here returns only from this helper, not from the calling
    // test.
    ASSERT_TRUE(vendor(d, 0xC0, 0x01, 1).ok());
    ASSERT_EQ(runMode(d), 0);
    ASSERT_TRUE(downloadMpIsp(d, makeMpIsp()));
    ASSERT_EQ(runMode(d), 1);
}

// The chunked read: types 1, 4, 7, 9 in 16 KiB pieces, the offset's low
// byte in CDW14.
Bytes chunkedRead(EmulatedDrive& d) {
    struct Piece {
        uint32_t type, offset;
    };
    // The piece order is: type 1 at 0, eight type-4 pieces at 0..224, type 7 at 256, and eight
    // type-9 pieces at 256..480. Only the low byte of the offset reaches CDW14, so 256 is sent as
    // 0 and 288 as 32. The type-7 piece is tenth, so it lands at 9 * 16384 = 147456.
    std::vector<Piece> pieces{{1, 0}};
    for (uint32_t i = 0; i < 8; ++i)
        pieces.push_back({4, 32 * i});
    pieces.push_back({7, 256});
    for (uint32_t i = 0; i < 8; ++i)
        pieces.push_back({9, 256 + 32 * i});
    Bytes all;
    for (const Piece& p : pieces) {
        NvmeCompletion c;
        Bytes piece = readVendor(d, 0xB7, kPieceBytes, p.type, p.offset & 0xFF, &c);
        EXPECT_TRUE(c.ok()) << "type " << p.type << " offset " << p.offset;
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

// Pages [first, first + count) of a unit, their data parts one after the other.
Bytes readPages(EmulatedDrive& d, const Bytes& info, uint32_t unit, uint32_t first, uint32_t count) {
    // Byte 67 of the table is the page data size in 512-byte units. Each read asks for one extra
    // 512-byte spare, which goodPage checks and which is then dropped.
    const uint32_t pageBytes = info[67] * 512u;
    Bytes all;
    for (uint32_t i = 0; i < count; ++i) {
        NvmeCompletion c;
        Bytes p = readPage(d, info, unit, first + i, 0xCD, pageBytes + 512, &c);
        EXPECT_TRUE(c.ok() && goodPage(p)) << "page " << first + i;
        all.insert(all.end(), p.begin(), p.begin() + pageBytes);
    }
    return all;
}

bool beginsWith(const Bytes& b, size_t at, std::string_view text) {
    // Returns false rather than reading past the end when the buffer is too short.
    return b.size() >= at + text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

TEST(RdtRecord, RigKeysMakeTheRecordThatEveryReadFinds) {
    auto d = rigDrive("State=rdt\nRdtResult=0x0152\nRdtVersion=20170102\nRdtTemperature=51\nRdtHours=7\n"
                      "RdtSeconds=61\nRdtLong=1\nRdtMaxEcc1=1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
                      "RdtBad1=2 1 1 0 1 300 9 65535 loop=3 tlc timeout\nRdtBad2=0 3 1 1 0 12 0\n"
                      "RdtBadBlocks=2");
    ASSERT_TRUE(d);
    ASSERT_EQ(runMode(*d), 4);
    const Bytes r = chunkedRead(*d);
    ASSERT_EQ(r.size(), 294912u);

    // The version 20170102 is stored as the four bytes 20h 17h 01h 02h.
    EXPECT_TRUE(beginsWith(r, 0, "RDT@"));
    EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 8), (Bytes{0x20, 0x17, 0x01, 0x02}));
    EXPECT_EQ(r[8], 1);
    EXPECT_EQ(r[9], 51);
    EXPECT_EQ(getLe16(&r[10]), 0x0152);
    EXPECT_EQ(getLe16(&r[12]), 7);
    EXPECT_EQ(getLe16(&r[14]), 61);
    ASSERT_EQ(getLe16(&r[32]), 4) << "two entries given, two generated";
    uint16_t byType[4] = {0, 0, 0, 0};
    // The low two bits of byte 2 in each 32-byte bad-block entry, starting at 16384, give its
    // type. The counts for types 0, 1 and 2 must match the record's words at 34, 36 and 38.
    for (int i = 0; i < 4; ++i)
        ++byType[r[16384 + 32 * i + 2] & 3];
    EXPECT_EQ(getLe16(&r[34]), byType[0]);
    EXPECT_EQ(getLe16(&r[36]), byType[1]);
    EXPECT_EQ(getLe16(&r[38]), byType[2]);
    // The max-ECC rows start at byte 48, 64 bytes per row, with 16 bytes per channel and 2 bytes
    // per die. RdtMaxEcc1's sixteen values therefore fill channel c, die d with 4c + d + 1.
    for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t die = 0; die < 4; ++die)
            EXPECT_EQ(getLe16(&r[48 + 64 + 16 * c + 2 * die]), 4 * c + die + 1)
                << "row 1 as the rig gives it";
    EXPECT_NE(getLe16(&r[48]), 0) << "CE 0, channel 0, die 0 is populated";
    EXPECT_EQ(getLe16(&r[48 + 4]), 0) << "die 2 is not";
    EXPECT_EQ(getLe16(&r[48 + 128]), 0) << "CE 2 is not";
    EXPECT_EQ(Bytes(r.begin() + 656, r.begin() + 656 + 97), Bytes(97, 0))
        << "no RDT package: no setting block";
    // Byte 2065 holds RdtBadBlocks.
    EXPECT_EQ(r[2065], 2);

    // RdtBad1: a read fail, loop 3, TLC, time-out, uncorrectable, block 300,
    // page 9, channel 1, CE 1, logical unit 0, plane 1.
    const uint8_t* e = &r[16384];
    EXPECT_EQ(getLe16(e), 3);
    EXPECT_EQ(e[2], 2 | 4 | 8);
    // Block 300 is 12Ch, split as a low byte at +3 (2Ch) and a high byte at +23 (01h). Byte +6 is
    // channel << 4 | CE, and +7 is logical unit << 4 | plane. Byte +9 repeats RdtTemperature.
    EXPECT_EQ(e[3] | e[23] << 8, 300);
    EXPECT_EQ(getLe16(e + 4), 9);
    EXPECT_EQ(e[6], 0x11);
    EXPECT_EQ(e[7], 0x01);
    EXPECT_EQ(e[8], 0xFE);
    EXPECT_EQ(e[9], 51);
    // RdtBad2: an erase fail on an SLC block, channel 3, CE 1, logical unit 1.
    e += 32;
    EXPECT_EQ(e[2], 0);
    EXPECT_EQ(e[6], 0x31);
    EXPECT_EQ(e[7], 0x10);
    EXPECT_EQ(e[8], 0);
    EXPECT_TRUE(beginsWith(r, 147456, "RDT@")) << "the type-7 piece begins a header of its own";

    // The same record in flash, read with MPISP in RAM: the ISP form from page
    // byte 191 up to byte 69 of unit byte 32, the RDT form (160 KiB) from page
    // 0 of unit byte 35.
    forceRomThenMpIsp(*d);
    const Bytes info = driveInfo(*d);
    const uint32_t pageBytes = info[67] * 512u;
    // The ISP form spans pages byte 191 up to, but not including, byte 69. Its size must equal the
    // 294912-byte chunked read; with 16 KiB pages, for example, that is 18 pages.
    ASSERT_GT(info[69], info[191]);
    const uint32_t ispPages = info[69] - info[191];
    ASSERT_EQ(uint64_t(ispPages) * pageBytes, r.size());
    EXPECT_EQ(readPages(*d, info, info[32], info[191], ispPages), r);
    EXPECT_EQ(readPages(*d, info, info[35], 0, 163840 / pageBytes), Bytes(r.begin(), r.begin() + 163840));
}

TEST(RdtRecord, RigKeysRefuseWhatTheRecordCannotHold) {
    // Each value is malformed or overflows the field it would fill, such as 65536 in a 16-bit ECC
    // cell, 256 in the one-byte temperature, or an unknown word like "slow". Parsing must fail,
    // and the error must name the key.
    const char* cases[][2] = {
        {"RdtMaxEcc0=1 2 3", "RdtMaxEcc0"},
        {"RdtMaxEcc3=1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 65536", "RdtMaxEcc3"},
        {"RdtBad1=2 1 1 0 1 300 9 40 slow", "RdtBad1"},
        {"RdtBad1=2 1 1 0 1 300 9 loop=70000", "RdtBad1"},
        {"RdtSeconds=3600", "RdtSeconds"},
        {"RdtTemperature=256", "RdtTemperature"},
    };
    for (const auto& [keys, key] : cases) {
        SCOPED_TRACE(keys);
        IniFile ini;
        ini.loadText(std::string("[Drive0]\n") + keys + "\n");
        DriveRig rig;
        std::string error;
        EXPECT_FALSE(parseDriveRig(ini, "Drive0", "", rig, error));
        EXPECT_NE(error.find(key), std::string::npos) << error;
    }
}

TEST(RdtRecord, EchoesTheSettingBlockTheRdtPackageCarried) {
    // The 97 setting bytes hold 1..97. They are placed at offset 600h of the package's cid area
    // and must reappear at byte 656 of the record once the RDT firmware has run.
    Bytes setting(97);
    for (size_t i = 0; i < setting.size(); ++i)
        setting[i] = uint8_t(i + 1);
    Station st(blankRig());
    EmulatedDrive& d = st.d();
    ASSERT_TRUE(downloadMpIsp(d, makeMpIsp()));
    Bytes rdtPackage = makeIsp(nullptr, 7, kIspSize, [&](uint8_t* cid) {
        std::memcpy(cid + 0x600, setting.data(), setting.size());
    });
    programInMpIsp(d, nullptr, makeMpInfoFile(), rdtPackage);
    ASSERT_TRUE(vendor(d, 0xC0, 0x01, 0).ok());
    ASSERT_EQ(runMode(d), 4) << "the RDT firmware runs its test as it starts";
    Bytes head = readVendor(d, 0xB7, kPieceBytes, 1, 0);
    ASSERT_TRUE(beginsWith(head, 0, "RDT@"));
    EXPECT_EQ(getLe16(&head[10]), 0) << "no RdtResult: the test passes";
    EXPECT_EQ(Bytes(head.begin() + 656, head.begin() + 656 + 97), setting);
}

// Units 0..7 of the default geometry (4 channels, 2 CEs, 2 logical units, 2
// planes) all lie in block 0, plane 0: unit u is CE u % 2, logical unit
// (u / 2) % 2, channel u / 4.
TEST(SystemArea, EraseTakesOnlyTheBlockItNames) {
    struct Erase {
        uint32_t block, cdw14;
    };
    std::vector<Erase> ceOnly, withChannel;
    // Without channel bits (ceOnly), only channel-0 units 0..3 are reached. Putting the channel in
    // bits 4..7 reaches all 8 units.
    for (uint32_t h = 0; h < 4; ++h)
        for (uint32_t e = 0; e < 2; ++e)
            for (uint32_t l = 0; l < 2; ++l)
                for (uint32_t b = 0; b < 5; ++b) {
                    ceOnly.push_back({b, e | l << 8});
                    withChannel.push_back({b, e | h << 4 | l << 8});
                }
    struct Case {
        const char* what;
        std::vector<Erase> erases;
        uint8_t erasedUnits;
        int modeAfterReset;
    } cases[] = {
        {"block 0 of CE 1", {{0, 1}}, 0b00001010, 2},
        {"block 0 of CE 1 on channel 1", {{0, 1 | 1 << 4}}, 0b10100000, 2},
        {"block 0 of CE 0, plane 1", {{0, 1 << 8}}, 0, 2},
        {"block 1 of CE 0", {{1, 0}}, 0, 2},
        {"the boot block", {{0, 0}}, 0b00000101, 0},
        {"the erase run, CE alone", ceOnly, 0b00001111, 0},
        {"the erase run, channel in bits 4..7", withChannel, 0xFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = rigDrive("State=isp\nRdtResult=pass");
        ASSERT_TRUE(d);
        forceRomThenMpIsp(*d);
        const Bytes info = driveInfo(*d);
        const size_t len = info[67] * 512u + 512;
        for (const Erase& e : c.erases)
            ASSERT_TRUE(vendor(*d, 0xC0, 0x03 | 0x84 << 8, e.block, e.cdw14).ok());
        for (uint32_t u = 0; u < 8; ++u)
            EXPECT_EQ(!goodPage(readPage(*d, info, info[32 + u], 0, 0xC5, len)),
                      (c.erasedUnits >> u & 1) != 0)
                << "page 0 of unit " << u;
        EXPECT_EQ(beginsWith(readPage(*d, info, info[32], info[191], 0xCD, len), 0, "RDT@"),
                  (c.erasedUnits & 1) == 0)
            << "the ISP-form copy lives in the boot block";
        // The RDT-form copy lives in the unit at table byte 35, so it is lost exactly when bit 3
        // of the mask is set.
        EXPECT_EQ(beginsWith(readPage(*d, info, info[35], 0, 0xCD, len), 0, "RDT@"),
                  (c.erasedUnits & 8) == 0);
        ASSERT_TRUE(vendor(*d, 0xC0, 0x01, 0).ok());
        EXPECT_EQ(runMode(*d), c.modeAfterReset);
        EXPECT_EQ(beginsWith(driveInfo(*d), 0, "KV5190PARA"), c.modeAfterReset != 0)
            << "the ROM reads its table from the boot block";
    }
}

// Production after an erase installs the firmware again; what the erase
// took and production does not write (the RDT result) stays gone.
TEST(SystemArea, AnErasedDriveIsProducedAgainWithoutItsOldRecords) {
    auto d = rigDrive("State=isp\nRdtResult=pass");
    ASSERT_TRUE(d);
    forceRomThenMpIsp(*d);
    // CDW14 without channel bits erases blocks 0..4 of channel-0 units 0..3, which includes the
    // boot block, so the reset lands in ROM.
    for (uint32_t e = 0; e < 2; ++e)
        for (uint32_t l = 0; l < 2; ++l)
            for (uint32_t b = 0; b < 5; ++b)
                ASSERT_TRUE(vendor(*d, 0xC0, 0x03 | 0x84 << 8, b, e | l << 8).ok());
    ASSERT_TRUE(vendor(*d, 0xC0, 0x01, 0).ok());
    ASSERT_EQ(runMode(*d), 0);

    ASSERT_TRUE(downloadMpIsp(*d, makeMpIsp()));
    programInMpIsp(*d, nullptr, makeMpInfoFile());
    ASSERT_TRUE(vendor(*d, 0xC0, 0x01, 0).ok());
    ASSERT_EQ(runMode(*d), 2);
    Bytes id;
    ASSERT_TRUE(identify(*d, 1, 0, id).ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&id[4]), 6), "SN0001");
    EXPECT_FALSE(beginsWith(readVendor(*d, 0xB7, kPieceBytes, 1, 0), 0, "RDT@"));

    const Bytes info = driveInfo(*d);
    const size_t len = info[67] * 512u + 512;
    // The bad-block table pages run from table byte 115 to byte 116 inclusive, and their
    // written-page mark is checked at spare byte 2.
    for (uint32_t page = info[115]; page <= info[116]; ++page)
        EXPECT_TRUE(goodPage(readPage(*d, info, info[32], page, 0xC5, len), 2))
            << "bad-block table page " << page;
    EXPECT_FALSE(goodPage(readPage(*d, info, info[35], 0, 0xCD, len), 2)) << "the RDT form stays erased";
}

// The tool's dump: S from MPInfo offset 840, N = byte 118 + S / page, the
// header pages (byte 123) with mode 95h and U x 512 - 1536 bytes, the rest
// with mode C5h and (U + 1) x 512; candidates in table bytes 32..39.
struct Dump {
    // Stays -1 when no candidate has all of its pages good.
    int candidate = -1;
    Bytes data;
};

Dump dumpSystemBlock(EmulatedDrive& d) {
    // The MPInfo is read first, from byte 4096 of the 8192-byte reply to 58h. Its four ASCII
    // digits at offset 840 give the size in KiB, and std::stoul throws if they are not numeric.
    Bytes pm = readVendor(d, 0x58, 8192);
    EXPECT_TRUE(beginsWith(pm, 4096, "MPINFO"));
    const uint32_t size =
        1024u * uint32_t(std::stoul(std::string(reinterpret_cast<char*>(&pm[4096 + 840]), 4)));
    forceRomThenMpIsp(d);
    const Bytes info = driveInfo(d);
    // For example, with U = 32 (16 KiB pages) and a 64 KiB MPInfo, N = byte 118 + 4.
    const uint32_t U = info[67], H = info[123], N = info[118] + size / (U * 512);
    for (int c = 0; c < 8; ++c) {
        Dump dump{c, {}};
        bool allGood = true;
        for (uint32_t k = 0; k < N && allGood; ++k) {
            const bool header = k < H;
            NvmeCompletion done;
            Bytes page = readPage(d, info, info[32 + c], k, header ? 0x95 : 0xC5,
                                  header ? U * 512 - 1536 : (U + 1) * 512, &done);
            allGood = done.ok() && goodPage(page);
            page.resize((U + 1) * 512, 0);
            dump.data.insert(dump.data.end(), page.begin(), page.begin() + U * 512);
        }
        // Candidates at table bytes 32..39 are tried in order, and the first whose N pages are all
        // good wins. A bad page ends that candidate at once.
        if (allGood) return dump;
    }
    return {};
}

TEST(SystemArea, DumpTakesTheFirstCandidateWhosePagesAreAllGood) {
    struct Case {
        const char* badPages;
        int candidate;
    } cases[] = {
        {"", 0},
        {"BadSystemPage1=0 5", 1},
        // The MPInfo block holds one page, the RDT block its result pages.
        {"BadSystemPage1=0 5\nBadSystemPage2=1 0", 4},
        {"BadSystemPage1=0 0\nBadSystemPage2=1 0\nBadSystemPage3=4 1\nBadSystemPage4=5 9\n"
         "BadSystemPage5=6 31\nBadSystemPage6=7 2",
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.badPages);
        auto d = rigDrive(std::string("State=isp\nRdtResult=pass\n") + c.badPages);
        ASSERT_TRUE(d);
        Dump dump = dumpSystemBlock(*d);
        EXPECT_EQ(dump.candidate, c.candidate);
        if (dump.candidate < 0) continue;
        EXPECT_TRUE(beginsWith(dump.data, 0, "KVSYSINF"));
        EXPECT_EQ(dump.data[8], c.candidate) << "the copy's place in the list";
        EXPECT_GT(dump.data.size(), 2u * 16384) << "header pages and a body";
    }
}

TEST(SystemArea, MpInfoCopyIsWhatRecoverMpInfoReads) {
    auto d = rigDrive("State=isp\nSerial=SIMRECOVER01");
    ASSERT_TRUE(d);
    const Bytes pm = readVendor(*d, 0x58, 8192);
    EXPECT_TRUE(beginsWith(pm, 0, "ISP Rev:")) << "a finished drive's Parvex area";
    EXPECT_TRUE(beginsWith(pm, 4096 + 0x200, "SIMRECOVER01"));
    forceRomThenMpIsp(*d);
    const Bytes info = driveInfo(*d);
    NvmeCompletion c;
    // The MPInfo copy is page 0 of the unit at table byte 34. It is read with mode C1h as 4200h
    // bytes, and its first 8192 bytes must equal the 58h reply.
    Bytes page = readPage(*d, info, info[34], 0, 0xC1, 0x4200, &c);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(Bytes(page.begin(), page.begin() + 8192), pm);
}

TEST(FinishedDrive, ForcedIntoRomArrivesInRom) {
    struct Case {
        const char* keys;
        int modeAfterReset;
    } cases[] = {
        {"State=rom\nInstalled=isp", 2},
        {"State=rom\nInstalled=rdt", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        auto d = rigDrive(c.keys);
        ASSERT_TRUE(d);
        EXPECT_EQ(runMode(*d), 0);
        EXPECT_TRUE(beginsWith(driveInfo(*d), 0, "KV5190PARA")) << "its table is in flash";
        // A plain reset (CDW13 0) starts the firmware named by Installed: ISP gives mode 2, RDT
        // gives mode 4.
        ASSERT_TRUE(vendor(*d, 0xC0, 0x01, 0).ok());
        EXPECT_EQ(runMode(*d), c.modeAfterReset);
    }
}

// The SN changer's commands: the finished drive's MPInfo read in ISP,
// rewritten in MPISP, then Identify, SMART, Format NVM and the vendor log
// page in ISP again.
TEST(SnChanger, RewrittenMpInfoIsWhatTheIspReports) {
    auto d = rigDrive("State=isp\nCapacitySectors=2000000");
    ASSERT_TRUE(d);
    Bytes data = pattern(512, 0x33);
    // One sector is written at LBA 100 so that SMART counts a host write and Format NVM has data
    // to erase.
    ASSERT_TRUE(d->writeUser(100, 1, data));
    Bytes mp = readVendor(*d, 0x58, 8192);
    ASSERT_TRUE(beginsWith(mp, 0, "ISP Rev:"));

    forceRomThenMpIsp(*d);
    const uint8_t eui[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    const uint8_t nguidTail[8] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}; // NGUID bytes 8..15
    // Within the 8192-byte MPInfo, the serial is 20 bytes at 4608 and the model is 40 space-padded
    // bytes at 4640.
    std::memcpy(&mp[4608], "SNCHANGED00000000042", 20);
    std::memset(&mp[4640], ' ', 40);
    std::memcpy(&mp[4640], "KV5190DL CHANGED", 16);
    // The EUI-64 is stored reversed in two groups: bytes 0..2 go to 4706 down to 4704, and bytes
    // 3..7 go to 4711 down to 4707. The NGUID tail is stored reversed at 4719 down to 4712.
    for (int i = 0; i < 3; ++i)
        mp[4706 - i] = eui[i];
    for (int i = 3; i < 8; ++i)
        mp[4711 - (i - 3)] = eui[i];
    for (int i = 0; i < 8; ++i)
        mp[4719 - i] = nguidTail[i];
    ASSERT_TRUE(sendBytes(*d, 0x97, mp).ok());
    EXPECT_EQ(debugCode(*d), 0);
    ASSERT_TRUE(vendor(*d, 0xC0, 0x01, 0).ok());
    ASSERT_EQ(runMode(*d), 2);

    Bytes ic, ns;
    ASSERT_TRUE(identify(*d, 1, 0, ic).ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&ic[4]), 20), "SNCHANGED00000000042");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&ic[24]), 16), "KV5190DL CHANGED");
    ASSERT_TRUE(identify(*d, 0, 1, ns).ok());
    EXPECT_EQ(Bytes(ns.begin() + 120, ns.begin() + 128), Bytes(eui, eui + 8)) << "EUI-64";
    // NGUID bytes 104..111 come from the tail, and bytes 112..119 repeat the EUI-64.
    EXPECT_EQ(Bytes(ns.begin() + 104, ns.begin() + 112), Bytes(nguidTail, nguidTail + 8))
        << "NGUID, vendor part";
    EXPECT_EQ(Bytes(ns.begin() + 112, ns.begin() + 120), Bytes(eui, eui + 8)) << "NGUID, EUI-64 part";

    auto log = [&](uint8_t id, uint32_t len) {
        Bytes b(len, 0xEE);
        Sqe s;
        s.opcode = 0x02;
        s.nsid = 0xFFFFFFFFu;
        // NUMDL is the dword count minus one, so a 512-byte page sends 127 in bits 16..31. The
        // NSID of FFFFFFFFh asks for the controller-wide log.
        s.cdw10 = id | (len / 4 - 1) << 16;
        EXPECT_TRUE(admin(*d, s, b).ok()) << "log page " << int(id);
        return b;
    };
    EXPECT_NE(getLe64(&log(0x02, 512)[80]), 0u) << "host writes counted";
    // Vendor subcode 0Eh clears the SMART counters.
    ASSERT_TRUE(vendor(*d, 0xC0, 0x0E).ok());
    EXPECT_EQ(getLe64(&log(0x02, 512)[80]), 0u) << "SMART cleared";
    Sqe format;
    // Format NVM is opcode 80h with NSID 1. The sector written at LBA 100 must read back as zeros
    // afterward.
    format.opcode = 0x80;
    format.nsid = 1;
    ASSERT_TRUE(admin(*d, format).ok());
    Bytes back(512, 0xEE);
    ASSERT_TRUE(d->readUser(100, 1, back));
    EXPECT_EQ(back, Bytes(512, 0)) << "Format NVM erased the user data";

    const Bytes vendorLog = log(0xC6, 1024);
    const Bytes info = driveInfo(*d);
    EXPECT_GT(getLe32(&vendorLog[624]), 0u) << "spare blocks";
    // Bad blocks at vendor-log byte 628 must equal the 16-bit count at byte 62 of the drive
    // information table.
    EXPECT_EQ(getLe32(&vendorLog[628]), getLe16(&info[62])) << "bad blocks, as the table counts them";
}

} // namespace
