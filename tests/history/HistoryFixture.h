// What the history tests share: one private PostgreSQL server for the whole
// test binary (started on first use, stopped at exit), a fresh line database
// per test, a station folder per test, and records to write.
#pragma once

#include "PgServer.h"
#include "history/Databases.h"
#include "history/RunRecord.h"
#include "history/TimeText.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace mp::test {

// The binary's server; null (and every test that needs it fails with the
// reason, the missing package named) when it cannot be started.
inline PgServer* sharedPg(std::string& problem) {
    static std::unique_ptr<PgServer> server = [] {
        auto s = std::make_unique<PgServer>();
        s->start();
        return s;
    }();
    problem = server->problem();
    return server->running() ? server.get() : nullptr;
}

// A new database on the shared server; its connection string.
inline std::string freshLineDatabase() {
    static std::atomic<int> n{0};
    std::string problem;
    PgServer* pg = sharedPg(problem);
    if (!pg) {
        ADD_FAILURE() << problem;
        return {};
    }
    const std::string name = "line" + std::to_string(getpid()) + "_" + std::to_string(n++);
    if (!pg->createDatabase(name)) ADD_FAILURE() << pg->problem();
    return pg->conninfo(name);
}

// A record as a finished port leaves it; times in the given local day.
inline history::RunRecord sampleRecord(const std::string& station, int port, const std::string& serial,
                                       bool pass, int64_t startMs, uint32_t code = 0) {
    history::RunRecord r;
    r.recordId = history::newRecordId();
    r.station = station;
    r.runId = history::newRunId(startMs);
    r.port = port;
    r.runKind = std::string(history::runkind::Production);
    r.serial = serial;
    r.before = {"", "", "", ""};
    r.after = pass ? history::DriveIdentity{serial, "KV SSD 512G", "FW1.0", "0011223344556677"}
                   : history::DriveIdentity{};
    r.configName = "Demo";
    r.configSha256 = std::string(64, 'a');
    r.images = {{"5190DL_ISP_Package.bin", std::string(64, 'b')},
                {"BootISP5190DL.bin", std::string(64, 'c')}};
    r.pass = pass;
    r.resultCode = pass ? 0 : code;
    r.finalStatus = pass ? "Initial card Successful, Pretest Total FBlock Bad:3 " : "Pretest error (code)";
    r.pretestCode = pass ? 0 : int64_t(code);
    if (pass) r.badBlocks = 3;
    r.startMs = startMs;
    r.endMs = startMs + 60000;
    r.day = history::localDayText(startMs);
    r.steps = {{"Check flash", startMs, 1000},
               {"DoPretest", startMs + 1000, 40000},
               {"Write MPInfo", startMs + 41000, 19000}};
    return r;
}

} // namespace mp::test
