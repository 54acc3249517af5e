// A stand-in for the Firebird client library that words one refusal as a server of another
// version does, for tests that name it as the connection's VendorLib. Firebird 3 to 5 refuse
// ALTER TABLE T ADD C of a column that T has already with
//   isc_no_meta_update; isc_dsql_alter_table_failed "T";
//   isc_unique_key_violation "RDB$INDEX_15" "RDB$RELATION_FIELDS";
//   isc_idx_key_value "("RDB$FIELD_NAME" = 'C', "RDB$RELATION_NAME" = 'T')"
// KORVANTA_TEST_REWORD=2.5 gives Firebird 2.5's wording (its dyn.epp DYN_error and btr.cpp: no
// constraint on the system index, and the key value inside isc_random):
//   isc_no_meta_update; isc_random "STORE RDB$RELATION_FIELDS failed"; SQLSTATE 42000;
//   isc_no_dup "RDB$INDEX_15"; isc_random "Problematic key value is (...)"
// KORVANTA_TEST_REWORD=next gives the wording of the next major version (the development branch:
// names quoted and qualified by schema, the columns' unique index keyed by schema and package):
//   isc_no_meta_update; isc_dsql_alter_table_failed "\"PUBLIC\".\"T\"";
//   isc_unique_key_violation "\"RDB$INDEX_72\"" "\"SYSTEM\".\"RDB$RELATION_FIELDS\"";
//   isc_idx_key_value "("RDB$FIELD_NAME" = 'C', "RDB$SCHEMA_NAME" = 'PUBLIC',
//                      "RDB$PACKAGE_NAME" = NULL, "RDB$RELATION_NAME" = 'T')"
// and words CREATE TABLE of a table that exists as it does:
//   isc_no_meta_update; isc_dsql_create_table_failed "\"PUBLIC\".\"T\"";
//   isc_dyn_dup_table "\"PUBLIC\".\"T\""
// What follows those words in the report stays. Every other report, and every report when the
// variable is not set, is the real client's. KORVANTA_TEST_REWORD_LOG names a file that gets a
// line for each report reworded. The reports are rewritten in the caller's status after the
// statement's execute (of the statement or of the attachment).
#include "ClientShim.h"

#include <ibase.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Firebird;
using clientshim::Original;
using clientshim::Patch;

// One item of a status vector: its type, and its number or its text.
struct Item {
    intptr_t type;
    intptr_t number = 0;
    std::string text = {};
};
using Items = std::vector<Item>;

bool HasText(intptr_t type) {
    return type == isc_arg_string || type == isc_arg_interpreted || type == isc_arg_sql_state;
}

Items Parse(const intptr_t* vector) {
    Items items;
    while (*vector != isc_arg_end) {
        const intptr_t type = *vector++;
        if (type == isc_arg_cstring) {
            const auto length = static_cast<std::size_t>(*vector++);
            items.push_back(
                {isc_arg_string, 0, {reinterpret_cast<const char*>(*vector++), length}});
        } else if (HasText(type)) {
            items.push_back({type, 0, reinterpret_cast<const char*>(*vector++)});
        } else {
            items.push_back({type, *vector++});
        }
    }
    return items;
}

void SetErrors(IStatus* status, const Items& items) {
    std::vector<intptr_t> vector;
    for (const Item& item : items) {
        vector.push_back(item.type);
        vector.push_back(HasText(item.type) ? reinterpret_cast<intptr_t>(item.text.c_str())
                                            : item.number);
    }
    vector.push_back(isc_arg_end);
    status->setErrors2(static_cast<unsigned>(vector.size() - 1), vector.data());
}

Item Code(intptr_t code) {
    return {isc_arg_gds, code};
}

Item Text(std::string text) {
    return {isc_arg_string, 0, std::move(text)};
}

bool IsCode(const Item& item, intptr_t code) {
    return item.type == isc_arg_gds && item.number == code;
}

bool IsText(const Item& item) {
    return item.type == isc_arg_string;
}

// A name as the next major version writes it: in double quotes, a quote inside doubled.
std::string Quoted(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name)
        quoted += c == '"' ? std::string(2, c) : std::string(1, c);
    return quoted + "\"";
}

std::string InPublic(std::string_view name) {
    return Quoted("PUBLIC") + "." + Quoted(name);
}

const Items AlterExistingColumn = {Code(isc_no_meta_update),
                                   Code(isc_dsql_alter_table_failed),
                                   Text(""),
                                   Code(isc_unique_key_violation),
                                   Text("RDB$INDEX_15"),
                                   Text("RDB$RELATION_FIELDS"),
                                   Code(isc_idx_key_value),
                                   Text("")};
const Items CreateExistingTable = {Code(isc_no_meta_update), Code(isc_dsql_create_table_failed),
                                   Text(""), Code(isc_dyn_dup_table), Text("")};

// Whether `items` begin with the items of `shape`; an empty text in `shape` stands for any text.
bool Begins(const Items& items, const Items& shape) {
    if (items.size() < shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const Item& item = items[i];
        const Item& expected = shape[i];
        if (item.type != expected.type ||
            (IsText(expected) ? !expected.text.empty() && item.text != expected.text
                              : item.number != expected.number))
            return false;
    }
    return true;
}

