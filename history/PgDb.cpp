#include "history/PgDb.h"

#include <libpq-fe.h>

#include <cstring>

namespace mp::history {

namespace {

// Defaults a line's stations connect with; the setting may override each.
// A dead server must not hold Start or a finish for minutes: connecting
// gives up after a few seconds, and a silent peer is noticed by keepalives.
const std::pair<const char*, const char*> kDefaults[] = {
    {"connect_timeout", "5"},      {"application_name", "mptool"}, {"keepalives", "1"},
    {"keepalives_idle", "10"},     {"keepalives_interval", "3"},   {"keepalives_count", "3"},
    {"tcp_user_timeout", "20000"},
};

// A statement that waits longer than this on the server (a counter row held
// by a station that hangs) gives up instead of freezing the station.
constexpr const char* kSessionSetup = "SET statement_timeout = '20s'";

// The parts of a connection that say where it goes, in this order.
const char* const kShownKeys[] = {"service", "host", "hostaddr", "port", "dbname", "user"};

std::string oneLine(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    for (char& c : s)
        if (c == '\n') c = ' ';
    return s;
}

bool looksLikeConnectionString(const std::string& s) {
    return s.find('=') != std::string::npos || s.rfind("postgresql://", 0) == 0 ||
           s.rfind("postgres://", 0) == 0;
}

struct Options {
    PQconninfoOption* p;
    ~Options() {
        if (p) PQconninfoFree(p);
    }
};

std::string shownOf(const PQconninfoOption* opts) {
    std::string out;
    for (const char* key : kShownKeys) {
        for (const PQconninfoOption* o = opts; o->keyword; ++o) {
            if (std::strcmp(o->keyword, key) != 0 || !o->val || !*o->val) continue;
            if (!out.empty()) out += ' ';
            out += std::string(key) + "=" + o->val;
        }
    }
    return out.empty() ? "(libpq defaults)" : out;
}

// Messages from SQLSTATE: connection classes mean the server is gone.
SqlFailure failureOf(const PGresult* r, const pg_conn* conn) {
    if (PQstatus(conn) != CONNECTION_OK) return SqlFailure::Unreachable;
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (!state) return SqlFailure::Unreachable; // no answer at all
    if (std::strcmp(state, "23505") == 0) return SqlFailure::Unique;
    if (std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "57P", 3) == 0)
        return SqlFailure::Unreachable;
    return SqlFailure::Other;
}

struct Result {
    PGresult* r;
    ~Result() { PQclear(r); }
};

} // namespace

LineTarget parseLineTarget(const std::string& setting) {
    LineTarget t;
    if (setting.empty()) {
        t.problem = "no line database is set";
        return t;
    }
    const std::string conninfo = looksLikeConnectionString(setting) ? setting : "service=" + setting;
    char* err = nullptr;
    Options opts{PQconninfoParse(conninfo.c_str(), &err)};
    if (err) PQfreemem(err); // it may quote the setting, password and all
    if (!opts.p) {
        t.problem = "the [HISTORY] Database setting is not a libpq connection string or service name";
        return t;
    }
    for (const PQconninfoOption* o = opts.p; o->keyword; ++o) {
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) {
            t.problem = "the [HISTORY] Database setting holds a password; keep it in the libpq password "
                        "file (~/.pgpass) or PGPASSWORD, never in System.ini";
            return t;
        }
    }
    for (const auto& [k, v] : kDefaults)
        t.params.emplace_back(k, v);
    t.params.emplace_back("dbname", conninfo);
    t.shown = shownOf(opts.p);
    t.valid = true;
    return t;
}

void PgDb::ConnDeleter::operator()(pg_conn* c) const {
    PQfinish(c);
}

std::unique_ptr<PgDb> PgDb::connect(const LineTarget& target, std::string& error) {
    if (!target.valid) {
        error = target.problem;
        return nullptr;
    }
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : target.params) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    std::unique_ptr<pg_conn, ConnDeleter> conn(PQconnectdbParams(keys.data(), values.data(), 1));
    if (!conn) {
        error = "out of memory";
        return nullptr;
    }
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        error = oneLine(PQerrorMessage(conn.get()));
        if (PQconnectionNeedsPassword(conn.get()))
            error += " (no password for it in the libpq password file or PGPASSWORD)";
        return nullptr;
    }
    Result setup{PQexec(conn.get(), kSessionSetup)};
    return std::make_unique<PgDb>(Key{}, conn.release(), target.shown);
}

