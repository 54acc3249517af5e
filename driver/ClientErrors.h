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

// The status of one or more calls into the client, whole: the object interface hands back every
// word of the report, however long.
class Status {
public:
    explicit Status(const FbClient& client)
        : client_(client), wrapper_(client.master->getStatus()) {}
    ~Status() { wrapper_.dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    // What the client's calls are given.
    Firebird::CheckStatusWrapper* get() { return &wrapper_; }
    bool failed() const { return wrapper_.getState() & Firebird::IStatus::STATE_ERRORS; }
    // Whether the calls so far succeeded; when not, fills `error` with the client's report.
    bool ok(DbxError* error) const;

private:
    const FbClient& client_;
    Firebird::CheckStatusWrapper wrapper_;
};

} // namespace fbdriver
