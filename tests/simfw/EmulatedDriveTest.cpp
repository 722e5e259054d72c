/*
 * Drives an emulated NVMe drive through vendor and admin commands and checks what it answers in
 * each run mode: ROM (0), the MPISP held in RAM (1), and installed ISP (2) or RDT firmware. Each
 * test builds a DriveRig, usually from blankRig, wraps it in a Station whose clock counts
 * simulated waits, and talks to the drive only through fixture helpers such as vendor, readVendor,
 * sendBytes, identify and admin. Results are read back from completions, debugCode and runMode.
 * Production steps must come in order: MPISP download, setting table, pretest, boot ISP, package,
 * then commit and reset.
 */
#include "DriveFixture.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "platform/sim/firmware/UserStore.h"
#include "tests/common/TempDir.h"

#include <filesystem>

#include <gtest/gtest.h>

using namespace simfwtest;

namespace {

// Walks one blank drive through the whole path: ROM answers first, then the MPISP download puts it
// in mode 1, programming runs there, and a normal reset lands in the installed ISP in mode 2. Each
// stage is checked by what the vendor pages and Identify return.
TEST(EmulatedDrive, BlankDriveGoesFromRomToFinishedIsp) {
    RsaKey key;
    DriveRig rig = blankRig();
    rig.cssPublicKeyPem = key.publicPem();
    // The variant set here must reach two places: byte 576 of the 0x87 page and byte 73 of
    // Identify Controller.
    rig.variant = 0xAB;
    Station st(rig);
    EmulatedDrive& d = st.d();

    // In the 0x40 page, a flash ID slot is at 48 + 32 per channel + 8 per CE. Channel 3, CE 1
    // gives 48 + 96 + 8 = 152, which holds the rig's first flash ID byte. An absent CE reads zero
    // there.
    Bytes id = readVendor(d, 0x40, 2048);
    EXPECT_EQ(id[4], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&id[576]), 6), "KV5190");
    EXPECT_EQ(id[48 + 32 * 3 + 8 * 1], rig.flashId[0]); // channel 3, CE 1 present
    EXPECT_EQ(id[48 + 32 * 0 + 8 * 2], 0);              // CE 2 absent
    // In ROM the 0x87 page does not start with the parameter-table signature. It appears only once
    // the MPISP runs.
    EXPECT_NE(std::memcmp(readVendor(d, 0x87, 2048).data(), "KV5190PARA", 10), 0) << "blank ROM has no table";
    // A capacity above 2048 blocks is what separates a drive in ROM from one that reports no card.
    EXPECT_GT(d.capacityBlocks(), 2048u) << "a ROM drive is not 'no card'";

    ASSERT_TRUE(downloadMpIsp(d, makeMpIsp()));
    EXPECT_EQ(runMode(d), 1);
    Bytes info = readVendor(d, 0x87, 2048);
    EXPECT_EQ(std::memcmp(info.data(), "KV5190PARA", 10), 0);
    EXPECT_EQ(info[576], 0xAB);
    // Bit masks: 0x03 sets bits 0 and 1, and 0x0F sets bits 0 to 3.
    EXPECT_EQ(info[16], 0x03); // CE mask
    EXPECT_EQ(info[17], 0x0F); // channel mask

    // The sleptMs difference around programming is how the test sees the time the drive waited,
    // without a real delay.
    uint64_t before = st.clock->sleptMs();
    programInMpIsp(d, &key, makeMpInfoFile());
    EXPECT_GE(st.clock->sleptMs() - before, 5000u) << "the pretest takes its configured time";

    // Reset is C0 with subfunction 01. Argument 0 boots what is installed, here the ISP. The lock
    // test below shows that argument 1 forces the ROM instead.
    ASSERT_TRUE(vendor(d, 0xC0, 0x01, 0).ok());
    EXPECT_EQ(runMode(d), 2);
    EXPECT_EQ(d.capacityBlocks(), 2000000u);

    Bytes ic, in;
    // identify takes the CNS value and then the namespace ID. CNS 1 with NSID 0 is the controller
    // structure; CNS 0 with NSID 1 is namespace 1.
    ASSERT_TRUE(identify(d, 1, 0, ic).ok());
    EXPECT_EQ(getLe16(&ic[0]), 0x1E4B);
    EXPECT_EQ(getLe16(&ic[2]), 0x1E4C);
    // The serial field is 20 bytes padded with spaces. Only the first 16 bytes of the model field
    // are compared.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&ic[4]), 20), "SN0001              ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&ic[24]), 16), "TEST MODEL 512GB");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&ic[64]), 8), "FW123456")
        << "revision from the ISP's CID area";
    // Bytes 73 to 75 hold the IEEE OUI with the least significant byte first. So 0xAB in byte 73
    // and 0x00 in byte 75 are the same OUI 00 12 AB that opens the EUI-64 below in the opposite
    // order.
    EXPECT_EQ(ic[73], 0xAB);
    EXPECT_EQ(ic[75], 0x00);
    // Offset 768 is the subsystem NQN. Its text ends in the rig's serial, so it changes with that
    // serial.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&ic[768])), "nqn.2026-03.com.test:nvm-subsystem-sn-SN0001");
    ASSERT_TRUE(identify(d, 0, 1, in).ok());
    // NSZE, the first 8 bytes of Identify Namespace, equals the capacity the drive reported after
    // the reset.
    EXPECT_EQ(getLe64(&in[0]), 2000000u);
    const uint8_t eui[8] = {0x00, 0x12, 0xAB, 0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(std::memcmp(&in[120], eui, 8), 0) << "EUI-64 most significant byte first";
    EXPECT_EQ(std::memcmp(&in[112], eui, 8), 0) << "NGUID OUI and extension";
    // The NGUID spans bytes 104 to 119. Its upper half matches the EUI-64, and its lower half runs
    // backwards: byte 111 holds 0x10 and byte 104 holds 0x17.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(in[111 - i], 0x10 + i);

    // The 8192-byte 0x58 read holds two 4096-byte halves. The first starts with the ISP revision
    // text and the second with the MP info file.
    Bytes pm = readVendor(d, 0x58, 8192);
    EXPECT_EQ(std::memcmp(pm.data(), "ISP Rev:FW123456", 16), 0);
    EXPECT_EQ(std::memcmp(pm.data() + 4096, "MPINFO", 6), 0);

    DriveIdentity ident = d.identity();
    EXPECT_EQ(ident.pciDeviceId, 0x5190);
    EXPECT_EQ(ident.serial.substr(0, 6), "SN0001");

    // A power cycle comes back into the installed ISP.
    d.powerOff();
    EXPECT_FALSE(d.present());
    EXPECT_EQ(d.capacityBlocks(), 0u);
    d.powerOn();
    EXPECT_EQ(runMode(d), 2);
}

