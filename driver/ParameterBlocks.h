// The client library's byte formats: the parameter blocks of the attach and of a transaction's
// start, and info replies; and how a database string names its server.
#pragma once

#include "ConnectionOptions.h"

#include <ibase.h>

#include <optional>
#include <string>

namespace fbdriver {

class Dpb {
public:
    // Adds a text item; false when it is longer than the block can carry.
    bool text(char tag, const std::string& value) {
        if (value.size() > 255)
            return false;
        bytes_ += tag;
        bytes_ += static_cast<char>(value.size());
        bytes_ += value;
        return true;
    }
    void integer(char tag, int value) {
        bytes_ += tag;
        bytes_ += '\4';
        for (int i = 0; i < 4; ++i)
            bytes_ += static_cast<char>((value >> (8 * i)) & 0xff);
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_{static_cast<char>(isc_dpb_version1)};
};

// The attach's parameters: the login and the options that shape the attachment. Returns false
// with `problem` saying why when a value does not fit the block.
bool attachParameters(const Options& options, const char* user, const char* password, Dpb& dpb,
                      std::string& problem);

// The parameters of a transaction under the connection's options.
std::string transactionParameters(const Options& options);

// The integer value of the item `tag` in an info reply of `size` bytes: items of a tag, a
// two-byte length and that many bytes of value, up to isc_info_end. Nothing when the reply lacks
// the item or runs short.
std::optional<long long> infoValue(const unsigned char* reply, std::size_t size, unsigned char tag);

// Whether the database string already says which server to reach.
bool namesHost(const std::string& database);

} // namespace fbdriver
