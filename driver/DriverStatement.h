// A statement of the driver: one client statement handle on a connection, prepared and executed
// in the connection's explicit transaction or else in its transaction for statements outside one.
#pragma once

#include "DriverConnection.h"

struct DbxStatement {
    DbxStatement(DbxConnection* connection, isc_stmt_handle handle)
        : connection(connection), handle(handle) {}
    ~DbxStatement() {
        if (connection)
            release();
    }
    DbxStatement(const DbxStatement&) = delete;
    DbxStatement& operator=(const DbxStatement&) = delete;

    int prepare(const char* sql, DbxError* error);
    // Executes the prepared statement; outside an explicit transaction it is committed before
    // this returns.
    int execute(DbxError* error);
    // The rows the last execution inserted, updated or deleted.
    int rowsAffected(long long* count, DbxError* error) const;
    // Releases the client's statement handle; the statement then belongs to no connection.
    void release();

    DbxConnection* connection; // null once released
    isc_stmt_handle handle = 0;

private:
    // Which transaction the prepared statement runs in, until execute has finished with it.
    enum class Tx { None, Explicit, Auto };

    isc_tr_handle* transaction();
    int bindTransaction(DbxError* error);
    void afterFailure(const DbxError& error);
    int finish(DbxError* error);
    void readType();
    int countRows(DbxError* error);

    Tx tx = Tx::None;
    bool prepared = false;
    long long rows = 0; // of the last execution
    // Whether executing the prepared statement can insert, update or delete rows, which makes
    // its count of affected rows worth a request to the server.
    bool changesRows = true;
};
