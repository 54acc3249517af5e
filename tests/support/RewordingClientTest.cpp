// The rewording client library (RewordingClient.cpp), loaded by its path as the driver loads its
// VendorLib, against a real embedded database: the one refusal it rewords comes out exactly as
// Firebird 2.5 or the next major version words it, through the statement's execute and the
// attachment's, and every other report is the real client's own.
#include "FirebirdTestSupport.h"
#include "TempDir.h"

#include <firebird/Interface.h>
#include <gtest/gtest.h>
#include <ibase.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Firebird;

// A status vector as one line per item ("gds 335544351", "string EQUIP"), for comparing and
// for gtest to show.
using Report = std::vector<std::string>;

Report Describe(const intptr_t* vector) {
    Report report;
    for (; *vector != isc_arg_end; vector += 2) {
        const intptr_t type = vector[0];
        const auto text = reinterpret_cast<const char*>(vector[1]);
        switch (type) {
        case isc_arg_gds:
            report.push_back("gds " + std::to_string(vector[1]));
            break;
        case isc_arg_string:
            report.push_back(std::string("string ") + text);
            break;
        case isc_arg_sql_state:
            report.push_back(std::string("sql_state ") + text);
            break;
        case isc_arg_number:
            report.push_back("number " + std::to_string(vector[1]));
            break;
        default:
            report.push_back("type " + std::to_string(type));
            break;
        }
    }
    return report;
}

std::string Gds(intptr_t code) {
    return "gds " + std::to_string(code);
}

std::string Str(const std::string& text) {
    return "string " + text;
}

// Sets KORVANTA_TEST_REWORD for as long as it lives; an empty wording leaves it unset.
class Wording {
public:
    explicit Wording(const char* version) {
        if (*version)
            setenv("KORVANTA_TEST_REWORD", version, 1);
    }
    ~Wording() { unsetenv("KORVANTA_TEST_REWORD"); }
    Wording(const Wording&) = delete;
    Wording& operator=(const Wording&) = delete;
};

enum class Through { Statement, Attachment };

// The client library loaded by its path, used through its object interface only.
class Client {
public:
    Client() : library_(dlopen(REWORDING_CLIENT, RTLD_NOW | RTLD_LOCAL)) {
        if (!library_)
            throw std::runtime_error(dlerror());
        const auto master =
            reinterpret_cast<IMaster* (*)()>(dlsym(library_.get(), "fb_get_master_interface"));
        if (!master)
            throw std::runtime_error(dlerror());
        master_ = master();
        provider_ = master_->getDispatcher();
    }
    ~Client() { provider_->release(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // What the database says when `sql` runs in a transaction of its own, rolled back after;
    // empty when it succeeds.
    Report refusal(const std::string& database, const std::string& sql, Through through) {
        CheckStatusWrapper status(master_->getStatus());
        const fbtest::Dpb dpb = fbtest::LoginDpb(fbtest::EmbeddedLogin());
        IAttachment* attachment =
            provider_->attachDatabase(&status, database.c_str(), dpb.size(),
                                      reinterpret_cast<const unsigned char*>(dpb.bytes().data()));
        Report report = Check(status, "attach");
        ITransaction* transaction = attachment->startTransaction(&status, 0, nullptr);
        Check(status, "start a transaction");
        if (through == Through::Attachment) {
            attachment->execute(&status, transaction, 0, sql.c_str(), 3, nullptr, nullptr, nullptr,
                                nullptr);
            report = Errors(status);
        } else {
            IStatement* statement = attachment->prepare(&status, transaction, 0, sql.c_str(), 3,
                                                        IStatement::PREPARE_PREFETCH_METADATA);
            report = Errors(status);
            if (statement) {
                statement->execute(&status, transaction, nullptr, nullptr, nullptr, nullptr);
                report = Errors(status);
                statement->free(&status);
            }
        }
        transaction->rollback(&status);
        Check(status, "roll back");
        attachment->detach(&status);
        Check(status, "detach");
        status.dispose();
        return report;
    }

private:
    static Report Errors(CheckStatusWrapper& status) {
        return status.getState() & IStatus::STATE_ERRORS ? Describe(status.getErrors()) : Report{};
    }

    static Report Check(CheckStatusWrapper& status, const std::string& what) {
        const Report errors = Errors(status);
        if (!errors.empty())
            throw std::runtime_error(what + " failed: " + errors.front());
        return errors;
    }

    struct Unload {
        void operator()(void* library) const { dlclose(library); }
    };
    std::unique_ptr<void, Unload> library_;
    IMaster* master_ = nullptr;
    IProvider* provider_ = nullptr;
};

// What the real client says through its classic calls, which no stand-in touches; the reports
// compared with it are short enough for its 20 words.
Report ClassicRefusal(const std::string& database, const std::string& sql) {
    ISC_STATUS_ARRAY status;
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    const fbtest::Dpb dpb = fbtest::LoginDpb(fbtest::EmbeddedLogin());
    isc_attach_database(status, 0, database.c_str(), &db, dpb.size(), dpb.bytes().data());
    fbtest::Check(status, "attach");
    isc_start_transaction(status, &tr, 1, &db, 0, nullptr);
    fbtest::Check(status, "start a transaction");
    isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), 3, nullptr);
    const Report report = status[1] ? Describe(status) : Report{};
    isc_rollback_transaction(status, &tr);
    isc_detach_database(status, &db);
    return report;
}

