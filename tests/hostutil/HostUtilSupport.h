// A simulated station whose program folder is a scratch folder, for the
// host-utility tests.
#pragma once

#include "common/FileUtil.h"
#include "common/Paths.h"
#include "tests/common/TempDir.h"
#include "tests/common/WriteFault.h"
#include "tests/platform/SimTestSupport.h"

#include <gtest/gtest.h>

namespace mp::test {

// Station disk 0 (C:), drive 0 on disk 1 with volume E:, drive 1 on disk 2
// without a volume. Helper programs run for ProcessMs on the station's clock.
inline std::string hostUtilRig(int processMs = 200) {
    return "[Station]\nTimeScalePercent=0\nProcessMs=" + std::to_string(processMs) +
           "\n[Drive0]\nAttach=nvme\nLetter=E\n[Drive1]\nAttach=nvme\n";
}

class HostUtilTest : public ::testing::Test {
protected:
    // The program folder holds a blank, as installed stations often do.
    void SetUp() override {
        home = dir.str() + "MP Tool/";
        ASSERT_TRUE(createFolder(home));
        setProgramFolder(home);
    }
    void TearDown() override { setProgramFolder({}); }

    std::unique_ptr<FakeRig> station(int processMs = 200) {
        return std::make_unique<FakeRig>(hostUtilRig(processMs), dir.str());
    }
    std::vector<std::string> homeFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(home))
            names.push_back(e.path().filename().string());
        return names;
    }

    TempDir dir;
    std::string home;
};

} // namespace mp::test
