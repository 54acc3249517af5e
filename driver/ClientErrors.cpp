#include "ClientErrors.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fbdriver {

namespace {

void putText(DbxError* error, std::string_view text) {
    std::size_t n = std::min(text.size(), sizeof error->text - 1);
    std::memcpy(error->text, text.data(), n);
    error->text[n] = '\0';
}

// What the database reports when another transaction holds or has changed the same data.
bool lockConflictCode(ISC_STATUS code) {
    return code == isc_lock_conflict || code == isc_deadlock || code == isc_update_conflict ||
           code == isc_concurrent_transaction;
}

// What the client reports when the attachment can serve no further call.
bool connectionLostCode(ISC_STATUS code) {
    return code == isc_network_error || code == isc_net_read_err || code == isc_net_write_err ||
           code == isc_lost_db_connection || code == isc_shutdown || code == isc_att_shutdown ||
           code == isc_bad_db_handle;
}

// One error code of a status vector and its arguments' texts.
struct StatusEntry {
    ISC_STATUS code = 0;
    std::vector<std::string> texts;
};

// The error codes of a status vector in order, up to its warnings.
std::vector<StatusEntry> statusEntries(const ISC_STATUS* status) {
    std::vector<StatusEntry> entries;
    for (const ISC_STATUS* item = status; *item != isc_arg_end && *item != isc_arg_warning;) {
        const ISC_STATUS kind = *item++;
        if (kind == isc_arg_gds)
            entries.push_back({*item, {}});
        else if (kind == isc_arg_string && !entries.empty())
            entries.back().texts.emplace_back(reinterpret_cast<const char*>(*item));
        else if (kind == isc_arg_cstring && !entries.empty())
            entries.back().texts.emplace_back(reinterpret_cast<const char*>(item[1]),
                                              static_cast<std::size_t>(item[0]));
        // isc_arg_cstring carries a length and a pointer; every other argument one value.
        item += kind == isc_arg_cstring ? 2 : 1;
    }
    return entries;
}

// A statement's own object is already there when the engine refuses to create a table of that
// name, or refuses a second row for the same column in its own table of columns. A refusal that
// comes from inside a trigger (the status then carries the trigger's place) is the trigger's.
bool ownObjectPresent(const std::vector<StatusEntry>& entries) {
    const auto has = [&](auto test) { return std::any_of(entries.begin(), entries.end(), test); };
    if (has([](const StatusEntry& e) { return e.code == isc_stack_trace; }))
        return false;
    return has([](const StatusEntry& e) {
        return e.code == isc_dyn_dup_table ||
               (e.code == isc_unique_key_violation && e.texts.size() >= 2 &&
                e.texts[1] == "RDB$RELATION_FIELDS");
    });
}

int categoryOf(const std::vector<StatusEntry>& entries) {
    const auto has = [&](bool (*test)(ISC_STATUS)) {
        return std::any_of(entries.begin(), entries.end(),
                           [test](const StatusEntry& e) { return test(e.code); });
    };
    if (has(connectionLostCode))
        return DBX_ERROR_CONNECTION_LOST;
    if (has(lockConflictCode))
        return DBX_ERROR_LOCK_CONFLICT;
    return ownObjectPresent(entries) ? DBX_ERROR_ALREADY_PRESENT : DBX_ERROR_OTHER;
}

void putCodes(DbxError* error, const ISC_STATUS* status) {
    const std::vector<StatusEntry> entries = statusEntries(status);
    for (const StatusEntry& entry : entries)
        if (error->code_count < DBX_ERROR_MAX_CODES)
            error->codes[error->code_count++] = entry.code;
    error->category = categoryOf(entries);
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
    putCodes(error, status);
    error->from_client = 1;
    return false;
}

} // namespace fbdriver