// Byte 34 of the 0x87 page names the unit holding the MP info copy. unitAddress turns that unit
// into the block and CDW14 that the 0x4E read needs.
TEST(EmulatedDrive, MpInfoCopyLivesAtUnitThirtyFour) {
    Station st(blankRig());
    EmulatedDrive& d = st.d();
    ASSERT_TRUE(downloadMpIsp(d, makeMpIsp()));
    programInMpIsp(d, nullptr, makeMpInfoFile());
    Bytes info = readVendor(d, 0x87, 2048);
    auto [block, cdw14] = unitAddress(info, info[34]);
    NvmeCompletion c;
    // 0x4200 is one 16384-byte page plus 512 spare bytes, so offset 0x4000 is the first spare
    // byte.
    Bytes page = readVendor(d, 0x4E | (0xC1 << 8), 0x4200, block, cdw14, &c);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(std::memcmp(page.data() + 4096, "MPINFO", 6), 0);
    // The MPISP puts its spare mark at byte 0. The RDT test below shows ISP/RDT firmware marking
    // byte 2 instead.
    EXPECT_EQ(page[0x4000], 0xE1) << "spare mark at byte 0 in MPISP";
}

// Each case gets a fresh station taken up to the package step. That step is MPISP, setting table,
// pretest and a good boot ISP. The drive must then refuse the image with the listed debug code.
TEST(EmulatedDrive, ImagesAndChunksTheDriveRefuses) {
    RsaKey key, other;
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        int code;
    };
    std::vector<Case> cases = {
        {"digest",
         [&] {
             Bytes p = makeIsp(&key);
             // One bit flipped at 0x5000 must surface as 0x5102, the code this table pairs with a
             // digest failure.
             p[0x5000] ^= 1;
             return p;
         },
         0x5102},
        {"signature",
         [&] {
             Bytes p = makeIsp(&key);
             // One bit flipped at 0x300 must give 0x5101, the code this table pairs with a bad
             // signature.
             p[0x300] ^= 1;
             return p;
         },
         0x5101},
        {"other key", [&] { return makeIsp(&other); }, 0x5109},
        {"unsigned", [&] { return makeIsp(nullptr); }, 0x5109},
        {"no header", [&] { return pattern(kIspSize, 4); }, 0x5102},
        {"part past end",
         [&] {
             Bytes p = makeIsp(&key);
             // The 32-bit field at 0x294 is set to one byte beyond the image size, so the part it
             // describes would end past the end of the image.
             putLe32(&p[0x290 + 4], kIspSize + 1);
             return p;
         },
         0x5102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveRig rig = blankRig();
        rig.cssPublicKeyPem = key.publicPem();
        Station st(rig);
        EmulatedDrive& d = st.d();
        ASSERT_TRUE(downloadMpIsp(d, makeMpIsp()));
        Bytes table(512, 0);
        // The last argument counts 512-byte units. 512 bytes here is 1; the 1024-byte tables later
        // send 2.
        ASSERT_TRUE(sendBytes(d, 0x80, table, 0x10280000, 1).ok());
        // The pretest runs through the 0x90 read. Its data is not used; it only has to come before
        // the boot ISP.
        readVendor(d, 0x90, 2048);
        ASSERT_TRUE(sendBytes(d, 0x95, makeBoot(&key)).ok());
        EXPECT_EQ(downloadIsp(d, c.make()), c.code);
        // C0/04 must succeed yet leave the refusal code in place. That shows the refused image did
        // not reach the index block.
        ASSERT_TRUE(vendor(d, 0xC0, 0x04).ok());
        EXPECT_EQ(debugCode(d), c.code) << "the index block is not written over a refused image";
        // The reset's own completion is ignored. Only the mode it lands in matters.
        vendor(d, 0xC0, 0x01, 0);
        EXPECT_EQ(runMode(d), 0) << "nothing installed: a normal reset lands in ROM";
    }
}

TEST(EmulatedDrive, ChunksOutOfOrderAreRefused) {
    Station st(blankRig());
    EmulatedDrive& d = st.d();
    Bytes mp = makeMpIsp();
    // The MPISP is split into two 16384-byte chunks.
    Bytes first(mp.begin(), mp.begin() + 16384), second(mp.begin() + 16384, mp.begin() + 32768);
    ASSERT_TRUE(vendor(d, 0xC1, 0x80000088u, first, 0).ok());
    // After a 16384-byte first chunk, offset 64 is not where the drive expects the next chunk. It
    // answers command sequence error 0x0C with debug code 0x5106.
    NvmeCompletion gap = vendor(d, 0xC1, 0x80000088u, second, 64);
    EXPECT_EQ(gap.statusCode, 0x0C) << "command sequence error";
    EXPECT_EQ(debugCode(d), 0x5106);
    Bytes tail(mp.begin() + 32768, mp.end());
    // The tail is sent with the top bit set in its offset word, and it fails too. After a sequence
    // error the download starts over, so the drive stays in ROM.
    EXPECT_FALSE(vendor(d, 0xC1, 0x80000088u, tail, 64 | 0x80000000u).ok())
        << "the download has to start over";
    EXPECT_EQ(runMode(d), 0);

    ASSERT_TRUE(downloadMpIsp(d, mp));
    Bytes chunk(16384, 1);
    // Chunks of the 0x96 download in the MPISP follow the same ordering rule: offset 2 right after
    // offset 0 is refused.
    ASSERT_TRUE(vendor(d, 0xC1, 0x96, chunk, 0).ok());
    NvmeCompletion skip = vendor(d, 0xC1, 0x96, chunk, 2);
    EXPECT_EQ(skip.statusCode, 0x0C);
    EXPECT_EQ(debugCode(d), 0x5106);
}

