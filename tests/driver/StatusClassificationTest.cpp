// The driver's reading of status vectors: built as each server version builds them (2.5, 3.0 to
// 5.0, and the next major version), then through the upgrade runner, which logs "já existe" only
// for the step's own object; and real refusals, their whole status taken through the client's
// object interface, embedded and through the server on 127.0.0.1:3050.
#include "StatusClassification.h"

#include "DriverError.h"
#include "FirebirdTestSupport.h"
#include "TempDir.h"
#include "UpgradeFixtures.h"
#include "UpgradeRunner.h"

#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using fbdriver::classifyStatus;

// A status vector and the texts it points to.
class Status {
public:
    // Appends a code argument; every builder method returns the same object so that one refusal
    // can be written as a single chain.
    Status& code(ISC_STATUS code) { return put(isc_arg_gds, code); }
    // The text is kept in a deque because adding to a deque's end never moves its existing
    // strings, so the pointer stored in the vector stays valid for as long as this Status lives.
    Status& text(std::string text) {
        texts_.push_back(std::move(text));
        return put(isc_arg_string, reinterpret_cast<ISC_STATUS>(texts_.back().c_str()));
    }
    Status& number(ISC_STATUS value) { return put(isc_arg_number, value); }
    // Only the pointer is stored, so the caller's string must outlive the vector; every caller
    // here passes a literal.
    Status& sqlState(const char* state) {
        return put(isc_arg_sql_state, reinterpret_cast<ISC_STATUS>(state));
    }
    // Its end, as a report that stops at its warnings ends too.
    const ISC_STATUS* vector() {
        words_.push_back(isc_arg_end);
        return words_.data();
    }

private:
    // Each argument takes two words, a kind and then its value, which is the layout the classifier
    // walks.
    Status& put(ISC_STATUS kind, ISC_STATUS value) {
        words_.insert(words_.end(), {kind, value});
        return *this;
    }

    // A vector of strings could move its strings as it grows, which would leave the pointers
    // already stored in words_ dangling.
    std::deque<std::string> texts_; // stable addresses
    std::vector<ISC_STATUS> words_;
};

// V25 and V25KeyCode differ only in how ColumnThere reports the key value. V30to50 and Next also
// differ in how names are printed.
enum class Server { V25, V25KeyCode, V30to50, Next };

// A name as the server prints it in its reports: the next major version quotes it, doubling a
// quote inside, and qualifies it by its schema.
std::string Printed(Server server, const std::string& name, const char* schema = "PUBLIC") {
    // Every version except the next major one prints the name bare.
    if (server != Server::Next)
        return name;
    // For example, Printed(Next, "Eq\"uip") gives "PUBLIC"."Eq""uip": the inner quote is doubled,
    // then the schema is added before the quoted name.
    std::string quoted = "\"";
    for (const char c : name)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return "\"" + std::string(schema) + "\"." + quoted + "\"";
}

// The start of every refused CREATE TABLE or ALTER TABLE, one for each nesting level.
void Refused(Status& s, Server server, const char* statement, const std::string& table) {
    // Every version opens with isc_no_meta_update. From 3.0 on, a second code with the printed
    // table name follows, so a refusal nested in triggers repeats this pair once per level.
    s.code(isc_no_meta_update);
    if (server == Server::V30to50 || server == Server::Next)
        s.code(std::string(statement) == "CREATE" ? isc_dsql_create_table_failed
                                                  : isc_dsql_alter_table_failed)
            .text(Printed(server, table));
}

void TableThere(Status& s, Server server, const std::string& table) {
    // Version 2.5 reports a duplicate table only as free text with SQLSTATE 42S01. Later versions
    // use a code of its own, with the table as its argument.
    if (server == Server::V25 || server == Server::V25KeyCode)
        s.code(isc_random).text("Table " + table + " already exists").sqlState("42S01");
    else
        s.code(isc_dyn_dup_table).text(Printed(server, table));
}

