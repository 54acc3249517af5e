// A statement of the driver: one client statement on a connection, prepared and executed in the
// connection's explicit transaction or else in its statement transaction.
#pragma once

#include "DriverConnection.h"

#include <optional>

struct DbxStatement {
    explicit DbxStatement(DbxConnection* connection) : connection(connection) {}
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
    // Frees the client's statement; the statement then belongs to no connection.
    void release();

    DbxConnection* connection; // null once released

private:
    void freeClientStatement();
    bool learnType(DbxError* error);
    bool run(Firebird::ITransaction* transaction, DbxError* error);

    Firebird::IStatement* statement_ = nullptr; // while prepared
    // The transaction the prepared statement runs in, until execute has finished with it.
    std::optional<fbdriver::Scope> scope_;
    unsigned type_ = 0;
    long long rows_ = 0; // of the last execution
};
