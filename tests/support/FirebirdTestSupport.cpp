/*
 * Implements the fbtest helpers over the Firebird ISC C API. Each public call opens its own
 * Attachment, which detaches when it goes out of scope, and works inside a Transaction that rolls
 * back unless committed. Every client status passes through Check, which turns an error into
 * std::runtime_error. CreateDatabase cuts a script into statements with splitScript and commits
 * each one on its own. Select prepares a query, sizes its column descriptor and binds a buffer to
 * each column, then turns every fetched value into text through columnText. Firebird4Database
 * builds collision-free names and drops its database when it is destroyed.
 */
#include "FirebirdTestSupport.h"

#include <ibase.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace fbtest {
namespace {

// The dialect that Execute and Select prepare and run in; CreateDatabase takes its own.
constexpr unsigned short Dialect = 3;

// An attachment that lasts for one call, so that embedded access releases the file at once.
class Attachment {
public:
    // The connection character set NONE makes the server hand text over as stored, without
    // conversion. If the attach fails, Check throws from the constructor, so no destructor runs.
    Attachment(const std::string& database, const Login& login) {
        ISC_STATUS_ARRAY status;
        Dpb dpb = LoginDpb(login);
        dpb.add(isc_dpb_lc_ctype, "NONE");
        isc_attach_database(status, 0, database.c_str(), &handle_, dpb.size(), dpb.bytes().data());
        Check(status, "attach " + database);
    }
    // Takes over a handle that isc_create_database gave.
    explicit Attachment(isc_db_handle handle) : handle_(handle) {}
    // Any detach error is dropped, because a destructor must not throw.
    ~Attachment() {
        ISC_STATUS_ARRAY status;
        isc_detach_database(status, &handle_);
    }
    // Copies are deleted so that each handle is detached exactly once.
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    isc_db_handle* handle() { return &handle_; }

private:
    isc_db_handle handle_ = 0;
};

// A transaction rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Attachment& db) {
        ISC_STATUS_ARRAY status;
        // Starts a transaction on this one database with default parameters, since no parameter
        // buffer is passed.
        isc_start_transaction(status, &handle_, 1, db.handle(), 0, nullptr);
        Check(status, "start transaction");
    }
    // A successful isc_commit_transaction sets the handle to zero, so only an uncommitted or
    // failed transaction is rolled back here.
    ~Transaction() {
        if (handle_) {
            ISC_STATUS_ARRAY status;
            isc_rollback_transaction(status, &handle_);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        ISC_STATUS_ARRAY status;
        isc_commit_transaction(status, &handle_);
        Check(status, "commit");
    }
    isc_tr_handle* handle() { return &handle_; }

private:
    isc_tr_handle handle_ = 0;
};

// Uses one transaction per statement. When the statement fails, Check throws before commit, and
// the Transaction destructor rolls it back.
void executeCommitted(Attachment& db, const std::string& sql, unsigned short dialect = Dialect) {
    Transaction tr(db);
    ISC_STATUS_ARRAY status;
    isc_dsql_execute_immediate(status, db.handle(), tr.handle(), 0, sql.c_str(), dialect, nullptr);
    Check(status, sql);
    tr.commit();
}

// Splits a script at each ';' that ends a line (blanks after it allowed).
std::vector<std::string> splitScript(const std::string& script) {
    std::vector<std::string> statements;
    std::string current;
    std::size_t pos = 0;
    // The loop runs while pos <= size, so the last line is read even when it lacks a '\n'. For
    // "a;\n b ;  \nc" the result is "a\n", " b \n" and "c\n": a trailing ';' is dropped, while one
    // inside a line stays. A blank-only piece, such as the empty line after a final '\n' or an
    // empty script, is never kept.
    while (pos <= script.size()) {
        std::size_t end = script.find('\n', pos);
        if (end == std::string::npos)
            end = script.size();
        std::string line = script.substr(pos, end - pos);
        std::size_t last = line.find_last_not_of(" \t\r");
        bool ends = last != std::string::npos && line[last] == ';';
        current += ends ? line.substr(0, last) : line;
        current += '\n';
        if (ends || end == script.size()) {
            if (current.find_first_not_of(" \t\r\n") != std::string::npos)
                statements.push_back(current);
            current.clear();
        }
        pos = end + 1;
    }
    return statements;
}

