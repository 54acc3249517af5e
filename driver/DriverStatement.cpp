#include "DriverStatement.h"

#include "ClientErrors.h"
#include "ParameterBlocks.h"

#include <algorithm>

using namespace fbdriver;

namespace {

const char* const ClosedStatement = "The statement's connection is closed";

} // namespace

isc_tr_handle* DbxStatement::transaction() {
    return tx == Tx::Explicit ? &connection->explicitTr : &connection->autoTr;
}

// Binds the statement to the explicit transaction, or else to the connection's transaction for
// statements outside one.
int DbxStatement::bindTransaction(DbxError* error) {
    if (connection->explicitTr) {
        tx = Tx::Explicit;
        return 1;
    }
    if (!connection->autoTransaction(error))
        return 0;
    tx = Tx::Auto;
    return 1;
}

// After a failed prepare or execute: the connection's transaction stays for the next statement
// unless the failure ended it.
void DbxStatement::afterFailure(const DbxError& error) {
    if (tx == Tx::Auto)
        connection->afterAutoFailure(error);
    tx = Tx::None;
}

// Commits the connection's transaction; an explicit one is left to its owner.
int DbxStatement::finish(DbxError* error) {
    const bool inAuto = tx == Tx::Auto;
    tx = Tx::None;
    return !inAuto || connection->commitAuto(error);
}

// Reads the prepared statement's type. The client library asks for it in the prepare's own
// request and keeps it, so that this one item costs no further request over a network. Only
// INSERT, UPDATE, DELETE and procedure-like statements (EXECUTE PROCEDURE, EXECUTE BLOCK,
// UPDATE OR INSERT ... RETURNING) can change rows; a statement of unknown type is counted.
void DbxStatement::readType() {
    const char items[] = {isc_info_sql_stmt_type};
    char reply[16];
    ISC_STATUS_ARRAY status;
    connection->client.isc_dsql_sql_info(status, &handle, sizeof items, items, sizeof reply, reply);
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
int DbxStatement::countRows(DbxError* error) {
    const char items[] = {isc_info_sql_records};
    char reply[128];
    if (!clientCall(connection->client, error, &FbClient::isc_dsql_sql_info, &handle,
                    short(sizeof items), items, short(sizeof reply), reply))
        return 0;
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

int DbxStatement::prepare(const char* sql, DbxError* error) {
    if (!connection)
        return driverError(error, ClosedStatement);
    // A statement prepared again was not executed since: it holds no work in any transaction.
    tx = Tx::None;
    prepared = false;
    rows = 0;
    if (!bindTransaction(error))
        return 0;
    if (!clientCall(connection->client, error, &FbClient::isc_dsql_prepare, transaction(), &handle,
                    short(0), sql, connection->dialect, static_cast<XSQLDA*>(nullptr))) {
        afterFailure(*error);
        return 0;
    }
    prepared = true;
    readType();
    clearError(error);
    return 1;
}

int DbxStatement::execute(DbxError* error) {
    if (!connection)
        return driverError(error, ClosedStatement);
    if (!prepared)
        return driverError(error, "The statement is not prepared");
    if (tx == Tx::Explicit && !connection->explicitTr)
        return driverError(error, "The transaction the statement was prepared in has ended");
    // A statement executed again needs a transaction again, and the connection's transaction
    // may have been committed by another statement since this one was prepared.
    if (tx == Tx::None && !bindTransaction(error))
        return 0;
    if (tx == Tx::Auto && !connection->autoTransaction(error))
        return 0;
    if (!clientCall(connection->client, error, &FbClient::isc_dsql_execute, transaction(), &handle,
                    connection->dialect, static_cast<XSQLDA*>(nullptr))) {
        afterFailure(*error);
        return 0;
    }
    if (changesRows && !countRows(error)) {
        // The work of an executed statement that cannot be counted is not committed.
        if (tx == Tx::Auto)
            connection->abandon(connection->autoTr);
        tx = Tx::None;
        return 0;
    }
    if (!finish(error))
        return 0;
    clearError(error);
    return 1;
}

int DbxStatement::rowsAffected(long long* count, DbxError* error) const {
    if (!connection)
        return driverError(error, ClosedStatement);
    *count = rows;
    clearError(error);
    return 1;
}

// The statement has no pending work of its own: an executed statement is committed or undone
// before execute returns. Over a network the client sends the release along with the
// connection's next request, at no cost of its own.
void DbxStatement::release() {
    ISC_STATUS_ARRAY status;
    connection->client.isc_dsql_free_statement(status, &handle, DSQL_drop);
    connection->statements.erase(this);
    connection = nullptr;
}
