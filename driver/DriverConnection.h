// A connection of the driver: its options, its attachment with the transactions statements run
// in, the dialect they run in, and the statements made on it.
#pragma once

#include "Attachment.h"
#include "ConnectionOptions.h"
#include "FbClient.h"
#include "dbxdriver.h"

#include <set>

struct DbxConnection {
    explicit DbxConnection(const FbClient& client) : client(client), attachment(client, options) {}
    // Releases the statements' client statements (they stay objects until freed); the
    // attachment then rolls back what is open and detaches. Nothing here can be reported.
    ~DbxConnection();
    DbxConnection(const DbxConnection&) = delete;
    DbxConnection& operator=(const DbxConnection&) = delete;

    // Attaches with the options set so far; learns the dialect to run statements in.
    int attach(const char* database, const char* user, const char* password, DbxError* error);

    const FbClient& client;
    fbdriver::Options options;
    fbdriver::Attachment attachment;
    unsigned dialect = 3;
    std::set<DbxStatement*> statements;

private:
    int readDialect(DbxError* error);
};
