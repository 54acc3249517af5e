#include "ParameterBlocks.h"

namespace fbdriver {

long long infoInteger(const char* bytes, int length) {
    unsigned long long value = 0;
    for (int i = length - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    if (length > 0 && length < 8 && (bytes[length - 1] & 0x80))
        value |= ~0ULL << (8 * length);
    return static_cast<long long>(value);
}

bool namesHost(const std::string& database) {
    for (const char* protocol : {"inet://", "inet4://", "inet6://", "xnet://", "wnet://"})
        if (database.rfind(protocol, 0) == 0)
            return true;
    if (database.rfind('[', 0) == 0)
        return true;
    std::size_t colon = database.find(':');
    if (colon == std::string::npos)
        return false;
    // "host:path" or "host/port:path"; a single letter before the colon is a drive.
    std::string head = database.substr(0, colon);
    return head.size() > 1 && head[0] != '/' && head[0] != '.' &&
           head.find('\\') == std::string::npos;
}

} // namespace fbdriver