TEST(EmulatedDrive, CommandsOutsideTheirModeAreInvalid) {
    Station st(blankRig());
    EmulatedDrive& d = st.d();
    Bytes chunk(16384, 0);
    // Opcode 0x96 is an MPISP command. In ROM it gets generic status 0x01 and debug code 0x0101.
    NvmeCompletion c = vendor(d, 0xC1, 0x96, chunk, 0);
    EXPECT_EQ(c.statusCode, 0x01);
    EXPECT_EQ(debugCode(d), 0x0101);
    Bytes log(512);
    Sqe smart;
    smart.opcode = 0x02;
    smart.nsid = 0xFFFFFFFFu;
    // Get Log Page puts log ID 2 in the low byte and the dword count minus one from bit 16: 512 /
    // 4 - 1 = 127.
    smart.cdw10 = 0x02 | ((512 / 4 - 1) << 16);
    EXPECT_FALSE(admin(d, smart, log).ok()) << "no SMART log in ROM";
    Bytes wrongLen(2048);
    // The last argument puts 100 where the drive expects a length matching the 2048-byte transfer.
    // It answers invalid field, 0x02.
    EXPECT_EQ(vendor(d, 0xC2, 0x40, wrongLen, 0, 0, 100).statusCode, 0x02) << "CDW10 must match the transfer";
}

// A host that lists the active namespaces (as the Linux kernel does) finds
// the boot firmware's own namespace, the one Identify Namespace 1 describes.
TEST(EmulatedDrive, BootFirmwareListsItsOwnNamespace) {
    Station st(blankRig());
    EmulatedDrive& d = st.d();
    Bytes list, ns;
    // CNS 2 lists active namespace IDs above the given NSID. From 0 the list is just 1 followed by
    // a zero terminator. From 1 it is empty.
    ASSERT_TRUE(identify(d, 2, 0, list).ok());
    EXPECT_EQ(getLe32(&list[0]), 1u);
    EXPECT_EQ(getLe32(&list[4]), 0u);
    ASSERT_TRUE(identify(d, 2, 1, list).ok());
    EXPECT_EQ(getLe32(&list[0]), 0u) << "nothing above namespace 1";
    ASSERT_TRUE(identify(d, 0, 1, ns).ok());
    // The ROM's namespace 1 has the rig's ROM capacity in its NSZE.
    EXPECT_EQ(getLe64(&ns[0]), blankRig().romCapacitySectors);
}

// The lock is a challenge and response. 0xF0 returns a 512-byte record whose byte 16 reads 1 only
// while unlocked. 0xF1 takes the record back with byte 17 set and an RSA signature over its first
// 512 bytes.
TEST(EmulatedDrive, DebugLockOpensOnlyForTheMatchingKey) {
    RsaKey key, other;
    DriveRig rig = blankRig();
    rig.state = RunMode::Isp;
    rig.installed = DriveRig::Installed::Isp;
    rig.locked = true;
    rig.lockPublicKeyPem = key.publicPem();
    Station st(rig);
    EmulatedDrive& d = st.d();

    // The response is 1536 bytes: the record with byte 17 set to 1, then the signature from offset
    // 512. The signature covers the modified 512 bytes, not the record as read.
    auto respond = [&](const RsaKey& k, const Bytes& record) {
        Bytes resp(1536, 0);
        std::memcpy(resp.data(), record.data(), 512);
        resp[17] = 1;
        Bytes sig = k.sign(std::span<const uint8_t>(resp).subspan(0, 512));
        std::memcpy(resp.data() + 512, sig.data(), sig.size());
        return sendBytes(d, 0xF1, resp);
    };
    Bytes rec = readVendor(d, 0xF0, 512);
    EXPECT_EQ(std::memcmp(&rec[4], "KV5190", 6), 0);
    EXPECT_EQ(rec[16], 0);
    // Forcing the ROM (C0/01, argument 1) is refused with 0x15 while the ISP is locked.
    EXPECT_EQ(vendor(d, 0xC0, 0x01, 1).statusCode, 0x15) << "force ROM refused while locked";

    respond(other, rec);
    EXPECT_NE(debugCode(d), 0);
    EXPECT_EQ(readVendor(d, 0xF0, 512)[16], 0);
    // The right key on the old record still fails. A wrong answer replaced the challenge, so only
    // a freshly read record can open the lock.
    respond(key, rec);
    EXPECT_EQ(readVendor(d, 0xF0, 512)[16], 0) << "the challenge changed after the wrong answer";

    Bytes fresh = readVendor(d, 0xF0, 512);
    respond(key, fresh);
    EXPECT_EQ(readVendor(d, 0xF0, 512)[16], 1);
    EXPECT_TRUE(vendor(d, 0xC0, 0x01, 1).ok());
    EXPECT_EQ(runMode(d), 0);
    // The ROM reports byte 16 as 1 because it has no lock at all.
    EXPECT_EQ(readVendor(d, 0xF0, 512)[16], 1) << "the ROM has no lock";
    vendor(d, 0xC0, 0x01, 0);
    // A normal reset boots the ISP again, and the ISP starts locked.
    EXPECT_EQ(readVendor(d, 0xF0, 512)[16], 0) << "locked again after a reset";
}

