/*
 * Builds a private PostgreSQL server in a fresh temporary folder, runs it for the tests and takes
 * it down again. start() does the setup in a fixed order: it finds the binaries, makes the folder
 * (and picks an unprivileged user when running as root), runs initdb, edits the generated config,
 * launches postgres in its own process group, polls it until it answers, and adds a password role.
 * kill() and restart() simulate a power cut and a recovery on the same data; stop() shuts down
 * gracefully and the destructor removes the folder. problem_ holds the text of the latest failure,
 * and pid_ is the server's pid or -1.
 */
#include "PgServer.h"

#include <libpq-fe.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mp::test {

namespace fs = std::filesystem;

namespace {

// The superuser name given to initdb and used in every conninfo; initdb's trust authentication
// lets it connect without a password.
constexpr const char* kUser = "mptest";
constexpr const char* kMissing =
    "PostgreSQL server binaries (initdb, postgres) not found in /usr/lib/postgresql/<version>/bin, "
    "MPTOOL_PG_BIN or PATH: install the Debian package postgresql (scripts/install-deps.sh installs it)";

// A folder qualifies only if it holds both programs; having initdb alone is not enough.
bool hasServer(const fs::path& dir) {
    return fs::exists(dir / "initdb") && fs::exists(dir / "postgres");
}

// Keeps only the end of a log, where the error usually is; for a 4000-character log, the last 1500
// characters go into problem_.
std::string tail(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    return s.size() > 1500 ? s.substr(s.size() - 1500) : s;
}

// Polls every 20 ms without blocking. It returns true once the child has been reaped, and also
// when waitpid fails (for example because the child was already reaped). It returns false only
// when the limit runs out.
bool waitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || r < 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

// Stops the server before deleting the folder, because the running server still uses its data and
// socket there.
PgServer::~PgServer() {
    stop();
    if (!folder_.empty()) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

// The search order is: MPTOOL_PG_BIN alone if it is set; otherwise the highest-numbered version
// under /usr/lib/postgresql that has both programs (with folders 14 and 16, 16 wins); otherwise
// the first PATH entry that has them.
bool PgServer::findBinaries() {
    // A folder named by MPTOOL_PG_BIN is the only place looked at.
    if (const char* env = std::getenv("MPTOOL_PG_BIN")) {
        if (hasServer(env)) {
            bin_ = env;
            return true;
        }
        problem_ = kMissing;
        return false;
    }
    // best starts at -1 so that a folder whose name is not a number (atoi gives 0) still counts
    // when it holds the programs. If the parent folder is missing, ec is set and the loop does
    // nothing.
    int best = -1;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const int version = std::atoi(e.path().filename().c_str());
        if (version > best && hasServer(e.path() / "bin")) {
            best = version;
            bin_ = (e.path() / "bin").string();
        }
    }
    if (best >= 0) return true;
    const char* path = std::getenv("PATH");
    // When PATH is unset, the stream is empty and the search falls through to kMissing.
    std::stringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');) {
        if (!d.empty() && hasServer(d)) {
            bin_ = d;
            return true;
        }
    }
    problem_ = kMissing;
    return false;
}

