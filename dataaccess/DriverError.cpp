/*
 * Turns the driver's DbxError record into an EDatabaseError: fixed-size text fields are copied up
 * to their first NUL, the code count is bounded, client text is decoded from the connection's
 * character set, and the driver's category number becomes an ErrorCategory.
 */
#include "DriverError.h"

#include "ClientText.h"

#include <algorithm>
#include <cstring>

namespace {

// Any number not named here, unknown ones included, becomes Other.
ErrorCategory CategoryOf(int category) {
    switch (category) {
    case DBX_ERROR_ALREADY_PRESENT:
        return ErrorCategory::AlreadyPresent;
    case DBX_ERROR_LOCK_CONFLICT:
        return ErrorCategory::LockConflict;
    case DBX_ERROR_CONNECTION_LOST:
        return ErrorCategory::ConnectionLost;
    default:
        return ErrorCategory::Other;
    }
}

} // namespace

EDatabaseError DriverError(const DbxError& error, const std::string& charSet) {
    // A negative count yields no codes; one above DBX_ERROR_MAX_CODES reads only that many.
    const int count = std::clamp(error.code_count, 0, DBX_ERROR_MAX_CODES);
    // strnlen takes a field without NUL whole instead of reading past it.
    const std::string text(error.text, strnlen(error.text, sizeof error.text));
    const auto name = [](const char(&field)[DBX_NAME_SIZE]) {
        return std::string(field, strnlen(field, sizeof field));
    };
    return EDatabaseError(error.from_client ? ClientTextToUtf8(text, charSet) : text,
                          std::vector<long>(error.codes, error.codes + count),
                          CategoryOf(error.category),
                          {name(error.present_table), name(error.present_column)});
}
