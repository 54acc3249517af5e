// The Firebird client functions the driver uses, looked up in the client library it loads at
// run time. ibase.h gives the types only; the driver never links the client library.
#ifndef FBCLIENT_H
#define FBCLIENT_H

#include <ibase.h>

#include <string>

#define FBCLIENT_FUNCTIONS(X)                                                                      \
    X(isc_attach_database)                                                                         \
    X(isc_detach_database)                                                                         \
    X(isc_database_info)                                                                           \
    X(isc_start_transaction)                                                                       \
    X(isc_commit_transaction)                                                                      \
    X(isc_commit_retaining)                                                                        \
    X(isc_rollback_transaction)                                                                    \
    X(isc_dsql_allocate_statement)                                                                 \
    X(isc_dsql_prepare)                                                                            \
    X(isc_dsql_execute)                                                                            \
    X(isc_dsql_sql_info)                                                                           \
    X(isc_dsql_free_statement)                                                                     \
    X(fb_interpret)

struct FbClient {
    FbClient() = default;
    ~FbClient() { unload(); }
    FbClient(const FbClient&) = delete;
    FbClient& operator=(const FbClient&) = delete;

    void* library = nullptr;

    // One member per function, named like it: client.isc_attach_database(...).
#define FBCLIENT_MEMBER(name) decltype(&::name) name = nullptr;
    FBCLIENT_FUNCTIONS(FBCLIENT_MEMBER)
#undef FBCLIENT_MEMBER

    // Loads the library named `name` and every function above; on failure fills `error` with
    // the loader's text and leaves nothing loaded.
    bool load(const char* name, std::string& error);
    // Releases the library (also when the FbClient goes). The client library stays usable for other
    // drivers of the process: fb_shutdown is deliberately not called, since it would end every
    // connection the process has, and a later attach through the same (still loaded) library would
    // fail.
    void unload();
};

#endif
