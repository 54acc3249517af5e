// A connection of the driver: one attachment to a database, its options, its explicit
// transaction and the transaction of statements run outside one.
#pragma once

#include "ConnectionOptions.h"
#include "FbClient.h"
#include "dbxdriver.h"

#include <set>

struct DbxConnection {
    explicit DbxConnection(const FbClient& client) : client(client) {}
    // Releases the statements' handles (they stay objects until freed), rolls back what is
    // open and ends the attachment. Nothing here can be reported.
    ~DbxConnection();
    DbxConnection(const DbxConnection&) = delete;
    DbxConnection& operator=(const DbxConnection&) = delete;

    // Attaches with the options set so far; learns the dialect to run statements in.
    int attach(const char* database, const char* user, const char* password, DbxError* error);

    int startExplicit(DbxError* error);
    // Ends the explicit transaction with a commit, or with a rollback.
    int endExplicit(bool commit, DbxError* error);

    // The transaction for statements outside an explicit one, started when there is none.
    int autoTransaction(DbxError* error);
    // Commits the transaction of statements outside an explicit one, retaining it under
    // CommitRetain; after a failure it is rolled back.
    int commitAuto(DbxError* error);
    // After a statement failed in the transaction of statements outside an explicit one: keeps
    // it for the next statement, unless the failure ended it or the isolation forbids.
    void afterAutoFailure(const DbxError& error);
    // Ends the transaction of statements outside an explicit one; it holds no work.
    int endAuto(DbxError* error);
    // Rolls back a transaction whose work is abandoned; any failure is not reported, and the
    // handle is given up either way.
    void abandon(isc_tr_handle& transaction);

    const FbClient& client;
    fbdriver::Options options;
    isc_db_handle db = 0;
    unsigned short dialect = 3;
    isc_tr_handle explicitTr = 0;
    // The transaction of statements run outside an explicit one. A statement that succeeds
    // commits it (under CommitRetain it stays, retained); a statement that fails leaves it for
    // the next one, since the database has undone that statement and the transaction holds
    // nothing: ending it would cost a synced write for nothing.
    isc_tr_handle autoTr = 0;
    std::set<DbxStatement*> statements;

private:
    int startTransaction(isc_tr_handle& transaction, DbxError* error);
    int readDialect(DbxError* error);
};