// mkdtemp replaces the XXXXXX in place with a unique name and creates the folder. The data folder
// is not created here, because initdb creates it.
bool PgServer::makeFolder() {
    std::string tmpl = (fs::temp_directory_path() / "mptool-pg-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        problem_ = "cannot make a private folder in " + fs::temp_directory_path().string();
        return false;
    }
    folder_ = tmpl;
    dataDir_ = folder_ + "/data";
    socketDir_ = folder_ + "/sock";
    fs::create_directories(socketDir_);
    // PostgreSQL refuses to run as root: the server gets its own user.
    dropPrivileges_ = geteuid() == 0;
    if (!dropPrivileges_) return true;
    // Prefers the postgres user and falls back to nobody; the server and initdb both run as the
    // chosen one.
    const passwd* pw = getpwnam("postgres");
    if (!pw) pw = getpwnam("nobody");
    if (!pw) {
        problem_ = "running as root and neither user postgres nor nobody exists to run the server";
        return false;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    // The unprivileged user needs to own the folder, or initdb could not create data/ and the
    // server could not create its socket in sock/.
    return chownTree(folder_);
}

// Does nothing unless privileges are being dropped. It uses lchown so that symlinks themselves are
// changed, not their targets, and stops at the first failure.
bool PgServer::chownTree(const std::string& path) {
    if (!dropPrivileges_) return true;
    std::error_code ec;
    if (lchown(path.c_str(), uid_, gid_) != 0) return false;
    for (const auto& e : fs::recursive_directory_iterator(path, ec))
        if (lchown(e.path().c_str(), uid_, gid_) != 0) return false;
    return true;
}

// Runs a setup program to completion, appending its output to setup.log. It succeeds only on a
// normal exit with status 0.
bool PgServer::run(const std::string& program, const std::vector<std::string>& args) {
    const std::string log = folder_ + "/setup.log";
    // Everything the child needs is made before the fork: other threads may
    // hold the allocator's lock at that moment.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // The groups and gid must be changed before setuid, because after root is given up they
        // can no longer be changed. Exit 126 marks a failed privilege drop and 127 a failed exec;
        // both are reported with the log tail.
        if (dropPrivileges_ && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
            _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // A failed fork, a signal death and a nonzero exit are all reported the same way, with the end
    // of setup.log.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        problem_ = program + " failed: " + tail(log);
        return false;
    }
    return true;
}

// Settings appended to postgresql.conf override the defaults that initdb wrote, because later
// entries win. An empty listen_addresses turns off TCP, leaving only the socket in socketDir_.
bool PgServer::configure() {
    {
        std::ofstream conf(dataDir_ + "/postgresql.conf", std::ios::app);
        conf << "\nlisten_addresses = ''\n"
             << "unix_socket_directories = '" << socketDir_
             << "'\n"
             // Durable enough for tests: the data survive a killed server
             // (the system keeps what was written), not a power cut.
             << "fsync = off\nfull_page_writes = off\n"
             << "max_connections = 80\nshared_buffers = 32MB\n";
    }
    const std::string hbaPath = dataDir_ + "/pg_hba.conf";
    std::ifstream in(hbaPath);
    std::stringstream rest;
    rest << in.rdbuf();
    in.close();
    // The whole file was read into rest first, because opening it with trunc empties it. The first
    // matching hba line wins, so the password rule for pwuser is placed ahead of initdb's trust
    // lines.
    std::ofstream hba(hbaPath, std::ios::trunc);
    // One user logs in with a password, so that a wrong one can be tried.
    hba << "local all pwuser scram-sha-256\n" << rest.str();
    hba.close();
    return chownTree(dataDir_);
}

// Starts postgres on dataDir_ and returns only once it answers or has failed. Both the child and
// the parent call setpgid, so the group exists whichever of them runs first; kill() relies on that
// group to reach every backend.
bool PgServer::launch() {
    const std::string log = folder_ + "/server.log";
    const std::string program = bin_ + "/postgres";
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        if (dropPrivileges_ && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
            _exit(126);
        // The server never outlives the test that started it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execl(program.c_str(), program.c_str(), "-D", dataDir_.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        problem_ = "cannot fork the server";
        return false;
    }
    // Setting the group here as well closes the window in which kill(-pid_) could run before the
    // child has set it.
    setpgid(pid, pid);
    pid_ = pid;
    return waitReady();
}

// Pings the postgres database every 50 ms for up to 60 s. If the child exits in the meantime, it
// is reaped, pid_ goes back to -1, and problem_ receives the tail of server.log.
bool PgServer::waitReady() {
    const std::string info = conninfo("postgres");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (PQping(info.c_str()) == PQPING_OK) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            problem_ = "the server ended at start: " + tail(folder_ + "/server.log");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    problem_ = "the server did not answer within 60 s: " + tail(folder_ + "/server.log");
    return false;
}

// Each step depends on the one before it: configure edits the files that initdb made, and creating
// the pwuser role needs a running server.
bool PgServer::start() {
    if (!findBinaries() || !makeFolder()) return false;
    if (!run(bin_ + "/initdb",
             {"-D", dataDir_, "-U", kUser, "-A", "trust", "-E", "UTF8", "--locale=C", "-N"}))
        return false;
    return configure() && launch() && admin("CREATE ROLE pwuser LOGIN PASSWORD 'right-password'");
}

// Relaunches on the existing dataDir_ without running initdb again, so the rows that were written
// survive.
bool PgServer::restart() {
    // The backends of a killed server end after it, each in its own time; until
    // the last one has let go of the shared memory, a new server refuses to
    // start ("pre-existing shared memory block is still in use"). A loaded
    // machine can take a while over that, so try again for a bounded time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!launch()) {
        // Only the shared-memory refusal is retried, every 250 ms for up to 30 s; any other launch
        // failure returns at once.
        const bool heldMemory = problem_.find("shared memory") != std::string::npos;
        if (!heldMemory || std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
}

// The negative pid sends the signal to the whole process group, meaning postgres and its backends.
// Resetting pid_ makes running() false and turns a later stop() into a no-op.
void PgServer::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    waitExit(pid_, std::chrono::seconds(10));
    pid_ = -1;
}

// SIGINT goes to the postmaster alone. If it has not exited within 15 s, the whole group is killed
// and given 5 s more.
void PgServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT); // fast shutdown: clients are cut off, data kept
    if (!waitExit(pid_, std::chrono::seconds(15))) {
        ::kill(-pid_, SIGKILL);
        waitExit(pid_, std::chrono::seconds(5));
    }
    pid_ = -1;
}

// A host that is a folder path makes libpq connect through the Unix socket there, and port 5432
// picks the socket file name. connect_timeout=5 limits how long a client waits on a killed server.
std::string PgServer::conninfo(const std::string& db) const {
    return "host=" + socketDir_ + " port=5432 dbname=" + db + " user=" + kUser + " connect_timeout=5";
}

// PQconnectdb returns a connection object even on failure, so PQfinish runs on every path. SELECT
// results count as success too. problem_ is only overwritten on failure.
bool PgServer::admin(const std::string& sql, const std::string& db) {
    PGconn* c = PQconnectdb(conninfo(db).c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (ok) {
        PGresult* r = PQexec(c, sql.c_str());
        ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!ok) problem_ = sql + ": " + PQresultErrorMessage(r);
        PQclear(r);
    } else {
        problem_ = PQerrorMessage(c);
    }
    PQfinish(c);
    return ok;
}

// The name goes into the statement as is, so callers pass a plain identifier such as line1234_0.
bool PgServer::createDatabase(const std::string& name) {
    return admin("CREATE DATABASE " + name);
}

} // namespace mp::test
