/*
 * Builds the attach and transaction parameter blocks from the options, reads integers out of info
 * replies, and tells whether a database string names its server. attachParameters stops at the
 * first text item too long for its one-byte length and reports it, then adds the dialect and
 * connect timeout as four-byte integers. infoValue walks tag, length and value items and decodes
 * the one asked for with littleEndian.
 */
#include "ParameterBlocks.h"

namespace fbdriver {

namespace {

// A little-endian integer of `length` bytes, as info replies carry them.
long long littleEndian(const unsigned char* bytes, std::size_t length) {
    unsigned long long value = 0;
    // Bytes are read from last to first, so the first byte ends lowest: bytes 03 00 give 3.
    for (std::size_t i = length; i-- > 0;)
        value = (value << 8) | bytes[i];
    // Sign-extends when the top byte's high bit is set: the single byte FF gives -1. Eight bytes
    // need no extension, and zero bytes give 0.
    if (length > 0 && length < 8 && (bytes[length - 1] & 0x80))
        value |= ~0ULL << (8 * length);
    return static_cast<long long>(value);
}

} // namespace

bool attachParameters(const Options& options, const char* user, const char* password, Dpb& dpb,
                      std::string& problem) {
    // Only the first item that is too long is reported; an empty password is left out of the block
    // altogether.
    if (!dpb.text(isc_dpb_user_name, user))
        problem = "The user name is longer than 255 bytes";
    else if (*password && !dpb.text(isc_dpb_password, password))
        problem = "The password is longer than 255 bytes";
    else if (!options.role.empty() && !dpb.text(isc_dpb_sql_role_name, options.role))
        problem = "Option \"RoleName\" is longer than 255 bytes";
    else if (!options.charset.empty() && !dpb.text(isc_dpb_lc_ctype, options.charset))
        problem = "Option \"ServerCharSet\" is longer than 255 bytes";
    if (!problem.empty())
        return false;
    // Dialect 0 stands for the database's own, so it is not sent.
    if (options.dialect)
        dpb.integer(isc_dpb_sql_dialect, options.dialect);
    dpb.integer(isc_dpb_connect_timeout, options.connectTimeout);
    return true;
}

std::string transactionParameters(const Options& options) {
    // The transaction is always read-write; waitOnLocks picks wait or nowait.
    std::string tpb = {isc_tpb_version3, isc_tpb_write,
                       options.waitOnLocks ? char(isc_tpb_wait) : char(isc_tpb_nowait)};
    if (options.isolation == Isolation::RepeatableRead) {
        tpb += char(isc_tpb_concurrency);
    } else {
        // Reads the latest committed version of a row instead of waiting for it.
        tpb += char(isc_tpb_read_committed);
        tpb += char(isc_tpb_rec_version);
    }
    return tpb;
}

std::optional<long long> infoValue(const unsigned char* reply, std::size_t size,
                                   unsigned char tag) {
    std::size_t at = 0;
    // Each item needs at least its tag and two length bytes; the scan stops at the end marker, a
    // truncation marker or a shorter tail.
    while (at + 3 <= size && reply[at] != isc_info_end && reply[at] != isc_info_truncated) {
        const std::size_t length = reply[at + 1] | (std::size_t(reply[at + 2]) << 8);
        // A length running past the buffer ends the scan with nothing instead of reading beyond
        // it.
        if (length > size - at - 3)
            break;
        // A value longer than eight bytes does not fit a long long, so that item is skipped and a
        // later item with the same tag may still be found.
        if (reply[at] == tag && length <= 8)
            return littleEndian(reply + at + 3, length);
        at += 3 + length;
    }
    return std::nullopt;
}

bool namesHost(const std::string& database) {
    for (const char* protocol : {"inet://", "inet4://", "inet6://", "xnet://", "wnet://"})
        if (database.rfind(protocol, 0) == 0)
            return true;
    // A leading '[' is read as a bracketed host address.
    if (database.rfind('[', 0) == 0)
        return true;
    std::size_t colon = database.find(':');
    if (colon == std::string::npos)
        return false;
    // "host:path" or "host/port:path"; a single letter before the colon is a drive.
    std::string head = database.substr(0, colon);
    // Example: "srv:/db" names a host; "C:/db" has a one-letter head, and a head starting with '/'
    // or '.' or holding a backslash is taken as part of a path.
    return head.size() > 1 && head[0] != '/' && head[0] != '.' &&
           head.find('\\') == std::string::npos;
}

} // namespace fbdriver
