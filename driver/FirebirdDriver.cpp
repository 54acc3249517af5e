// The driver behind getSQLDriverINTERBASE: the DbxDriver table on top of the Firebird client
// library, which it loads by name at run time.
#include "FbClient.h"
#include "dbxdriver.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <set>
#include <strings.h>
#include <type_traits>
#include <vector>

namespace {

struct Driver {
    DbxDriver table; // first, so that the DbxDriver* handed out leads back here
    FbClient client;
};

Driver* driverOf(DbxDriver* table) {
    return reinterpret_cast<Driver*>(table);
}

// --- Errors -------------------------------------------------------------------------------

void clearError(DbxError* error) {
    std::memset(error, 0, sizeof *error);
}

void putText(DbxError* error, const std::string& text) {
    std::size_t n = std::min(text.size(), sizeof error->text - 1);
    std::memcpy(error->text, text.data(), n);
    error->text[n] = '\0';
}

// An error found by the driver itself, before or instead of a client call.
int driverError(DbxError* error, const std::string& text) {
    clearError(error);
    putText(error, text);
    return 0;
}

bool failed(const ISC_STATUS* status) {
    return status[0] == 1 && status[1] != 0;
}

// What the database reports when another transaction holds or has changed the same data.
bool lockConflictCode(ISC_STATUS code) {
    return code == isc_lock_conflict || code == isc_deadlock || code == isc_update_conflict ||
           code == isc_concurrent_transaction;
}

// What the client reports when the attachment can serve no further call.
bool connectionLostCode(ISC_STATUS code) {
    return code == isc_network_error || code == isc_net_read_err || code == isc_net_write_err ||
           code == isc_lost_db_connection || code == isc_shutdown || code == isc_att_shutdown ||
           code == isc_bad_db_handle;
}

// One error code of a status vector and its arguments' texts.
struct StatusEntry {
    ISC_STATUS code = 0;
    std::vector<std::string> texts;
};

// The error codes of a status vector in order, up to its warnings.
std::vector<StatusEntry> statusEntries(const ISC_STATUS* status) {
    std::vector<StatusEntry> entries;
    for (const ISC_STATUS* item = status; *item != isc_arg_end && *item != isc_arg_warning;) {
        const ISC_STATUS kind = *item++;
        if (kind == isc_arg_gds)
            entries.push_back({*item, {}});
        else if (kind == isc_arg_string && !entries.empty())
            entries.back().texts.emplace_back(reinterpret_cast<const char*>(*item));
        else if (kind == isc_arg_cstring && !entries.empty())
            entries.back().texts.emplace_back(reinterpret_cast<const char*>(item[1]),
                                              static_cast<std::size_t>(item[0]));
        // isc_arg_cstring carries a length and a pointer; every other argument one value.
        item += kind == isc_arg_cstring ? 2 : 1;
    }
    return entries;
}

// A statement's own object is already there when the engine refuses to create a table of that
// name, or refuses a second row for the same column in its own table of columns. A refusal that
// comes from inside a trigger (the status then carries the trigger's place) is the trigger's.
bool ownObjectPresent(const std::vector<StatusEntry>& entries) {
    const auto has = [&](auto test) { return std::any_of(entries.begin(), entries.end(), test); };
    if (has([](const StatusEntry& e) { return e.code == isc_stack_trace; }))
        return false;
    return has([](const StatusEntry& e) {
        return e.code == isc_dyn_dup_table ||
               (e.code == isc_unique_key_violation && e.texts.size() >= 2 &&
                e.texts[1] == "RDB$RELATION_FIELDS");
    });
}

int categoryOf(const std::vector<StatusEntry>& entries) {
    const auto has = [&](bool (*test)(ISC_STATUS)) {
        return std::any_of(entries.begin(), entries.end(),
                           [test](const StatusEntry& e) { return test(e.code); });
    };
    if (has(connectionLostCode))
        return DBX_ERROR_CONNECTION_LOST;
    if (has(lockConflictCode))
        return DBX_ERROR_LOCK_CONFLICT;
    return ownObjectPresent(entries) ? DBX_ERROR_ALREADY_PRESENT : DBX_ERROR_OTHER;
}

void putCodes(DbxError* error, const ISC_STATUS* status) {
    const std::vector<StatusEntry> entries = statusEntries(status);
    for (const StatusEntry& entry : entries)
        if (error->code_count < DBX_ERROR_MAX_CODES)
            error->codes[error->code_count++] = entry.code;
    error->category = categoryOf(entries);
}

// The client's full report of a failed call: every message line and every code.
int clientError(DbxError* error, const FbClient& client, const ISC_STATUS* status) {
    clearError(error);
    std::string text;
    char line[1024];
    const ISC_STATUS* cursor = status;
    while (client.fb_interpret(line, sizeof line, &cursor) > 0) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    putText(error, text);
    putCodes(error, status);
    return 0;
}

// --- Options ------------------------------------------------------------------------------

enum class Isolation { ReadCommitted, RepeatableRead };

struct Options {
    std::string role;
    std::string charset;
    int dialect = 0; // 0: the database's own dialect
    bool waitOnLocks = true;
    Isolation isolation = Isolation::ReadCommitted;
    bool commitRetain = false;
    int connectTimeout = -1; // -1: the client's default
    std::string hostName;
    std::string port;
    // Statements here never return rows to the caller, so there are no fixed-length values to
    // trim.
    bool trimChar = false;
    // Statements outside an explicit transaction are always committed before execute returns,
    // whatever this says, so that a run that reports success never loses its work at exit.
    bool autoCommit = true;
    // Every client call blocks until it is done; the client offers no other mode here.
    bool blockingMode = true;
    // A connection has at most one explicit transaction, which is all its user needs.
    bool multipleTransaction = false;
    // The Firebird client attaches with the user name and password it is given.
    bool osAuthentication = false;
    // Nothing of the attach is taken from free text, so that it cannot change what is opened.
    std::string customString;
    // No blobs are read through this driver.
    long long blobSize = -1;
};

enum class Kind { Text, Flag, Integer, Isolation, Host, Port };

struct OptionRule {
    const char* name;
    Kind kind;
    long long min, max; // for Kind::Integer
    bool afterConnect;
    void (*set)(Options&, const std::string& text, long long number);
};

const OptionRule kOptionRules[] = {
    {"RoleName", Kind::Text, 0, 0, false,
     [](Options& o, const std::string& t, long long) { o.role = t; }},
    {"ServerCharSet", Kind::Text, 0, 0, false,
     [](Options& o, const std::string& t, long long) { o.charset = t; }},
    {"SQLDialect", Kind::Integer, 1, 3, false,
     [](Options& o, const std::string&, long long n) { o.dialect = static_cast<int>(n); }},
    {"WaitOnLocks", Kind::Flag, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.waitOnLocks = n; }},
    {"TransIsolation", Kind::Isolation, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.isolation = Isolation(n); }},
    {"CommitRetain", Kind::Flag, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.commitRetain = n; }},
    {"Connection Timeout", Kind::Integer, 0, INT_MAX, false,
     [](Options& o, const std::string&, long long n) { o.connectTimeout = static_cast<int>(n); }},
    {"HostName", Kind::Host, 0, 0, false,
     [](Options& o, const std::string& t, long long) { o.hostName = t; }},
    {"Server Port", Kind::Port, 0, 0, false,
     [](Options& o, const std::string& t, long long) { o.port = t; }},
    {"Trim Char", Kind::Flag, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.trimChar = n; }},
    {"AutoCommit", Kind::Flag, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.autoCommit = n; }},
    {"BlockingMode", Kind::Flag, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.blockingMode = n; }},
    {"Multiple Transaction", Kind::Flag, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.multipleTransaction = n; }},
    {"OS Authentication", Kind::Flag, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.osAuthentication = n; }},
    {"Custom String", Kind::Text, 0, 0, false,
     [](Options& o, const std::string& t, long long) { o.customString = t; }},
    {"BlobSize", Kind::Integer, -1, LLONG_MAX, true,
     [](Options& o, const std::string&, long long n) { o.blobSize = n; }},
};

