// The storage interface of the run history: one SQL connection, with two
// engines behind it (SQLite for the station's own file, PostgreSQL through
// libpq for a line's server). The queries above it are written once.
//
// Statements name their parameters $1, $2, ... and every value travels as a
// bound parameter, never inside the SQL text: serials, station names and
// dates come from operators and barcode scanners.
//
// A connection belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mp::history {

enum class SqlDialect { Sqlite, Postgres };

// NULL, an integer or a text.
using SqlValue = std::variant<std::monostate, int64_t, std::string>;
using SqlParams = std::vector<SqlValue>;

// Result rows as texts; a NULL is an empty optional.
using SqlRow = std::vector<std::optional<std::string>>;
using SqlRows = std::vector<SqlRow>;

// What went wrong with the last statement.
enum class SqlFailure {
    None,
    Unreachable,  // the server is gone or cannot be reached (the connection is lost)
    Unique,       // a unique or primary-key constraint refused the row
    Busy,         // another connection holds the lock longer than we wait
    NotADatabase, // the file is no database at all
    Other,
};

class SqlDb {
public:
    virtual ~SqlDb() = default;
    virtual SqlDialect dialect() const = 0;

    // Runs one statement with its parameters bound. False on failure, with
    // error() and failure() telling why.
    virtual bool exec(std::string_view sql, const SqlParams& params = {}, SqlRows* rows = nullptr) = 0;

    // Transactions. A write transaction takes the write lock at once (an
    // SQLite reader never has to be upgraded halfway).
    virtual bool begin(bool write) = 0;
    virtual bool commit() = 0;
    virtual void rollback() = 0;

    virtual const std::string& error() const = 0;
    virtual SqlFailure failure() const = 0;
    // What the connection is, for messages: a file path, or the connection
    // text with any password removed.
    virtual std::string describe() const = 0;
};

// A transaction that rolls back unless committed.
class SqlTransaction {
public:
    SqlTransaction(SqlDb& db, bool write) : db_(db), open_(db.begin(write)) {}
    ~SqlTransaction() {
        if (open_) db_.rollback();
    }
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

    bool ok() const { return open_; }
    bool commit() {
        if (!open_) return false;
        open_ = false;
        return db_.commit();
    }

private:
    SqlDb& db_;
    bool open_;
};

// A single value of the first row, or nothing.
std::optional<std::string> firstValue(const SqlRows& rows);
// A text as an integer (0 for NULL or junk).
int64_t toInt(const std::optional<std::string>& v);
// "$1, $2, ..." from `first` on, `count` of them.
std::string placeholders(size_t first, size_t count);

} // namespace mp::history
