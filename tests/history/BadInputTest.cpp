// What the run history does with a database it must not use: a file that is
// not a database, another program's tables, a newer schema; a line that is
// not there or refuses the login; a setting that holds a password. Each gets
// a clear message, and nothing is touched.
#include "HistoryFixture.h"
#include "history/HistoryQueries.h"
#include "history/Schema.h"
#include "history/StationHistory.h"

#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <sys/stat.h>

namespace mp::test {
namespace {

using namespace history;
namespace fs = std::filesystem;

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> folderNames(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.insert(e.path().filename().string());
    return out;
}

void sqliteScript(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Each case prepares "Log File/history.db"; opening for a run and for the
// queries must both refuse it with the message and leave the folder as it was.
TEST(StationFile, RefusedWithAMessageAndLeftAsItIs) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* message;
    };
    const Case cases[] = {
        {"not a database",
         [](const std::string& p) {
             std::ofstream(p) << "No.\tPort.\tStartTime\n00001\t00000\t2026/03/07\n";
         },
         "is not a database this program can read (file is not a database); it is left as it is"},
        {"another program's tables",
         [](const std::string& p) { sqliteScript(p, "CREATE TABLE customers (id integer, name text)"); },
         "holds tables of another program (customers); it is left as it is"},
        {"a newer run history",
         [](const std::string& p) {
             const std::string sql = "PRAGMA application_id = " + std::to_string(kSqliteApplicationId) +
                                     "; PRAGMA user_version = 99; CREATE TABLE run_records (x integer)";
             sqliteScript(p, sql.c_str());
         },
         "has run-history schema version 99, newer than this program's 1; it is left as it is"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::create_directories(dir.file("Log File"));
        const std::string path = dir.file("Log File/history.db");
        c.make(path);
        const std::string before = bytesOf(path);
        const auto names = folderNames(dir.file("Log File"));
        std::string error;
        EXPECT_FALSE(StationHistory::open({"ST-1", path, ""}, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(error.rfind("the station's run history " + path, 0), 0u) << error;
        error.clear();
        EXPECT_FALSE(HistoryQueries::open({"ST-1", path, ""}, HistorySource::Configured, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(bytesOf(path), before) << c.what;
        EXPECT_EQ(folderNames(dir.file("Log File")), names) << c.what << ": no journal or WAL left beside it";
    }
}

TEST(StationFile, ALinkInPlaceOfTheFileIsRefusedAFolderThatIsALinkServes) {
    TempDir dir;
    fs::create_directories(dir.file("Log File"));
    std::ofstream(dir.file("outside.db")) << "";
    fs::create_symlink(dir.file("outside.db"), dir.file("Log File/history.db"));
    std::string error;
    EXPECT_FALSE(StationHistory::open({"ST-1", dir.file("Log File/history.db"), ""}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(fs::file_size(dir.file("outside.db")), 0u);
    // "Log File" on a share, reached through a link.
    fs::create_directories(dir.file("share/logs"));
    fs::create_directories(dir.file("station"));
    fs::create_directory_symlink(dir.file("share/logs"), dir.file("station/Log File"));
    EXPECT_TRUE(StationHistory::open({"ST-1", dir.file("station/Log File/history.db"), ""}, error)) << error;
    EXPECT_TRUE(fs::exists(dir.file("share/logs/history.db")));
}

TEST(StationFile, QueriesOfAStationWithoutHistoryFindNothingAndCreateNothing) {
    TempDir dir;
    std::string error;
    auto q =
        HistoryQueries::open({"ST-1", dir.file("Log File/history.db"), ""}, HistorySource::Configured, error);
    ASSERT_TRUE(q) << error;
    std::vector<RunRecord> found;
    EXPECT_TRUE(q->find({}, found, nullptr, error));
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(fs::exists(dir.file("Log File")));
}

TEST(LineSetting, APasswordNeverComesFromTheSettingAndIsNeverShown) {
    for (const char* setting :
         {"host=db1 dbname=line user=mp password=Secret-1", "postgresql://mp:Secret-1@db1/line"}) {
        const LineTarget t = parseLineTarget(setting);
        EXPECT_FALSE(t.valid) << setting;
        EXPECT_NE(t.problem.find("holds a password"), std::string::npos) << t.problem;
        EXPECT_EQ(t.problem.find("Secret-1"), std::string::npos);
        std::string error;
        EXPECT_FALSE(StationHistory::open({"ST-1", "/nonexistent/history.db", setting}, error));
        EXPECT_EQ(error.find("Secret-1"), std::string::npos) << error;
    }
    EXPECT_FALSE(parseLineTarget("host='unclosed dbname=x").valid);
    EXPECT_EQ(parseLineTarget("host='unclosed password=Secret-1").problem.find("Secret-1"),
              std::string::npos);
    EXPECT_EQ(parseLineTarget("host=db1 port=5433 dbname=line user=mp sslmode=require").shown,
              "host=db1 port=5433 dbname=line user=mp");
    EXPECT_EQ(parseLineTarget("postgresql://mp@db1:5433/line").shown,
              "host=db1 port=5433 dbname=line user=mp");
    EXPECT_EQ(parseLineTarget("line-a").shown, "service=line-a");
}

TEST(TestServer, WithoutTheServerBinariesTheTestsFailNamingThePackage) {
    setenv("MPTOOL_PG_BIN", "/nonexistent", 1);
    PgServer s;
    EXPECT_FALSE(s.start());
    unsetenv("MPTOOL_PG_BIN");
    EXPECT_NE(s.problem().find("install the Debian package postgresql"), std::string::npos) << s.problem();
}

class LineServer : public ::testing::Test {
protected:
    void SetUp() override {
        info_ = freshLineDatabase();
        if (info_.empty()) GTEST_SKIP_("no server");
        std::string problem;
        pg_ = sharedPg(problem);
    }
    std::string lineError(const std::string& setting) {
        std::string error;
        EXPECT_FALSE(openLineDatabase(parseLineTarget(setting), error)) << setting;
        return error;
    }
    std::string info_;
    PgServer* pg_ = nullptr;
};

TEST_F(LineServer, UnknownHostAndWrongPasswordCannotBeReached) {
    const std::string unknown = lineError("host=no-such-host.invalid dbname=line connect_timeout=2");
    EXPECT_EQ(unknown.rfind("the line database host=no-such-host.invalid dbname=line cannot be reached: ", 0),
              0u)
        << unknown;

    TempDir dir;
    const std::string passfile = dir.file("pgpass");
    std::ofstream(passfile) << "*:*:*:pwuser:wrong-password\n";
    chmod(passfile.c_str(), 0600);
    const std::string wrong =
        lineError("host=" + pg_->socketDir() + " dbname=postgres user=pwuser passfile=" + passfile);
    EXPECT_NE(wrong.find("cannot be reached: "), std::string::npos) << wrong;
    EXPECT_NE(wrong.find("password authentication failed"), std::string::npos) << wrong;
    EXPECT_EQ(wrong.find("wrong-password"), std::string::npos) << wrong;

    const std::string none =
        lineError("host=" + pg_->socketDir() + " dbname=postgres user=pwuser passfile=/dev/null");
    EXPECT_NE(none.find("no password for it in the libpq password file or PGPASSWORD"), std::string::npos)
        << none;

    std::ofstream(passfile, std::ios::trunc) << "*:*:*:pwuser:right-password\n";
    std::string error;
    EXPECT_TRUE(PgDb::connect(
        parseLineTarget("host=" + pg_->socketDir() + " dbname=postgres user=pwuser passfile=" + passfile),
        error))
        << error;
}

TEST_F(LineServer, AForeignOrNewerDatabaseIsRefusedAndLeftAsItIs) {
    const std::string db =
        info_.substr(info_.find("dbname=") + 7, info_.find(" user=") - info_.find("dbname=") - 7);
    ASSERT_TRUE(pg_->admin("CREATE TABLE customers (id integer)", db)) << pg_->problem();
    const std::string foreign = lineError(info_);
    EXPECT_NE(foreign.find("holds tables of another program (customers); it is left as it is"),
              std::string::npos)
        << foreign;
    ASSERT_TRUE(pg_->admin("DROP TABLE customers", db)) << pg_->problem();

    std::string error;
    ASSERT_TRUE(openLineDatabase(parseLineTarget(info_), error)) << error;
    ASSERT_TRUE(pg_->admin("UPDATE mptool_history_schema SET value = '7' WHERE key = 'version'", db));
    const std::string newer = lineError(info_);
    EXPECT_NE(newer.find("has run-history schema version 7, newer than this program's 1"), std::string::npos)
        << newer;
    // Still version 7, nothing migrated over it.
    auto raw = PgDb::connect(parseLineTarget(info_), error);
    ASSERT_TRUE(raw) << error;
    SqlRows rows;
    ASSERT_TRUE(raw->exec("SELECT value FROM mptool_history_schema WHERE key = 'version'", {}, &rows));
    EXPECT_EQ(firstValue(rows), "7");
}

} // namespace
} // namespace mp::test
