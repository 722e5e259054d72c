// What the drive keeps between processes: its flash in one file, what its
// controller runs and holds in RAM in another until the power goes; what
// comes back, and files that must not be believed.
#include "DriveFixture.h"

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "tests/common/TempDir.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

using namespace simfwtest;

namespace {

const char* kRig = "[Drive0]\r\nState=mpisp\r\nPretestMs=0\r\n";

std::unique_ptr<EmulatedDrive> driveOf(const std::string& rigText, const std::string& dir) {
    IniFile ini;
    ini.loadText(rigText);
    std::string error;
    auto d = EmulatedDrive::fromRig(ini, "Drive0", dir, error, std::make_shared<ManualClock>());
    EXPECT_TRUE(d) << error;
    return d;
}

// Changes to the flash (eFuse, a revoked key, an SPI image) and to RAM (the
// setting table).
void changeFlashAndRam(EmulatedDrive& d) {
    ASSERT_TRUE(vendor(d, 0xC0, 0x0C).ok());
    ASSERT_TRUE(vendor(d, 0xC0, 0x30 | 3 << 8).ok());
    Bytes spi = pattern(4096, 3);
    ASSERT_TRUE(sendBytes(d, 0x94, spi, uint32_t(spi.size())).ok());
    ASSERT_TRUE(sendBytes(d, 0x80, Bytes(1024, 0), 0x10280000, 2).ok());
}

// A file edited behind the drive's back, with its checksum made right again.
Bytes resealed(Bytes file, const std::function<void(Bytes&)>& edit) {
    file.resize(file.size() - 32);
    edit(file);
    Digest d = sha256(file);
    file.insert(file.end(), d.begin(), d.end());
    return file;
}

TEST(FlashFile, FlashComesBackAfterARestartAndRamDoesNot) {
    mp::test::TempDir dir;
    const std::string path = dir.str() + "State/Drive0.state";
    {
        auto d = driveOf(kRig, dir.str());
        EXPECT_EQ(d->keepFlashIn(path), EmulatedDrive::KeptFile::Absent);
        EXPECT_FALSE(fileExists(path)) << "nothing written before the flash changes";
        changeFlashAndRam(*d);
        ASSERT_TRUE(d->snapshot().settingTableLoaded);
    }
    // The eFuse key and the PSID are secrets: only the station's user may
    // open the folder.
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(dir.str() + "State").permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    auto d = driveOf(kRig, dir.str());
    ASSERT_EQ(d->keepFlashIn(path), EmulatedDrive::KeptFile::Loaded);
    DriveSnapshot s = d->snapshot();
    EXPECT_TRUE(s.efuseProgrammed);
    EXPECT_EQ(s.revokedKeys, 1 << 3);
    EXPECT_EQ(s.spiImage, pattern(4096, 3));
    // As a power cycle leaves it: the MPISP the rig put in RAM is gone and a
    // drive with nothing installed boots its ROM.
    EXPECT_FALSE(s.settingTableLoaded);
    EXPECT_EQ(runMode(*d), 0);
}

TEST(FlashFile, AFileNotWrittenForThisDriveIsRemovedAndTheRigDecides) {
    mp::test::TempDir dir;
    const std::string path = dir.str() + "Drive0.state";
    {
        auto d = driveOf(kRig, dir.str());
        d->keepFlashIn(path);
        changeFlashAndRam(*d);
    }
    Bytes good;
    ASSERT_TRUE(readWholeFile(path, good));

    struct Case {
        const char* what;
        std::function<Bytes(Bytes)> spoil;
        std::string rig = kRig;
    } cases[] = {
        {"empty", [](Bytes) { return Bytes{}; }},
        {"not a state file",
         [](Bytes) {
             return Bytes{'h', 'e', 'l', 'l', 'o'};
         }},
        {"cut in half", [](Bytes f) { return Bytes(f.begin(), f.begin() + f.size() / 2); }},
        {"last byte missing", [](Bytes f) { return Bytes(f.begin(), f.end() - 1); }},
        {"a byte changed",
         [](Bytes f) {
             f[f.size() / 2] ^= 0x40;
             return f;
         }},
        {"another version", [](Bytes f) { return resealed(f, [](Bytes& b) { ++b[8]; }); }},
        {"a record cut short", [](Bytes f) { return resealed(f, [](Bytes& b) { b.erase(b.end() - 20); }); }},
        {"a byte too many", [](Bytes f) { return resealed(f, [](Bytes& b) { b.push_back(0); }); }},
        {"a CID area of the wrong size", // its length follows the 44-byte header and two one-byte fields
         [](Bytes f) {
             return resealed(f, [](Bytes& b) {
                 b[46] = 5;
                 b.insert(b.begin() + 50, 5, 0);
             });
         }},
        {"RDT copies without a result", // the last field before the namespace count
         [](Bytes f) { return resealed(f, [](Bytes& b) { b[b.size() - 5] = 1; }); }},
        {"the rig section changed", [](Bytes f) { return f; }, std::string(kRig) + "Serial=OTHER\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFileAtomic(path, c.spoil(good)));
        auto d = driveOf(c.rig, dir.str());
        std::string why;
        EXPECT_EQ(d->keepFlashIn(path, &why), EmulatedDrive::KeptFile::Discarded);
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(fileExists(path));
        EXPECT_FALSE(d->snapshot().efuseProgrammed);
        EXPECT_EQ(runMode(*d), 1) << "in MPISP, as the rig says";
    }
}

TEST(FlashFile, AFileThatCannotBeWrittenNeverFailsACommand) {
    mp::test::TempDir dir;
    // A folder that is a file: nothing can be written below it.
    ASSERT_TRUE(writeFileAtomic(dir.file("blocked"), std::string_view("x")));
    auto blocked = driveOf(kRig, dir.str());
    blocked->keepFlashIn(dir.file("blocked") + "/Drive0.state");
    changeFlashAndRam(*blocked);
    EXPECT_TRUE(blocked->snapshot().efuseProgrammed);

    // Writes that start failing later take the older file away with them, so
    // that the next process does not find the drive as it was before.
    const std::string path = dir.file("Drive0.state");
    auto d = driveOf(kRig, dir.str());
    d->keepFlashIn(path);
    ASSERT_TRUE(vendor(*d, 0xC0, 0x0C).ok());
    ASSERT_TRUE(fileExists(path));
    setAtomicWriteFault([&](const std::string& p) { return p == path; });
    EXPECT_TRUE(vendor(*d, 0xC0, 0x30 | 1 << 8).ok());
    setAtomicWriteFault({});
    EXPECT_FALSE(fileExists(path));
    EXPECT_TRUE(vendor(*d, 0xC0, 0x30 | 2 << 8).ok());
    EXPECT_FALSE(fileExists(path)) << "the drive no longer keeps its flash";
    EXPECT_EQ(d->snapshot().revokedKeys, 0b110);
}

// ---- the controller's file -------------------------------------------------

using Kept = EmulatedDrive::KeptFile;

struct StateFolder {
    mp::test::TempDir dir;
    EmulatedDrive::StateFiles files{dir.str() + "State/Drive0.state", dir.str() + "State/Drive0.ram"};

    // The drive as the next process builds it.
    std::unique_ptr<EmulatedDrive> drive(EmulatedDrive::KeptState& kept, const std::string& rig = kRig) {
        auto d = driveOf(rig, dir.str());
        kept = d->keepStateIn(files);
        return d;
    }
    std::unique_ptr<EmulatedDrive> drive(const std::string& rig = kRig) {
        EmulatedDrive::KeptState kept;
        return drive(kept, rig);
    }
};

TEST(ControllerFile, WhatTheControllerHoldsComesBackUntilThePowerGoes) {
    StateFolder folder;
    {
        EmulatedDrive::KeptState kept;
        auto d = folder.drive(kept);
        EXPECT_EQ(kept.controller, Kept::Absent);
        EXPECT_TRUE(fileExists(folder.files.controller)) << "the drive's record is written when first met";
        changeFlashAndRam(*d);
        ASSERT_TRUE(sendBytes(*d, 0x80, Bytes(1024, 0), 0, 2).ok()); // the second MPISP stage
    }
    {
        EmulatedDrive::KeptState kept;
        auto d = folder.drive(kept);
        ASSERT_EQ(kept.flash, Kept::Loaded);
        ASSERT_EQ(kept.controller, Kept::Loaded) << kept.why;
        EXPECT_EQ(runMode(*d), 1) << "still running the MPISP";
        DriveSnapshot s = d->snapshot();
        EXPECT_TRUE(s.mpIsp2Loaded);
        EXPECT_TRUE(s.efuseProgrammed);
        // The pretest runs on the setting table the last process wrote.
        NvmeCompletion c;
        readVendor(*d, 0x90, 2048, 0, 0, &c);
        EXPECT_TRUE(c.ok());
        EXPECT_EQ(debugCode(*d), 0);
        EXPECT_TRUE(d->snapshot().pretestDone);
        d->powerOff();
    }
    EmulatedDrive::KeptState kept;
    auto d = folder.drive(kept);
    EXPECT_EQ(kept.controller, Kept::Loaded);
    EXPECT_EQ(runMode(*d), 0) << "power came back: nothing installed, so the ROM";
    DriveSnapshot s = d->snapshot();
    EXPECT_FALSE(s.settingTableLoaded);
    EXPECT_FALSE(s.pretestDone);
    EXPECT_TRUE(s.efuseProgrammed) << "the flash stays";
}

TEST(ControllerFile, ARecordThatCannotBeBelievedIsRemovedAndThePowerOnDecides) {
    Bytes good;
    {
        StateFolder folder;
        changeFlashAndRam(*folder.drive());
        ASSERT_TRUE(readWholeFile(folder.files.controller, good));
    }
    // The header (mark, version, fingerprint) is 44 bytes; then the power
    // flag and the run mode.
    constexpr size_t kMode = 45;
    struct Case {
        const char* what;
        std::function<void(StateFolder&)> spoil;
        int mode; // as the drive comes back
        std::string rig = kRig;
    } cases[] = {
        {"empty", [](StateFolder& f) { ASSERT_TRUE(writeFileAtomic(f.files.controller, Bytes{})); }, 0},
        {"cut short",
         [&](StateFolder& f) {
             ASSERT_TRUE(writeFileAtomic(f.files.controller, Bytes(good.begin(), good.end() - 1)));
         },
         0},
        {"a byte changed",
         [&](StateFolder& f) {
             Bytes b = good;
             b[b.size() / 2] ^= 1;
             ASSERT_TRUE(writeFileAtomic(f.files.controller, b));
         },
         0},
        {"a flash file in its place",
         [](StateFolder& f) {
             Bytes flash;
             ASSERT_TRUE(readWholeFile(f.files.flash, flash));
             ASSERT_TRUE(writeFileAtomic(f.files.controller, flash));
         },
         0},
        {"another version",
         [&](StateFolder& f) {
             ASSERT_TRUE(writeFileAtomic(f.files.controller, resealed(good, [](Bytes& b) { ++b[8]; })));
         },
         0},
        {"MPISP work outside MPISP",
         [&](StateFolder& f) {
             ASSERT_TRUE(writeFileAtomic(f.files.controller, resealed(good, [](Bytes& b) { b[kMode] = 0; })));
         },
         0},
        {"an ISP running that the flash does not hold",
         [&](StateFolder& f) {
             ASSERT_TRUE(writeFileAtomic(f.files.controller, resealed(good, [](Bytes& b) { b[kMode] = 2; })));
         },
         0},
        {"a run mode the controller has not",
         [&](StateFolder& f) {
             ASSERT_TRUE(writeFileAtomic(f.files.controller, resealed(good, [](Bytes& b) { b[kMode] = 3; })));
         },
         0},
        {"its flash file thrown away",
         [](StateFolder& f) { ASSERT_TRUE(writeFileAtomic(f.files.flash, Bytes(10, 0))); }, 1},
        {"the rig section changed", [](StateFolder&) {}, 1, std::string(kRig) + "Serial=OTHER\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StateFolder folder;
        changeFlashAndRam(*folder.drive());
        c.spoil(folder);
        EmulatedDrive::KeptState kept;
        auto d = folder.drive(kept, c.rig);
        EXPECT_EQ(kept.controller, Kept::Discarded);
        EXPECT_FALSE(kept.why.empty());
        // Booted from a flash with nothing installed, or, with the flash
        // started over too, in MPISP as the rig says; never with the
        // setting table the file held.
        EXPECT_EQ(runMode(*d), c.mode);
        EXPECT_FALSE(d->snapshot().settingTableLoaded);
    }
}

TEST(ControllerFile, ARecordThatCannotBeWrittenIsRemovedAndNoLongerKept) {
    struct Case {
        const char* what;
        bool flashFails; // a flash no longer kept takes the controller's record with it
    } cases[] = {{"the controller's file", false}, {"the flash file", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StateFolder folder;
        auto d = folder.drive();
        ASSERT_TRUE(vendor(*d, 0xC0, 0x0C).ok()); // eFuse: the flash file is written
        const std::string failing = c.flashFails ? folder.files.flash : folder.files.controller;
        setAtomicWriteFault([&](const std::string& p) { return p == failing; });
        EXPECT_TRUE(vendor(*d, 0xC0, 0x30 | 1 << 8).ok()) << "a key revocation changes the flash";
        EXPECT_TRUE(vendor(*d, 0xC0, 0x01, 1).ok()) << "force ROM changes what the controller runs";
        setAtomicWriteFault({});
        EXPECT_FALSE(fileExists(folder.files.controller));
        ASSERT_TRUE(downloadMpIsp(*d, makeMpIsp()));
        EXPECT_FALSE(fileExists(folder.files.controller)) << "the controller is no longer kept";
        EXPECT_EQ(fileExists(folder.files.flash), !c.flashFails);
    }
}

} // namespace
