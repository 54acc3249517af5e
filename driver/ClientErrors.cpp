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

// The client's full report of a failed call: every message line of the whole status, every code
// and the category decided from them.
bool Status::ok(DbxError* error) const {
    if (!failed())
        return true;
    const ISC_STATUS* status = wrapper_.getErrors();
    clearError(error);
    std::string text;
    char line[4096];
    for (const ISC_STATUS* cursor = status; client_.fb_interpret(line, sizeof line, &cursor) > 0;) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    putText(error, text);
    classifyStatus(status, error);
    error->from_client = 1;
    return false;
}

} // namespace fbdriver
