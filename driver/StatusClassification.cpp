#include "StatusClassification.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fbdriver {

namespace {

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

// One error code of a status vector and its arguments, numbers as decimal text.
struct StatusEntry {
    ISC_STATUS code = 0;
    std::vector<std::string> texts;
};

std::string pointedText(ISC_STATUS word) {
    const char* text = reinterpret_cast<const char*>(word);
    return text ? text : "";
}

// The error codes of a status vector in order, up to its warnings. A text of its own
// (isc_arg_interpreted) or a SQLSTATE belongs to no code's arguments.
std::vector<StatusEntry> statusEntries(const ISC_STATUS* status) {
    std::vector<StatusEntry> entries;
    for (const ISC_STATUS* item = status; *item != isc_arg_end && *item != isc_arg_warning;) {
        const ISC_STATUS kind = *item++;
        if (kind == isc_arg_gds) {
            entries.push_back({*item, {}});
        } else if (!entries.empty()) {
            std::vector<std::string>& texts = entries.back().texts;
            if (kind == isc_arg_string)
                texts.push_back(pointedText(*item));
            else if (kind == isc_arg_cstring && item[1])
                texts.emplace_back(reinterpret_cast<const char*>(item[1]),
                                   static_cast<std::size_t>(item[0]));
            else if (kind == isc_arg_cstring)
                texts.emplace_back();
            else if (kind == isc_arg_number)
                texts.push_back(std::to_string(*item));
        }
        // isc_arg_cstring carries a length and a pointer; every other argument one word.
        item += kind == isc_arg_cstring ? 2 : 1;
    }
    return entries;
}

// A name as a report prints it: bare, as 2.5 to 5.0 do, or as the next major version does, in
// double quotes (a quote inside doubled) and qualified by its schema: "SYSTEM"."RDB$FIELDS". The
// object's own name, without quotes or schema; a text of any other shape stays as it is.
std::string objectName(std::string_view printed) {
    if (!printed.starts_with('"'))
        return std::string(printed);
    std::string part;
    for (std::size_t at = 0;;) {
        if (at == printed.size() || printed[at] != '"')
            return std::string(printed);
        part.clear();
        for (++at;; ++at) {
            if (at == printed.size())
                return std::string(printed);
            if (printed[at] == '"' && printed.substr(at, 2) != "\"\"")
                break;
            part += printed[at];
            at += printed[at] == '"';
        }
        if (++at == printed.size())
            return part;
        if (printed[at++] != '.')
            return std::string(printed);
    }
}

// The fields of a key value as the engine prints it, ("F" = 'text', "G" = NULL, "H" = 12), with
// each quoted text unquoted. Neither the field names nor the texts have their quotes doubled, so a
// field ends only where the text goes on with `, "<name>" = ` or ends with the parenthesis; a text
// ends with its quote. Nothing when the key has another shape.
std::optional<std::vector<std::pair<std::string, std::string>>> keyFields(std::string_view key) {
    if (!key.starts_with("(\"") || !key.ends_with(')'))
        return std::nullopt;
    const std::size_t close = key.size() - 1;
    const auto nextFieldAt = [&](std::size_t at) {
        return key.substr(at).starts_with(", \"") &&
               key.find("\" = ", at + 3) != std::string_view::npos;
    };
    std::vector<std::pair<std::string, std::string>> fields;
    for (std::size_t at = 1;;) {
        if (key[at] != '"')
            return std::nullopt;
        const std::size_t nameEnd = key.find("\" = ", at + 1);
        if (nameEnd == std::string_view::npos)
            return std::nullopt;
        std::string name(key.substr(at + 1, nameEnd - at - 1));
        const std::size_t value = nameEnd + 4;
        const bool quoted = value < close && key[value] == '\'';
        std::size_t end = value;
        for (; end <= close; ++end) {
            const bool boundary = end == close || nextFieldAt(end);
            if (boundary && (!quoted || (end > value + 1 && key[end - 1] == '\'')))
                break;
        }
        if (end > close)
            return std::nullopt;
        fields.emplace_back(std::move(name), quoted ? key.substr(value + 1, end - value - 2)
                                                    : key.substr(value, end - value));
        if (end == close)
            return fields;
        at = end + 2;
    }
}

const char* const KeyValuePrefix25 = "Problematic key value is ";

// The key value that a unique violation reports: its own code from 3.0 on, a plain text on 2.5.
std::optional<std::string_view> keyValue(const StatusEntry& entry) {
    if (entry.texts.empty())
        return std::nullopt;
    const std::string_view text = entry.texts[0];
    if (entry.code == isc_idx_key_value)
        return text;
    if (entry.code == isc_random && text.starts_with(KeyValuePrefix25))
        return text.substr(std::strlen(KeyValuePrefix25));
    return std::nullopt;
}

// A second row for the same column in the table of columns: reported as the violation of its
// unique constraint where the database registers one for its system indexes (made by 3.0 and
// later), else as a duplicate in its unique index, RDB$INDEX_15 on 2.5.
bool duplicateColumnRow(const StatusEntry& entry) {
    const auto& texts = entry.texts;
    return (entry.code == isc_unique_key_violation && texts.size() >= 2 &&
            objectName(texts[1]) == "RDB$RELATION_FIELDS") ||
           (entry.code == isc_no_dup && !texts.empty() && objectName(texts[0]) == "RDB$INDEX_15");
}

// The table that a refusal to create a table names: its own code from 3.0 on; on 2.5 its
// message, "Table @1 already exists", as a plain text.
std::optional<std::string> duplicateTable(const StatusEntry& entry) {
    if (entry.texts.empty())
        return std::nullopt;
    const std::string_view text = entry.texts[0];
    if (entry.code == isc_dyn_dup_table)
        return objectName(text);
    constexpr std::string_view prefix = "Table ", suffix = " already exists";
    if (entry.code == isc_random && text.size() > prefix.size() + suffix.size() &&
        text.starts_with(prefix) && text.ends_with(suffix))
        return objectName(text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()));
    return std::nullopt;
}

