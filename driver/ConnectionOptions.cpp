/*
 * Validates and stores one named connection option at a time into Options. setOptionValue finds
 * the rule whose name matches without regard to case, refuses every option but BlobSize once
 * connected, checks the text by the rule's kind, and only then calls the rule's setter with the
 * text and the number parsed from it. On a refusal Options is untouched and problem names the
 * option and the rejected value.
 */
#include "ConnectionOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <strings.h>

namespace fbdriver {

namespace {

// Kind picks the check in parseOption and what number the setter gets: 0 or 1, the integer, or the
// Isolation value; text, host and port setters use the string.
enum class Kind { Text, Flag, Integer, Isolation, Host, Port };

struct OptionRule {
    const char* name;
    Kind kind;
    // Inclusive bounds, read only for Integer; the Port check has its own 1 to 65535.
    long long min, max; // for Kind::Integer
    // Whether the option may still be set on an open connection; only BlobSize allows it.
    bool afterConnect;
    void (*set)(Options&, const std::string& text, long long number);
};

// Names are matched as written apart from case, spaces included: "server port" finds "Server
// Port", but "ServerPort" finds nothing.
const OptionRule OptionRules[] = {
    {"RoleName", Kind::Text, 0, 0, false,
     [](Options& o, const std::string& t, long long) { o.role = t; }},
    {"ServerCharSet", Kind::Text, 0, 0, false,
     [](Options& o, const std::string& t, long long) { o.charset = t; }},
    {"SQLDialect", Kind::Integer, 1, 3, false,
     [](Options& o, const std::string&, long long n) { o.dialect = static_cast<int>(n); }},
    {"WaitOnLocks", Kind::Flag, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.waitOnLocks = n; }},
    {"TransIsolation", Kind::Isolation, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.isolation = Isolation(n); }},
    {"CommitRetain", Kind::Flag, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.commitRetain = n; }},
    {"Connection Timeout", Kind::Integer, 0, INT_MAX, false,
     [](Options& o, const std::string&, long long n) { o.connectTimeout = static_cast<int>(n); }},
    {"HostName", Kind::Host, 0, 0, false,
     [](Options& o, const std::string& t, long long) { o.hostName = t; }},
    {"Server Port", Kind::Port, 0, 0, false,
     [](Options& o, const std::string& t, long long) { o.port = t; }},
    {"Trim Char", Kind::Flag, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.trimChar = n; }},
    {"AutoCommit", Kind::Flag, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.autoCommit = n; }},
    {"BlockingMode", Kind::Flag, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.blockingMode = n; }},
    {"Multiple Transaction", Kind::Flag, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.multipleTransaction = n; }},
    {"OS Authentication", Kind::Flag, 0, 0, false,
     [](Options& o, const std::string&, long long n) { o.osAuthentication = n; }},
    {"Custom String", Kind::Text, 0, 0, false,
     [](Options& o, const std::string& t, long long) { o.customString = t; }},
    {"BlobSize", Kind::Integer, -1, LLONG_MAX, true,
     [](Options& o, const std::string&, long long n) { o.blobSize = n; }},
};

bool parseInteger(const std::string& text, long long& value) {
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, value);
    // The whole text must be the number: "12" passes, while "", " 12", "+12" and "12x" fail, since
    // from_chars takes no blanks or plus sign and must stop at the end; out-of-range values fail
    // on ec.
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

bool allOf(const std::string& text, bool (*allowed)(char)) {
    return std::all_of(text.begin(), text.end(), allowed);
}

// A host name, an IPv4 address or a bracketed IPv6 address: nothing that could add a port or
// a path to the attach string.
bool validHost(const std::string& host) {
    // Example: "[::1]" passes the bracket branch and "db-1.local" the plain one; "host:3050" and
    // "a/b" fail on ':' and '/', and "[]" falls through to the plain check and fails on '['. An
    // empty value passes.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return allOf(host.substr(1, host.size() - 2), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
    return allOf(host, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

// Checks `value` against the rule's kind; on success `number` holds the flag, integer or
// isolation it stands for.
bool parseOption(const OptionRule& rule, const std::string& value, long long& number,
                 std::string& problem) {
    const std::string quoted = "\"" + std::string(rule.name) + "\"";
    switch (rule.kind) {
    case Kind::Text:
        return true;
    case Kind::Flag:
        // Exact text only: "true", " 1" and "01" are refused, since nothing is trimmed.
        if (value == "0" || value == "1") {
            number = value == "1";
            return true;
        }
        problem = "Option " + quoted + " takes \"0\" or \"1\", not \"" + value + "\"";
        return false;
    case Kind::Integer:
        if (parseInteger(value, number) && number >= rule.min && number <= rule.max)
            return true;
        problem = "Option " + quoted + " takes a whole number from " + std::to_string(rule.min) +
                  " to " + std::to_string(rule.max) + ", not \"" + value + "\"";
        return false;
    case Kind::Isolation:
        // Firebird has no dirty read; read committed is the nearest it offers.
        if (!strcasecmp(value.c_str(), "ReadCommitted") ||
            !strcasecmp(value.c_str(), "DirtyRead")) {
            number = static_cast<long long>(Isolation::ReadCommitted);
            return true;
        }
        if (!strcasecmp(value.c_str(), "RepeatableRead")) {
            number = static_cast<long long>(Isolation::RepeatableRead);
            return true;
        }
        problem = "Option " + quoted +
                  " takes \"ReadCommitted\", \"RepeatableRead\" or \"DirtyRead\", not \"" + value +
                  "\"";
        return false;
    case Kind::Host:
        if (validHost(value))
            return true;
        problem = "Option " + quoted + " is not a host name: \"" + value + "\"";
        return false;
    case Kind::Port:
        // Empty leaves the port unset. The digit check runs first because from_chars would accept
        // a leading minus; "3050" passes, "0" and "70000" fail.
        if (value.empty() || (allOf(value, [](char c) { return c >= '0' && c <= '9'; }) &&
                              parseInteger(value, number) && number >= 1 && number <= 65535))
            return true;
        problem = "Option " + quoted + " is not a port number: \"" + value + "\"";
        return false;
    }
    // Reached only for a Kind outside the enum.
    return false;
}

} // namespace

bool setOptionValue(Options& options, std::string_view name, const std::string& value,
                    bool connected, std::string& problem) {
    const OptionRule* rule =
        std::find_if(std::begin(OptionRules), std::end(OptionRules), [name](const OptionRule& r) {
            // Lengths are compared first, so strncasecmp cannot match a prefix such as "Trim"
            // against "Trim Char".
            return name.size() == std::strlen(r.name) &&
                   !strncasecmp(r.name, name.data(), name.size());
        });
    if (rule == std::end(OptionRules)) {
        problem = "Option \"" + std::string(name) + "\" is not known to the driver";
        return false;
    }
    // Example: SQLDialect "3" on an open connection fails here even though the value is valid.
    if (connected && !rule->afterConnect) {
        problem = "Option \"" + std::string(rule->name) +
                  "\" must be set before the connection is opened";
        return false;
    }
    long long number = 0;
    if (!parseOption(*rule, value, number, problem))
        return false;
    rule->set(options, value, number);
    return true;
}

} // namespace fbdriver