bool parseInteger(const std::string& text, long long& value) {
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

bool allOf(const std::string& text, bool (*allowed)(char)) {
    return std::all_of(text.begin(), text.end(), allowed);
}

// A host name, an IPv4 address or a bracketed IPv6 address: nothing that could add a port or
// a path to the attach string.
bool validHost(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return allOf(host.substr(1, host.size() - 2), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
    return allOf(host, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

// Checks `value` against the rule's kind; on success `number` holds the flag, integer or
// isolation it stands for.
bool parseOption(const OptionRule& rule, const std::string& value, long long& number,
                 std::string& problem) {
    const std::string quoted = "\"" + std::string(rule.name) + "\"";
    switch (rule.kind) {
    case Kind::Text:
        return true;
    case Kind::Flag:
        if (value == "0" || value == "1") {
            number = value == "1";
            return true;
        }
        problem = "Option " + quoted + " takes \"0\" or \"1\", not \"" + value + "\"";
        return false;
    case Kind::Integer:
        if (parseInteger(value, number) && number >= rule.min && number <= rule.max)
            return true;
        problem = "Option " + quoted + " takes a whole number from " + std::to_string(rule.min) +
                  " to " + std::to_string(rule.max) + ", not \"" + value + "\"";
        return false;
    case Kind::Isolation:
        // Firebird has no dirty read; read committed is the nearest it offers.
        if (!strcasecmp(value.c_str(), "ReadCommitted") ||
            !strcasecmp(value.c_str(), "DirtyRead")) {
            number = static_cast<long long>(Isolation::ReadCommitted);
            return true;
        }
        if (!strcasecmp(value.c_str(), "RepeatableRead")) {
            number = static_cast<long long>(Isolation::RepeatableRead);
            return true;
        }
        problem = "Option " + quoted +
                  " takes \"ReadCommitted\", \"RepeatableRead\" or \"DirtyRead\", not \"" + value +
                  "\"";
        return false;
    case Kind::Host:
        if (validHost(value))
            return true;
        problem = "Option " + quoted + " is not a host name: \"" + value + "\"";
        return false;
    case Kind::Port:
        if (value.empty() || (allOf(value, [](char c) { return c >= '0' && c <= '9'; }) &&
                              parseInteger(value, number) && number >= 1 && number <= 65535))
            return true;
        problem = "Option " + quoted + " is not a port number: \"" + value + "\"";
        return false;
    }
    return false;
}

// --- Parameter blocks and info replies ----------------------------------------------------

class Dpb {
public:
    // Adds a text item; false when it is longer than the block can carry.
    bool text(char tag, const std::string& value) {
        if (value.size() > 255)
            return false;
        bytes_ += tag;
        bytes_ += static_cast<char>(value.size());
        bytes_ += value;
        return true;
    }
    void integer(char tag, int value) {
        bytes_ += tag;
        bytes_ += '\4';
        for (int i = 0; i < 4; ++i)
            bytes_ += static_cast<char>((value >> (8 * i)) & 0xff);
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_{static_cast<char>(isc_dpb_version1)};
};

// Info replies hold little-endian integers.
long long infoInteger(const char* bytes, int length) {
    unsigned long long value = 0;
    for (int i = length - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    if (length > 0 && length < 8 && (bytes[length - 1] & 0x80))
        value |= ~0ULL << (8 * length);
    return static_cast<long long>(value);
}

// Whether the database string already says which server to reach.
bool namesHost(const std::string& database) {
    for (const char* protocol : {"inet://", "inet4://", "inet6://", "xnet://", "wnet://"})
        if (database.rfind(protocol, 0) == 0)
            return true;
    if (database.rfind('[', 0) == 0)
        return true;
    std::size_t colon = database.find(':');
    if (colon == std::string::npos)
        return false;
    // "host:path" or "host/port:path"; a single letter before the colon is a drive.
    std::string head = database.substr(0, colon);
    return head.size() > 1 && head[0] != '/' && head[0] != '.' &&
           head.find('\\') == std::string::npos;
}

} // namespace

// --- Connections and statements -----------------------------------------------------------

// Whether a failure took the transaction or the whole attachment with it: the connection is lost
// or shut down, or the transaction's handle is no longer valid. Any other failure of a statement
// leaves its transaction as it was before the statement, which the database has undone.
bool endsTransaction(const DbxError& error) {
    return error.category == DBX_ERROR_CONNECTION_LOST ||
           std::find(error.codes, error.codes + error.code_count, isc_bad_trans_handle) !=
               error.codes + error.code_count;
}

struct DbxConnection {
    const FbClient& client;
    Options options;
    isc_db_handle db = 0;
    unsigned short dialect = 3;
    isc_tr_handle explicitTr = 0;
    // The transaction of statements run outside an explicit one. A statement that succeeds
    // commits it (under CommitRetain it stays, retained); a statement that fails leaves it for
    // the next one, since the database has undone that statement and the transaction holds
    // nothing: ending it would cost a synced write for nothing.
    isc_tr_handle autoTr = 0;
    std::set<DbxStatement*> statements;

    explicit DbxConnection(const FbClient& c) : client(c) {}

    int startTransaction(isc_tr_handle& tr, DbxError* error) {
        std::string tpb = {isc_tpb_version3, isc_tpb_write,
                           options.waitOnLocks ? char(isc_tpb_wait) : char(isc_tpb_nowait)};
        if (options.isolation == Isolation::RepeatableRead) {
            tpb += char(isc_tpb_concurrency);
        } else {
            // Reads the latest committed version of a row instead of waiting for it.
            tpb += char(isc_tpb_read_committed);
            tpb += char(isc_tpb_rec_version);
        }
        ISC_STATUS_ARRAY status;
        client.isc_start_transaction(status, &tr, 1, &db, int(tpb.size()), tpb.data());
        return failed(status) ? clientError(error, client, status) : 1;
    }

    // The transaction for statements outside an explicit one, started when there is none.
    int autoTransaction(DbxError* error) { return autoTr || startTransaction(autoTr, error); }

    // Whether the transaction in which a statement failed may serve the next statement: under
    // read committed a statement sees what is committed when it runs, however old its
    // transaction; under repeatable read it would see the snapshot of an earlier statement.
    bool keepsFailedTransaction() const { return options.isolation == Isolation::ReadCommitted; }

    // Ends a transaction whose work is abandoned. A failure here is not reported: whatever led
    // to the rollback is the error that matters, and the handle is given up either way.
    void abandon(isc_tr_handle& tr) {
        if (!tr)
            return;
        ISC_STATUS_ARRAY status;
        client.isc_rollback_transaction(status, &tr);
        tr = 0;
    }
};

struct DbxStatement {
    // Which transaction the prepared statement runs in, until execute has finished with it.
    enum class Tx { None, Explicit, Auto };

    DbxConnection* connection; // null once the connection is freed
    isc_stmt_handle handle = 0;
    Tx tx = Tx::None;
    bool prepared = false;
    // Whether executing the prepared statement can insert, update or delete rows, which makes
    // its count of affected rows worth a request to the server.
    bool changesRows = true;
    long long rows = 0;

    isc_tr_handle* transaction() {
        return tx == Tx::Explicit ? &connection->explicitTr : &connection->autoTr;
    }

    // Binds the statement to the explicit transaction, or else to the connection's transaction
    // for statements outside one.
    int bindTransaction(DbxError* error) {
        if (connection->explicitTr) {
            tx = Tx::Explicit;
            return 1;
        }
        if (!connection->autoTransaction(error))
            return 0;
        tx = Tx::Auto;
        return 1;
    }

    // After a failed prepare or execute: the connection's transaction stays for the next
    // statement unless the failure ended it.
    void afterFailure(const DbxError& error) {
        if (tx == Tx::Auto && (endsTransaction(error) || !connection->keepsFailedTransaction()))
            connection->abandon(connection->autoTr);
        tx = Tx::None;
    }

    // Rolls back the work of an executed statement that cannot be committed.
    void abandon() {
        if (tx == Tx::Auto)
            connection->abandon(connection->autoTr);
        tx = Tx::None;
    }

    // Commits the connection's transaction; an explicit one is left to its owner.
    int finish(DbxError* error) {
        if (tx == Tx::Auto) {
            const FbClient& client = connection->client;
            ISC_STATUS_ARRAY status;
            if (connection->options.commitRetain)
                client.isc_commit_retaining(status, &connection->autoTr);
            else
                client.isc_commit_transaction(status, &connection->autoTr);
            if (failed(status)) {
                clientError(error, client, status);
                abandon();
                return 0;
            }
        }
        tx = Tx::None;
        return 1;
    }

    // Reads the prepared statement's type. The client library asks for it in the prepare's own
    // request and keeps it, so that this one item costs no further request over a network. Only
    // INSERT, UPDATE, DELETE and procedure-like statements (EXECUTE PROCEDURE, EXECUTE BLOCK,
    // UPDATE OR INSERT ... RETURNING) can change rows; a statement of unknown type is counted.
    void readType() {
        const char items[] = {isc_info_sql_stmt_type};
        char reply[16];
        ISC_STATUS_ARRAY status;
        connection->client.isc_dsql_sql_info(status, &handle, sizeof items, items, sizeof reply,
                                             reply);
        changesRows = true;
        if (failed(status) || reply[0] != isc_info_sql_stmt_type)
            return;
        const int length = static_cast<int>(infoInteger(reply + 1, 2));
        if (length < 1 || length > int(sizeof reply) - 3)
            return;
        const long long type = infoInteger(reply + 3, length);
        changesRows = type == isc_info_sql_stmt_insert || type == isc_info_sql_stmt_update ||
                      type == isc_info_sql_stmt_delete || type == isc_info_sql_stmt_exec_procedure;
    }

    // The rows the last execution inserted, updated or deleted.
    int countRows(DbxError* error) {
        const FbClient& client = connection->client;
        const char items[] = {isc_info_sql_records};
        char reply[128];
        ISC_STATUS_ARRAY status;
        client.isc_dsql_sql_info(status, &handle, sizeof items, items, sizeof reply, reply);
        if (failed(status))
            return clientError(error, client, status);
        rows = 0;
        if (reply[0] != isc_info_sql_records)
            return 1;
        const char* item = reply + 3;
        const char* end = std::min(reply + 3 + infoInteger(reply + 1, 2), reply + sizeof reply);
        while (item + 3 <= end && *item != isc_info_end) {
            char tag = item[0];
            int length = static_cast<int>(infoInteger(item + 1, 2));
            if (length < 0 || item + 3 + length > end)
                break;
            if (tag == isc_info_req_insert_count || tag == isc_info_req_update_count ||
                tag == isc_info_req_delete_count)
                rows += infoInteger(item + 3, length);
            item += 3 + length;
        }
        return 1;
    }

    // Releases the client's statement handle. The statement has no pending work of its own: an
    // executed statement is committed or undone before execute returns. Over a network the
    // client sends the release along with the connection's next request, at no cost of its own.
    void release() {
        ISC_STATUS_ARRAY status;
        connection->client.isc_dsql_free_statement(status, &handle, DSQL_drop);
        connection->statements.erase(this);
        connection = nullptr;
    }
};

namespace {

constexpr const char* kClosedStatement = "The statement's connection is closed";

DbxConnection* newConnection(DbxDriver* table, DbxError* error) {
    clearError(error);
    return new DbxConnection(driverOf(table)->client);
}

int setOption(DbxConnection* connection, const char* name, const char* value, DbxError* error) {
    const OptionRule* rule =
        std::find_if(std::begin(kOptionRules), std::end(kOptionRules),
                     [name](const OptionRule& r) { return !strcasecmp(r.name, name); });
    if (rule == std::end(kOptionRules))
        return driverError(error,
                           "Option \"" + std::string(name) + "\" is not known to the driver");
    if (connection->db && !rule->afterConnect)
        return driverError(error, "Option \"" + std::string(rule->name) +
                                      "\" must be set before the connection is opened");
    long long number = 0;
    std::string problem;
    if (!parseOption(*rule, value, number, problem))
        return driverError(error, problem);
    rule->set(connection->options, value, number);
    clearError(error);
    return 1;
}

int connect(DbxConnection* connection, const char* database, const char* user, const char* password,
            DbxError* error) {
    if (connection->db)
        return driverError(error, "The connection is already open");
    const Options& options = connection->options;
    const FbClient& client = connection->client;

    Dpb dpb;
    if (!dpb.text(isc_dpb_user_name, user))
        return driverError(error, "The user name is longer than 255 bytes");
    if (*password && !dpb.text(isc_dpb_password, password))
        return driverError(error, "The password is longer than 255 bytes");
    if (!options.role.empty() && !dpb.text(isc_dpb_sql_role_name, options.role))
        return driverError(error, "Option \"RoleName\" is longer than 255 bytes");
    if (!options.charset.empty() && !dpb.text(isc_dpb_lc_ctype, options.charset))
        return driverError(error, "Option \"ServerCharSet\" is longer than 255 bytes");
    if (options.dialect)
        dpb.integer(isc_dpb_sql_dialect, options.dialect);
    if (options.connectTimeout >= 0)
        dpb.integer(isc_dpb_connect_timeout, options.connectTimeout);

    std::string target = database;
    if (!options.hostName.empty() && !namesHost(target))
        target = options.hostName + (options.port.empty() ? "" : "/" + options.port) + ":" + target;

    ISC_STATUS_ARRAY status;
    client.isc_attach_database(status, 0, target.c_str(), &connection->db,
                               static_cast<short>(dpb.bytes().size()), dpb.bytes().data());
    if (failed(status)) {
        connection->db = 0;
        return clientError(error, client, status);
    }

    if (options.dialect) {
        connection->dialect = static_cast<unsigned short>(options.dialect);
    } else {
        const char items[] = {isc_info_db_sql_dialect, isc_info_end};
        char reply[32];
        client.isc_database_info(status, &connection->db, sizeof items, items, sizeof reply, reply);
        if (failed(status)) {
            clientError(error, client, status);
            ISC_STATUS_ARRAY ignored;
            client.isc_detach_database(ignored, &connection->db);
            connection->db = 0;
            return 0;
        }
        if (reply[0] == isc_info_db_sql_dialect)
            connection->dialect =
                static_cast<unsigned short>(infoInteger(reply + 3, int(infoInteger(reply + 1, 2))));
    }
    clearError(error);
    return 1;
}

int startTransaction(DbxConnection* connection, DbxError* error) {
    if (!connection->db)
        return driverError(error, "The connection is not open");
    if (connection->explicitTr)
        return driverError(error, "A transaction is already started");
    if (!connection->startTransaction(connection->explicitTr, error))
        return 0;
    clearError(error);
    return 1;
}

// Ends the explicit transaction. After a failed commit it stays open, as the client leaves it,
// so that it can still be rolled back. After a failed rollback nothing is left to try: the handle
// is given up, and the server discards the transaction's work when the attachment ends, so that
// later statements never run inside it.
int endTransaction(DbxConnection* connection, DbxError* error, bool commit) {
    if (!connection->explicitTr)
        return driverError(error, "No transaction is started");
    const FbClient& client = connection->client;
    ISC_STATUS_ARRAY status;
    if (commit)
        client.isc_commit_transaction(status, &connection->explicitTr);
    else
        client.isc_rollback_transaction(status, &connection->explicitTr);
    if (failed(status)) {
        if (!commit)
            connection->explicitTr = 0;
        return clientError(error, client, status);
    }
    clearError(error);
    return 1;
}

int commit(DbxConnection* connection, DbxError* error) {
    return endTransaction(connection, error, true);
}

int rollback(DbxConnection* connection, DbxError* error) {
    return endTransaction(connection, error, false);
}

int inTransaction(DbxConnection* connection) {
    return connection->explicitTr != 0;
}

// rowset_size only shapes the fetching of result sets, which this driver does not offer. The
// client makes the handle by itself; over a network the server's statement is made with the
// first prepare, in the same request, so a new statement per execution costs nothing.
DbxStatement* newStatement(DbxConnection* connection, int /*rowset_size*/, DbxError* error) {
    if (!connection->db) {
        driverError(error, "The connection is not open");
        return nullptr;
    }
    ISC_STATUS_ARRAY status;
    isc_stmt_handle handle = 0;
    connection->client.isc_dsql_allocate_statement(status, &connection->db, &handle);
    if (failed(status)) {
        clientError(error, connection->client, status);
        return nullptr;
    }
    auto* statement = new DbxStatement{connection, handle};
    connection->statements.insert(statement);
    clearError(error);
    return statement;
}

int prepare(DbxStatement* statement, const char* sql, DbxError* error) {
    DbxConnection* connection = statement->connection;
    if (!connection)
        return driverError(error, kClosedStatement);
    // A statement prepared again was not executed since: it holds no work in any transaction.
    statement->tx = DbxStatement::Tx::None;
    statement->prepared = false;
    statement->rows = 0;
    if (!statement->bindTransaction(error))
        return 0;
    ISC_STATUS_ARRAY status;
    connection->client.isc_dsql_prepare(status, statement->transaction(), &statement->handle, 0,
                                        sql, connection->dialect, nullptr);
    if (failed(status)) {
        clientError(error, connection->client, status);
        statement->afterFailure(*error);
        return 0;
    }
    statement->prepared = true;
    statement->readType();
    clearError(error);
    return 1;
}

int execute(DbxStatement* statement, DbxError* error) {
    DbxConnection* connection = statement->connection;
    if (!connection)
        return driverError(error, kClosedStatement);
    if (!statement->prepared)
        return driverError(error, "The statement is not prepared");
    if (statement->tx == DbxStatement::Tx::Explicit && !connection->explicitTr)
        return driverError(error, "The transaction the statement was prepared in has ended");
    // A statement executed again needs a transaction again, and the connection's transaction
    // may have been committed by another statement since this one was prepared.
    if (statement->tx == DbxStatement::Tx::None && !statement->bindTransaction(error))
        return 0;
    if (statement->tx == DbxStatement::Tx::Auto && !connection->autoTransaction(error))
        return 0;
    ISC_STATUS_ARRAY status;
    connection->client.isc_dsql_execute(status, statement->transaction(), &statement->handle,
                                        connection->dialect, nullptr);
    if (failed(status)) {
        clientError(error, connection->client, status);
        statement->afterFailure(*error);
        return 0;
    }
    if (statement->changesRows && !statement->countRows(error)) {
        statement->abandon();
        return 0;
    }
    if (!statement->finish(error))
        return 0;
    clearError(error);
    return 1;
}

int rowsAffected(DbxStatement* statement, long long* rows, DbxError* error) {
    if (!statement->connection)
        return driverError(error, kClosedStatement);
    *rows = statement->rows;
    clearError(error);
    return 1;
}

void freeStatement(DbxStatement* statement) {
    if (!statement)
        return;
    if (statement->connection)
        statement->release();
    delete statement;
}

// Nothing here can be reported: statements left open lose their handles (they stay valid
// objects until freed), open transactions are rolled back and the attachment ends.
void freeConnection(DbxConnection* connection) {
    if (!connection)
        return;
    while (!connection->statements.empty())
        (*connection->statements.begin())->release();
    connection->abandon(connection->explicitTr);
    // Every statement run in it was committed or undone: it holds nothing.
    connection->abandon(connection->autoTr);
    if (connection->db) {
        ISC_STATUS_ARRAY status;
        connection->client.isc_detach_database(status, &connection->db);
    }
    delete connection;
}

void freeDriver(DbxDriver* table) {
    if (!table)
        return;
    Driver* driver = driverOf(table);
    driver->client.unload();
    delete driver;
}

} // namespace

// error_resource_file is not needed: the client library carries its own message texts.
extern "C" __attribute__((visibility("default"))) int
getSQLDriverINTERBASE(const char* vendor_lib, const char* /*error_resource_file*/,
                      DbxDriver** driver, DbxError* error) {
    static_assert(std::is_same_v<decltype(&getSQLDriverINTERBASE), DbxGetDriverFunc>);
    *driver = nullptr;
    auto* created = new Driver{};
    std::string problem;
    if (!created->client.load(vendor_lib, problem)) {
        delete created;
        return driverError(error, problem);
    }
    created->table =
        DbxDriver{DBX_API_VERSION, newConnection, setOption,     connect,        startTransaction,
                  commit,          rollback,      inTransaction, newStatement,   prepare,
                  execute,         rowsAffected,  freeStatement, freeConnection, freeDriver};
    *driver = &created->table;
    clearError(error);
    return 1;
}