const char* const AddExistingColumn = "ALTER TABLE EQUIP ADD IP VARCHAR(15)";
const char* const CreateExistingTable = "CREATE TABLE EQUIP (X INTEGER)";
const char* const KeyValue = R"(("RDB$FIELD_NAME" = 'IP', "RDB$RELATION_NAME" = 'EQUIP'))";

class RewordingClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir;
        database_ = dir_->file("reword.fdb");
        fbtest::CreateDatabase(
            database_, "CREATE TABLE EQUIP (CODIGO INTEGER NOT NULL PRIMARY KEY, IP VARCHAR(15));\n"
                       "INSERT INTO EQUIP (CODIGO, IP) VALUES (1, '10.0.0.1');\n"
                       "CREATE TABLE ROTA (CODIGO INTEGER);\n"
                       "CREATE TRIGGER ADD_TO_ROTA AFTER ALTER TABLE AS BEGIN "
                       "IF (RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_NAME') = 'EQUIP') THEN "
                       "EXECUTE STATEMENT 'ALTER TABLE ROTA ADD CODIGO INTEGER'; END;\n");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static inline testsupport::TempDir* dir_ = nullptr;
    static inline std::string database_;
    Client client_;
};

// The premise: the real client words the refusal as Firebird 3 does, and without a wording the
// stand-in passes it on as it is.
TEST_F(RewordingClient, PassesFirebird3sWordingOnWhenNoWordingIsChosen) {
    const Report firebird3 = {Gds(isc_no_meta_update),
                              Gds(isc_dsql_alter_table_failed),
                              Str("EQUIP"),
                              Gds(isc_unique_key_violation),
                              Str("RDB$INDEX_15"),
                              Str("RDB$RELATION_FIELDS"),
                              Gds(isc_idx_key_value),
                              Str(KeyValue)};
    const Report classic = ClassicRefusal(database_, AddExistingColumn);
    EXPECT_EQ(classic, firebird3);
    for (const Through through : {Through::Statement, Through::Attachment})
        EXPECT_EQ(client_.refusal(database_, AddExistingColumn, through), classic);
}

