// The Firebird client library, loaded by name at run time, and reached through its object
// interface: fb_get_master_interface gives the master, whose dispatcher attaches databases.
// The driver never links the client library; the headers give the types only.
#pragma once

#include <firebird/Interface.h>

#include <string>

struct FbClient {
    FbClient() = default;
    ~FbClient();
    FbClient(const FbClient&) = delete;
    FbClient& operator=(const FbClient&) = delete;

    // Loads the library named `name` and its entries; on failure fills `error` with the loader's
    // text. Once loaded, the library stays loaded for the life of the process: each load of it
    // opens its message file again and never closes it, and unloading it would leave its signal
    // actions pointing at unmapped code.
    bool load(const char* name, std::string& error);

    // Attaches through the dispatcher. The process's actions for SIGINT, SIGTERM and SIGHUP stay
    // as they were: the client replaces those for SIGINT and SIGTERM by its own at its first
    // call, with a handler that shuts down every attachment and leaves the process running.
    Firebird::IAttachment* attach(Firebird::CheckStatusWrapper* status, const std::string& database,
                                  const std::string& parameters) const;

    Firebird::IMaster* master = nullptr;
    Firebird::IProvider* provider = nullptr;
    int (*fb_interpret)(char* buffer, unsigned size, const ISC_STATUS** status) = nullptr;
};
