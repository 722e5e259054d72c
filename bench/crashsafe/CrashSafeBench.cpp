// crashsafe_bench: SIGKILLs at random moments during the saves the tool
// makes. For each trial a child process repeats one kind of save with a
// numbered content (save i), the parent kills it after a random delay and
// then checks:
//   - the file holds exactly the content of one save (old or new) and parses;
//   - the run log is whole lines, its header intact;
//   - after the next save (made by the parent) no temporary is left.
// Kinds: "config" (a product configuration's Config Save), "system_ini"
// ("System.ini" IniName write-back), "run_log" (run-log appends), "image"
// (a 256 KiB binary written as create_image writes its images and a run its
// dump files).
// Usage: crashsafe_bench [trials per kind] [seed] [max delay us]   (300, time, 20000)
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "settings/ConfigStore.h"
#include "settings/ProductConfig.h"
#include "settings/SystemIni.h"
#include "workflow/RunLog.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace mp;
namespace fs = std::filesystem;

const SystemTime kDay{2026, 12, 2, 15, 10, 30, 0, 0};

// Save number i of each kind into folder.
void configSave(const std::string& folder, int i) {
    ProductConfig cfg;
    cfg.SERIALBEGIN = format("KA%018d", i);
    ConfigStore(folder + "Config/").save("Crash", cfg, ConfigContext{});
}
void systemIniSave(const std::string& folder, int i) {
    saveIniName("Crash" + std::to_string(i), true, folder + "System.ini");
}
void runLogAppend(const std::string& folder, int i) {
    InitDiskPara r{};
    r.PortIndex = i % 12;
    r.FinalStatus = "Initial card Successful " + std::to_string(i);
    std::string error;
    appendRunLog(folder + "Log File/", kDay, r, error);
}

// A binary file whose every 32-bit word is the save's number.
std::vector<uint8_t> imageBytes(int i) {
    std::vector<uint8_t> b(256 * 1024);
    for (size_t at = 0; at + 4 <= b.size(); at += 4)
        std::memcpy(&b[at], &i, 4);
    return b;
}
void imageSave(const std::string& folder, int i) {
    writeFileAtomic(folder + "MPInfo5190DL.bin", imageBytes(i));
}

struct Kind {
    const char* name;
    void (*save)(const std::string& folder, int i);
    std::string file; // relative to the folder
};

// The content save i leaves, made in a scratch folder.
std::string contentOf(const Kind& k, int i, const std::string& scratch) {
    fs::remove_all(scratch);
    createFolder(scratch);
    k.save(scratch, i);
    std::string text;
    readTextFile(scratch + k.file, text);
    return text;
}

bool temporariesLeft(const std::string& folder) {
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (isAtomicWriteTemporary(e.path().filename().string())) return true;
    return false;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0, j;
    while ((j = text.find('\n', i)) != std::string::npos) {
        out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const int trials = argc > 1 ? std::atoi(argv[1]) : 300;
    const unsigned seed = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : unsigned(::time(nullptr));
    const int maxDelayUs = argc > 3 ? std::atoi(argv[3]) : 20000;
    const std::string base =
        fs::temp_directory_path().string() + "/crashsafe-" + std::to_string(::getpid()) + "/";
    const Kind kinds[] = {
        {"config", configSave, "Config/Crash.ini"},
        {"system_ini", systemIniSave, "System.ini"},
        {"run_log", runLogAppend, "Log File/" + runLogName(kDay)},
        {"image", imageSave, "MPInfo5190DL.bin"},
    };
    std::mt19937 rng(seed);
    std::printf("crashsafe_bench: %d trials per kind, seed %u, kill within %d us\n", trials, seed,
                maxDelayUs);
    int failures = 0;
    for (const Kind& k : kinds) {
        std::map<std::string, int> outcome;
        const std::string scratch = base + "scratch/";
        for (int trial = 0; trial < trials; ++trial) {
            const std::string folder = base + k.name + "/";
            fs::remove_all(folder);
            createFolder(folder);
            k.save(folder, 0); // the old content
            const int first = 1;
            pid_t child = ::fork();
            if (child == 0) {
                for (int i = first;; ++i)
                    k.save(folder, i);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % unsigned(maxDelayUs)));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);

            std::string text;
            readTextFile(folder + k.file, text);
            bool temporaryAfterKill = temporariesLeft(folder);
            bool whole = false;
            if (std::string(k.name) == "image") {
                int j = -1;
                if (text.size() >= 4) std::memcpy(&j, text.data(), 4);
                const std::vector<uint8_t> expected = imageBytes(j);
                whole = j >= 0 && text.size() == expected.size() &&
                        std::memcmp(text.data(), expected.data(), expected.size()) == 0;
            } else if (std::string(k.name) == "run_log") {
                auto lines = splitLines(text);
                whole = !text.empty() && text.back() == '\n' && !lines.empty() &&
                        lines.front() + "\n" == std::string(kRunLogHeader);
                for (size_t l = 1; whole && l < lines.size(); ++l)
                    whole = lines[l].find("Initial card Successful ") != std::string::npos &&
                            std::count(lines[l].begin(), lines[l].end(), '\t') ==
                                std::count(kRunLogHeader.begin(), kRunLogHeader.end(), '\t');
            } else {
                // Old or new: the text of some save j. The number inside
                // tells which one to compare with.
                IniFile ini;
                ini.loadText(text);
                std::string v = std::string(k.name) == "config"
                                    ? ini.readString("TESTPROCEDURE", "SERIALBEGIN")
                                    : ini.readString("INITIAL", "IniName");
                size_t digits = v.find_first_of("0123456789");
                int j = digits == std::string::npos ? -1 : std::atoi(v.c_str() + digits);
                whole = j >= 0 && text == contentOf(k, j, scratch);
            }
            k.save(folder, 1000000); // the next save cleans what the kill left
            bool temporaryAfterSave = temporariesLeft(folder);
            ++outcome[whole ? "whole" : "DAMAGED"];
            if (temporaryAfterKill) ++outcome["temporary left by the kill"];
            if (temporaryAfterSave) ++outcome["TEMPORARY AFTER NEXT SAVE"];
            if (!whole || temporaryAfterSave) ++failures;
        }
        std::printf("%-10s:", k.name);
        for (const auto& [what, n] : outcome)
            std::printf("  %s %d", what.c_str(), n);
        std::printf("\n");
    }
    fs::remove_all(base);
    std::printf(failures ? "crash safety FAILED (%d trials)\n" : "no damaged file, no stray temporary\n",
                failures);
    return failures ? 1 : 0;
}
