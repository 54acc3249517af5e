#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// Why the database refused, as far as a caller acts on it.
enum class ErrorCategory {
    Other,
    AlreadyPresent, // a table or column of the name being created is already there
    LockConflict,   // another transaction holds or changed the same data
    ConnectionLost, // the connection is gone; the layer has closed it
};

// What a refusal says is already there: a table, or a column of a table (names as the database
// keeps them). Empty unless the category is AlreadyPresent.
struct PresentObject {
    std::string table;
    std::string column; // empty for a table
};

// The one error type of the data-access layer. Its text is what a user is shown: the connect
// sequence's own message, or the client library's messages one per line ('\n' between them).
// Errors from the database also carry the client's codes and the category the driver gave them.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& message, std::vector<long> codes = {},
                            ErrorCategory category = ErrorCategory::Other,
                            PresentObject present = {})
        : std::runtime_error(ShowNul(message)), codes_(std::move(codes)), category_(category),
          present_(std::move(present)) {}

    const std::vector<long>& Codes() const { return codes_; }
    ErrorCategory Category() const { return category_; }
    const PresentObject& Present() const { return present_; }

private:
    // what() ends at the first NUL byte, and a value quoted in the message may hold one: each is
    // shown as the symbol for NUL, U+2400, so that the whole message reaches the user.
    static std::string ShowNul(std::string message) {
        for (size_t at = message.find('\0'); at != std::string::npos;
             at = message.find('\0', at + 3))
            message.replace(at, 1, "\u2400");
        return message;
    }

    std::vector<long> codes_;
    ErrorCategory category_;
    PresentObject present_;
};