// Takes the magnitude through unsigned negation, which also holds for the smallest ISC_INT64. For
// 12345 at scale -2 it returns "123.45". For -5 at scale -3 the digits "5" are padded to "0005"
// and give "-0.005". For 7 at scale 2 it returns "700".
std::string scaled(ISC_INT64 value, short scale) {
    std::string digits = std::to_string(value < 0 ? -static_cast<unsigned long long>(value)
                                                  : static_cast<unsigned long long>(value));
    if (scale < 0) {
        std::size_t decimals = -scale;
        if (digits.size() <= decimals)
            digits.insert(0, decimals - digits.size() + 1, '0');
        digits.insert(digits.size() - decimals, ".");
    } else {
        digits.append(scale, '0');
    }
    return (value < 0 ? "-" : "") + digits;
}

// std::to_chars writes the shortest form that reads back as the same value, whatever the locale.
template <typename Float> std::string floating(Float value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string formatTime(const char* format, const tm& parts) {
    char buffer[32];
    // strftime returns 0 when the text does not fit. The longest format used here needs 19
    // characters.
    std::size_t n = strftime(buffer, sizeof buffer, format, &parts);
    return std::string(buffer, n);
}

// Returns the blob's bytes joined in order.
std::string readBlob(Attachment& db, Transaction& tr, ISC_QUAD id) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    isc_open_blob2(status, db.handle(), tr.handle(), &blob, &id, 0, nullptr);
    Check(status, "open blob");
    std::string text;
    char segment[4096];
    unsigned short length = 0;
    for (;;) {
        // isc_segment reports a piece cut at the buffer's size with more to come, so it is
        // appended like a whole segment. Any other nonzero result ends the loop.
        ISC_STATUS result = isc_get_segment(status, &blob, &length, sizeof segment, segment);
        if (result != 0 && result != isc_segment)
            break;
        text.append(segment, length);
    }
    // The code that ended the loop is kept, because only end-of-blob counts as success. The close
    // result is ignored.
    ISC_STATUS endStatus = status[1];
    ISC_STATUS_ARRAY closeStatus;
    isc_close_blob(closeStatus, &blob);
    if (endStatus != isc_segstr_eof)
        Check(status, "read blob");
    return text;
}

std::string columnText(const XSQLVAR& var, Attachment& db, Transaction& tr) {
    // The low bit of sqltype marks a nullable column, and a negative indicator marks NULL in it.
    if ((var.sqltype & 1) && *var.sqlind < 0)
        return "<null>";
    const char* data = var.sqldata;
    switch (var.sqltype & ~1) {
    case SQL_TEXT:
        return std::string(data, var.sqllen);
    case SQL_VARYING:
        // A VARYING value is a two-byte length followed by that many bytes.
        return std::string(data + 2, *reinterpret_cast<const unsigned short*>(data));
    case SQL_SHORT:
        return scaled(*reinterpret_cast<const short*>(data), var.sqlscale);
    case SQL_LONG:
        return scaled(*reinterpret_cast<const ISC_LONG*>(data), var.sqlscale);
    case SQL_INT64:
        return scaled(*reinterpret_cast<const ISC_INT64*>(data), var.sqlscale);
    case SQL_FLOAT:
        return floating(*reinterpret_cast<const float*>(data));
    case SQL_DOUBLE:
        return floating(*reinterpret_cast<const double*>(data));
    case SQL_BOOLEAN:
        return *reinterpret_cast<const FB_BOOLEAN*>(data) ? "true" : "false";
    case SQL_TYPE_DATE: {
        tm parts{};
        isc_decode_sql_date(reinterpret_cast<const ISC_DATE*>(data), &parts);
        return formatTime("%Y-%m-%d", parts);
    }
    case SQL_TYPE_TIME: {
        tm parts{};
        isc_decode_sql_time(reinterpret_cast<const ISC_TIME*>(data), &parts);
        return formatTime("%H:%M:%S", parts);
    }
    case SQL_TIMESTAMP: {
        tm parts{};
        isc_decode_timestamp(reinterpret_cast<const ISC_TIMESTAMP*>(data), &parts);
        return formatTime("%Y-%m-%d %H:%M:%S", parts);
    }
    case SQL_BLOB:
        // The blob id is read within the same transaction that fetched it.
        return readBlob(db, tr, *reinterpret_cast<const ISC_QUAD*>(data));
    default:
        throw std::runtime_error("column " + std::string(var.sqlname, var.sqlname_length) +
                                 " has a type these helpers do not read");
    }
}

