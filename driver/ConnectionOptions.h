// The options of a connection, set by name from the connection file's keys before the attach
// ("BlobSize" after it too).
#pragma once

#include <string>
#include <string_view>

namespace fbdriver {

enum class Isolation { ReadCommitted, RepeatableRead };

struct Options {
    std::string role;
    std::string charset;
    int dialect = 0; // 0: the database's own dialect
    bool waitOnLocks = true;
    Isolation isolation = Isolation::ReadCommitted;
    bool commitRetain = false;
    // Seconds an attach waits for a server's answer. A healthy server answers at once; without
    // a bound of its own the client waits 180 s on a host that accepts and never answers.
    int connectTimeout = 15;
    std::string hostName;
    std::string port;
    // Statements here never return rows to the caller, so there are no fixed-length values to
    // trim.
    bool trimChar = false;
    // Statements outside an explicit transaction are always committed before execute returns,
    // whatever this says, so that a run that reports success never loses its work at exit.
    bool autoCommit = true;
    // Every client call blocks until it is done; the client offers no other mode here.
    bool blockingMode = true;
    // A connection has at most one explicit transaction, which is all its user needs.
    bool multipleTransaction = false;
    // The Firebird client attaches with the user name and password it is given.
    bool osAuthentication = false;
    // Nothing of the attach is taken from free text, so that it cannot change what is opened.
    std::string customString;
    // No blobs are read through this driver.
    long long blobSize = -1;
};

// Sets the option `name` (any case) from its text; `connected` tells whether the attach has
// happened. Returns false with `problem` saying why when the name is unknown, the option can no
// longer be set, or the value does not fit the option.
bool setOptionValue(Options& options, std::string_view name, const std::string& value,
                    bool connected, std::string& problem);

} // namespace fbdriver
