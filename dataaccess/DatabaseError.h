#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// The one error type of the data-access layer. Its text is what a user is shown: the connect
// sequence's own message, or the client library's messages one per line ('\n' between them).
// Errors from the database also carry the client's codes and whether the database refused
// because the object or row is already present.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& message, std::vector<long> codes = {},
                            bool alreadyPresent = false)
        : std::runtime_error(message), codes_(std::move(codes)), alreadyPresent_(alreadyPresent) {}

    const std::vector<long>& codes() const { return codes_; }
    bool alreadyPresent() const { return alreadyPresent_; }

private:
    std::vector<long> codes_;
    bool alreadyPresent_;
};
