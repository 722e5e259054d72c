/*
 * Tests resolvePath, which turns Windows-style paths into paths under a base or program folder,
 * matches names that exist on disk regardless of case, and sends drive-letter paths to
 * Host/<letter> or to a drive mapper.
 */
#include "common/Paths.h"
#include "common/FileUtil.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

TEST(Paths, RelativeWindowsPathsMatchExistingFoldersWithoutCase) {
    mp::test::TempDir dir;
    ASSERT_TRUE(mp::createFolder(dir.str() + "config"));
    ASSERT_TRUE(mp::writeFileAtomic(dir.str() + "config/Product A.ini", std::string("x")));
    EXPECT_EQ(mp::resolvePath("Config\\", dir.str()), dir.str() + "config/");
    EXPECT_EQ(mp::resolvePath("CONFIG\\product a.INI", dir.str()), dir.str() + "config/Product A.ini");
    // New.ini does not exist, so it keeps its spelling, while the folder takes the existing
    // "config".
    EXPECT_EQ(mp::resolvePath("Config\\New.ini", dir.str()), dir.str() + "config/New.ini");
    EXPECT_EQ(mp::resolvePath("File For Linux Tool\\", dir.str()), dir.str() + "File For Linux Tool/");
}

TEST(Paths, ProgramFolderFollowsOverrideAndDriveMapper) {
    mp::test::TempDir dir;
    mp::setProgramFolder(dir.str() + "station");
    EXPECT_EQ(mp::programFolder(), dir.str() + "station/");
    EXPECT_EQ(mp::resolvePath("C:\\FixUsbPort.set"), dir.str() + "station/Host/C/FixUsbPort.set");
    mp::setDriveMapper([&](char d) { return dir.str() + "drive" + d; });
    // The mapper receives 'C' although the path says "c:", so the drive letter is upper-cased
    // before mapping.
    EXPECT_EQ(mp::resolvePath("c:\\Windows\\PciCheck.sys"), dir.str() + "driveC/Windows/PciCheck.sys");
    EXPECT_EQ(mp::resolvePath("/abs/x"), "/abs/x");
    // The folder and the mapper are process-wide, so both are reset to keep later tests
    // unaffected.
    mp::setDriveMapper({});
    mp::setProgramFolder({});
}