TEST_F(RewordingClient, RewordsAnExistingColumnAndTableAsTheChosenVersionDoes) {
    const struct {
        const char* version;
        const char* sql;
        Report expected;
    } cases[] = {
        {"2.5",
         AddExistingColumn,
         {Gds(isc_no_meta_update), Gds(isc_random), Str("STORE RDB$RELATION_FIELDS failed"),
          "sql_state 42000", Gds(isc_no_dup), Str("RDB$INDEX_15"), Gds(isc_random),
          Str(std::string("Problematic key value is ") + KeyValue)}},
        {"next",
         AddExistingColumn,
         {Gds(isc_no_meta_update), Gds(isc_dsql_alter_table_failed), Str(R"("PUBLIC"."EQUIP")"),
          Gds(isc_unique_key_violation), Str(R"("RDB$INDEX_72")"),
          Str(R"("SYSTEM"."RDB$RELATION_FIELDS")"), Gds(isc_idx_key_value),
          Str(R"(("RDB$FIELD_NAME" = 'IP', "RDB$SCHEMA_NAME" = 'PUBLIC', )"
              R"("RDB$PACKAGE_NAME" = NULL, "RDB$RELATION_NAME" = 'EQUIP'))")}},
        {"next",
         CreateExistingTable,
         {Gds(isc_no_meta_update), Gds(isc_dsql_create_table_failed), Str(R"("PUBLIC"."EQUIP")"),
          Gds(isc_dyn_dup_table), Str(R"("PUBLIC"."EQUIP")")}},
    };
    for (const auto& c : cases) {
        const Wording wording(c.version);
        for (const Through through : {Through::Statement, Through::Attachment})
            EXPECT_EQ(client_.refusal(database_, c.sql, through), c.expected)
                << c.version << ": " << c.sql
                << (through == Through::Statement ? "" : " (attachment)");
    }
}

TEST_F(RewordingClient, PassesEveryOtherReportOnAsTheRealClientGivesIt) {
    const char* const others[] = {
        CreateExistingTable,                        // 2.5 words it as Firebird 3 does
        "INSERT INTO EQUIP (CODIGO) VALUES (1)",    // a unique violation in a user table
        "ALTER TABLE NOPE ADD X INTEGER",           // a table that is not there
        "ALTER TABLE EQUIP ADD",                    // refused at the prepare
        "INSERT INTO EQUIP (CODIGO) VALUES (NULL)", // NOT NULL, also SQLSTATE 23000
    };
    for (const char* version : {"2.5", "next"}) {
        const Wording wording(version);
        for (const char* sql : others) {
            if (std::string(version) == "next" && sql == CreateExistingTable)
                continue;
            const Report classic = ClassicRefusal(database_, sql);
            ASSERT_FALSE(classic.empty()) << sql;
            for (const Through through : {Through::Statement, Through::Attachment})
                EXPECT_EQ(client_.refusal(database_, sql, through), classic)
                    << version << ": " << sql;
        }
    }
}

// A trigger's ADD of an existing column, inside the report on the statement's own ADD, keeps
// Firebird 3's wording: only a report that begins with that refusal is reworded. (The report is
// too long for the classic calls' 20 words.)
TEST_F(RewordingClient, LeavesTheSameRefusalFromATriggerAsItIs) {
    const char* const sql = "ALTER TABLE EQUIP ADD NOVA INTEGER";
    const Report real = client_.refusal(database_, sql, Through::Statement);
    ASSERT_GT(real.size(), 8u);
    EXPECT_EQ(real[2], Str("EQUIP"));
    EXPECT_EQ(real[3], Gds(isc_dsql_alter_table_failed));
    EXPECT_EQ(real[4], Str("ROTA"));
    EXPECT_EQ(real[5], Gds(isc_unique_key_violation));
    for (const char* version : {"2.5", "next"}) {
        const Wording wording(version);
        EXPECT_EQ(client_.refusal(database_, sql, Through::Statement), real) << version;
    }
}

TEST_F(RewordingClient, LogsEachReworded) {
    const std::string log = dir_->file("reworded.log");
    setenv("KORVANTA_TEST_REWORD_LOG", log.c_str(), 1);
    {
        const Wording wording("next");
        client_.refusal(database_, AddExistingColumn, Through::Statement);
        client_.refusal(database_, CreateExistingTable, Through::Attachment);
        client_.refusal(database_, "ALTER TABLE NOPE ADD X INTEGER", Through::Statement);
    }
    unsetenv("KORVANTA_TEST_REWORD_LOG");
    std::ifstream in(log);
    std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(lines, "ALTER EQUIP\nCREATE EQUIP\n");
}

} // namespace
