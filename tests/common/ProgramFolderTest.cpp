// Where the programs find their station: MPTOOL_HOME first, then the folder
// remembered with "mptool --station", then a build tree's own bin/.
#include "common/ProgramFolder.h"
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace mp::test {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value.empty() ? unsetenv(name) : setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class ProgramFolderTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir.str() + "config"};
    ScopedEnv home{"MPTOOL_HOME", ""};

    std::string station(const std::string& name) {
        const std::string folder = dir.str() + name + "/";
        EXPECT_TRUE(writeFileAtomic(folder + "System.ini", std::string("[SYSTEM]\r\n")));
        return folder;
    }
    std::string located() {
        std::string error;
        return locateProgramFolder(error).value_or("none: " + error);
    }
};

TEST_F(ProgramFolderTest, RememberedStationServesUntilMptoolHomeIsSet) {
    const std::string remembered = station("line3");
    std::string error;
    ASSERT_TRUE(rememberStation(dir.str() + "line3/../line3", error)) << error;
    EXPECT_EQ(IniFile(dir.str() + "config/mptool/mptool.ini").readString("Station", "Folder"), remembered);
    EXPECT_EQ(located(), remembered);

    ScopedEnv override("MPTOOL_HOME", dir.str() + "other");
    EXPECT_EQ(located(), dir.str() + "other/");
}

// A test binary sits in a build tree's bin/: its own folder is the fallback
// the tests and ./run rely on. An installed program gets none (the package
// check runs one from an unpacked package).
TEST_F(ProgramFolderTest, WithoutEitherABuildTreeUsesItsOwnFolder) {
    EXPECT_EQ(located(), std::string(MPTOOL_BINARY_DIR) + "/bin/");
}

TEST_F(ProgramFolderTest, OnlyAStationCanBeRemembered) {
    const struct {
        const char* name;
        std::string folder;
        const char* says;
    } cases[] = {
        {"missing", dir.str() + "nowhere", "does not exist"},
        {"empty folder", dir.str(), "holds no station"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(rememberStation(c.folder, error)) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_FALSE(fileExists(dir.str() + "config/mptool/mptool.ini"));
}

} // namespace
} // namespace mp::test