struct PresentObject {
    std::string table, column;
};

// The column and its table that a key value of the table of columns names.
std::optional<PresentObject> columnNamedBy(std::string_view key) {
    const auto fields = keyFields(key);
    if (!fields)
        return std::nullopt;
    PresentObject present;
    for (const auto& [name, value] : *fields) {
        if (name == "RDB$RELATION_NAME")
            present.table = value;
        else if (name == "RDB$FIELD_NAME")
            present.column = value;
    }
    if (present.table.empty() || present.column.empty())
        return std::nullopt;
    return present;
}

// What a refusal says is already there. A refusal from inside a trigger (the status then carries
// the trigger's place) is about what the trigger did, never about the statement's own object.
std::optional<PresentObject> presentObject(const std::vector<StatusEntry>& entries) {
    if (std::any_of(entries.begin(), entries.end(),
                    [](const StatusEntry& e) { return e.code == isc_stack_trace; }))
        return std::nullopt;
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        if (auto table = duplicateTable(*entry))
            return PresentObject{std::move(*table), {}};
        if (!duplicateColumnRow(*entry))
            continue;
        // The violated key's value follows the violation.
        const auto key = std::find_if(entry + 1, entries.end(),
                                      [](const StatusEntry& e) { return keyValue(e).has_value(); });
        return key == entries.end() ? std::nullopt : columnNamedBy(*keyValue(*key));
    }
    return std::nullopt;
}

void putName(char (&field)[DBX_NAME_SIZE], const std::string& name) {
    const std::size_t n = std::min(name.size(), sizeof field - 1);
    std::memcpy(field, name.data(), n);
    field[n] = '\0';
}

} // namespace

void classifyStatus(const ISC_STATUS* status, DbxError* error) {
    const std::vector<StatusEntry> entries = statusEntries(status);
    error->code_count = 0;
    for (const StatusEntry& entry : entries)
        if (error->code_count < DBX_ERROR_MAX_CODES)
            error->codes[error->code_count++] = entry.code;
    const auto has = [&](bool (*test)(ISC_STATUS)) {
        return std::any_of(entries.begin(), entries.end(),
                           [test](const StatusEntry& e) { return test(e.code); });
    };
    std::optional<PresentObject> present;
    if (has(connectionLostCode))
        error->category = DBX_ERROR_CONNECTION_LOST;
    else if (has(lockConflictCode))
        error->category = DBX_ERROR_LOCK_CONFLICT;
    else if ((present = presentObject(entries)))
        error->category = DBX_ERROR_ALREADY_PRESENT;
    else
        error->category = DBX_ERROR_OTHER;
    putName(error->present_table, present ? present->table : "");
    putName(error->present_column, present ? present->column : "");
}

} // namespace fbdriver
