/*
 * Runs the storage interface on one SQLite file. Open settles the path and flags, and the
 * connection then serves every statement through a cache of prepared statements keyed by their
 * $-numbered text. exec binds the parameters, steps, and collects rows as texts. Any failure goes
 * through fail, which keeps the message and sorts the result code into the interface's failure
 * kinds. Transactions are plain BEGIN, COMMIT and ROLLBACK statements sent through exec.
 */
#include "history/SqliteDb.h"

#include <sqlite3.h>

#include <cstdlib>

namespace mp::history {

namespace {

// A station's run writes one port's record at a time; a reader beside it
// (mpcli history) waits out a checkpoint rather than failing.
constexpr int kBusyTimeoutMs = 10000;
// Statements of the history are few; this only bounds a runaway caller.
constexpr size_t kMaxCachedStatements = 128;

} // namespace

void SqliteDb::StmtDeleter::operator()(sqlite3_stmt* s) const {
    sqlite3_finalize(s);
}

void SqliteDb::DbDeleter::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

// Only a '$' outside quotes and followed by a digit is rewritten, so "a = $1 AND b = '$2'" becomes
// "a = ?1 AND b = '$2'"; the digits are kept, so numbering and repeats still bind by index.
std::string sqliteParameters(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    bool quoted = false;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // A doubled quote inside a literal toggles twice and leaves the state as it was.
        if (c == '\'') quoted = !quoted;
        const bool number = i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9';
        out += (c == '$' && !quoted && number) ? '?' : c;
    }
    return out;
}

// SQLite's "no symbolic link" refuses a link anywhere in the path, and a
// station's "Log File" may well be a link to a share. The folder is resolved
// first, so that only the file itself is refused when it is a link.
std::string withResolvedFolder(const std::string& path) {
    // For "/var/log/mp.db" this resolves "/var/log" and appends "/mp.db"; a file directly under
    // the root resolves "/".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    char* real = realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), nullptr);
    // When the folder cannot be resolved (it does not exist, for one), the path is left as given
    // and the open reports the problem.
    if (!real) return path;
    std::string out = std::string(real) + path.substr(slash);
    std::free(real);
    return out;
}

std::unique_ptr<SqliteDb> SqliteDb::open(const std::string& path, bool createMissing, std::string& error) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
    if (createMissing) flags |= SQLITE_OPEN_CREATE;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(withResolvedFolder(path).c_str(), &raw, flags, nullptr);
    // SQLite may hand back a handle even when the open fails; owning it at once closes it on every
    // path.
    std::unique_ptr<sqlite3, DbDeleter> db(raw);
    if (rc != SQLITE_OK) {
        // The handle's message is more specific; without a handle only the code's generic text is
        // available.
        error = path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return nullptr;
    }
    // Extended codes are needed by fail, which tells a unique-constraint refusal from other
    // constraint failures.
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    // The handle moves into the object only on success; Key is private, so outside code cannot
    // construct the object and must go through open.
    return std::make_unique<SqliteDb>(Key{}, db.release(), path);
}

SqliteDb::SqliteDb(Key, sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

SqliteDb::~SqliteDb() {
    // Every cached statement is finalized before the connection is closed.
    cache_.clear(); // statements before the connection
}

bool SqliteDb::fail(int code) {
    error_ = sqlite3_errmsg(db_.get());
    // The low byte of an extended code is its primary code, so every BUSY or LOCKED variant counts
    // as Busy.
    const int primary = code & 0xFF;
    if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
        failure_ = SqlFailure::Unique;
    else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        failure_ = SqlFailure::Busy;
    else if (primary == SQLITE_NOTADB)
        failure_ = SqlFailure::NotADatabase;
    else
        failure_ = primary == SQLITE_OK ? SqlFailure::None : SqlFailure::Other;
    return false;
}

sqlite3_stmt* SqliteDb::prepared(std::string_view sql) {
    const std::string key(sql);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second.get();
    // When the cache is full it is emptied as a whole rather than trimmed.
    if (cache_.size() >= kMaxCachedStatements) cache_.clear();
    const std::string text = sqliteParameters(sql);
    sqlite3_stmt* s = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_.get(), text.c_str(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        fail(rc);
        return nullptr;
    }
    // The cache is keyed by the caller's text, so a statement is rewritten and prepared only the
    // first time it is seen.
    return cache_.emplace(key, Stmt(s)).first->second.get();
}

bool SqliteDb::bindAll(sqlite3_stmt* s, const SqlParams& params) {
    for (size_t i = 0; i < params.size(); ++i) {
        const int at = int(i + 1);
        int rc = SQLITE_OK;
        if (auto n = std::get_if<int64_t>(&params[i]))
            rc = sqlite3_bind_int64(s, at, *n);
        else if (auto t = std::get_if<std::string>(&params[i]))
            rc = sqlite3_bind_text(s, at, t->data(), int(t->size()), SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_null(s, at);
        if (rc != SQLITE_OK) return fail(rc);
    }
    return true;
}

bool SqliteDb::exec(std::string_view sql, const SqlParams& params, SqlRows* rows) {
    error_.clear();
    failure_ = SqlFailure::None;
    sqlite3_stmt* s = prepared(sql);
    if (!s) return false;
    // On every return the statement is reset and its bindings cleared, so the cached statement can
    // be reused by the next call.
    struct Reset {
        sqlite3_stmt* s;
        ~Reset() {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
    } reset{s};
    if (!bindAll(s, params)) return false;
    // Rows are cleared only once binding has succeeded, so a bind failure leaves the caller's
    // vector as it was.
    if (rows) rows->clear();
    for (;;) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) return true;
        // Any result other than a row or done is a failure; the connection's extended code is read
        // so that constraint and busy cases are sorted right.
        if (rc != SQLITE_ROW) return fail(sqlite3_extended_errcode(db_.get()));
        if (!rows) continue;
        SqlRow row;
        const int n = sqlite3_column_count(s);
        for (int c = 0; c < n; ++c) {
            if (sqlite3_column_type(s, c) == SQLITE_NULL) {
                row.emplace_back(std::nullopt);
                continue;
            }
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
            // The length comes from column_bytes, so a text holding NUL bytes is kept whole; a
            // NULL stays an empty optional, never an empty string.
            row.emplace_back(std::string(text ? text : "", size_t(sqlite3_column_bytes(s, c))));
        }
        rows->push_back(std::move(row));
    }
}

bool SqliteDb::execScript(std::string_view sql) {
    error_.clear();
    failure_ = SqlFailure::None;
    const std::string text(sql);
    char* message = nullptr;
    // sqlite3_exec runs every statement in the text in turn and stops at the first one that fails.
    const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return true;
    fail(rc);
    // The script's own message replaces the connection's when there is one.
    if (message) error_ = message;
    sqlite3_free(message);
    return false;
}

bool SqliteDb::begin(bool write) {
    // IMMEDIATE takes the write lock at the start, so a write transaction waits on the busy
    // timeout when it begins.
    return exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
}

bool SqliteDb::commit() {
    return exec("COMMIT");
}

void SqliteDb::rollback() {
    // Keeps the error of the statement that made the caller give up.
    const std::string error = error_;
    const SqlFailure failure = failure_;
    // With autocommit on there is no open transaction, so nothing is sent.
    if (!sqlite3_get_autocommit(db_.get())) exec("ROLLBACK");
    error_ = error;
    failure_ = failure;
}

} // namespace mp::history