// The key value of a row of the table of columns, as the server's index on it prints it; the
// next major version's index also holds the schema and the package.
std::string ColumnKey(Server server, const std::string& table, const std::string& column) {
    // The names go into the key unescaped, so an apostrophe or comma in them lands in the key text
    // as it is. The classifier has to cope with that, which the odd-name cases exercise.
    if (server == Server::Next)
        return "(\"RDB$FIELD_NAME\" = '" + column +
               "', \"RDB$SCHEMA_NAME\" = 'PUBLIC', \"RDB$PACKAGE_NAME\" = NULL, "
               "\"RDB$RELATION_NAME\" = '" +
               table + "')";
    // For example, ColumnKey(V30to50, "EQUIP", "IP") gives ("RDB$FIELD_NAME" = 'IP',
    // "RDB$RELATION_NAME" = 'EQUIP').
    return "(\"RDB$FIELD_NAME\" = '" + column + "', \"RDB$RELATION_NAME\" = '" + table + "')";
}

void ColumnThere(Status& s, Server server, const std::string& table, const std::string& column,
                 bool withKey = true) {
    const std::string key = ColumnKey(server, table, column);
    switch (server) {
    case Server::V25:
    case Server::V25KeyCode:
        // Version 2.5 gives no unique-violation code, only the failed store, the duplicate index
        // and then the key.
        s.code(isc_random).text("STORE RDB$RELATION_FIELDS failed").sqlState("42000");
        s.code(isc_no_dup).text("RDB$INDEX_15");
        // With V25 the key value arrives inside free text. With V25KeyCode it has a code of its
        // own, the same one that later versions use.
        if (withKey && server == Server::V25)
            s.code(isc_random).text("Problematic key value is " + key);
        else if (withKey)
            s.code(isc_idx_key_value).text(key);
        // Returning here keeps the shared key step after the switch from adding the key a second
        // time.
        return;
    case Server::V30to50:
        // From 3.0 to 5.0 the index and the table of columns appear bare. The next major version
        // quotes both, qualifies the table by its schema, and uses another index name.
        s.code(isc_unique_key_violation).text("RDB$INDEX_15").text("RDB$RELATION_FIELDS");
        break;
    case Server::Next:
        s.code(isc_unique_key_violation)
            .text("\"RDB$INDEX_72\"")
            .text("\"SYSTEM\".\"RDB$RELATION_FIELDS\"");
        break;
    }
    if (withKey)
        s.code(isc_idx_key_value).text(key);
}

// The trace is the only sign that a refusal happened inside a trigger rather than in the statement
// itself.
void AtTrigger(Status& s, const char* trigger) {
    s.code(isc_stack_trace).text(std::string("At trigger '") + trigger + "' line: 1, col: 54");
}

const char* const Equip = "EQUIP";
// Names that only quotes allow: a quote, a comma, an apostrophe and '=' inside.
const char* const OddTable = "Eq\"uip, 'x' = 1";
const char* const OddColumn = "a'b = c, \"d";

// The third and fourth values are the table and, for ALTER, the column that the step creates. The
// runner logs the message only when the refusal names exactly that object.
const UpgradeStep CreateEquip = {"CREATE TABLE EQUIP (CODIGO INTEGER)", "Tabela EQUIP já existe",
                                 Equip};
const UpgradeStep AddIp = {"ALTER TABLE EQUIP ADD IP VARCHAR(15)", "Campo IP (EQUIP) já existe",
                           Equip, "IP"};
// Inside the SQL the quote is doubled, so the identifier the server sees is exactly OddTable.
const UpgradeStep CreateOdd = {"CREATE TABLE \"Eq\"\"uip, 'x' = 1\" (CODIGO INTEGER)",
                               "Tabela odd já existe", OddTable};
const UpgradeStep AddOdd = {"ALTER TABLE \"Eq\"\"uip, 'x' = 1\" ADD \"a'b = c, \"\"d\" INTEGER",
                            "Campo odd já existe", OddTable, OddColumn};

struct Case {
    const char* name;
    const UpgradeStep* step;
    void (*build)(Status&, Server);
    // The category that classifyStatus must set.
    int category;
    // Both expected names are empty whenever the category is not DBX_ERROR_ALREADY_PRESENT.
    const char* presentTable; // with DBX_ERROR_ALREADY_PRESENT
    const char* presentColumn;
    // When this is false, the expected log line is the generic failure line, which ends with the
    // error's text.
    bool ownObject; // the runner logs the step's message
};

