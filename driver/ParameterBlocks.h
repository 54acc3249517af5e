// The client library's byte formats: the attach's parameter block and the integers of info
// replies; and how a database string names its server.
#pragma once

#include <ibase.h>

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

// An integer of an info reply: little-endian, `length` bytes.
long long infoInteger(const char* bytes, int length);

// Whether the database string already says which server to reach.
bool namesHost(const std::string& database);

} // namespace fbdriver
