// Replays every corpus file (the seeds and each input a fuzz run found
// crashing or mismatching) through its target, built with the normal
// compiler: a fixed parser stays fixed without clang.
#include "common/FileUtil.h"
#include "fuzz/FuzzTargets.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mp::fuzz {
namespace {

namespace fs = std::filesystem;

TEST(FuzzReplay, EveryCorpusFilePassesItsTarget) {
    const fs::path corpus = fs::path(MPTOOL_SOURCE_DIR) / "fuzz" / "corpus";
    std::vector<Target> all(parserTargets().begin(), parserTargets().end());
    all.insert(all.end(), lineLinkTargets().begin(), lineLinkTargets().end());
    all.insert(all.end(), simHostTargets().begin(), simHostTargets().end());
    for (const Target& t : all) {
        SCOPED_TRACE(std::string(t.name));
        const fs::path folder = corpus / std::string(t.name);
        ASSERT_TRUE(fs::is_directory(folder)) << "no corpus for the target";
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (!e.is_regular_file()) continue;
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(readWholeFile(e.path().string(), bytes));
            ++files;
            try {
                t.run(bytes);
            } catch (const Mismatch& m) {
                ADD_FAILURE() << e.path().filename() << ": " << m.what();
            }
        }
        EXPECT_GT(files, 0u) << "the corpus has no seed";
    }
}

} // namespace
} // namespace mp::fuzz
