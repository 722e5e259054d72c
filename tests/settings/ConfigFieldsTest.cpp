// The field table behind loading, saving and the Parameter page, and the
// fixed forms of the fields.
#include "settings/ConfigFields.h"
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "settings/ProductConfig.h"
#include "settings/SystemIni.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace mp;
namespace fs = std::filesystem;

namespace {

const std::string kData = MPTOOL_SOURCE_DIR "/tests/settings/data/";

std::string slurp(const std::string& path) {
    std::string t;
    readTextFile(path, t);
    return t;
}

ConfigContext context(bool notPaddingSpace, bool showCustomer) {
    ConfigContext ctx;
    ctx.NotPaddingSpace = notPaddingSpace;
    ctx.ShowCustomerParvexSetting = showCustomer;
    CapacityTable caps;
    caps.Entries.push_back({2048, "2TB"});
    ctx.DiskSizeItems = caps.diskSizeItems();
    return ctx;
}

} // namespace

// What a save writes is kept byte for byte: each configuration below was
// loaded and saved once, and the files in data/config_saves are what that
// wrote. A station's files must not change because the code moved.
TEST(ConfigFieldTable, SaveWritesTheBytesItAlwaysWrote) {
    struct Case {
        const char* input; // nullptr: no file, all defaults
        bool notPaddingSpace;
        bool showCustomer;
        const char* expected;
    } cases[] = {
        {nullptr, true, true, "Defaults.saved"},
        {nullptr, false, false, "DefaultsSpacesNoCustomer.saved"},
        {"settings_config/Line3.ini", false, true, "Line3.saved"},
        {"settings_config/Line3.ini", true, false, "Line3NotPadding.saved"},
        {"config_saves/Full.ini", false, true, "Full.saved"},
        {"config_saves/Full.ini", true, true, "FullNotPadding.saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        test::TempDir dir;
        const std::string folder = dir.str() + "Config/";
        createFolder(folder);
        if (c.input) fs::copy_file(kData + c.input, folder + "In.ini");
        ConfigStore store(folder);
        const ConfigContext ctx = context(c.notPaddingSpace, c.showCustomer);
        ProductConfig cfg;
        ASSERT_TRUE(store.load("In", ctx, cfg).ok);
        ASSERT_TRUE(store.save("Out", cfg, ctx).ok);
        EXPECT_EQ(slurp(folder + "Out.ini"), slurp(kData + "config_saves/" + c.expected));
    }
}

TEST(ConfigFieldTable, EveryKeyAndComponentOnce) {
    std::set<std::string> keys, components;
    for (const ConfigField& f : configFields()) {
        EXPECT_TRUE(keys.insert(std::string(f.section) + "/" + f.key).second) << f.key;
        if (f.control != FieldControl::None) {
            EXPECT_TRUE(components.insert(f.component).second) << f.component;
        }
    }
    // Every key a save writes is one row of the table.
    IniFile ini;
    writeProductConfig(ini, ProductConfig{}, context(true, true));
    size_t written = 0;
    for (const std::string& sec : ini.sections())
        written += ini.keys(sec).size();
    EXPECT_EQ(written, keys.size());
}
