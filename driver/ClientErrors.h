// How the driver fills the error records of its C interface: its own errors, and the client
// library's reports of a failed call with their codes and category.
#pragma once

#include "FbClient.h"
#include "dbxdriver.h"

#include <string_view>

namespace fbdriver {

void clearError(DbxError* error);
// An error found by the driver itself, before or instead of a client call; returns 0.
int driverError(DbxError* error, std::string_view text);
// Whether a status vector reports a failure.
bool failed(const ISC_STATUS* status);
// The client's full report of a failed call: every message line, every code, and the category
// decided from them; returns 0.
int clientError(DbxError* error, const FbClient& client, const ISC_STATUS* status);

// Calls one function of the client library, named by its member of FbClient, on a fresh status
// vector; when it fails, fills `error` with the client's report. Returns whether it succeeded.
template <typename Function, typename... Arguments>
bool clientCall(const FbClient& client, DbxError* error, Function FbClient::*function,
                Arguments... arguments) {
    ISC_STATUS_ARRAY status;
    (client.*function)(status, arguments...);
    if (!failed(status))
        return true;
    clientError(error, client, status);
    return false;
}

} // namespace fbdriver
