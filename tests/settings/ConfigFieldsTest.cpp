// The field table behind loading, saving and the Parameter page, and the
// fixed forms of the fields.
#include "settings/ConfigFields.h"
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "settings/ConfigStore.h"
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

TEST(ConfigFieldForms, TextsAgainstTheirFieldsForm) {
    const struct {
        const char* key;
        const char* text;
        bool ok;
    } cases[] = {
        {"FailTimeOut", "120", true},
        {"FailTimeOut", "", true},
        {"FailTimeOut", "12a", false},
        {"FailTimeOut", "-5", false},
        {"IEEE", "00A0B1", true},
        {"IEEE", "abcdef", true},
        {"IEEE", "xyzABC", false},
        {"IEEE", "0001", false},
        {"ExtID", "0000000ABC", true},
        {"ExtID", "000000ABC", false},
        {"ExtID", "0x0000000001", true}, // read as the image builder reads it
        {"ExtID", "0x000000001", false},
        {"VsExtID", "00000000000000FF", true},
        {"PCIVendorID", "7C5", false},
        {"NVMeSubSystemID", "5150", true},
        {"NVMeVendorID", "", true}, // the CID template's id stays
        {"IEEE", "", false},
        {"MT1", "115", true},
        {"MT1", "116", false},
        {"MT3", "49", false},
        {"MaskEndPos", "21", false},
        {"RWCPattenMB", "1000", true},
        {"SmartTemperatureOffsetA6", "256", false},
        {"SmartTemperatureOffsetA1", "-5", true},
        {"SmartTemperatureOffsetA1", "-129", false},
        {"FailTimeOut", "-0", false},
        {"ModelName", "anything at all", true},
        {"MT2", "99999999999999999999", false},
    };
    for (const auto& c : cases) {
        const ConfigField* f = findConfigField(c.key);
        ASSERT_NE(f, nullptr) << c.key;
        EXPECT_EQ(!checkFieldForm(*f, c.text).has_value(), c.ok) << c.key << " " << c.text;
    }
    const auto message = checkFieldForm(*findConfigField("IEEE"), "xyzABC");
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, "IEEE OUI must be 6 hexadecimal digits, not \"xyzABC\"");
}

// Files the tool wrote or was given pass; a field without its form is
// refused by both saves, named, and the file stays as it was.
TEST(ConfigFieldForms, SavesRefuseAFieldWithoutItsForm) {
    test::TempDir dir;
    const std::string folder = dir.str() + "Config/";
    createFolder(folder);
    ConfigStore store(folder);
    const ConfigContext ctx = context(false, true);
    for (const char* input : {"settings_config/Line3.ini", "config_saves/Full.ini"}) {
        fs::copy_file(kData + input, folder + "In.ini", fs::copy_options::overwrite_existing);
        ProductConfig cfg;
        ASSERT_TRUE(store.load("In", ctx, cfg).ok);
        EXPECT_FALSE(checkConfigForms(cfg)) << input;
    }
    EXPECT_FALSE(checkConfigForms(ProductConfig{}));

    ProductConfig cfg;
    ASSERT_TRUE(store.save("A", cfg, ctx).ok);
    const std::string before = slurp(folder + "A.ini");
    cfg.PCIVendorID = "7C5";
    for (const ConfigResult& r : {store.save("A", cfg, ctx), store.saveAs("A.ini", cfg, ctx)}) {
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("PCI-VID"), std::string::npos) << r.error;
    }
    EXPECT_EQ(slurp(folder + "A.ini"), before);
}