struct XsqldaDeleter {
    void operator()(XSQLDA* da) const { std::free(da); }
};
using Xsqlda = std::unique_ptr<XSQLDA, XsqldaDeleter>;

// calloc leaves every field unset here at zero. XSQLDA_LENGTH counts the header and `columns`
// variables.
Xsqlda newXsqlda(short columns) {
    Xsqlda da(static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(columns))));
    da->version = SQLDA_VERSION1;
    da->sqln = columns;
    return da;
}

// Where tests/support/firebird4-server sets the Firebird 4 server up, and the folder in its file
// tree where its user may create databases.
constexpr char Firebird4Root[] = "/var/lib/korvanta-tests/firebird4-trixie";
constexpr char Firebird4DataDir[] = "/srv/korvanta-tests";

// SYSDBA with the password in a Debian server package's SYSDBA.password file.
Login PackageLogin(const std::string& path) {
    // Only the first line that starts with ISC_PASSWORD= counts. A value in double quotes loses
    // them: ISC_PASSWORD="s3" gives s3. A missing or unreadable file throws the same way as a file
    // with no such line.
    std::ifstream in(path);
    const std::string key = "ISC_PASSWORD=";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return {"SYSDBA", value};
    }
    throw std::runtime_error("no ISC_PASSWORD line readable in " + path);
}

} // namespace

// Each entry is the tag, one length byte, then the value's bytes.
void Dpb::add(char tag, const std::string& value) {
    bytes_ += tag;
    bytes_ += static_cast<char>(value.size());
    bytes_ += value;
}

// The value 3 becomes the tag followed by 4, 3, 0, 0, 0.
void Dpb::addInt(char tag, int value) {
    bytes_ += tag;
    bytes_ += '\4';
    for (int i = 0; i < 4; ++i)
        bytes_ += static_cast<char>((value >> (8 * i)) & 0xff);
}

Dpb LoginDpb(const Login& login) {
    Dpb dpb;
    dpb.add(isc_dpb_user_name, login.user);
    // An empty password sends no password entry at all, as embedded logins need.
    if (!login.password.empty())
        dpb.add(isc_dpb_password, login.password);
    return dpb;
}

Login EmbeddedLogin() {
    return {"SYSDBA", ""};
}

Login ServerLogin() {
    return PackageLogin("/etc/firebird/3.0/SYSDBA.password");
}

Login Firebird4Login() {
    return PackageLogin(std::string(Firebird4Root) + "/etc/firebird/4.0/SYSDBA.password");
}

// Test programs run at once and may leave files behind when they crash, so the name holds the
// process id and a random part besides a counter.
Firebird4Database::Firebird4Database(const std::string& file) {
    // The atomic counter keeps names apart between objects in one process. The pid and random part
    // keep them apart between programs and leftovers: pid 1234, the first object and random
    // 0x1a2b3c4d give "1234-1-1a2b3c4d-" before `file`.
    static std::atomic<unsigned> count = 0;
    std::random_device random;
    char unique[64];
    std::snprintf(unique, sizeof unique, "%d-%u-%08x-", static_cast<int>(getpid()), ++count,
                  random());
    name_ = std::string("localhost/3064:") + Firebird4DataDir + "/" + unique + file;
}

Firebird4Database::~Firebird4Database() {
    // Failures are swallowed because a destructor must not throw, and the database may not exist.
    try {
        DropDatabase(name_, Firebird4Login());
    } catch (const std::exception&) {
        // Never created, or gone already.
    }
}

