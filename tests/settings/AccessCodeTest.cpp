/*
 * Tests for the stored access code. Until a record exists, only the exact default "KV" verifies,
 * and checking never creates the file. A change requires the current code and a non-empty new one.
 * It writes a record with algorithm, iteration count, hex salt and hex hash, readable only by its
 * owner. A failed write leaves the old record working. A damaged record refuses every code, while
 * a file with no record falls back to the default.
 */
#include "settings/AccessCode.h"
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "tests/common/TempDir.h"
#include "tests/common/WriteFault.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using mp::AccessCode;

namespace {

// Read errors are ignored, so a missing file gives "".
std::string slurp(const std::string& path) {
    std::string t;
    mp::readTextFile(path, t);
    return t;
}

} // namespace

TEST(AccessCode, DefaultCodeUntilOneIsSet) {
    mp::test::TempDir dir;
    AccessCode code(dir.file("ConfigAccess.ini"));
    EXPECT_FALSE(code.hasStoredCode());
    EXPECT_TRUE(code.verify("KV"));
    // Matching is exact: case, surrounding spaces, prefixes and extensions all fail.
    for (const char* wrong : {"kv", "KV ", " KV", "K", "", "KVX"})
        EXPECT_FALSE(code.verify(wrong)) << wrong;
    EXPECT_FALSE(mp::fileExists(code.path())) << "checking never writes";
}

TEST(AccessCode, ChangeStoresOnlyASaltedHash) {
    mp::test::TempDir dir;
    AccessCode code(dir.file("ConfigAccess.ini"));
    std::string error;
    // A wrong current code gives the shown message, an empty new code is also refused, and neither
    // attempt creates the file.
    EXPECT_FALSE(code.change("xx", "Q7", &error));
    EXPECT_EQ(error, "Password was invalid");
    EXPECT_FALSE(code.change("KV", "", &error));
    EXPECT_FALSE(mp::fileExists(code.path()));

    ASSERT_TRUE(code.change("KV", "Q7", &error)) << error;
    EXPECT_TRUE(code.hasStoredCode());
    EXPECT_TRUE(code.verify("Q7"));
    EXPECT_FALSE(code.verify("KV"));
    EXPECT_FALSE(code.verify("q7"));

    const std::string first = slurp(code.path());
    EXPECT_EQ(first.find("Q7"), std::string::npos);
    // No group or other permission bit may be set on the record.
    EXPECT_EQ(std::filesystem::status(code.path()).permissions() &
                  (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none)
        << "the record is readable by others";
    mp::IniFile ini(code.path());
    EXPECT_EQ(ini.readString("ConfigAccess", "Algorithm"), "PBKDF2-HMAC-SHA256");
    EXPECT_EQ(ini.readInteger("ConfigAccess", "Iterations", 0), AccessCode::kDefaultIterations);
    // Salt and hash are hex text, two characters per byte.
    EXPECT_EQ(ini.readString("ConfigAccess", "Salt").size(), 2 * AccessCode::kSaltBytes);
    EXPECT_EQ(ini.readString("ConfigAccess", "Hash").size(), 2 * AccessCode::kHashBytes);

    // The same code again gets a new salt, so equal codes never look alike.
    ASSERT_TRUE(code.change("Q7", "Q7"));
    EXPECT_NE(mp::IniFile(code.path()).readString("ConfigAccess", "Salt"),
              ini.readString("ConfigAccess", "Salt"));
    EXPECT_TRUE(AccessCode(code.path()).verify("Q7"));
}

TEST(AccessCode, FailedWriteKeepsTheOldCode) {
    mp::test::TempDir dir;
    AccessCode code(dir.file("ConfigAccess.ini"));
    ASSERT_TRUE(code.change("KV", "A1"));
    const std::string before = slurp(code.path());
    // With the write fault in place, the change fails, the file keeps its exact bytes and the old
    // code still verifies.
    mp::test::WriteFault full(code.path());
    EXPECT_FALSE(code.change("A1", "B2"));
    EXPECT_EQ(slurp(code.path()), before);
    EXPECT_TRUE(code.verify("A1"));
}

TEST(AccessCode, DamagedRecordAcceptsNothing) {
    mp::test::TempDir dir;
    AccessCode code(dir.file("ConfigAccess.ini"));
    // Malformed hex, zero iterations, an unknown algorithm and an oversized iteration count. Each
    // must refuse both verify and change rather than fall back to the default.
    const char* damaged[] = {
        "[ConfigAccess]\nHash=zz\n",
        "[ConfigAccess]\nIterations=0\nSalt=00000000000000000000000000000000\n"
        "Hash=0000000000000000000000000000000000000000000000000000000000000000\n",
        "[ConfigAccess]\nAlgorithm=MD5\nIterations=10\nSalt=00000000000000000000000000000000\n"
        "Hash=0000000000000000000000000000000000000000000000000000000000000000\n",
        "[ConfigAccess]\nIterations=999999999\nSalt=00000000000000000000000000000000\n"
        "Hash=0000000000000000000000000000000000000000000000000000000000000000\n",
    };
    for (const char* text : damaged) {
        ASSERT_TRUE(mp::writeFileAtomic(code.path(), std::string_view(text)));
        EXPECT_FALSE(code.verify("KV")) << text;
        EXPECT_FALSE(code.change("KV", "X1")) << text;
    }
    using namespace std::string_literals;
    ASSERT_TRUE(mp::writeFileAtomic(code.path(), "\0\x01binary"s));
    EXPECT_FALSE(code.verify("KV"));

    // A file with no record at all (e.g. only a comment) still means the default.
    ASSERT_TRUE(mp::writeFileAtomic(code.path(), std::string_view("; set by the line engineer\n")));
    EXPECT_TRUE(code.verify("KV"));
}
