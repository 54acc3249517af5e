// The driver library loaded by its path and exercised against real Firebird databases: embedded
// files in a temp folder, and the server on 127.0.0.1:3050 for what needs one.
#include "Attachment.h"
#include "ConnectionOptions.h"
#include "FirebirdTestSupport.h"
#include "LoopbackPort.h"
#include "ParameterBlocks.h"
#include "TempDir.h"
#include "dbxdriver.h"

#include <gtest/gtest.h>
#include <ibase.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;
using Rows = std::vector<std::vector<std::string>>;

// Serves as the password of the server's stranger user and of every login meant to fail. The
// attach-failure tests check that no error text ever contains it.
const char* const TestPassword = "Pa55-w0rd-never-shown";

// Searches only the first code_count entries of the record's code array, so stale codes past the
// count are ignored.
bool hasCode(const DbxError& error, long code) {
    return std::find(error.codes, error.codes + error.code_count, code) !=
           error.codes + error.code_count;
}

// The lines of a text, split at '\n'.
std::vector<std::string> linesOf(const std::string& text) {
    // getline drops each '\n', and a last line without one still counts. An empty text gives no
    // lines at all.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What a command prints on its standard output and error, and whether it ended normally with 0.
std::pair<std::string, bool> runCommand(const std::string& command) {
    std::string output;
    // Sending standard error into the same pipe gives the caller both streams in one text, in the
    // order they were written.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {"", false};
    char buffer[4096];
    // Appends whatever fread returns until it gives 0, at the end of the output or on a read
    // error.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    // pclose waits for the command. A command ended by a signal fails the WIFEXITED check and
    // counts as not ended normally.
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// The lines of the report isql-fb shows for a statement refused on `database`, without its
// SQLSTATE line and the '-' that starts every line after the first.
std::vector<std::string> isqlReport(const testsupport::TempDir& dir, const std::string& database,
                                    const fbtest::Login& login, const std::string& sql) {
    // The script is written to the same name in the test's folder on each call, so each call
    // replaces the one before.
    const std::string script = dir.file("isql-input.sql");
    std::ofstream(script) << "CONNECT '" << database << "' USER '" << login.user << "' PASSWORD '"
                          << login.password << "';\n"
                          << sql << ";\n";
    std::vector<std::string> report;
    // Only the output is used, not whether isql-fb ended with 0, since the statement is expected
    // to be refused.
    for (const std::string& line : linesOf(runCommand("isql-fb -q -i " + script).first)) {
        // rfind(x, 0) == 0 tests whether the line starts with x. The lines starting with these two
        // phrases are dropped from the report.
        if (line.rfind("Statement failed", 0) == 0 || line.rfind("After line", 0) == 0)
            continue;
        // Stripping the leading '-' lets these lines compare equal, one for one, to the driver's
        // error text split at '\n'.
        report.push_back(line.rfind('-', 0) == 0 ? line.substr(1) : line);
    }
    return report;
}

// A loopback listener whose connections the system accepts and nobody ever answers.
class SilentListener {
public:
    // The address is value-initialized, so its port is 0 and the system picks a free loopback
    // port, which getsockname then reads back into port_.
    SilentListener() : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(socket_, reinterpret_cast<sockaddr*>(&address), size);
        // With a listen backlog, the kernel completes incoming handshakes without accept ever
        // being called. A client's connect therefore succeeds and then waits for a reply that
        // never comes.
        listen(socket_, 8);
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    // Copying is deleted so that only one object ever closes this socket.
    ~SilentListener() { close(socket_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int socket_;
    int port_ = 0;
};

// What driver_probe printed, one map of names to values per line.
std::vector<std::map<std::string, std::string>> probeReport(const std::string& output) {
    // Gives one map per line of output. Words without '=' are skipped, so a line with no '=' still
    // adds an empty map and keeps the line positions.
    std::vector<std::map<std::string, std::string>> report;
    for (const std::string& line : linesOf(output)) {
        std::map<std::string, std::string> fields;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            if (const auto equals = word.find('='); equals != std::string::npos)
                fields[word.substr(0, equals)] = word.substr(equals + 1);
        report.push_back(fields);
    }
    return report;
}

DbxGetDriverFunc driverEntry() {
    // The function-local static loads the library once per test process and keeps it loaded. A
    // failed dlopen is not retried; every later call returns null at once.
    static void* library = dlopen(DBXFB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    // Null when the library lacks the driver's entry point.
    return reinterpret_cast<DbxGetDriverFunc>(dlsym(library, "getSQLDriverINTERBASE"));
}

class DriverTest : public testing::Test {
protected:
    // A failed assertion here ends SetUp and the test body is skipped. driver then stays null,
    // which TearDown checks before freeing it.
    void SetUp() override {
        DbxGetDriverFunc entry = driverEntry();
        ASSERT_NE(entry, nullptr) << dlerror();
        // The entry takes the client library's name and fills driver and error, returning 1 on
        // success.
        ASSERT_EQ(entry("libfbclient.so.2", "", &driver, &error), 1) << error.text;
        // A driver built for another DBX_API_VERSION is rejected before any entry of its table is
        // called.
        ASSERT_EQ(driver->api_version, DBX_API_VERSION);
    }

    void TearDown() override {
        // Connections are freed before the driver that made them. Tests that free one themselves
        // erase it from the list or clear it, so it is not freed a second time.
        for (DbxConnection* connection : connections)
            driver->free_connection(connection);
        if (driver)
            driver->free_driver(driver);
    }

    // The connection is recorded before its options are set, so TearDown frees it even when an
    // option or a later step fails. Option failures are reported but do not stop the test.
    DbxConnection* newConnection(const Options& options = {}) {
        DbxConnection* connection = driver->new_connection(driver, &error);
        EXPECT_NE(connection, nullptr) << error.text;
        connections.push_back(connection);
        for (const auto& [name, value] : options)
            EXPECT_EQ(driver->set_option(connection, name.c_str(), value.c_str(), &error), 1)
                << name << ": " << error.text;
        return connection;
    }

    // A connection, or null with `error` filled when the attach fails.
    DbxConnection* open(const std::string& database, const fbtest::Login& login,
                        const Options& options = {}) {
        // Goes through newConnection, so a failed attach still leaves the connection in the list
        // for TearDown to free.
        DbxConnection* connection = newConnection(options);
        if (driver->connect(connection, database.c_str(), login.user.c_str(),
                            login.password.c_str(), &error))
            return connection;
        return nullptr;
    }

    DbxConnection* openEmbedded(const Options& options = {}) {
        // Attaches to `database` with the embedded login; the test must have created that file
        // first.
        DbxConnection* connection = open(database, fbtest::EmbeddedLogin(), options);
        EXPECT_NE(connection, nullptr) << error.text;
        return connection;
    }

    // Prepares and executes one statement as the data-access layer does; `error` tells why
    // it failed.
    bool run(DbxConnection* connection, const std::string& sql, long long* rows = nullptr) {
        DbxStatement* statement = driver->new_statement(connection, 20, &error);
        if (!statement)
            return false;
        // execute runs only if prepare succeeded, through && short-circuiting. rows_affected is
        // asked only after a successful execute.
        bool ok =
            driver->prepare(statement, sql.c_str(), &error) && driver->execute(statement, &error);
        // Stays -1 when the statement failed, which tests can tell apart from a real count of 0.
        long long affected = -1;
        if (ok)
            ok = driver->rows_affected(statement, &affected, &error);
        if (rows)
            *rows = affected;
        // Freed on every path past new_statement, so a failure leaves no statement behind on the
        // connection.
        driver->free_statement(statement);
        return ok;
    }

    // Reads through fbtest's own attachment rather than the driver, so results show what the
    // driver's connections have made visible to others.
    Rows select(const std::string& sql) { return fbtest::Select(database, sql); }

    // Runs statements of every kind on a database without the table R and checks the rows each
    // reports: only those that insert, update or delete count, each execution its own rows.
    void expectRowCounts(DbxConnection* connection) {
        // Traced: R holds 1. Copying A+1 adds 2. Copying A+2 adds 3 and 4, two rows. The UPDATE
        // makes 10, 20, 30, 40. UPDATE OR INSERT matches 10, then inserts 50. MERGE turns 20 into
        // 21.
        const std::pair<const char*, long long> cases[] = {
            {"CREATE TABLE R (A INTEGER)", 0},
            {"INSERT INTO R VALUES (1)", 1},
            {"INSERT INTO R SELECT A + 1 FROM R", 1},
            {"INSERT INTO R SELECT A + 2 FROM R", 2},
            {"UPDATE R SET A = A * 10", 4},
            {"UPDATE OR INSERT INTO R (A) VALUES (10) MATCHING (A)", 1},
            {"UPDATE OR INSERT INTO R (A) VALUES (50) MATCHING (A) RETURNING A", 1},
            {"MERGE INTO R USING RDB$DATABASE ON R.A = 20 WHEN MATCHED THEN UPDATE SET A = 21", 1},
            {"SELECT A FROM R", 0},
            {"CREATE SEQUENCE S", 0},
            {"SET GENERATOR S TO 5", 0},
            {"CREATE PROCEDURE DROP_ABOVE (X INTEGER) AS BEGIN DELETE FROM R WHERE A > :X; END", 0},
            // The procedure deletes two rows, counted in its own request, not the statement's.
            {"EXECUTE PROCEDURE DROP_ABOVE (30)", 0},
            {"EXECUTE BLOCK AS BEGIN INSERT INTO R VALUES (5); INSERT INTO R VALUES (6); END", 2},
            {"ALTER TABLE R ADD B INTEGER", 0},
            {"DELETE FROM R", 5},
            {"DELETE FROM R", 0},
        };
        // DROP_ABOVE(30) removes 40 and 50, and the block adds 5 and 6. The first DELETE therefore
        // sees five rows (10, 21, 30, 5, 6) and the second sees none.
        for (const auto& [sql, expected] : cases) {
            long long rows = -1;
            // ASSERT_TRUE returns from this helper at the first failure, since every later
            // statement relies on the table the earlier ones built.
            ASSERT_TRUE(run(connection, sql, &rows)) << sql << ": " << error.text;
            EXPECT_EQ(rows, expected) << sql;
        }
    }

    // Runs 100 statements one after another, as the data-access layer does: each on a new
    // statement, freed once it ran. They succeed, are refused at prepare or at execute, or are
    // freed unexecuted, and each still does what it says after the ones before were freed.
    void runManyStatements(DbxConnection* connection) {
        // Twenty rounds of five statements make the 100. Each round uses its own table name, so
        // its first CREATE succeeds and its second is a duplicate.
        for (int table = 0; table < 20; ++table) {
            const std::string name = "N" + std::to_string(table);
            ASSERT_TRUE(run(connection, "CREATE TABLE " + name + " (A INTEGER)")) << error.text;
            // NOPE is never created, so this insert fails on every round.
            EXPECT_FALSE(run(connection, "INSERT INTO NOPE VALUES (1)"));
            // The duplicate CREATE must still be classed as already present in every round, after
            // the statements freed before it.
            EXPECT_FALSE(run(connection, "CREATE TABLE " + name + " (A INTEGER)"));
            EXPECT_EQ(error.category, DBX_ERROR_ALREADY_PRESENT) << error.text;
            long long rows = -1;
            ASSERT_TRUE(run(connection, "INSERT INTO " + name + " VALUES (1)", &rows))
                << error.text;
            EXPECT_EQ(rows, 1);
            // Prepared and freed without executing. The caller's count of N19 relies on this
            // DELETE never running.
            DbxStatement* unexecuted = driver->new_statement(connection, 20, &error);
            ASSERT_EQ(driver->prepare(unexecuted, ("DELETE FROM " + name).c_str(), &error), 1)
                << error.text;
            driver->free_statement(unexecuted);
        }
    }

    // Creating a table on `target` (made with NestedTriggers) is refused from inside two nested
    // triggers; the report arrives with every line isql-fb shows for it.
    void expectWholeNestedReport(const std::string& target, const fbtest::Login& login) {
        const char* const sql = "CREATE TABLE EQUIP (ID INTEGER)";
        // Traced: the CREATE of EQUIP fires TRG_HIST, which creates HIST_EQUIP. That fires
        // TRG_AUD, whose CREATE of AUD_HIST_EQUIP meets the table that is already there.
        DbxConnection* connection = open(target, login);
        ASSERT_NE(connection, nullptr) << error.text;
        ASSERT_FALSE(run(connection, sql));
        const std::string text = error.text;
        EXPECT_TRUE(hasCode(error, isc_stack_trace)) << text;
        // A duplicate table lies at the bottom of the report, but it is not the statement's own
        // table, so the refusal must not count as already present.
        EXPECT_NE(error.category, DBX_ERROR_ALREADY_PRESENT);
        // An embedded database is open to one process at a time.
        driver->free_connection(connection);
        // Erased from the list so TearDown does not free it again. It must be freed before isql-fb
        // attaches to the same file.
        connections.erase(std::find(connections.begin(), connections.end(), connection));
        const std::vector<std::string> shown = isqlReport(dir, target, login, sql);
        // isql-fb is expected to show seven lines. The driver's text, split into lines, must equal
        // them one for one, ending with the TRG_HIST line.
        ASSERT_EQ(shown.size(), 7u) << testing::PrintToString(shown);
        EXPECT_EQ(linesOf(text), shown);
        EXPECT_EQ(shown.back().rfind("At trigger 'TRG_HIST' line: ", 0), 0u) << shown.back();
        // No line of the report may stand with an argument left unfilled.
        EXPECT_EQ(text.find("<Missing arg"), std::string::npos) << text;
    }

    // Each test gets its own temporary folder. `database` is a path inside it and is not created
    // until a test calls CreateDatabase.
    testsupport::TempDir dir;
    std::string database = dir.file("test.fdb");
    // Null until SetUp's entry call succeeds.
    DbxDriver* driver = nullptr;
    // Shared by every driver call of a test, so it holds the most recent failure. Tests read it
    // right after the call that failed.
    DbxError error{};
    // The connections TearDown frees. A test that frees one itself erases it from here, or clears
    // the list.
    std::vector<DbxConnection*> connections;
};

// Creating a table X fires TRG_HIST, which creates HIST_X; that fires TRG_AUD, which creates
// AUD_HIST_X. AUD_HIST_EQUIP is there already.
const char* const NestedTriggers =
    "CREATE TABLE AUD_HIST_EQUIP (A INTEGER);\n"
    "CREATE TRIGGER TRG_HIST AFTER CREATE TABLE AS BEGIN IF (RDB$GET_CONTEXT('DDL_TRIGGER', "
    "'OBJECT_NAME') NOT STARTING WITH 'HIST_' AND RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_NAME') "
    "NOT STARTING WITH 'AUD_') THEN EXECUTE STATEMENT 'CREATE TABLE HIST_' || "
    "RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_NAME') || ' (A INTEGER)'; END;\n"
    "CREATE TRIGGER TRG_AUD AFTER CREATE TABLE AS BEGIN IF (RDB$GET_CONTEXT('DDL_TRIGGER', "
    "'OBJECT_NAME') STARTING WITH 'HIST_') THEN EXECUTE STATEMENT 'CREATE TABLE AUD_' || "
    "RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_NAME') || ' (A INTEGER)'; END;\n";

TEST(DriverEntry, MissingClientLibraryFailsWithTheLoaderText) {
    DbxGetDriverFunc entry = driverEntry();
    ASSERT_NE(entry, nullptr) << dlerror();
    // Set to a non-null value first, to show that the entry resets it to null on failure.
    DbxDriver* driver = reinterpret_cast<DbxDriver*>(1);
    DbxError error{};
    EXPECT_EQ(entry("libfbclient_nope.so.2", "", &driver, &error), 0);
    EXPECT_EQ(driver, nullptr);
    EXPECT_STREQ(
        error.text,
        "libfbclient_nope.so.2: cannot open shared object file: No such file or directory");
    // A loader failure carries no Firebird codes and is marked as not coming from the client.
    EXPECT_EQ(error.code_count, 0);
    EXPECT_EQ(error.from_client, 0);
}

TEST(DriverEntry, ClientLibraryWithoutTheNeededFunctionsFails) {
    DbxGetDriverFunc entry = driverEntry();
    ASSERT_NE(entry, nullptr) << dlerror();
    DbxDriver* driver = nullptr;
    DbxError error{};
    // libdl loads but lacks fb_get_master_interface, so the failure comes from the symbol lookup,
    // not from loading the library.
    EXPECT_EQ(entry("libdl.so.2", "", &driver, &error), 0);
    EXPECT_NE(std::string(error.text).find("undefined symbol: fb_get_master_interface"),
              std::string::npos)
        << error.text;
}

// Each opening loads the driver library anew, as the data-access layer does. The client library
// stays loaded: its message file is opened once, and its signal actions never outlive it.
TEST(DriverProcess, FailedOpeningsLeaveDescriptorsFlatAndTheSignalActionsAlone) {
    // Nothing listens on an unused loopback port, so every one of the openings is refused.
    const std::string closed =
        "localhost/" + std::to_string(testsupport::UnusedLoopbackPort()) + ":/nowhere.fdb";
    // The probe is a fresh process, so the client library is loaded there for the first time.
    std::string command = std::string(DRIVER_PROBE_PATH) + " " + DBXFB_PATH;
    for (int i = 0; i < 20; ++i)
        command += " " + closed;
    const auto [output, ended] = runCommand(command);
    ASSERT_TRUE(ended) << output;
    auto report = probeReport(output);
    // Twenty opening lines plus the final signals line.
    ASSERT_EQ(report.size(), 21u) << output;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(report[i]["connected"], "0") << output;
        EXPECT_EQ(report[i]["actions"], "kept") << output;
    }
    // Descriptors may grow by at most two from the first opening to the last. A leak of one per
    // opening would add 19 over the 19 further openings and exceed that.
    EXPECT_LE(std::stoi(report[19]["descriptors"]), std::stoi(report[0]["descriptors"]) + 2)
        << output;
    // 3 means each raised signal reached the probe's own action.
    EXPECT_EQ(report[20]["signals"], "3") << output;
}

TEST(AttachParameters, CarryTheConnectionTimeoutOrTheDriversOwnBound) {
    // Without the option the driver's own bound of 15 is used. A given value passes through
    // unchanged, as 2 and 300 show.
    const std::pair<const char*, int> cases[] = {{nullptr, 15}, {"2", 2}, {"300", 300}};
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given ? given : "none");
        fbdriver::Options options;
        std::string problem;
        if (given) {
            ASSERT_TRUE(
                fbdriver::setOptionValue(options, "Connection Timeout", given, false, problem))
                << problem;
        }
        fbdriver::Dpb dpb;
        ASSERT_TRUE(fbdriver::attachParameters(options, "SYSDBA", "", dpb, problem)) << problem;
        // Items of a tag, a length byte and a value; integers in four bytes, lowest first.
        const std::string& bytes = dpb.bytes();
        std::optional<int> timeout;
        // Starts at 1, past the block's first byte, which is no item. Each step skips the tag, the
        // length byte and that many value bytes, so a four-byte item moves `at` by 6.
        for (std::size_t at = 1; at + 2 <= bytes.size(); at += 2 + std::uint8_t(bytes[at + 1])) {
            // Items of other tags, and a timeout whose length is not 4, are skipped.
            if (bytes[at] != isc_dpb_connect_timeout || bytes[at + 1] != 4)
                continue;
            timeout = 0;
            // Bytes are combined from the fourth down to the first, so the first ends lowest:
            // bytes 2C 01 00 00 (hex) give 12C hex, which is 300.
            for (int i = 3; i >= 0; --i)
                timeout = *timeout << 8 | std::uint8_t(bytes[at + 2 + i]);
        }
        EXPECT_EQ(timeout, expected);
    }
}

// Every reply is read within its bounds, whatever its lengths say.
TEST(InfoReplies, GiveAnItemsIntegerOnlyWhenItIsWhole) {
    using Bytes = std::vector<unsigned char>;
    const unsigned char Dialect = isc_info_db_sql_dialect;
    // Each item is a tag, a two-byte length stored lowest first, then the value. In "four bytes",
    // 10 and 27 (hex) read lowest first give 2710 hex, which is 10000. In "negative", FE FF gives
    // FFFE, sign-extended to -2. An end or truncation marker stops the scan before the dialect
    // item.
    const std::tuple<const char*, Bytes, std::optional<long long>> cases[] = {
        {"one byte", {Dialect, 1, 0, 3, isc_info_end}, 3},
        {"after another item", {isc_info_page_size, 2, 0, 0, 16, Dialect, 1, 0, 1}, 1},
        {"four bytes, lowest first", {Dialect, 4, 0, 0x10, 0x27, 0, 0}, 10000},
        {"negative", {Dialect, 2, 0, 0xfe, 0xff}, -2},
        {"missing", {isc_info_page_size, 2, 0, 0, 16, isc_info_end}, std::nullopt},
        {"after the end", {isc_info_end, Dialect, 1, 0, 3}, std::nullopt},
        {"truncated", {isc_info_truncated, Dialect, 1, 0, 3}, std::nullopt},
        {"length past the reply", {Dialect, 4, 0, 3}, std::nullopt},
        {"length bytes cut", {Dialect, 1}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& [name, reply, expected] : cases)
        EXPECT_EQ(fbdriver::infoValue(reply.data(), reply.size(), Dialect), expected) << name;
}

// A failure that ended its transaction, or the whole connection, leaves nothing to run the next
// statement in; any other refusal is undone by the database and leaves the transaction usable.
TEST(FailedStatement, EndsItsTransactionOnlyWhenTheCodesSaySo) {
    // Only a transaction-state code or a lost connection ends the transaction. The write-error
    // case ends it though its list starts with another code, and already-present, lock-conflict
    // and not-null refusals leave it usable.
    const std::tuple<const char*, std::vector<long>, int, bool> cases[] = {
        {"invalid transaction handle", {isc_bad_trans_handle}, DBX_ERROR_OTHER, true},
        {"transaction marked invalid", {isc_trans_invalid}, DBX_ERROR_OTHER, true},
        {"undo after a write error",
         {isc_savepoint_backout_err, isc_io_error, isc_io_write_err},
         DBX_ERROR_OTHER,
         true},
        {"transaction in another state", {isc_tra_state}, DBX_ERROR_OTHER, true},
        {"connection lost", {isc_network_error}, DBX_ERROR_CONNECTION_LOST, true},
        {"already present",
         {isc_no_meta_update, isc_dsql_create_table_failed, isc_dyn_dup_table},
         DBX_ERROR_ALREADY_PRESENT,
         false},
        {"lock conflict", {isc_deadlock, isc_update_conflict}, DBX_ERROR_LOCK_CONFLICT, false},
        {"not null", {isc_not_valid}, DBX_ERROR_OTHER, false},
    };
    for (const auto& [name, codes, category, ends] : cases) {
        DbxError failure{};
        // The codes and their count are set directly in the record, the way the driver fills them,
        // and endsTransaction is given that record alone.
        std::copy(codes.begin(), codes.end(), failure.codes);
        failure.code_count = static_cast<int>(codes.size());
        failure.category = category;
        EXPECT_EQ(fbdriver::endsTransaction(failure), ends) << name;
    }
}

// name becomes the test's name. alreadyPresent says whether the category must be
// DBX_ERROR_ALREADY_PRESENT, and code must appear among the reported codes.
struct Refusal {
    const char* name;
    const char* statement;
    bool alreadyPresent;
    long code;
};

class Classification : public DriverTest, public testing::WithParamInterface<Refusal> {};

TEST_P(Classification, ComesFromTheCodes) {
    // EQUIP carries key, unique and check constraints, and PART references it. WATCH's trigger
    // inserts into EQUIP. LOG_DDL logs each DDL object's name into DDL_LOG, which already holds
    // EQUIP.
    fbtest::CreateDatabase(database, R"(CREATE TABLE EQUIP (ID INTEGER NOT NULL PRIMARY KEY,
        NAME VARCHAR(20) UNIQUE, QTY INTEGER CHECK (QTY >= 0));
CREATE TABLE PART (EQUIP_ID INTEGER REFERENCES EQUIP (ID));
INSERT INTO EQUIP VALUES (1, 'GATE', 1);
CREATE TABLE WATCH (ID INTEGER);
CREATE TRIGGER WATCH_ADDS_EQUIP FOR WATCH BEFORE INSERT AS BEGIN INSERT INTO EQUIP (ID) VALUES (NEW.ID); END;
CREATE TABLE DDL_LOG (OBJECT_NAME VARCHAR(63) NOT NULL PRIMARY KEY);
INSERT INTO DDL_LOG VALUES ('EQUIP');
CREATE TRIGGER LOG_DDL AFTER ANY DDL STATEMENT AS BEGIN INSERT INTO DDL_LOG VALUES (RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_NAME')); END;
)");
    DbxConnection* connection = openEmbedded();
    // Whatever the cause, no refusal here may be a lock conflict, and the text must be present and
    // whole.
    ASSERT_FALSE(run(connection, GetParam().statement));
    EXPECT_EQ(error.category == DBX_ERROR_ALREADY_PRESENT, GetParam().alreadyPresent);
    EXPECT_NE(error.category, DBX_ERROR_LOCK_CONFLICT);
    EXPECT_TRUE(hasCode(error, GetParam().code)) << error.text;
    EXPECT_NE(error.text[0], '\0');
    EXPECT_EQ(std::string(error.text).find("<Missing arg"), std::string::npos) << error.text;
}

// DdlTriggerKey: the ALTER itself is new, but LOG_DDL then inserts 'EQUIP' into DDL_LOG, where it
// exists. TriggerOnAnotherTable: WATCH's trigger inserts ID 1 into EQUIP, which already has it.
// DuplicateTable and DuplicateColumn fail before LOG_DDL runs.
INSTANTIATE_TEST_SUITE_P(
    Refusals, Classification,
    testing::Values(
        Refusal{"DuplicateTable", "CREATE TABLE EQUIP (X INTEGER)", true, isc_dyn_dup_table},
        Refusal{"DuplicateColumn", "ALTER TABLE EQUIP ADD NAME CHAR(3)", true,
                isc_unique_key_violation},
        // Only the statement's own table or column counts: a duplicate row, or a key refused
        // inside a trigger (a DDL trigger's log, a trigger on another table), is another cause.
        Refusal{"DuplicateUniqueRow", "INSERT INTO EQUIP VALUES (2, 'GATE', 1)", false,
                isc_unique_key_violation},
        Refusal{"DuplicatePrimaryKey", "INSERT INTO EQUIP (ID) VALUES (1)", false,
                isc_unique_key_violation},
        Refusal{"DdlTriggerKey", "ALTER TABLE EQUIP ADD NEWCOL INTEGER", false,
                isc_unique_key_violation},
        Refusal{"TriggerOnAnotherTable", "INSERT INTO WATCH VALUES (1)", false,
                isc_unique_key_violation},
        Refusal{"MissingTableAlter", "ALTER TABLE NOPE ADD X INTEGER", false, isc_no_meta_update},
        Refusal{"MissingTableInsert", "INSERT INTO NOPE (X) VALUES (1)", false, isc_dsql_error},
        Refusal{"NotNull", "INSERT INTO EQUIP (NAME) VALUES ('DOOR')", false, isc_not_valid},
        Refusal{"ForeignKey", "INSERT INTO PART VALUES (9)", false, isc_foreign_key},
        Refusal{"Check", "INSERT INTO EQUIP VALUES (3, 'DOOR', -1)", false, isc_check_constraint},
        Refusal{"Syntax", "CREATE TABEL X (A INTEGER)", false, isc_dsql_token_unk_err}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(DriverTest, ReportFromInsideNestedTriggersArrivesWhole) {
    fbtest::CreateDatabase(database, NestedTriggers);
    expectWholeNestedReport(database, fbtest::EmbeddedLogin());
}

#ifndef __SANITIZE_ADDRESS__ // the sanitizer reserves more address space than the ceiling allows
// Memory running out inside an entry of the table is reported in its error record: nothing is
// thrown across the C interface (which would end the process). A child process with a ceiling on
// its address space copies a value larger than what is left into the driver's options.
TEST_F(DriverTest, MemoryRunningOutInAnEntryIsReportedNotThrown) {
    DbxConnection* connection = newConnection();
    // 256 MB of 'R', far beyond the 64 MB of headroom the child grants itself, so the driver's
    // copy of it cannot be made.
    const std::string role(256 << 20, 'R');
    // Forked after the string is built, so the child holds it without allocating. Only the
    // driver's copy inside set_option needs new memory.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        rlimit ceiling{};
        getrlimit(RLIMIT_AS, &ceiling);
        std::ifstream status("/proc/self/status");
        long long usedKb = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                usedKb = std::stoll(line.substr(7));
        // VmSize is the child's current address space in kB, and the ceiling is that plus 64 MB.
        // For example, 500000 kB used gives 512000000 + 67108864 bytes.
        ceiling.rlim_cur = static_cast<rlim_t>(usedKb * 1024 + (64 << 20));
        setrlimit(RLIMIT_AS, &ceiling);
        DbxError failure{};
        const int result = driver->set_option(connection, "RoleName", role.c_str(), &failure);
        // _exit skips the destructors and exit handlers inherited from the test process. The exit
        // code tells whether set_option returned 0 with the expected text.
        _exit(result == 0 && std::string(failure.text) == "Out of memory in the driver" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exception thrown across the C interface would end the child by signal, which fails here.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST_F(DriverTest, EachStatementOutsideATransactionIsCommittedAtOnce) {
    // Each option set gets a fresh database in its own folder, since its tables are created anew.
    for (const Options& options : {Options{}, Options{{"CommitRetain", "1"}},
                                   Options{{"TransIsolation", "RepeatableRead"}}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        testsupport::TempDir place;
        // Repointing `database` makes openEmbedded and select use this round's file.
        database = place.file("each.fdb");
        fbtest::CreateDatabase(database);
        DbxConnection* connection = openEmbedded(options);
        // A table created by one statement can be altered and filled by the next ones.
        ASSERT_TRUE(run(connection, "CREATE TABLE T (A INTEGER)")) << error.text;
        ASSERT_TRUE(run(connection, "ALTER TABLE T ADD B DATE")) << error.text;
        long long rows = -1;
        ASSERT_TRUE(run(connection, "INSERT INTO T (A) VALUES (7)", &rows)) << error.text;
        EXPECT_EQ(rows, 1);
        // Another connection sees it while this one stays open.
        EXPECT_EQ(select("SELECT A, B FROM T"), (Rows{{"7", "<null>"}}));
        // Statements ran, yet no explicit transaction is open.
        EXPECT_FALSE(driver->in_transaction(connection));
        driver->free_connection(connection);
        // The connection was freed above, so the list is cleared to keep TearDown from freeing it
        // again.
        connections.clear();
    }
}

// The transactions that other attachments than the asking one have open, by id.
const char* const OthersTransactions =
    "SELECT T.MON$TRANSACTION_ID FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A "
    "ON A.MON$ATTACHMENT_ID = T.MON$ATTACHMENT_ID "
    "WHERE A.MON$SYSTEM_FLAG = 0 AND A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION";

TEST_F(DriverTest, ConnectionTransactionServesStatementsUntilOneSucceeds) {
    fbtest::CreateDatabase(database, "CREATE TABLE T (A INTEGER NOT NULL);\n");
    DbxConnection* connection = openEmbedded();
    // Preparing starts the statement transaction: before it no other attachment's transaction is
    // seen, after it exactly one.
    DbxStatement* statement = driver->new_statement(connection, 20, &error);
    EXPECT_EQ(select(OthersTransactions), Rows{});
    ASSERT_EQ(driver->prepare(statement, "INSERT INTO T VALUES (1)", &error), 1) << error.text;
    const Rows started = select(OthersTransactions);
    ASSERT_EQ(started.size(), 1u);
    // A statement freed unexecuted, and statements refused at prepare or at execute, leave the
    // same transaction to the next statement.
    driver->free_statement(statement);
    EXPECT_FALSE(run(connection, "INSERT INTO NOPE VALUES (1)"));
    EXPECT_FALSE(run(connection, "INSERT INTO T VALUES (NULL)"));
    // The id is unchanged, so none of the failures ended or replaced the transaction.
    EXPECT_EQ(select(OthersTransactions), started);

    // The first success commits, and no transaction of this connection is left open.
    ASSERT_TRUE(run(connection, "INSERT INTO T VALUES (2)")) << error.text;
    EXPECT_EQ(select(OthersTransactions), Rows{});

    // Two statements prepared together: the first one's commit does not strand the second.
    DbxStatement* first = driver->new_statement(connection, 20, &error);
    DbxStatement* second = driver->new_statement(connection, 20, &error);
    ASSERT_EQ(driver->prepare(first, "INSERT INTO T VALUES (3)", &error), 1) << error.text;
    ASSERT_EQ(driver->prepare(second, "INSERT INTO T VALUES (4)", &error), 1) << error.text;
    // first's execute commits the transaction both were prepared in, and second must still run
    // afterwards.
    ASSERT_EQ(driver->execute(first, &error), 1) << error.text;
    ASSERT_EQ(driver->execute(second, &error), 1) << error.text;
    // Executed again, a statement runs in a new transaction, committed again.
    ASSERT_EQ(driver->execute(second, &error), 1) << error.text;
    driver->free_statement(first);
    driver->free_statement(second);
    EXPECT_EQ(select(OthersTransactions), Rows{});
    // Traced: 1 was never inserted because its statement was freed unexecuted, and the NULL was
    // refused. That leaves 2, then 3, and 4 twice.
    EXPECT_EQ(select("SELECT A FROM T ORDER BY A"), (Rows{{"2"}, {"3"}, {"4"}, {"4"}}));
}

TEST_F(DriverTest, RefusedStatementsLeaveOnlyTheNextSuccessVisible) {
    // leftOpen is how many of this connection's transactions other attachments see after the
    // successes.
    const std::pair<Options, size_t> cases[] = {
        {{}, 0},
        {{{"TransIsolation", "RepeatableRead"}}, 0},
        {{{"CommitRetain", "1"}}, 1}, // the retained transaction stays open
    };
    for (const auto& [options, leftOpen] : cases) {
        testsupport::TempDir place;
        database = place.file("refused.fdb");
        fbtest::CreateDatabase(database, "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY);\n"
                                         "INSERT INTO T VALUES (1);\n");
        DbxConnection* connection = openEmbedded(options);
        // The refusals come first, so the transaction they leave must neither hold back nor lose
        // what the later successes do.
        EXPECT_FALSE(run(connection, "CREATE TABLE T (X INTEGER)"));
        EXPECT_EQ(error.category, DBX_ERROR_ALREADY_PRESENT) << error.text;
        // Inserts 5, then is refused on the duplicate 1: the database undoes the 5.
        EXPECT_FALSE(run(connection, "INSERT INTO T SELECT 5 FROM RDB$DATABASE "
                                     "UNION ALL SELECT 1 FROM RDB$DATABASE"));
        EXPECT_TRUE(hasCode(error, isc_unique_key_violation)) << error.text;
        // B exists only through this ALTER, so the two-value INSERT after it shows the ALTER took
        // effect.
        ASSERT_TRUE(run(connection, "ALTER TABLE T ADD B INTEGER")) << error.text;
        ASSERT_TRUE(run(connection, "INSERT INTO T VALUES (7, 8)")) << error.text;
        // Another attachment sees exactly the successes while this one stays open.
        EXPECT_EQ(select("SELECT ID, B FROM T ORDER BY ID"), (Rows{{"1", "<null>"}, {"7", "8"}}));
        // With CommitRetain the commit keeps a transaction open, which shows as one.
        EXPECT_EQ(select(OthersTransactions).size(), leftOpen);
        driver->free_connection(connection);
        connections.clear();
    }
}

TEST_F(DriverTest, RefusedStatementThenFreeingTheConnectionLeavesNothingPendingOrLocked) {
    fbtest::CreateDatabase(database,
                           "CREATE TABLE T (ID INTEGER NOT NULL, A INTEGER NOT NULL);\n"
                           "INSERT INTO T VALUES (1, 1);\nINSERT INTO T VALUES (2, 2);\n");
    DbxConnection* connection = openEmbedded();
    // Updates row 1, then is refused on row 2.
    EXPECT_FALSE(run(connection, "UPDATE T SET A = CASE WHEN ID = 2 THEN NULL ELSE 0 END"));
    EXPECT_TRUE(hasCode(error, 335544347)) << error.text;
    // The refused statement's transaction stays open for the next statement.
    EXPECT_EQ(select(OthersTransactions).size(), 1u);

    // The transaction kept for the next statement holds no row: another connection that does not
    // wait changes row 1 at once.
    DbxConnection* other = openEmbedded({{"WaitOnLocks", "0"}});
    // A lock still held on row 1 would refuse this at once without waiting, so success shows none
    // is held.
    EXPECT_TRUE(run(other, "UPDATE T SET A = 10 WHERE ID = 1")) << error.text;

    driver->free_connection(connection);
    // `connection` was made first, so it sits at the front of the list; `other` stays there for
    // TearDown.
    connections.erase(connections.begin());
    EXPECT_EQ(select(OthersTransactions), Rows{});
    // Row 1 shows the other connection's 10, not the undone 0, and row 2 keeps 2.
    EXPECT_EQ(select("SELECT ID, A FROM T ORDER BY ID"), (Rows{{"1", "10"}, {"2", "2"}}));
    EXPECT_TRUE(run(other, "DELETE FROM T")) << error.text;
}

TEST_F(DriverTest, StatementAfterARefusalSeesWhatOthersCommittedMeanwhile) {
    for (const char* isolation : {"ReadCommitted", "RepeatableRead"}) {
        testsupport::TempDir place;
        database = place.file("meanwhile.fdb");
        fbtest::CreateDatabase(database, "CREATE TABLE T (A INTEGER NOT NULL);\n"
                                         "INSERT INTO T VALUES (1);\n");
        DbxConnection* connection = openEmbedded({{"TransIsolation", isolation}});
        EXPECT_FALSE(run(connection, "INSERT INTO T VALUES (NULL)"));
        // Commits 2 from a separate attachment after the refusal.
        fbtest::Execute(database, "INSERT INTO T VALUES (2)");
        long long rows = -1;
        ASSERT_TRUE(run(connection, "DELETE FROM T", &rows)) << isolation << ": " << error.text;
        // Both 1 and 2 must be deleted, so the DELETE runs in a view that includes the insert
        // committed after the refusal, in either isolation.
        EXPECT_EQ(rows, 2) << isolation;
        driver->free_connection(connection);
        connections.clear();
    }
}

TEST_F(DriverTest, RowsAffectedCountsInsertedUpdatedAndDeletedRows) {
    fbtest::CreateDatabase(database);
    expectRowCounts(openEmbedded());
}

TEST_F(DriverTest, StatementPreparedAgainCountsRowsByItsNewText) {
    fbtest::CreateDatabase(database, "CREATE TABLE T (A INTEGER);\nINSERT INTO T VALUES (1);\n"
                                     "INSERT INTO T VALUES (2);\n");
    DbxConnection* connection = openEmbedded();
    DbxStatement* statement = driver->new_statement(connection, 20, &error);
    // One statement object is prepared four times. Each count follows the text last prepared: the
    // UPDATE and the DELETE touch both rows, the ALTERs none.
    const std::pair<const char*, long long> texts[] = {
        {"ALTER TABLE T ADD B INTEGER", 0},
        {"UPDATE T SET B = A", 2},
        {"ALTER TABLE T ADD C INTEGER", 0},
        {"DELETE FROM T", 2},
    };
    for (const auto& [sql, expected] : texts) {
        SCOPED_TRACE(sql);
        long long rows = -1;
        ASSERT_EQ(driver->prepare(statement, sql, &error), 1) << sql << ": " << error.text;
        ASSERT_EQ(driver->execute(statement, &error), 1) << sql << ": " << error.text;
        ASSERT_EQ(driver->rows_affected(statement, &rows, &error), 1) << error.text;
        EXPECT_EQ(rows, expected) << sql;
    }
    driver->free_statement(statement);
}

// How many statements the attachments other than the asking one hold in the database.
const char* const OthersStatements =
    "SELECT COUNT(*) FROM MON$STATEMENTS S JOIN MON$ATTACHMENTS A "
    "ON A.MON$ATTACHMENT_ID = S.MON$ATTACHMENT_ID "
    "WHERE A.MON$SYSTEM_FLAG = 0 AND A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION";

TEST_F(DriverTest, StatementsRunOneAfterAnotherAreEachReleased) {
    fbtest::CreateDatabase(database);
    DbxConnection* connection = openEmbedded();
    runManyStatements(connection);
    // Of the 100 statements none is still held on the database, seen from another attachment.
    EXPECT_EQ(select(OthersStatements), Rows{{"0"}});
    // N19 holds only its one inserted row, so the prepared DELETE never ran.
    EXPECT_EQ(select("SELECT COUNT(*) FROM N19"), Rows{{"1"}});
}

TEST_F(DriverTest, ExplicitTransactionIsRolledBackOrCommittedAsAWhole) {
    fbtest::CreateDatabase(database, "CREATE TABLE T (A INTEGER NOT NULL);\n");
    DbxConnection* connection = openEmbedded();
    ASSERT_EQ(driver->start_transaction(connection, &error), 1) << error.text;
    EXPECT_TRUE(driver->in_transaction(connection));
    // A second start while one is open is refused.
    EXPECT_EQ(driver->start_transaction(connection, &error), 0);
    ASSERT_TRUE(run(connection, "INSERT INTO T VALUES (1)")) << error.text;
    // The NULL is refused without ending the explicit transaction.
    EXPECT_FALSE(run(connection, "INSERT INTO T VALUES (NULL)"));
    ASSERT_TRUE(run(connection, "INSERT INTO T VALUES (2)")) << error.text;
    // Rolling back undoes 1 and 2 together.
    ASSERT_EQ(driver->rollback(connection, &error), 1) << error.text;
    EXPECT_FALSE(driver->in_transaction(connection));
    EXPECT_EQ(select("SELECT A FROM T"), Rows{});

    // A failed statement does not spoil the transaction.
    ASSERT_EQ(driver->start_transaction(connection, &error), 1) << error.text;
    ASSERT_TRUE(run(connection, "INSERT INTO T VALUES (3)")) << error.text;
    EXPECT_FALSE(run(connection, "INSERT INTO T VALUES (NULL)"));
    ASSERT_EQ(driver->commit(connection, &error), 1) << error.text;
    EXPECT_EQ(select("SELECT A FROM T"), Rows{{"3"}});

    // After the commit no transaction is open, so both commit and rollback fail.
    EXPECT_EQ(driver->commit(connection, &error), 0);
    EXPECT_STREQ(error.text, "No transaction is started");
    EXPECT_EQ(driver->rollback(connection, &error), 0);
}

TEST_F(DriverTest, FailedCommitLeavesTheTransactionOpenForRollback) {
    fbtest::CreateDatabase(database, "CREATE TABLE T (A INTEGER);\nINSERT INTO T VALUES (1);\n"
                                     "INSERT INTO T VALUES (1);\n");
    DbxConnection* connection = openEmbedded();
    // The duplicates only show when the index is built, at commit.
    ASSERT_EQ(driver->start_transaction(connection, &error), 1) << error.text;
    ASSERT_TRUE(run(connection, "CREATE UNIQUE INDEX T_A ON T (A)")) << error.text;
    EXPECT_EQ(driver->commit(connection, &error), 0);
    EXPECT_TRUE(hasCode(error, isc_no_dup)) << error.text;
    EXPECT_TRUE(driver->in_transaction(connection));
    EXPECT_EQ(driver->rollback(connection, &error), 1) << error.text;
    EXPECT_FALSE(driver->in_transaction(connection));

    // Outside a transaction the same failure is the statement's own.
    EXPECT_FALSE(run(connection, "CREATE UNIQUE INDEX T_A ON T (A)"));
    EXPECT_TRUE(hasCode(error, isc_no_dup)) << error.text;
    // The refused index was never created.
    EXPECT_EQ(select("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'T_A'"), Rows{{"0"}});
}

TEST_F(DriverTest, FreeingTheConnectionRollsBackItsOpenTransaction) {
    fbtest::CreateDatabase(database, "CREATE TABLE T (A INTEGER);\n");
    DbxConnection* connection = openEmbedded();
    // Prepared before the explicit transaction starts, and never executed or freed before the
    // connection goes.
    DbxStatement* leftOpen = driver->new_statement(connection, 20, &error);
    ASSERT_EQ(driver->prepare(leftOpen, "INSERT INTO T VALUES (5)", &error), 1) << error.text;
    ASSERT_EQ(driver->start_transaction(connection, &error), 1) << error.text;
    ASSERT_TRUE(run(connection, "INSERT INTO T VALUES (1)")) << error.text;
    driver->free_connection(connection);
    connections.clear();
    // The insert of 1 was rolled back, and 5 was never executed.
    EXPECT_EQ(select("SELECT A FROM T"), Rows{});
    // A statement that outlived its connection fails cleanly and can still be freed.
    EXPECT_EQ(driver->execute(leftOpen, &error), 0);
    driver->free_statement(leftOpen);
}

TEST_F(DriverTest, LockConflictWithoutWaitingFailsAtOnceAsALockConflict) {
    fbtest::CreateDatabase(database, "CREATE TABLE T (A INTEGER);\nINSERT INTO T VALUES (1);\n");
    DbxConnection* holder = openEmbedded();
    ASSERT_EQ(driver->start_transaction(holder, &error), 1) << error.text;
    // holder's transaction stays open and keeps the updated row locked.
    ASSERT_TRUE(run(holder, "UPDATE T SET A = 2")) << error.text;

    DbxConnection* other = openEmbedded({{"WaitOnLocks", "0"}});
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(run(other, "DELETE FROM T"));
    auto took = std::chrono::steady_clock::now() - started;
    // Under 2 seconds shows the other connection did not wait for holder.
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_TRUE(hasCode(error, isc_deadlock)) << error.text;
    EXPECT_EQ(error.category, DBX_ERROR_LOCK_CONFLICT);

    ASSERT_EQ(driver->rollback(holder, &error), 1) << error.text;
    // Once holder rolls back, the same DELETE succeeds.
    EXPECT_TRUE(run(other, "DELETE FROM T")) << error.text;
    EXPECT_EQ(select("SELECT COUNT(*) FROM T"), Rows{{"0"}});
}

// Without waiting on locks, the database refuses to add a column or create a table that another
// transaction has made and not committed just as it refuses one that is there; it counts as
// already there only once committed, since that transaction may yet be rolled back.
TEST_F(DriverTest, WhatAnotherTransactionMadeIsAlreadyPresentOnlyOnceCommitted) {
    fbtest::CreateDatabase(database, "CREATE TABLE T (A INTEGER);\n");
    DbxConnection* holder = openEmbedded();
    ASSERT_EQ(driver->start_transaction(holder, &error), 1) << error.text;
    ASSERT_TRUE(run(holder, "ALTER TABLE T ADD B INTEGER")) << error.text;
    ASSERT_TRUE(run(holder, "CREATE TABLE U (A INTEGER)")) << error.text;

    DbxConnection* other = openEmbedded({{"WaitOnLocks", "0"}});
    // Before the commit the refusal carries the same code as for an existing column, but its
    // category is OTHER and no table is named.
    EXPECT_FALSE(run(other, "ALTER TABLE T ADD B INTEGER"));
    EXPECT_TRUE(hasCode(error, isc_unique_key_violation)) << error.text;
    EXPECT_EQ(error.category, DBX_ERROR_OTHER) << error.text;
    EXPECT_STREQ(error.present_table, "");
    EXPECT_FALSE(run(other, "CREATE TABLE U (A INTEGER)"));
    EXPECT_EQ(error.category, DBX_ERROR_OTHER) << error.text;

    // After the commit the same statements count as already present, and present_table and
    // present_column name what is there.
    ASSERT_EQ(driver->commit(holder, &error), 1) << error.text;
    EXPECT_FALSE(run(other, "ALTER TABLE T ADD B INTEGER"));
    EXPECT_EQ(error.category, DBX_ERROR_ALREADY_PRESENT) << error.text;
    EXPECT_STREQ(error.present_table, "T");
    EXPECT_STREQ(error.present_column, "B");
    EXPECT_FALSE(run(other, "CREATE TABLE U (A INTEGER)"));
    EXPECT_EQ(error.category, DBX_ERROR_ALREADY_PRESENT) << error.text;
    EXPECT_STREQ(error.present_table, "U");
}

TEST_F(DriverTest, StatementDialectOfTheOptionDecidesTheTypesADialect3DatabaseTakes) {
    fbtest::CreateDatabase(database);
    struct Case {
        Options options;
        const char* sql;
        long refusal; // 0: the statement works; dialect 1 knows no TIME type
    } cases[] = {
        {{{"SQLDialect", "1"}}, "CREATE TABLE T1 (D DATE, T TIME)", isc_dsql_error},
        {{{"SQLDialect", "3"}}, "CREATE TABLE T2 (D DATE, T TIME)", 0},
        {{}, "CREATE TABLE T3 (D DATE, T TIME)", 0},
    };
    // Each case opens its own connection on the one dialect-3 database, with the dialect option as
    // given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        DbxConnection* connection = openEmbedded(c.options);
        EXPECT_EQ(run(connection, c.sql), c.refusal == 0) << error.text;
        if (c.refusal) {
            EXPECT_TRUE(hasCode(error, c.refusal)) << error.text;
        }
    }
    // Only T2 and T3 have columns, two each with the same pair of field types, listed by position.
    // T1 was never created.
    EXPECT_EQ(select("SELECT TRIM(RF.RDB$RELATION_NAME), F.RDB$FIELD_TYPE "
                     "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F "
                     "ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                     "WHERE RF.RDB$RELATION_NAME STARTING WITH 'T' "
                     "ORDER BY 1, RF.RDB$FIELD_POSITION"),
              (Rows{{"T2", "12"}, {"T2", "13"}, {"T3", "12"}, {"T3", "13"}}));
}

// In dialect 1 "x" is a string; in dialect 3 the name of a column, which T lacks.
TEST_F(DriverTest, StatementDialectComesFromTheOptionOrTheDatabase) {
    const std::string older = dir.file("dialect1.fdb");
    const std::string script = dir.file("dialect1.sql");
    // isql-fb makes a dialect-1 database, since the one fbtest::CreateDatabase makes reports
    // dialect 3 below.
    std::ofstream(script) << "SET SQL DIALECT 1;\nCREATE DATABASE '" << older
                          << "' USER 'SYSDBA';\nCREATE TABLE T (S VARCHAR(10));\nCOMMIT;\n";
    const auto [output, created] = runCommand("isql-fb -q -i " + script);
    ASSERT_TRUE(created) << output;
    fbtest::CreateDatabase(database, "CREATE TABLE T (S VARCHAR(10));\n");
    const std::tuple<std::string, Options, int> cases[] = {
        {older, {}, 1},
        {older, {{"SQLDialect", "1"}}, 1},
        {older, {{"SQLDialect", "3"}}, 3},
        {database, {}, 3},
    };
    for (const auto& [target, options, dialect] : cases) {
        SCOPED_TRACE(target + " " + testing::PrintToString(options));
        DbxConnection* connection = newConnection(options);
        // The dialect is unknown until the attach, so it reads 0.
        EXPECT_EQ(driver->sql_dialect(connection), 0);
        ASSERT_EQ(driver->connect(connection, target.c_str(), "SYSDBA", "", &error), 1)
            << error.text;
        EXPECT_EQ(driver->sql_dialect(connection), dialect);
        // The insert succeeds exactly when the statement dialect is 1, where "x" is a string.
        EXPECT_EQ(run(connection, "INSERT INTO T VALUES (\"x\")"), dialect == 1) << error.text;
        driver->free_connection(connection);
        connections.clear();
    }
    // The two dialect-1 openings of the older database each inserted one x. The third, with the
    // option 3, was refused.
    EXPECT_EQ(fbtest::Select(older, "SELECT S FROM T"), (Rows{{"x"}, {"x"}}));
}

TEST_F(DriverTest, OptionsAreCheckedByNameAndValue) {
    fbtest::CreateDatabase(database);
    DbxConnection* connection = newConnection();
    // Worked cases: SQLDialect refuses 4 and "three". WaitOnLocks takes 1 but not True.
    // TransIsolation ignores case but knows no Snapshot. Server Port takes 3050 but not 70000,
    // which lies past 65535.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"RoleName", "", true},
        {"ServerCharSet", "WIN1252", true},
        {"SQLDialect", "3", true},
        {"SQLDialect", "three", false},
        {"SQLDialect", "4", false},
        {"WaitOnLocks", "1", true},
        {"WaitOnLocks", "True", false},
        {"TransIsolation", "ReadCommitted", true},
        {"TransIsolation", "DirtyRead", true},
        {"TransIsolation", "repeatableread", true},
        {"TransIsolation", "Snapshot", false},
        {"CommitRetain", "0", true},
        {"Trim Char", "0", true},
        {"HostName", "db.example-1", true},
        {"HostName", "evil/3050:/etc/x", false},
        {"HostName", "", true},
        {"Server Port", "3050", true},
        {"Server Port", "70000", false},
        {"Server Port", "1:x", false},
        {"Custom String", "anything", true},
        {"AutoCommit", "1", true},
        {"BlockingMode", "1", true},
        {"OS Authentication", "0", true},
        {"Multiple Transaction", "0", true},
        {"Connection Timeout", "15", true},
        {"Connection Timeout", "-3", false},
        {"BlobSize", "-1", true},
        {"BlobSize", "x", false},
        {"LocaleCode", "0000", false},
    };
    for (const auto& [name, value, accepted] : cases) {
        SCOPED_TRACE(std::string(name) + "=" + value);
        EXPECT_EQ(driver->set_option(connection, name, value, &error), accepted) << error.text;
        if (!accepted) {
            // A refusal names the option and is the driver's own, not the client's.
            EXPECT_NE(std::string(error.text).find(name), std::string::npos) << error.text;
            EXPECT_EQ(error.from_client, 0) << name;
        }
    }
    // The options accepted above still allow an embedded attach.
    ASSERT_EQ(driver->connect(connection, database.c_str(), "SYSDBA", "", &error), 1) << error.text;
    // Once attached, BlobSize may still change but SQLDialect may not.
    EXPECT_EQ(driver->set_option(connection, "BlobSize", "1024", &error), 1) << error.text;
    EXPECT_EQ(driver->set_option(connection, "SQLDialect", "3", &error), 0);
}

TEST_F(DriverTest, EmbeddedAttachFailuresCarryTheClientReport) {
    struct Case {
        const char* name;
        std::string database;
        Options options;
        std::vector<long> codes;
        const char* text;
    } cases[] = {
        {"missing file", dir.file("nope.fdb"), {}, {isc_io_error, isc_io_open_err}, "No such file"},
        {"unknown character set", database, {{"ServerCharSet", "NOPE"}}, {isc_bad_dpb_content}, ""},
        {"nothing listening",
         database,
         {{"HostName", "localhost"}, {"Server Port", "3999"}},
         {isc_network_error, isc_net_connect_err},
         "Unable to complete network request to host \"localhost\""},
    };
    // The database exists, so only each case's own cause refuses the attach.
    fbtest::CreateDatabase(database);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(open(c.database, {"SYSDBA", TestPassword}, c.options), nullptr);
        auto took = std::chrono::steady_clock::now() - started;
        // Each failure must arrive within 5 seconds.
        EXPECT_LT(took, std::chrono::seconds(5));
        ASSERT_GE(error.code_count, int(c.codes.size())) << error.text;
        EXPECT_TRUE(std::equal(c.codes.begin(), c.codes.end(), error.codes)) << error.text;
        EXPECT_NE(std::string(error.text).find(c.text), std::string::npos) << error.text;
        // The password given for these logins must not appear anywhere in the report.
        EXPECT_EQ(std::string(error.text).find(TestPassword), std::string::npos) << error.text;
        EXPECT_NE(error.category, DBX_ERROR_ALREADY_PRESENT);
        EXPECT_EQ(error.from_client, 1) << c.name;
    }
}

// A host that accepts the connection and never answers costs the attach its time-out, not the
// client's three minutes.
TEST_F(DriverTest, HostThatNeverAnswersCostsTheConnectionTimeout) {
    SilentListener listener;
    // The listener accepts but never answers, so only the 2-second time-out ends the attach.
    const std::string silent = "localhost/" + std::to_string(listener.port()) + ":/nowhere.fdb";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(open(silent, {"SYSDBA", TestPassword}, {{"Connection Timeout", "2"}}), nullptr);
    const auto took = std::chrono::steady_clock::now() - started;
    // At least 1.5 s shows the attach waited about the 2 s given, and under 6 s shows it stopped
    // long before the client's own wait.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(6));
    EXPECT_EQ(error.from_client, 1);
    EXPECT_GE(error.code_count, 1) << error.text;
}

// A database served by the server on 127.0.0.1:3050, with a user of its own that has no rights
// on anything.
class ServerTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        dir.allowServer();
        // A "localhost:" prefix on the path sends the attach through the server rather than
        // embedded.
        server = "localhost:" + dir.file("server.fdb");
        fbtest::CreateDatabase(server, "CREATE TABLE T (A INTEGER);\n", fbtest::ServerLogin());
        // The stranger user is created with no grants and dropped again in TearDown.
        fbtest::Execute(server,
                        "CREATE USER " + stranger + " PASSWORD '" + std::string(TestPassword) + "'",
                        fbtest::ServerLogin());
    }
    void TearDown() override {
        DriverTest::TearDown();
        // Dropped only after DriverTest::TearDown has freed the connections.
        fbtest::Execute(server, "DROP USER " + stranger, fbtest::ServerLogin());
    }

    std::string server;
    // The process id in the name keeps test runs at the same time from sharing one user.
    std::string stranger = "KVT_DRIVER_" + std::to_string(getpid());
};

TEST_F(ServerTest, UserWithoutRightsIsRefusedAsOtherCause) {
    DbxConnection* connection = open(server, {stranger, TestPassword});
    ASSERT_NE(connection, nullptr) << error.text;
    // Adding column A, which exists, is refused for missing rights just like adding B. Neither
    // counts as already present.
    const std::pair<const char*, long> cases[] = {
        {"ALTER TABLE T ADD B INTEGER", isc_no_priv},
        {"ALTER TABLE T ADD A INTEGER", isc_no_priv},
        {"CREATE TABLE T (A INTEGER)", isc_dyn_no_priv},
        {"INSERT INTO T VALUES (1)", isc_no_priv},
    };
    for (const auto& [sql, code] : cases) {
        SCOPED_TRACE(sql);
        EXPECT_FALSE(run(connection, sql));
        EXPECT_TRUE(hasCode(error, code)) << error.text;
        EXPECT_NE(error.category, DBX_ERROR_ALREADY_PRESENT);
    }
}

TEST_F(ServerTest, RowsAffectedCountsInsertedUpdatedAndDeletedRows) {
    DbxConnection* connection = open(server, fbtest::ServerLogin());
    ASSERT_NE(connection, nullptr) << error.text;
    expectRowCounts(connection);
}

TEST_F(ServerTest, StatementsRunOneAfterAnotherAreEachReleased) {
    DbxConnection* connection = open(server, fbtest::ServerLogin());
    ASSERT_NE(connection, nullptr) << error.text;
    runManyStatements(connection);
    const auto held = [this] {
        return fbtest::Select(server, OthersStatements, fbtest::ServerLogin());
    };
    // The client sends the release of a freed statement along with its next request, so the
    // last one may still be there.
    EXPECT_LE(std::stoi(held().at(0).at(0)), 1);

    // Statements left unfreed go with their connection, executed or not.
    DbxStatement* executed = driver->new_statement(connection, 20, &error);
    DbxStatement* unexecuted = driver->new_statement(connection, 20, &error);
    ASSERT_EQ(driver->prepare(executed, "INSERT INTO T VALUES (1)", &error), 1) << error.text;
    ASSERT_EQ(driver->execute(executed, &error), 1) << error.text;
    ASSERT_EQ(driver->prepare(unexecuted, "DELETE FROM T", &error), 1) << error.text;
    // At least the two statements this connection still holds.
    EXPECT_GE(std::stoi(held().at(0).at(0)), 2);
    driver->free_connection(connection);
    connections.clear();
    // Freeing the connection releases both statements, executed or not.
    EXPECT_EQ(held(), Rows{{"0"}});
    // Only the executed insert left a row; the DELETE never ran.
    EXPECT_EQ(fbtest::Select(server, "SELECT A FROM T", fbtest::ServerLogin()), Rows{{"1"}});
    // Freed after their connection is gone, which must still be allowed.
    driver->free_statement(executed);
    driver->free_statement(unexecuted);
}

TEST_F(ServerTest, RefusedLoginCarriesTheClientReportWithoutThePassword) {
    const std::pair<fbtest::Login, const char*> cases[] = {
        {{"SYSDBA", TestPassword}, "wrong password"},
        {{"KVT_NOBODY_AT_ALL", TestPassword}, "unknown user"},
    };
    // A wrong password and an unknown user give the same single code and the same text, so the
    // report does not tell which was wrong.
    for (const auto& [login, name] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open(server, login), nullptr);
        ASSERT_EQ(error.code_count, 1) << error.text;
        EXPECT_EQ(error.codes[0], isc_login);
        EXPECT_STREQ(error.text, "Your user name and password are not defined. Ask your database "
                                 "administrator to set up a Firebird login.");
    }
}

TEST_F(ServerTest, ReportFromInsideNestedTriggersArrivesWhole) {
    const std::string nested = "localhost:" + dir.file("nested.fdb");
    fbtest::CreateDatabase(nested, NestedTriggers, fbtest::ServerLogin());
    expectWholeNestedReport(nested, fbtest::ServerLogin());
}

// At the end of a run the data-access layer ends the statement transaction, which a refusal left
// open (or CommitRetain retained), so that an idle connection holds back no garbage collection.
TEST_F(ServerTest, EndingTheStatementTransactionLeavesNoTransactionOpen) {
    const auto others = [this] {
        return fbtest::Select(server, OthersTransactions, fbtest::ServerLogin()).size();
    };
    for (const Options& options : {Options{}, Options{{"CommitRetain", "1"}}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        DbxConnection* connection = open(server, fbtest::ServerLogin(), options);
        ASSERT_NE(connection, nullptr) << error.text;
        // With nothing open, ending succeeds and does nothing.
        EXPECT_EQ(driver->end_statement_transaction(connection, &error), 1) << error.text;
        EXPECT_FALSE(run(connection, "CREATE TABLE T (A INTEGER)"));
        EXPECT_EQ(error.category, DBX_ERROR_ALREADY_PRESENT) << error.text;
        // The refusal left the statement transaction open, which shows as one.
        EXPECT_EQ(others(), 1u);
        ASSERT_EQ(driver->end_statement_transaction(connection, &error), 1) << error.text;
        EXPECT_EQ(others(), 0u);
        // A second end in a row succeeds as well.
        EXPECT_EQ(driver->end_statement_transaction(connection, &error), 1) << error.text;

        // The next statement starts one again.
        ASSERT_TRUE(run(connection, "INSERT INTO T VALUES (1)")) << error.text;
        ASSERT_EQ(driver->end_statement_transaction(connection, &error), 1) << error.text;
        EXPECT_EQ(others(), 0u);

        // An explicit transaction is its owner's to end.
        ASSERT_EQ(driver->start_transaction(connection, &error), 1) << error.text;
        ASSERT_TRUE(run(connection, "INSERT INTO T VALUES (2)")) << error.text;
        ASSERT_EQ(driver->end_statement_transaction(connection, &error), 1) << error.text;
        // Still one: the explicit transaction is left to commit.
        EXPECT_EQ(others(), 1u);
        ASSERT_EQ(driver->commit(connection, &error), 1) << error.text;
        EXPECT_EQ(others(), 0u);
        driver->free_connection(connection);
        connections.clear();
    }
    // Each of the two rounds inserted 1 and then 2.
    EXPECT_EQ(fbtest::Select(server, "SELECT A FROM T ORDER BY A", fbtest::ServerLogin()),
              (Rows{{"1"}, {"1"}, {"2"}, {"2"}}));
}

// The client replaces the actions for SIGINT and SIGTERM at its first attach in a process; the
// probe is such a process, with actions of its own for them and SIGHUP.
TEST_F(ServerTest, AttachingLeavesTheProcessSignalActionsAlone) {
    fbtest::CreateDatabase(database);
    // The probe takes its password from the environment, which is removed again once the probe has
    // run.
    setenv("KVT_PROBE_PASSWORD", fbtest::ServerLogin().password.c_str(), 1);
    // Three openings in one process: embedded, through the server, then embedded again.
    const auto [output, ended] = runCommand(std::string(DRIVER_PROBE_PATH) + " " + DBXFB_PATH +
                                            " " + database + " " + server + " " + database);
    unsetenv("KVT_PROBE_PASSWORD");
    ASSERT_TRUE(ended) << output;
    auto report = probeReport(output);
    // Three opening lines plus the signals line.
    ASSERT_EQ(report.size(), 4u) << output;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(report[i]["connected"], "1") << output;
        EXPECT_EQ(report[i]["actions"], "kept") << output;
    }
    EXPECT_EQ(report[3]["signals"], "3") << output;
}

TEST_F(ServerTest, HostNameAndPortLeadToTheServer) {
    const std::string path = dir.file("server.fdb");
    // A bare path with HostName and Server Port set reaches the server's database.
    DbxConnection* connection =
        open(path, fbtest::ServerLogin(), {{"HostName", "localhost"}, {"Server Port", "3050"}});
    ASSERT_NE(connection, nullptr) << error.text;
    EXPECT_TRUE(run(connection, "INSERT INTO T VALUES (4)")) << error.text;
    // A database that names its server keeps it.
    connection = open(server, fbtest::ServerLogin(), {{"HostName", "elsewhere.invalid"}});
    ASSERT_NE(connection, nullptr) << error.text;
    EXPECT_TRUE(run(connection, "INSERT INTO T VALUES (5)")) << error.text;
    // Both inserts landed in the one server database.
    EXPECT_EQ(fbtest::Select(server, "SELECT A FROM T ORDER BY A", fbtest::ServerLogin()),
              (Rows{{"4"}, {"5"}}));
}

} // namespace
