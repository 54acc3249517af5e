// The driver behind getSQLDriverINTERBASE: the DbxDriver table on top of the Firebird client
// library, which it loads by name at run time.
#include "ClientErrors.h"
#include "ConnectionOptions.h"
#include "FbClient.h"
#include "ParameterBlocks.h"
#include "dbxdriver.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string_view>
#include <type_traits>
#include <vector>

using namespace fbdriver;

namespace {

struct Driver {
    DbxDriver table; // first, so that the DbxDriver* handed out leads back here
    FbClient client;
};

Driver* driverOf(DbxDriver* table) {
    return reinterpret_cast<Driver*>(table);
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

constexpr const char* ClosedStatement = "The statement's connection is closed";

DbxConnection* newConnection(DbxDriver* table, DbxError* error) {
    clearError(error);
    return new DbxConnection(driverOf(table)->client);
}

int setOption(DbxConnection* connection, const char* name, const char* value, DbxError* error) {
    std::string problem;
    if (!setOptionValue(connection->options, name, value, connection->db != 0, problem))
        return driverError(error, problem);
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
        return driverError(error, ClosedStatement);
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
        return driverError(error, ClosedStatement);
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
        return driverError(error, ClosedStatement);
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

namespace {

// What a failure that escapes an entry says in the entry's error record, when it has one.
void reportEscaped(DbxError* error, const char* text) {
    driverError(error, text);
}
template <typename Argument> void reportEscaped(Argument, const char*) {}

// Every entry of the table runs behind this guard: whatever it throws (memory running out
// included) is reported in its error record as a failure, and no C++ exception reaches the
// caller's side of the C interface. An entry without an error record then returns 0 or nothing.
template <typename Entry> struct Guard;
template <typename Result, typename... Arguments> struct Guard<Result (*)(Arguments...)> {
    template <Result (*Entry)(Arguments...)> static Result call(Arguments... arguments) noexcept {
        try {
            return Entry(arguments...);
        } catch (const std::bad_alloc&) {
            (reportEscaped(arguments, "Out of memory in the driver"), ...);
        } catch (const std::exception& failure) {
            (reportEscaped(arguments, failure.what()), ...);
        } catch (...) {
            (reportEscaped(arguments, "Unexpected failure in the driver"), ...);
        }
        return Result();
    }
};
template <auto Entry> constexpr auto guarded = &Guard<decltype(Entry)>::template call<Entry>;

int getDriver(const char* vendorLib, DbxDriver** driver, DbxError* error) {
    *driver = nullptr;
    auto created = std::make_unique<Driver>();
    std::string problem;
    if (!created->client.load(vendorLib, problem))
        return driverError(error, problem);
    created->table =
        DbxDriver{DBX_API_VERSION,        guarded<newConnection>,    guarded<setOption>,
                  guarded<connect>,       guarded<startTransaction>, guarded<commit>,
                  guarded<rollback>,      guarded<inTransaction>,    guarded<newStatement>,
                  guarded<prepare>,       guarded<execute>,          guarded<rowsAffected>,
                  guarded<freeStatement>, guarded<freeConnection>,   guarded<freeDriver>};
    *driver = &created.release()->table;
    clearError(error);
    return 1;
}

} // namespace

// error_resource_file is not needed: the client library carries its own message texts.
extern "C" __attribute__((visibility("default"))) int
getSQLDriverINTERBASE(const char* vendor_lib, const char* /*error_resource_file*/,
                      DbxDriver** driver, DbxError* error) {
    static_assert(std::is_same_v<decltype(&getSQLDriverINTERBASE), DbxGetDriverFunc>);
    return guarded<getDriver>(vendor_lib, driver, error);
}
