#include "ClientErrors.h"
#include "StatusClassification.h"

#include <algorithm>
#include <cstring>

namespace fbdriver {

namespace {

void putText(DbxError* error, std::string_view text) {
    std::size_t n = std::min(text.size(), sizeof error->text - 1);
    std::memcpy(error->text, text.data(), n);
    error->text[n] = '\0';
}

} // namespace

void clearError(DbxError* error) {
    std::memset(error, 0, sizeof *error);
}

// An error found by the driver itself, before or instead of a client call.
int driverError(DbxError* error, std::string_view text) {
    clearError(error);
    putText(error, text);
    return 0;
}

bool failed(const ISC_STATUS* status) {
    return status[0] == 1 && status[1] != 0;
}

// The client's full report of a failed call: every message line and every code.
int clientError(DbxError* error, const FbClient& client, const ISC_STATUS* status) {
    clearError(error);
    std::string text;
    char line[1024];
    const ISC_STATUS* cursor = status;
    while (client.fb_interpret(line, sizeof line, &cursor) > 0) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    putText(error, text);
    classifyStatus(status, error);
    error->from_client = 1;
    return 0;
}

} // namespace fbdriver