// Each rule is parsed from the same text form used in a rig file's FwFault entries. It is added to
// a fresh rig, and the check confirms the fault fires on the matching command and count.
TEST(EmulatedDrive, InjectedFaultsFireAtTheirStep) {
    struct Case {
        const char* rule;
        std::function<void(Station&)> check;
    };
    std::vector<Case> cases = {
        {"C1/80000088 #2 status=0/6",
         [](Station& st) {
             Bytes mp = makeMpIsp();
             Bytes a(mp.begin(), mp.begin() + 16384), b(mp.begin() + 16384, mp.begin() + 32768);
             EXPECT_TRUE(vendor(st.d(), 0xC1, 0x80000088u, a, 0).ok());
             // The rule targets the second C1/80000088 command. This in-order chunk gets status
             // type 0, code 6, instead of success.
             NvmeCompletion c = vendor(st.d(), 0xC1, 0x80000088u, b, 32);
             EXPECT_EQ(c.statusCode, 0x06);
             EXPECT_EQ(c.statusType, 0);
         }},
        {"C2/40 debug=0C05",
         [](Station& st) {
             NvmeCompletion c;
             readVendor(st.d(), 0x40, 2048, 0, 0, &c);
             EXPECT_TRUE(c.ok());
             // A debug= action leaves the completion successful and only sets the debug code.
             EXPECT_EQ(debugCode(st.d()), 0x0C05);
         }},
        {"C0/01 noanswer",
         [](Station& st) {
             EXPECT_FALSE(vendor(st.d(), 0xC0, 0x01, 1).answered);
             // noanswer leaves the drive present but silent, so runMode yields -1. Only a power
             // cycle brings it back, and then into ROM.
             EXPECT_EQ(runMode(st.d()), -1) << "silent until power cycle";
             EXPECT_TRUE(st.d().present());
             st.d().powerOff();
             st.d().powerOn();
             EXPECT_EQ(runMode(st.d()), 0);
         }},
        {"06 leavebus",
         [](Station& st) {
             Bytes ic;
             // leavebus on opcode 06 (Identify) takes the drive off the bus. Capacity drops to 0
             // and user reads fail.
             EXPECT_FALSE(identify(st.d(), 1, 0, ic).answered);
             EXPECT_FALSE(st.d().present());
             EXPECT_EQ(st.d().capacityBlocks(), 0u);
             EXPECT_FALSE(st.d().readUser(0, 1, ic));
         }},
        {"C2/40 #2 x2 hang=30",
         [](Station& st) {
             // runMode issues the C2/40 read. This first call is occurrence 1, which the rule
             // skips, so the clock is read only after it.
             runMode(st.d());
             uint64_t t0 = st.clock->sleptMs();
             EXPECT_EQ(runMode(st.d()), 0);
             EXPECT_EQ(runMode(st.d()), 0);
             // Occurrences 2 and 3 each hang 30 s: 2 × 30000 = 60000 ms. The fourth call adds
             // nothing, because the rule is spent after two.
             EXPECT_EQ(st.clock->sleptMs() - t0, 60000u);
             runMode(st.d());
             EXPECT_EQ(st.clock->sleptMs() - t0, 60000u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        DriveRig rig = blankRig();
        FaultRule f;
        std::string error;
        // A rule that fails to parse fills error, which the assertion prints.
        ASSERT_TRUE(parseFaultRule(c.rule, f, error)) << error;
        rig.faults.push_back(f);
        Station st(rig);
        c.check(st);
    }
}

// A pretest configured to end in 0x0D01 completes the 0x90 command successfully. It reports the
// code in the 0x88 debug page and leaves pretestDone false.
TEST(EmulatedDrive, PretestEndsWithTheConfiguredCode) {
    DriveRig rig = blankRig();
    rig.pretestCode = 0x0D01;
    Station st(rig);
    EmulatedDrive& d = st.d();
    ASSERT_TRUE(downloadMpIsp(d, makeMpIsp()));
    readVendor(d, 0x90, 2048);
    // Without a setting table the pretest ends in 0x1203.
    EXPECT_EQ(debugCode(d), 0x1203) << "no drive setting table yet";
    Bytes table(512, 0);
    ASSERT_TRUE(sendBytes(d, 0x80, table, 0x10280000, 1).ok());
    NvmeCompletion c;
    readVendor(d, 0x90, 2048, 0, 0, &c);
    EXPECT_TRUE(c.ok());
    Bytes dbg = readVendor(d, 0x88, 512);
    EXPECT_EQ(dbg[17], 0);
    // The configured 0x0D01 appears split: low byte 0x01 at 18 and high byte 0x0D at 20, with byte
    // 17 left 0.
    EXPECT_EQ(dbg[18], 0x01);
    EXPECT_EQ(dbg[20], 0x0D);
    EXPECT_FALSE(d.snapshot().pretestDone);
}

// The drive is taken from the installed ISP to ROM and then to the MPISP. There it erases the
// system block, after which a normal reset no longer finds the ISP.
TEST(EmulatedDrive, EraseSystemBlockSendsTheNextResetToRom) {
    DriveRig rig = blankRig();
    rig.state = RunMode::Isp;
    rig.installed = DriveRig::Installed::Isp;
    Station st(rig);
    EmulatedDrive& d = st.d();
    EXPECT_EQ(runMode(d), 2);
    ASSERT_TRUE(vendor(d, 0xC0, 0x01, 1).ok());
    ASSERT_TRUE(downloadMpIsp(d, makeMpIsp()));
    // The second byte carries the erase mode. 0x03 | 0x85 << 8 = 0x8503 is refused as an invalid
    // field; only 0x8403 is accepted.
    EXPECT_EQ(vendor(d, 0xC0, 0x03 | 0x85 << 8, 0, 0).statusCode, 0x02) << "only mode 84h";
    ASSERT_TRUE(vendor(d, 0xC0, 0x03 | 0x84 << 8, 0, 0).ok());
    vendor(d, 0xC0, 0x01, 0);
    EXPECT_EQ(runMode(d), 0);
    EXPECT_NE(std::memcmp(readVendor(d, 0x87, 2048).data(), "KV5190PARA", 10), 0);
}

// The rig starts in installed RDT firmware with a result code and one bad entry. The test reads
// both through the chunked 0xB7 read and through the raw page reads of the system units.
TEST(EmulatedDrive, SystemPagesCarryBadBlockTableAndRdtResult) {
    DriveRig rig = blankRig();
    rig.state = RunMode::Rdt;
    rig.installed = DriveRig::Installed::Rdt;
    rig.rdtStatus = 0x0152;
    // Block 0x123 in this entry reappears below as byte 3 (0x23) of the type 4 piece.
    rig.rdtBadEntries.push_back(RdtBadEntry{1, 2, true, 0x123, 7, 1, 1, 0, 1, 55});
    Station st(rig);
    EmulatedDrive& d = st.d();
    Bytes info = readVendor(d, 0x87, 1024);
    EXPECT_EQ(std::memcmp(&info[518], "RDT", 3), 0);

    // Chunked read: type 1 and 7 pieces begin with "RDT@".
    Bytes t1 = readVendor(d, 0xB7, 16384, 1, 0);
    EXPECT_EQ(std::memcmp(t1.data(), "RDT@", 4), 0);
    EXPECT_EQ(getLe16(&t1[10]), 0x0152);
    EXPECT_EQ(getLe16(&t1[32]), 1);
    Bytes t4 = readVendor(d, 0xB7, 16384, 4, 0);
    EXPECT_EQ(t4[3], 0x23);
    EXPECT_EQ(t4[23], 0x01);
    EXPECT_EQ(t4[6], 0x11);
    // Only the low byte of the offset is sent: 256 & 0xFF is 0 and 480 & 0xFF is 224.
    EXPECT_EQ(std::memcmp(readVendor(d, 0xB7, 16384, 7, 256 & 0xFF).data(), "RDT@", 4), 0);
    NvmeCompletion c;
    readVendor(d, 0xB7, 16384, 9, 480 & 0xFF, &c);
    EXPECT_TRUE(c.ok());

    // Page search in RDT form (unit byte 35) and the bad-block table (unit byte 32).
    uint32_t P = info[67] * 512;
    auto [rblock, rcdw14] = unitAddress(info, info[35]);
    // Unit byte 35 holds the RDT-form copy. Its first 4096 bytes match the type 1 piece read
    // through 0xB7.
    Bytes page = readVendor(d, 0x4E | 0xCD << 8, P + 512, rblock, rcdw14);
    EXPECT_EQ(std::memcmp(page.data(), "RDT@", 4), 0);
    EXPECT_EQ(page[8], 1);
    EXPECT_EQ(std::memcmp(page.data(), t1.data(), 4096), 0);
    auto [iblock, icdw14] = unitAddress(info, info[32]);
    // The page number goes in bits 16 and up of the block word, next to the unit's block.
    Bytes first = readVendor(d, 0x4E | 0xCD << 8, P + 512, iblock | uint32_t(info[191]) << 16, icdw14);
    EXPECT_EQ(std::memcmp(first.data(), "RDT@", 4), 0) << "ISP-form area from page byte 191";
    // The ISP-form area runs from page byte 191 to page byte 69 and covers 294912 bytes. With P =
    // 16384 that is 18 pages.
    EXPECT_EQ(int(info[69]) - int(info[191]), int(294912 / P));
    // The bad-block table spans pages byte 115 to byte 116 of unit byte 32.
    Bytes bb = readVendor(d, 0x4E | 0xC5 << 8, P + 512, iblock | uint32_t(info[115]) << 16, icdw14, &c);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(bb[P + 2], 0xE1) << "ISP/RDT firmware marks byte 2";
    EXPECT_EQ(bb[P + 32], 0);
    uint32_t total = 0;
    // The table is a bitmap: its set bits across those pages, counted with popcount over the P
    // data bytes of each page, must equal the 16-bit bad-block count at info byte 62.
    for (uint32_t pg = info[115]; pg <= info[116]; ++pg) {
        Bytes p = readVendor(d, 0x4E | 0xC5 << 8, P + 512, iblock | uint32_t(pg) << 16, icdw14);
        for (uint32_t i = 0; i < P; ++i)
            total += __builtin_popcount(p[i]);
    }
    EXPECT_EQ(total, getLe16(&info[62]));
}

TEST(EmulatedDrive, NamespacesFollowTheManagementCommands) {
    DriveRig rig = blankRig();
    rig.state = RunMode::Isp;
    rig.installed = DriveRig::Installed::Isp;
    rig.capacitySectors = 3000000;
    Station st(rig);
    EmulatedDrive& d = st.d();
    Bytes zeros(4096, 0);
    // Namespace Management (0x0D) with NSID all and select 1 deletes every namespace, so capacity
    // drops to 0.
    EXPECT_TRUE(admin(d, Sqe{0x0D, 0xFFFFFFFFu, 1}, zeros).ok());
    EXPECT_EQ(d.capacityBlocks(), 0u);
    Bytes ns(4096, 0);
    putLe64(&ns[0], 500000);
    putLe64(&ns[8], 500000);
    // Byte 1024 of the create data marks the namespace SLC. The new ID comes back in dword0.
    ns[1024] = 1;
    NvmeCompletion c = admin(d, Sqe{0x0D, 1, 0}, ns);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.dword0, 1u);
    putLe64(&ns[0], 1500001);
    putLe64(&ns[8], 1500001);
    ns[1024] = 0;
    // Out of 3000000 sectors, the 500000 SLC sectors cost three each, 1500000, leaving 1500000. So
    // 1500001 is refused with 0x15 and exactly 1500000 fits.
    EXPECT_EQ(admin(d, Sqe{0x0D, 2, 0}, ns).statusCode, 0x15) << "SLC sectors cost three";
    putLe64(&ns[0], 1500000);
    putLe64(&ns[8], 1500000);
    ASSERT_TRUE(admin(d, Sqe{0x0D, 2, 0}, ns).ok());
    Bytes list(4096, 0);
    // A Namespace Attachment controller list is a 16-bit count followed by 16-bit controller IDs.
    // The list must name controller 1, which is this controller.
    putLe16(&list[0], 1);
    putLe16(&list[2], 0);
    EXPECT_EQ(admin(d, Sqe{0x15, 1, 0}, list).statusCode, 0x1C) << "controller 0 is not this controller";
    putLe16(&list[2], 1);
    EXPECT_TRUE(admin(d, Sqe{0x15, 1, 0}, list).ok());
    // Only namespace 1 is attached, so the drive's capacity is its 500000 sectors.
    EXPECT_EQ(d.capacityBlocks(), 500000u);
    Bytes in;
    EXPECT_FALSE(identify(d, 0, 2, in).ok()) << "namespace 2 not attached";
}

TEST(EmulatedDrive, CopyCompareDataIsStoredOnceAndReadBack) {
    DriveRig rig = blankRig();
    rig.state = RunMode::Isp;
    rig.installed = DriveRig::Installed::Isp;
    Station st(rig);
    EmulatedDrive& d = st.d();
    Bytes p(32768);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(i);
    // 100 × 2048 = 204800 sectors are written in 64-sector steps of the same 32768 bytes.
    // Identical data must not cost memory per copy, so at most two chunks are stored.
    for (uint64_t lba = 0; lba < 100 * 2048; lba += 64)
        ASSERT_TRUE(d.writeUser(lba, 64, p));
    EXPECT_LE(d.snapshot().userChunksStored, 2u);
    Bytes back(32768);
    ASSERT_TRUE(d.readUser(99 * 2048, 64, back));
    EXPECT_EQ(back, p);
    Bytes one(512, 0x5A);
    // A one-sector write inside a deduplicated chunk changes only that sector. Sector 2 still
    // reads the old pattern.
    ASSERT_TRUE(d.writeUser(3, 1, one));
    ASSERT_TRUE(d.readUser(0, 64, back));
    EXPECT_EQ(back[3 * 512], 0x5A);
    EXPECT_EQ(back[2 * 512 + 7], p[2 * 512 + 7]);
    Bytes two(1024);
    // The read starts on the last sector and wants two, so it runs one past the end.
    EXPECT_FALSE(d.readUser(rig.capacitySectors - 1, 2, two)) << "past the end";
    // Opcode 0x80 (Format NVM) clears the user data, so everything reads as zeros.
    EXPECT_TRUE(admin(d, Sqe{0x80, 1, 0}).ok());
    ASSERT_TRUE(d.readUser(0, 64, back));
    EXPECT_EQ(back, Bytes(32768, 0));
}

TEST(UserStore, ZeroChunksTakeNoMemory) {
    UserStore s;
    Bytes z(65536, 0), a(65536, 0x11);
    s.write(0, a);
    EXPECT_EQ(s.distinctChunks(), 1u);
    // Overwriting a chunk with zeros must read back as zeros, even into a buffer prefilled with
    // 0xFF.
    s.write(0, z);
    Bytes out(100, 0xFF);
    s.read(10, out);
    EXPECT_EQ(out, Bytes(100, 0));
}

// One INI text holds a valid section and two bad ones. Each bad section must fail with an error
// naming the offending key or value.
TEST(DriveRig, ParsesASectionAndRefusesBadValues) {
    IniFile ini;
    ini.loadText("[Drive3]\r\nState=isp\r\nModelId=KV5140\r\nVariant=0xAA\r\nChannels=2\r\nCapacityGB=512\r\n"
                 "RdtResult=0x0152\r\nRdtBad1=1 1 0 0 1 291 7 40\r\nFwFault1=C1/96 #3 x0 debug=5102\r\n"
                 "FwLatency_C2_90=30000\r\nLetter=E\r\n[Bad]\r\nChannels=9\r\n[BadFault]\r\nFwFault1=C1/96 "
                 "explode\r\n");
    DriveRig rig;
    std::string error;
    ASSERT_TRUE(parseDriveRig(ini, "Drive3", "", rig, error)) << error;
    EXPECT_EQ(rig.state, RunMode::Isp);
    EXPECT_EQ(rig.installed, DriveRig::Installed::Isp);
    EXPECT_EQ(rig.modelId, "KV5140");
    EXPECT_EQ(rig.variant, 0xAA);
    EXPECT_EQ(rig.channels, 2);
    // CapacityGB follows the IDEMA formula: 97696368 + 1953504 × (512 − 50) = 1000215216 sectors.
    EXPECT_EQ(rig.capacitySectors, 1000215216u);
    EXPECT_EQ(rig.rdtStatus.value_or(0), 0x0152);
    ASSERT_EQ(rig.rdtBadEntries.size(), 1u);
    // The sixth number of the RdtBad1 line, 291, becomes the block.
    EXPECT_EQ(rig.rdtBadEntries[0].block, 291);
    ASSERT_EQ(rig.faults.size(), 1u);
    // #3 and x0 in the FwFault text become nth 3 and times 0, and debug=5102 becomes debug code
    // 0x5102.
    EXPECT_EQ(rig.faults[0].nth, 3u);
    EXPECT_EQ(rig.faults[0].times, 0u);
    EXPECT_EQ(rig.faults[0].action.debugCode.value_or(0), 0x5102);
    ASSERT_EQ(rig.opLatency.size(), 1u);
    EXPECT_EQ(rig.opLatency[0].ms, 30000u);

    DriveRig bad;
    EXPECT_FALSE(parseDriveRig(ini, "Bad", "", bad, error));
    EXPECT_NE(error.find("Channels"), std::string::npos);
    EXPECT_FALSE(parseDriveRig(ini, "BadFault", "", bad, error));
    EXPECT_NE(error.find("explode"), std::string::npos);
    // fromRig fails with a null pointer for the same bad section that parseDriveRig refuses.
    EXPECT_EQ(EmulatedDrive::fromRig(ini, "Bad", "", error), nullptr);
    auto kv5140 = EmulatedDrive::fromRig(ini, "Drive3", "", error, std::make_shared<ManualClock>());
    ASSERT_NE(kv5140, nullptr);
    // A drive built from the section reports its ModelId at byte 576 of the 0x40 page.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&readVendor(*kv5140, 0x40, 2048)[576]), 6), "KV5140");
}

// With vendorStatusC0, vendor success comes back as status type 7, code 0xC0, instead of zero.
TEST(EmulatedDrive, VendorSuccessMayComeAsC0) {
    DriveRig rig = blankRig();
    rig.vendorStatusC0 = true;
    Station st(rig);
    NvmeCompletion c;
    readVendor(st.d(), 0x40, 2048, 0, 0, &c);
    EXPECT_EQ(c.statusType, 7);
    EXPECT_EQ(c.statusCode, 0xC0);
    auto e = c.entry();
    // In the raw completion entry the status field is bits 16 to 31 of dword 3. Shifting the
    // 16-bit word at byte 14 right by one skips the phase bit to reach the code. The type is bits
    // 1 to 3 of byte 15.
    EXPECT_EQ((getLe16(&e[14]) >> 1) & 0xFF, 0xC0);
    EXPECT_EQ((e[15] >> 1) & 7, 7);
}

} // namespace

namespace {

// A package that ends on a full chunk cannot be recognised as complete; the
// drive checks it when the next step needs it and reports there.
TEST(EmulatedDrive, PackageEndingOnAFullChunkIsCheckedAtTheNextStep) {
    DriveRig rig = blankRig();
    Station st(rig);
    EmulatedDrive& d = st.d();
    ASSERT_TRUE(downloadMpIsp(d, makeMpIsp()));
    Bytes table(512, 0);
    ASSERT_TRUE(sendBytes(d, 0x80, table, 0x10280000, 1).ok());
    // 0x10000 + 2 × 16384 = 0x18000, exactly six 16384-byte chunks. No short last chunk marks the
    // end, so the corrupted byte at 0x9000 is accepted at download.
    Bytes pkg = pattern(0x10000 + 2 * 16384, 5);
    seal(pkg, {{5, 0x400, uint32_t(pkg.size() - 0x400)}});
    pkg[0x9000] ^= 0xFF;
    EXPECT_EQ(downloadIsp(d, pkg), 0);
    // The 0x97 MP info step is where the package is checked, and it reports the digest code
    // 0x5102.
    ASSERT_TRUE(sendBytes(d, 0x97, makeMpInfoFile()).ok());
    EXPECT_EQ(debugCode(d), 0x5102);
}

} // namespace

namespace {

// A fully encrypted firmware file as a maker delivers it: the boot ISP (its
// first 0x5000 bytes, with the outer CSS header) in clear, then the package
// as one AES-256-CBC chain of its own under the station's ISP key (32 key
// bytes, then the IV). The tool sends the boot ISP and the package apart.
struct EncryptedFile {
    // boot is the first 0x5000 bytes of the sealed file; package is everything after it.
    Bytes boot, package;
};

// Builds a signed ISP package of packageSize behind 0x5000 pattern bytes and seals the whole file
// as two parts. Part 3 is the boot body from 0x400 to 0x5000; part 5 is the package. It then
// encrypts the package alone.
EncryptedFile encryptedFile(const RsaKey& css, const Bytes& secret, uint32_t packageSize) {
    Bytes pkg = makeIsp(&css, 5, packageSize);
    Bytes file = pattern(0x5000, 3);
    file.insert(file.end(), pkg.begin(), pkg.end());
    seal(file, {{3, 0x400, 0x4C00}, {5, 0x5000, packageSize}}, &css);
    Bytes boot(file.begin(), file.begin() + 0x5000), package(file.begin() + 0x5000, file.end());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The 48-byte secret is split: bytes 0 to 31 are the AES-256 key and bytes 32 to 47 the IV.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, secret.data(), secret.data() + 32);
    // Padding is off so the ciphertext keeps the plaintext's size and offsets.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int len = 0;
    // Whole blocks only; a tail that is not a whole block stays as it is.
    EVP_EncryptUpdate(ctx, package.data(), &len, package.data(), int(package.size() / 16 * 16));
    EVP_CIPHER_CTX_free(ctx);
    return {boot, package};
}

TEST(EmulatedDrive, FullyEncryptedPackageIsReadWithTheDrivesOwnKey) {
    RsaKey css;
    const Bytes secret = pattern(48, 0x31);
    Bytes otherSecret = secret;
    // The flipped bit is in byte 7, inside the 32 key bytes, so it gives a different AES key.
    otherSecret[7] ^= 0x40;
    // 0x10000 + 3 × 16384 + 784 = 115472 bytes. 784 is 49 cipher blocks, so every byte is
    // encrypted and the last chunk is short.
    constexpr uint32_t kPackage = 0x10000 + 3 * 16384 + 784; // whole cipher blocks, a short last chunk
    const EncryptedFile file = encryptedFile(css, secret, kPackage);
    // The clear revision text is absent where it would be, which proves the package really is
    // encrypted.
    ASSERT_NE(std::memcmp(file.package.data() + file.package.size() - 0x10000, "ISP Rev:", 8), 0);

    struct Case {
        const char* what;
        Bytes drivesKey;
        EncryptedFile file;
        bool otherBoot; // the boot ISP of another, clear file in front
        int ispCode;
    };
    const Case cases[] = {
        {"the station's key", secret, file, false, 0},
        {"another key: decrypts to noise", otherSecret, file, false, 0x5102},
        {"no key", {}, file, false, 0x5102},
        // The package is a chain of its own: it does not depend on the boot
        // ISP sent before it.
        {"another boot ISP in front", secret, file, true, 0},
        {"not whole cipher blocks", secret, encryptedFile(css, secret, kPackage + 8), false, 0x5102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveRig rig = blankRig();
        rig.cssPublicKeyPem = css.publicPem();
        rig.ispKey = c.drivesKey;
        Station st(rig);
        EmulatedDrive& d = st.d();
        ASSERT_TRUE(downloadMpIsp(d, makeMpIsp()));
        Bytes table(1024, 0);
        // A 1024-byte table is sent as 2 units of 512 bytes.
        ASSERT_TRUE(sendBytes(d, 0x80, table, 0x10280000, 2).ok());
        readVendor(d, 0x90, 2048);
        ASSERT_EQ(debugCode(d), 0);
        // The boot ISP is in clear and checked as it is, whatever the key.
        ASSERT_TRUE(sendBytes(d, 0x95, c.otherBoot ? makeBoot(&css) : c.file.boot).ok());
        EXPECT_EQ(debugCode(d), 0);
        EXPECT_EQ(downloadIsp(d, c.file.package), c.ispCode);
        // A refused package ends the case; the commit and reset steps apply only to accepted ones.
        if (c.ispCode != 0) continue;
        ASSERT_TRUE(sendBytes(d, 0x97, makeMpInfoFile()).ok());
        ASSERT_EQ(debugCode(d), 0);
        // C0/04 commits the installed image, and the following reset with 0 must boot it as the
        // ISP.
        ASSERT_TRUE(vendor(d, 0xC0, 0x04).ok());
        ASSERT_EQ(debugCode(d), 0);
        ASSERT_TRUE(vendor(d, 0xC0, 0x01, 0).ok());
        EXPECT_EQ(runMode(d), 2);
        Bytes ic;
        ASSERT_TRUE(identify(d, 1, 0, ic).ok());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&ic[64]), 8), "FW123456")
            << "the revision comes from the decrypted CID area";
    }

    // A boot ISP enciphered behind its header is refused even by a drive
    // that holds the key: boot ISPs are never decrypted.
    Bytes scrambled = file.boot;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, secret.data(), secret.data() + 32);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int len = 0;
    // Bytes 0x400 to 0x5000 of the boot ISP, the range its seal covers, are encrypted in place.
    EVP_EncryptUpdate(ctx, scrambled.data() + 0x400, &len, scrambled.data() + 0x400, 0x4C00);
    EVP_CIPHER_CTX_free(ctx);
    DriveRig rig = blankRig();
    rig.cssPublicKeyPem = css.publicPem();
    rig.ispKey = secret;
    Station st(rig);
    ASSERT_TRUE(downloadMpIsp(st.d(), makeMpIsp()));
    ASSERT_TRUE(sendBytes(st.d(), 0x95, scrambled).ok());
    // The scrambled boot ISP is refused with 0x5020 at the 0x95 step.
    EXPECT_EQ(debugCode(st.d()), 0x5020);
}

