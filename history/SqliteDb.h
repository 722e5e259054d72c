// The SQLite engine of the storage interface: the station's own database
// file, through SQLite's C library.
#pragma once

#include "history/SqlDb.h"

#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace mp::history {

class SqliteDb final : public SqlDb {
public:
    // Opens a database file. With createMissing a missing file is created;
    // without, a missing file is an error. A symbolic link in place of the
    // file is refused. The file is not read yet: the first statement finds
    // out whether it is a database at all.
    static std::unique_ptr<SqliteDb> open(const std::string& path, bool createMissing, std::string& error);

private:
    struct Key {
        explicit Key() = default;
    };

public:
    SqliteDb(Key, sqlite3* db, std::string path);
    ~SqliteDb() override;

    SqlDialect dialect() const override { return SqlDialect::Sqlite; }
    bool exec(std::string_view sql, const SqlParams& params = {}, SqlRows* rows = nullptr) override;
    bool begin(bool write) override;
    bool commit() override;
    void rollback() override;
    const std::string& error() const override { return error_; }
    SqlFailure failure() const override { return failure_; }
    std::string describe() const override { return path_; }

    // Statements without parameters, one after another (schema scripts).
    bool execScript(std::string_view sql);

private:
    struct StmtDeleter {
        void operator()(sqlite3_stmt* s) const;
    };
    using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;
    struct DbDeleter {
        void operator()(sqlite3* db) const;
    };

    sqlite3_stmt* prepared(std::string_view sql);
    bool bindAll(sqlite3_stmt* s, const SqlParams& params);
    bool fail(int code);

    std::unique_ptr<sqlite3, DbDeleter> db_;
    std::string path_;
    std::unordered_map<std::string, Stmt> cache_;
    std::string error_;
    SqlFailure failure_ = SqlFailure::None;
};

// "$1" -> "?1": the numbered form SQLite binds by number.
std::string sqliteParameters(std::string_view sql);

} // namespace mp::history