const Case Cases[] = {
    {"ExistingTable", &CreateEquip,
     [](Status& s, Server v) {
         Refused(s, v, "CREATE", Equip);
         TableThere(s, v, Equip);
     },
     DBX_ERROR_ALREADY_PRESENT, Equip, "", true},
    {"ExistingColumn", &AddIp,
     [](Status& s, Server v) {
         Refused(s, v, "ALTER", Equip);
         ColumnThere(s, v, Equip, "IP");
     },
     DBX_ERROR_ALREADY_PRESENT, Equip, "IP", true},
    {"KeyValueOfAnotherColumn", &AddIp,
     [](Status& s, Server v) {
         // The classifier still reports IP_PORT as present. The runner, however, must not take it
         // for the step's IP, so it logs a failure.
         Refused(s, v, "ALTER", Equip);
         ColumnThere(s, v, Equip, "IP_PORT");
     },
     DBX_ERROR_ALREADY_PRESENT, Equip, "IP_PORT", false},
    {"ColumnOfAnotherTableFromATrigger", &AddIp,
     [](Status& s, Server v) {
         // Two nesting levels and a trigger trace: the duplicate column belongs to HIST_EQUIP,
         // reached through a trigger, so nothing counts as present.
         Refused(s, v, "ALTER", Equip);
         Refused(s, v, "ALTER", "HIST_EQUIP");
         ColumnThere(s, v, "HIST_EQUIP", "IP");
         AtTrigger(s, "TRG_HIST");
     },
     DBX_ERROR_OTHER, "", "", false},
    // Only the trigger's place tells this refusal from the step's own.
    {"OwnColumnFromATrigger", &AddIp,
     [](Status& s, Server v) {
         // Both levels name EQUIP and the column is IP, exactly as in the step's own refusal.
         Refused(s, v, "ALTER", Equip);
         Refused(s, v, "ALTER", Equip);
         ColumnThere(s, v, Equip, "IP");
         AtTrigger(s, "TRG_AGAIN");
     },
     DBX_ERROR_OTHER, "", "", false},
    {"TableOfNestedTriggers", &CreateEquip,
     [](Status& s, Server v) {
         // Three nested CREATE levels, with one trigger trace for each trigger passed through.
         Refused(s, v, "CREATE", Equip);
         Refused(s, v, "CREATE", "HIST_EQUIP");
         Refused(s, v, "CREATE", "AUD_HIST_EQUIP");
         TableThere(s, v, "AUD_HIST_EQUIP");
         AtTrigger(s, "TRG_AUD");
         AtTrigger(s, "TRG_HIST");
     },
     DBX_ERROR_OTHER, "", "", false},
    {"OwnTableFromATrigger", &CreateEquip,
     [](Status& s, Server v) {
         Refused(s, v, "CREATE", Equip);
         Refused(s, v, "CREATE", Equip);
         TableThere(s, v, Equip);
         AtTrigger(s, "TRG_AGAIN");
     },
     DBX_ERROR_OTHER, "", "", false},
    {"QuotedTableNames", &CreateOdd,
     [](Status& s, Server v) {
         Refused(s, v, "CREATE", OddTable);
         TableThere(s, v, OddTable);
     },
     DBX_ERROR_ALREADY_PRESENT, OddTable, "", true},
    {"QuotedColumnNames", &AddOdd,
     [](Status& s, Server v) {
         Refused(s, v, "ALTER", OddTable);
         ColumnThere(s, v, OddTable, OddColumn);
     },
     DBX_ERROR_ALREADY_PRESENT, OddTable, OddColumn, true},
    // A report cut before its key value names no column.
    {"ColumnWithoutItsKeyValue", &AddIp,
     [](Status& s, Server v) {
         // Without the key value, the status names the index but never the column.
         Refused(s, v, "ALTER", Equip);
         ColumnThere(s, v, Equip, "IP", false);
     },
     DBX_ERROR_OTHER, "", "", false},
    {"UniqueViolationOfAUserTable", &AddIp,
     [](Status& s, Server v) {
         Refused(s, v, "ALTER", Equip);
         // A unique violation on a user table's key says nothing about the column that the step
         // adds.
         s.code(isc_unique_key_violation).text("PK_DDL_LOG").text(Printed(v, "DDL_LOG"));
         s.code(isc_idx_key_value).text("(\"OBJETO\" = 'EQUIP')");
     },
     DBX_ERROR_OTHER, "", "", false},
    {"LockConflictBeforeAnything", &AddIp,
     [](Status& s, Server v) {
         // The lock conflict comes first and decides the category, even though a column that would
         // count as present follows it.
         s.code(isc_lock_conflict).code(isc_concurrent_transaction).number(42);
         Refused(s, v, "ALTER", Equip);
         ColumnThere(s, v, Equip, "IP");
     },
     DBX_ERROR_LOCK_CONFLICT, "", "", false},
    {"ConnectionLost", &AddIp,
     [](Status& s, Server) { s.code(isc_network_error).text("localhost").code(isc_net_read_err); },
     DBX_ERROR_CONNECTION_LOST, "", "", false},
};

