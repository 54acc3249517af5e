#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// The one error type of the data-access layer. Its text is what a user is shown: the connect
// sequence's own message, or the client library's messages one per line ('\n' between them).
// Errors from the database also carry the client's codes and whether the database refused
// because the object or row is already present, or because another transaction holds the data.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& message, std::vector<long> codes = {},
                            bool alreadyPresent = false, bool lockConflict = false)
        : std::runtime_error(ShowNul(message)), codes_(std::move(codes)),
          alreadyPresent_(alreadyPresent), lockConflict_(lockConflict) {}

    const std::vector<long>& codes() const { return codes_; }
    bool alreadyPresent() const { return alreadyPresent_; }
    bool lockConflict() const { return lockConflict_; }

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
    bool alreadyPresent_;
    bool lockConflict_;
};