PgDb::PgDb(Key, pg_conn* conn, std::string shown) : conn_(conn), shown_(std::move(shown)) {}

PgDb::~PgDb() = default;

bool PgDb::connected() const {
    return PQstatus(conn_.get()) == CONNECTION_OK;
}

bool PgDb::reconnect() {
    if (connected()) return true;
    PQreset(conn_.get());
    if (!connected()) {
        error_ = oneLine(PQerrorMessage(conn_.get()));
        failure_ = SqlFailure::Unreachable;
        return false;
    }
    Result setup{PQexec(conn_.get(), kSessionSetup)};
    return true;
}

bool PgDb::run(std::string_view sql, const SqlParams& params, SqlRows* rows) {
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (size_t i = 0; i < params.size(); ++i) {
        if (auto n = std::get_if<int64_t>(&params[i])) texts[i] = std::to_string(*n);
        if (auto t = std::get_if<std::string>(&params[i])) texts[i] = *t;
        if (!std::holds_alternative<std::monostate>(params[i])) values[i] = texts[i].c_str();
    }
    const std::string text(sql);
    Result res{PQexecParams(conn_.get(), text.c_str(), int(params.size()), nullptr, values.data(), nullptr,
                            nullptr, 0)};
    const ExecStatusType st = res.r ? PQresultStatus(res.r) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        const char* msg = res.r ? PQresultErrorMessage(res.r) : nullptr;
        error_ = oneLine(msg && *msg ? msg : PQerrorMessage(conn_.get()));
        failure_ = failureOf(res.r, conn_.get());
        if (failure_ == SqlFailure::Unreachable && inTransaction_) transactionBroken_ = true;
        return false;
    }
    if (!rows) return true;
    rows->clear();
    const int n = PQntuples(res.r), cols = PQnfields(res.r);
    for (int i = 0; i < n; ++i) {
        SqlRow row;
        for (int c = 0; c < cols; ++c) {
            if (PQgetisnull(res.r, i, c))
                row.emplace_back(std::nullopt);
            else
                row.emplace_back(std::string(PQgetvalue(res.r, i, c), size_t(PQgetlength(res.r, i, c))));
        }
        rows->push_back(std::move(row));
    }
    return true;
}

bool PgDb::exec(std::string_view sql, const SqlParams& params, SqlRows* rows) {
    error_.clear();
    failure_ = SqlFailure::None;
    if (transactionBroken_) {
        error_ = "the connection was lost inside the transaction";
        failure_ = SqlFailure::Unreachable;
        return false;
    }
    // Outside a transaction a lost connection is simply made again; inside
    // one that would run the rest of it on its own.
    if (!inTransaction_ && !reconnect()) return false;
    return run(sql, params, rows);
}

bool PgDb::begin(bool write) {
    inTransaction_ = false;
    transactionBroken_ = false;
    // A reader sees one snapshot throughout (a station may be creating the
    // tables meanwhile); a writer sees each statement's latest commits, which
    // is what it needs after waiting for a lock.
    const char* sql = write ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
    // A connection to a server that went away and came back fails once
    // before it knows; nothing has happened yet, so BEGIN is simply tried
    // again on a new connection.
    if (!exec(sql) && (failure_ != SqlFailure::Unreachable || !exec(sql))) return false;
    inTransaction_ = true;
    return true;
}

bool PgDb::commit() {
    // The server answers COMMIT of a transaction that an error aborted with
    // "ROLLBACK": that is a failure, not a commit.
    const bool aborted = PQtransactionStatus(conn_.get()) == PQTRANS_INERROR;
    const bool ok = exec("COMMIT") && !aborted;
    if (!ok && failure_ == SqlFailure::None) {
        error_ = "the transaction was aborted";
        failure_ = SqlFailure::Other;
    }
    inTransaction_ = false;
    transactionBroken_ = false;
    return ok;
}

void PgDb::rollback() {
    const std::string error = error_;
    const SqlFailure failure = failure_;
    if (connected() && !transactionBroken_) run("ROLLBACK", {}, nullptr);
    inTransaction_ = false;
    transactionBroken_ = false;
    error_ = error;
    failure_ = failure;
}

} // namespace mp::history
