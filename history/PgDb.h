// The PostgreSQL engine of the storage interface: a line's server, through
// libpq.
//
// The station names its line database by a libpq connection string or a
// service name ("System.ini" [HISTORY] Database). A password never comes
// from there: libpq takes it from its password file or the environment, and
// a setting that holds one is refused. Whatever is shown of the connection
// (messages, logs) is rebuilt from the parsed setting without any password.
#pragma once

#include "history/SqlDb.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct pg_conn;

namespace mp::history {

// The parsed [HISTORY] Database setting.
struct LineTarget {
    bool valid = false;
    std::string problem; // why the setting cannot be used
    // Keyword/value pairs handed to libpq; the setting itself goes last as
    // the expanded "dbname", so what it says wins over the defaults before it.
    std::vector<std::pair<std::string, std::string>> params;
    std::string shown; // "host=… port=… dbname=… user=…", never a password
};

// Parses the setting: a connection string ("host=… dbname=…" or a
// postgresql:// URI) or a service name of the libpq service file.
LineTarget parseLineTarget(const std::string& setting);

class PgDb final : public SqlDb {
public:
    // Connects. Null with an error text when the server cannot be reached or
    // refuses the login; the text never holds a password.
    static std::unique_ptr<PgDb> connect(const LineTarget& target, std::string& error);

private:
    struct Key {
        explicit Key() = default;
    };

public:
    PgDb(Key, pg_conn* conn, std::string shown);
    ~PgDb() override;

    SqlDialect dialect() const override { return SqlDialect::Postgres; }
    bool exec(std::string_view sql, const SqlParams& params = {}, SqlRows* rows = nullptr) override;
    bool begin(bool write) override;
    bool commit() override;
    void rollback() override;
    const std::string& error() const override { return error_; }
    SqlFailure failure() const override { return failure_; }
    std::string describe() const override { return shown_; }

    // False once the server is gone; the next begin() or statement outside
    // a transaction connects again.
    bool connected() const;

private:
    struct ConnDeleter {
        void operator()(pg_conn* c) const;
    };
    bool reconnect();
    bool run(std::string_view sql, const SqlParams& params, SqlRows* rows);

    std::unique_ptr<pg_conn, ConnDeleter> conn_;
    std::string shown_;
    bool inTransaction_ = false;
    bool transactionBroken_ = false; // the connection was lost inside the transaction
    std::string error_;
    SqlFailure failure_ = SqlFailure::None;
};

} // namespace mp::history
