// A private PostgreSQL server for tests and benchmarks: initdb into a fresh
// folder, then the server with its socket in that folder and no TCP at all.
// Run as root (as here), the server runs as the unprivileged "postgres"
// user, as PostgreSQL insists; otherwise as the caller.
//
// The server binaries come from Debian's postgresql package
// (/usr/lib/postgresql/<version>/bin, the newest; MPTOOL_PG_BIN names
// another folder); without them start() fails with a message that names the
// package.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace mp::test {

class PgServer {
public:
    PgServer() = default;
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // initdb and the first start. False with problem().
    bool start();
    // Starts the server again on the same data (after kill()).
    bool restart();
    // SIGKILL to the server and all its processes, as a power cut would.
    void kill();
    // Fast shutdown; the folder is removed by the destructor.
    void stop();

    const std::string& problem() const { return problem_; }
    bool running() const { return pid_ > 0; }

    // A libpq connection string for a database as the trusted test user.
    std::string conninfo(const std::string& db) const;
    // The socket folder (the "host" of a connection).
    const std::string& socketDir() const { return socketDir_; }
    // Runs one statement as the superuser in database "postgres". False with problem().
    bool admin(const std::string& sql, const std::string& db = "postgres");
    // A fresh empty database.
    bool createDatabase(const std::string& name);

private:
    bool findBinaries();
    bool makeFolder();
    bool run(const std::string& program, const std::vector<std::string>& args);
    bool configure();
    bool launch();
    bool waitReady();
    bool chownTree(const std::string& path);

    std::string bin_;    // folder of initdb and postgres
    std::string folder_; // private folder: data/, sock/, server.log
    std::string dataDir_, socketDir_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool dropPrivileges_ = false;
    pid_t pid_ = -1;
    std::string problem_;
};

} // namespace mp::test