TEST(DriveRig, IspKeyFileIsTakenBelowTheStationFolder) {
    mp::test::TempDir dir;
    // parseDriveRig is given Sim/ as the station folder. Key paths resolve from its parent, where
    // rsa and Keys are created.
    const std::string sim = dir.str() + "Sim/";
    std::filesystem::create_directories(sim);
    std::filesystem::create_directories(dir.str() + "rsa");
    std::filesystem::create_directories(dir.str() + "Keys");
    const Bytes station = pattern(48, 1), other = pattern(48, 2);
    ASSERT_TRUE(writeFileAtomic(dir.str() + "rsa/ispkey.bin", station));
    ASSERT_TRUE(writeFileAtomic(dir.str() + "Keys/Drive7.bin", other));
    // A 47-byte key file is refused, while the 48-byte files load.
    ASSERT_TRUE(writeFileAtomic(dir.str() + "Keys/Short.bin", Bytes(47, 0)));

    struct Case {
        const char* keys;
        bool loads;
        Bytes key;
    };
    const Case cases[] = {
        {"", true, station}, // no key: the station's own "RSA\IspKey.bin"
        {"IspKeyFile=Keys\\Drive7.bin", true, other},
        {"IspKeyFile=", true, {}}, // explicitly none
        {"IspKeyFile=Keys\\Missing.bin", false, {}},
        {"IspKeyFile=Keys\\Short.bin", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        IniFile ini;
        ini.loadText(std::string("[Drive0]\r\n") + c.keys + "\r\n");
        DriveRig rig;
        std::string error;
        // A failing case must also name IspKeyFile in the error.
        EXPECT_EQ(parseDriveRig(ini, "Drive0", sim, rig, error), c.loads);
        if (c.loads) {
            EXPECT_EQ(rig.ispKey, c.key);
        } else {
            EXPECT_NE(error.find("IspKeyFile"), std::string::npos) << error;
        }
    }

    // A station without the secret: the drive simply has no key.
    mp::test::TempDir bare;
    IniFile ini;
    ini.loadText("[Drive0]\r\nState=rom\r\n");
    DriveRig rig;
    std::string error;
    // The station folder has no rsa key file, so parsing still succeeds and the drive simply holds
    // no key.
    ASSERT_TRUE(parseDriveRig(ini, "Drive0", bare.str() + "Sim/", rig, error)) << error;
    EXPECT_TRUE(rig.ispKey.empty());
}

} // namespace