// Refuses every statement as told; everything else succeeds.
class RefusingExecutor : public StatementExecutor {
public:
    // Execute hands back the same failure for any statement. Transactions always succeed, so the
    // only thing the runner reacts to is the classified error.
    explicit RefusingExecutor(StepFailure failure) : failure_(std::move(failure)) {}
    bool Connected() const override { return true; }
    CallResult Open() override { return {}; }
    CallResult Execute(const char*) override { return failure_; }
    CallResult StartTransaction() override { return {}; }
    CallResult Commit() override { return {}; }
    CallResult Rollback() override { return {}; }
    bool InTransaction() const override { return false; }
    CallResult EndStatementTransaction() override { return {}; }
    int SqlDialect() const override { return 3; }

private:
    StepFailure failure_;
};

// What the runner logs for the step when the database refuses it with this error.
std::string LoggedFor(const UpgradeStep& step, const DbxError& error) {
    // The error becomes the driver's exception first, and the runner is fed the same category,
    // text and present object that the driver itself would report.
    const EDatabaseError raised = DriverError(error, "UTF8");
    RefusingExecutor executor({raised.Category(), raised.what(), raised.Present()});
    std::vector<std::string> log;
    // Runs only the given step. log.front() assumes that the runner logs at least one line for a
    // refused step.
    UpgradeRunner(executor, [&](const std::string& line) {
        log.push_back(line);
    }).Run(std::span(&step, 1));
    return log.front();
}

struct Wording {
    const char* name;
    Server server;
};

const Wording Wordings[] = {{"V25", Server::V25},
                            {"V25WithKeyValueCode", Server::V25KeyCode},
                            {"V30to50", Server::V30to50},
                            {"NextMajor", Server::Next}};