// The key value of RDB$RELATION_FIELDS' unique index in the next major version, from Firebird
// 3's ("RDB$FIELD_NAME" = 'C', "RDB$RELATION_NAME" = 'T').
std::string KeyKeyedBySchema(std::string key) {
    const std::string relation = ", \"RDB$RELATION_NAME\" = '";
    const auto at = key.find(relation);
    if (at != std::string::npos)
        key.insert(at, ", \"RDB$SCHEMA_NAME\" = 'PUBLIC', \"RDB$PACKAGE_NAME\" = NULL");
    return key;
}

// The report in the wording of `version`, or nothing when it words this report as Firebird 3.
std::optional<Items> Reworded(const Items& items, std::string_view version) {
    if (Begins(items, AlterExistingColumn)) {
        const std::string& table = items[2].text;
        const std::string& key = items[7].text;
        Items reworded;
        if (version == "2.5")
            reworded = {Code(isc_no_meta_update),
                        Code(isc_random),
                        Text("STORE RDB$RELATION_FIELDS failed"),
                        {isc_arg_sql_state, 0, "42000"},
                        Code(isc_no_dup),
                        Text("RDB$INDEX_15"),
                        Code(isc_random),
                        Text("Problematic key value is " + key)};
        else if (version == "next")
            reworded = {Code(isc_no_meta_update),
                        Code(isc_dsql_alter_table_failed),
                        Text(InPublic(table)),
                        Code(isc_unique_key_violation),
                        Text(Quoted("RDB$INDEX_72")),
                        Text(Quoted("SYSTEM") + "." + Quoted("RDB$RELATION_FIELDS")),
                        Code(isc_idx_key_value),
                        Text(KeyKeyedBySchema(key))};
        else
            return std::nullopt;
        reworded.insert(reworded.end(), items.begin() + AlterExistingColumn.size(), items.end());
        return reworded;
    }
    if (Begins(items, CreateExistingTable) && version == "next") {
        Items reworded = items;
        reworded[2].text = InPublic(items[2].text);
        reworded[4].text = InPublic(items[4].text);
        return reworded;
    }
    return std::nullopt;
}

void Log(const Items& items) {
    const char* file = std::getenv("KORVANTA_TEST_REWORD_LOG");
    if (!file)
        return;
    if (std::FILE* log = std::fopen(file, "a")) {
        std::fprintf(log, "%s %s\n",
                     IsCode(items[1], isc_dsql_create_table_failed) ? "CREATE" : "ALTER",
                     items[2].text.c_str());
        std::fclose(log);
    }
}

void Reword(IStatus* status) {
    const char* version = std::getenv("KORVANTA_TEST_REWORD");
    if (!version || !(status->getState() & IStatus::STATE_ERRORS))
        return;
    const Items items = Parse(status->getErrors());
    if (const auto reworded = Reworded(items, version)) {
        SetErrors(status, *reworded);
        Log(items);
    }
}

ITransaction* StatementExecute(IStatement* self, IStatus* status, ITransaction* transaction,
                               IMessageMetadata* inMetadata, void* inBuffer,
                               IMessageMetadata* outMetadata, void* outBuffer) noexcept {
    ITransaction* result = Original(self).execute(self, status, transaction, inMetadata, inBuffer,
                                                  outMetadata, outBuffer);
    Reword(status);
    return result;
}

void EditStatement(IStatement::VTable& table) {
    table.execute = StatementExecute;
}

IStatement* AttachmentPrepare(IAttachment* self, IStatus* status, ITransaction* transaction,
                              unsigned length, const char* sql, unsigned dialect,
                              unsigned flags) noexcept {
    return Patch(Original(self).prepare(self, status, transaction, length, sql, dialect, flags),
                 EditStatement);
}

ITransaction* AttachmentExecute(IAttachment* self, IStatus* status, ITransaction* transaction,
                                unsigned length, const char* sql, unsigned dialect,
                                IMessageMetadata* inMetadata, void* inBuffer,
                                IMessageMetadata* outMetadata, void* outBuffer) noexcept {
    ITransaction* result = Original(self).execute(self, status, transaction, length, sql, dialect,
                                                  inMetadata, inBuffer, outMetadata, outBuffer);
    Reword(status);
    return result;
}

void EditAttachment(IAttachment::VTable& table) {
    table.prepare = AttachmentPrepare;
    table.execute = AttachmentExecute;
}

IAttachment* ProviderAttach(IProvider* self, IStatus* status, const char* name, unsigned length,
                            const unsigned char* dpb) noexcept {
    return Patch(Original(self).attachDatabase(self, status, name, length, dpb), EditAttachment);
}

IAttachment* ProviderCreate(IProvider* self, IStatus* status, const char* name, unsigned length,
                            const unsigned char* dpb) noexcept {
    return Patch(Original(self).createDatabase(self, status, name, length, dpb), EditAttachment);
}

void EditProvider(IProvider::VTable& table) {
    table.attachDatabase = ProviderAttach;
    table.createDatabase = ProviderCreate;
}

IProvider* MasterDispatcher(IMaster* self) noexcept {
    return Patch(Original(self).getDispatcher(self), EditProvider);
}

void EditMaster(IMaster::VTable& table) {
    table.getDispatcher = MasterDispatcher;
}

} // namespace

extern "C" __attribute__((visibility("default"))) IMaster* fb_get_master_interface() {
    return Patch(clientshim::RealMaster(), EditMaster);
}