void CreateDatabase(const std::string& database, const std::string& script, const Login& login,
                    const std::string& charset, unsigned short dialect) {
    ISC_STATUS_ARRAY status;
    isc_db_handle handle = 0;
    Dpb dpb = LoginDpb(login);
    dpb.addInt(isc_dpb_sql_dialect, dialect);
    dpb.add(isc_dpb_set_db_charset, charset);
    // The dialect and default character set go in the parameter buffer. The final argument, 0,
    // leaves the database type to the engine.
    isc_create_database(status, 0, database.c_str(), &handle, dpb.size(), dpb.bytes().data(), 0);
    Check(status, "create database " + database);
    // The Attachment takes the handle, so the database is detached even when a statement throws.
    // Statements run before that one stay committed.
    Attachment db(handle);
    for (const std::string& statement : splitScript(script))
        executeCommitted(db, statement, dialect);
}

void DropDatabase(const std::string& database, const Login& login) {
    Attachment db(database, login);
    ISC_STATUS_ARRAY status;
    isc_drop_database(status, db.handle());
    Check(status, "drop database " + database);
}

void Execute(const std::string& database, const std::string& sql, const Login& login) {
    Attachment db(database, login);
    executeCommitted(db, sql);
}

// The query runs in a transaction that is never committed, so it is rolled back once all rows are
// read.
std::vector<std::vector<std::string>> Select(const std::string& database, const std::string& sql,
                                             const Login& login) {
    Attachment db(database, login);
    Transaction tr(db);
    ISC_STATUS_ARRAY status;
    isc_stmt_handle stmt = 0;
    isc_dsql_allocate_statement(status, db.handle(), &stmt);
    Check(status, "allocate statement");
    // Declared after tr and db, Free is destroyed before them, so the statement is dropped before
    // the rollback and the detach.
    struct Free {
        isc_stmt_handle* stmt;
        ~Free() {
            ISC_STATUS_ARRAY ignored;
            isc_dsql_free_statement(ignored, stmt, DSQL_drop);
        }
    } freeOnReturn{&stmt};

    // Prepares with room for one column. When sqld reports more, for example 3, a descriptor for 3
    // is made and described again.
    Xsqlda out = newXsqlda(1);
    isc_dsql_prepare(status, tr.handle(), &stmt, 0, sql.c_str(), Dialect, out.get());
    Check(status, sql);
    if (out->sqld > out->sqln) {
        out = newXsqlda(out->sqld);
        isc_dsql_describe(status, &stmt, Dialect, out.get());
        Check(status, "describe " + sql);
    }
    std::vector<std::vector<char>> buffers(out->sqld);
    std::vector<short> indicators(out->sqld);
    for (int i = 0; i < out->sqld; ++i) {
        XSQLVAR& var = out->sqlvar[i];
        // A VARYING column needs two more bytes for its length prefix. Each buffer also gets eight
        // bytes beyond what the column needs.
        std::size_t size = var.sqllen + ((var.sqltype & ~1) == SQL_VARYING ? 2 : 0);
        buffers[i].resize(size + 8);
        var.sqldata = buffers[i].data();
        // Every column gets an indicator, and columnText reads it for nullable columns.
        var.sqlind = &indicators[i];
    }
    isc_dsql_execute(status, tr.handle(), &stmt, Dialect, nullptr);
    Check(status, sql);

    std::vector<std::vector<std::string>> rows;
    for (;;) {
        // 100 marks the end of the rows. Any other failure is thrown by Check.
        ISC_STATUS fetched = isc_dsql_fetch(status, &stmt, Dialect, out.get());
        if (fetched == 100)
            break;
        Check(status, "fetch " + sql);
        std::vector<std::string> row;
        for (int i = 0; i < out->sqld; ++i)
            row.push_back(columnText(out->sqlvar[i], db, tr));
        rows.push_back(std::move(row));
    }
    return rows;
}

// An error is a status vector that starts with 1 and has a nonzero code after it. fb_interpret
// advances the cursor one message at a time, so the thrown text is `what` followed by each message
// on its own line.
void Check(const ISC_STATUS* status, const std::string& what) {
    if (status[0] != 1 || status[1] == 0)
        return;
    std::string text = what;
    char line[1024];
    const ISC_STATUS* cursor = status;
    while (fb_interpret(line, sizeof line, &cursor) > 0)
        text += std::string("\n") + line;
    throw std::runtime_error(text);
}

} // namespace fbtest