void PrintTo(const Wording& wording, std::ostream* out) {
    *out << wording.name;
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Each test gets one server wording and one case; the two are combined below.
class Classification : public testing::TestWithParam<std::tuple<Wording, Case>> {};

TEST_P(Classification, NamesWhatIsThereAndTheRunnerLogsOnlyTheStepsOwn) {
    const auto& [wording, c] = GetParam();
    Status status;
    c.build(status, wording.server);
    auto error = std::make_unique<DbxError>();
    // classifyStatus must leave this text untouched, because the expected failure line ends with
    // it.
    std::snprintf(error->text, sizeof error->text, "the reason");
    // vector() adds the end marker here, after build has written every argument.
    classifyStatus(status.vector(), error.get());

    EXPECT_EQ(error->category, c.category);
    EXPECT_STREQ(error->present_table, c.presentTable);
    EXPECT_STREQ(error->present_column, c.presentColumn);
    EXPECT_EQ(LoggedFor(*c.step, *error), c.ownObject ? std::string(c.step->message)
                                                      : std::string("Falha ao executar \"") +
                                                            c.step->statement + "\": the reason");
}

// All 4 wordings are crossed with all 13 cases, giving 52 tests named like V25_ExistingTable.
INSTANTIATE_TEST_SUITE_P(Cases, Classification,
                         testing::Combine(testing::ValuesIn(Wordings), testing::ValuesIn(Cases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// isc_arg_interpreted takes one word, while isc_arg_cstring takes a length and a pointer. With a
// length of 5, only "EQUIP" of "EQUIPXX" is read.
TEST(Classification, ReadsEveryArgumentKindAndStopsAtTheWarnings) {
    const char* table = "EQUIPXX";
    std::vector<ISC_STATUS> words = {isc_arg_gds,
                                     isc_no_meta_update,
                                     isc_arg_interpreted,
                                     reinterpret_cast<ISC_STATUS>("a text of its own"),
                                     isc_arg_gds,
                                     isc_dyn_dup_table,
                                     isc_arg_cstring,
                                     5,
                                     reinterpret_cast<ISC_STATUS>(table),
                                     isc_arg_sql_state,
                                     reinterpret_cast<ISC_STATUS>("42S01"),
                                     isc_arg_warning,
                                     isc_stack_trace,
                                     isc_arg_string,
                                     reinterpret_cast<ISC_STATUS>("At trigger 'T'"),
                                     isc_arg_end};
    auto error = std::make_unique<DbxError>();
    classifyStatus(words.data(), error.get());
    EXPECT_EQ(error->category, DBX_ERROR_ALREADY_PRESENT);
    EXPECT_STREQ(error->present_table, "EQUIP");
    // Only two codes are counted, because the stack trace follows isc_arg_warning. Because of
    // that, it also does not turn the category into OTHER.
    ASSERT_EQ(error->code_count, 2);
    EXPECT_EQ(error->codes[0], isc_no_meta_update);
    EXPECT_EQ(error->codes[1], isc_dyn_dup_table);
}

// Deeply nested triggers: the codes fill their room, and the trigger's place past it still counts.
TEST(Classification, KeepsAtMostItsRoomOfCodesAndReadsTheWholeStatus) {
    Status status;
    // Each V30to50 level adds two codes, so the status holds well over DBX_ERROR_MAX_CODES codes
    // before the duplicate-table code and the trace.
    for (int i = 0; i < DBX_ERROR_MAX_CODES; ++i)
        Refused(status, Server::V30to50, "CREATE", "T" + std::to_string(i));
    TableThere(status, Server::V30to50, "T");
    AtTrigger(status, "DEEP");
    auto error = std::make_unique<DbxError>();
    classifyStatus(status.vector(), error.get());
    // The codes stop at their room, yet the trace beyond that room is still read and makes the
    // category OTHER.
    EXPECT_EQ(error->code_count, DBX_ERROR_MAX_CODES);
    EXPECT_EQ(error->category, DBX_ERROR_OTHER);
}

// Runs one statement in a transaction of its own through the client's object interface, which
// hands back a refusal's whole status (the classic calls cut it at 20 words), and classifies
// that; the category is DBX_ERROR_OTHER with no codes when the statement succeeded.
std::unique_ptr<DbxError> Classified(const std::string& database, const fbtest::Login& login,
                                     const std::string& sql) {
    using namespace Firebird;
    IMaster* master = fb_get_master_interface();
    // The wrapper records errors instead of throwing, so the state has to be checked after
    // execute.
    CheckStatusWrapper status(master->getStatus());
    IProvider* provider = master->getDispatcher();
    const fbtest::Dpb dpb = fbtest::LoginDpb(login);
    auto error = std::make_unique<DbxError>();
    IAttachment* attachment =
        provider->attachDatabase(&status, database.c_str(), dpb.size(),
                                 reinterpret_cast<const unsigned char*>(dpb.bytes().data()));
    if (attachment) {
        // With no parameter block, the transaction takes the default settings.
        ITransaction* transaction = attachment->startTransaction(&status, 0, nullptr);
        // Dialect 3, with no input or output messages.
        attachment->execute(&status, transaction, 0, sql.c_str(), 3, nullptr, nullptr, nullptr,
                            nullptr);
        if (status.getState() & IStatus::STATE_ERRORS)
            classifyStatus(status.getErrors(), error.get());
        // Cleanup gets its own wrapper, and any error it records is ignored.
        CheckStatusWrapper ending(master->getStatus());
        // The rollback undoes the statement, so repeated calls against the same database all see
        // the script's original state.
        transaction->rollback(&ending);
        attachment->detach(&ending);
        ending.dispose();
    } else {
        ADD_FAILURE() << "cannot attach " << database;
    }
    provider->release();
    status.dispose();
    return error;
}

// Only the codes that were kept are searched, so a code past DBX_ERROR_MAX_CODES is not found.
bool HasCode(const DbxError& error, ISC_STATUS code) {
    return std::find(error.codes, error.codes + error.code_count, code) !=
           error.codes + error.code_count;
}

// The parameter chooses the path: true goes through the server, false is embedded.
class RealRefusal : public testing::TestWithParam<bool> {
protected:
    // A database of the test's own holding `script`, embedded or through the server.
    std::string Database(const std::string& script) {
        dir_.allowServer();
        const std::string file = dir_.file("refusal.fdb");
        // The "localhost:" prefix sends the attachment through the server; a bare path attaches
        // embedded.
        const std::string database = (GetParam() ? "localhost:" : "") + file;
        fbtest::CreateDatabase(database, script, login());
        return database;
    }
    fbtest::Login login() const {
        return GetParam() ? fbtest::ServerLogin() : fbtest::EmbeddedLogin();
    }

    testsupport::TempDir dir_;
};

TEST_P(RealRefusal, OwnTableAndColumnAreThere) {
    // EQUIP already has IP, so both the CREATE and the ADD below are refused.
    const std::string database = Database("CREATE TABLE EQUIP (CODIGO INTEGER, IP VARCHAR(15));\n");
    const auto table = Classified(database, login(), "CREATE TABLE EQUIP (CODIGO INTEGER)");
    EXPECT_EQ(table->category, DBX_ERROR_ALREADY_PRESENT);
    EXPECT_STREQ(table->present_table, "EQUIP");
    EXPECT_STREQ(table->present_column, "");
    const auto column = Classified(database, login(), "ALTER TABLE EQUIP ADD IP VARCHAR(15)");
    EXPECT_EQ(column->category, DBX_ERROR_ALREADY_PRESENT);
    EXPECT_STREQ(column->present_table, "EQUIP");
    EXPECT_STREQ(column->present_column, "IP");
    // Unquoted IP and quoted "IP" are the same column, so the duplicate is found even though the
    // type differs.
    const auto quoted = Classified(database, login(), "ALTER TABLE EQUIP ADD \"IP\" INTEGER");
    EXPECT_STREQ(quoted->present_column, "IP");
}

TEST_P(RealRefusal, TableRefusedInNestedDdlTriggersIsNotThere) {
    const std::string database = Database(fixtures::NestedCreateTableTriggers);
    // The script's triggers refuse the CREATE at a nested level. The duplicate-table code is
    // there, but the trigger trace keeps it from counting as present.
    const auto error = Classified(database, login(), "CREATE TABLE EQUIP (CODIGO INTEGER)");
    EXPECT_TRUE(HasCode(*error, isc_dyn_dup_table));
    EXPECT_TRUE(HasCode(*error, isc_stack_trace));
    EXPECT_EQ(error->category, DBX_ERROR_OTHER);
    EXPECT_STREQ(error->present_table, "");
}

// The refusal names the statement's own column of its own table: only its place in a trigger
// tells that it is not the statement's.
TEST_P(RealRefusal, OwnColumnRefusedInsideATriggerIsNotThere) {
    const std::string database = Database(std::string("CREATE TABLE EQUIP (CODIGO INTEGER);\n") +
                                          fixtures::AddIpAgainTrigger);
    const auto error = Classified(database, login(), "ALTER TABLE EQUIP ADD IP VARCHAR(15)");
    // A unique violation on the table of columns, which outside a trigger would mean that IP is
    // present.
    EXPECT_TRUE(HasCode(*error, isc_unique_key_violation));
    EXPECT_TRUE(HasCode(*error, isc_stack_trace));
    EXPECT_EQ(error->category, DBX_ERROR_OTHER);
    EXPECT_STREQ(error->present_column, "");
}

// Each real refusal runs both embedded and through the server.
INSTANTIATE_TEST_SUITE_P(Where, RealRefusal, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Server" : "Embedded"; });

} // namespace
