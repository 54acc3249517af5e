// The connection and the query against real Firebird databases, through the real driver library.
// The connection is the program's own, that of its data module, and start-up runs the module's
// creation handler. The connection and driver files are written beside this test program, where
// the layer looks for them; the per-user settings folder is a temp folder of each test.
#include "SQLConnection.h"
#include "FirebirdTestSupport.h"
#include "LoopbackPort.h"
#include "ProgramFile.h"
#include "SQLQuery.h"
#include "TempDir.h"
#include "Unit2.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Never a real password anywhere; the tests check that it shows in no message.
const std::string Secret = "pw-Zq81xK";

// The driver file's section name must equal the connection's DriverName: the NoDriverSection case
// below shows that a "[Firebird]" section gives "DLL/Shared Library Name not Set". Expand replaces
// $LIB with the driver library path.
const std::string GoodDrivers = "[Interbase]\n"
                                "LibraryName=$LIB\n"
                                "GetDriverFunc=getSQLDriverINTERBASE\n"
                                "VendorLib=libfbclient.so.2\n";

// DravoConnection is the section the data module's connection reads. Expand replaces $DB with the
// shared database, or with the test's own, and $SECRET with the marker password.
const std::string GoodConnection = "[DravoConnection]\n"
                                   "DriverName=Interbase\n"
                                   "Database=$DB\n"
                                   "User_Name=sysdba\n"
                                   "Password=$SECRET\n"
                                   "SQLDialect=3\n";

// Marks a connection file that is a folder: it exists but cannot be read, even by root.
const std::string FolderMark = "<folder>";

// Replaces every occurrence. The search resumes after the inserted text, so a replacement that
// contains the pattern is not replaced again. For example, replacing "$DB" with "$DB/x" in "$DB"
// gives "$DB/x" once and then stops.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Binary mode keeps "\r\n" and byte-order marks exactly as the test wrote them.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool ServerListening() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3050);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool listening = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return listening;
}

// The text of the error that call raises.
template <typename Call> std::string ErrorOf(Call call) {
    // Only EDatabaseError is turned into text; any other exception passes through and fails the
    // test. "<no error>" makes an unexpected success show up as a readable mismatch.
    try {
        call();
    } catch (const EDatabaseError& error) {
        return error.what();
    }
    return "<no error>";
}

// gtest creates a fresh fixture for each test, so settings_ and dir_ are new temporary folders
// every time. The files beside the program are shared by all tests, so they are removed around
// each one.
class ConnectionTest : public testing::Test {
protected:
    // The shared database, with table T, is created once for the whole suite and deleted with its
    // folder in TearDownTestSuite. Tests that change a schema use UseOwnDatabase instead, so they
    // do not disturb other tests.
    static void SetUpTestSuite() {
        databases_ = new testsupport::TempDir;
        fbtest::CreateDatabase(
            databases_->file("shared.fdb"),
            "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20));");
    }
    static void TearDownTestSuite() { delete databases_; }

    void SetUp() override {
        // Points the per-user settings lookup at this test's own folder; the third argument 1
        // overwrites any value already set. Removing the files first also clears whatever a
        // crashed earlier run left behind.
        setenv("XDG_CONFIG_HOME", settings_.path().c_str(), 1);
        RemoveFiles();
    }
    void TearDown() override { RemoveFiles(); }

    static void RemoveFiles() {
        // remove_all deletes whatever is there, including the folder that FolderMark creates in
        // the connection file's place and the driver library copied beside the program.
        for (const char* name : {"dbxconnections.ini", "dbxdrivers.ini", "libdbxfb.so"})
            fs::remove_all(Beside(name));
    }

    // The program's folder is where the connection and driver files are looked for by default, and
    // where a bare library name is found.
    static std::string Beside(const std::string& name) { return ProgramFolder() + "/" + name; }

    // $PORT takes a new unused loopback port each time Expand runs, so nothing is listening on it.
    // $SERVERDB is empty unless a server case has set serverDatabase_ first.
    std::string Expand(std::string text) const {
        Replace(text, "$LIB", DRIVER_LIBRARY);
        Replace(text, "$DB", Database());
        Replace(text, "$MISSINGDB", databases_->file("missing.fdb"));
        Replace(text, "$FOLDER", ProgramFolder());
        Replace(text, "$SECRET", Secret);
        Replace(text, "$SERVERDB", serverDatabase_);
        Replace(text, "$PORT", std::to_string(testsupport::UnusedLoopbackPort()));
        return text;
    }

    // The database of the good connection file; a test that changes its schema makes its own.
    std::string Database() const { return ownDatabase_.empty() ? SharedDatabase() : ownDatabase_; }
    static std::string SharedDatabase() { return databases_->file("shared.fdb"); }
    // Creates own.fdb in the test's folder with the given script. From then on, Database() and $DB
    // name this file, so call it before writing the connection file.
    void UseOwnDatabase(const std::string& script = {}) {
        ownDatabase_ = dir_.file("own.fdb");
        fbtest::CreateDatabase(ownDatabase_, script);
    }

    void WriteConnections(const std::string& text) {
        // FolderMark puts a folder where the file should be, so the file exists but reading it
        // fails.
        if (text == FolderMark)
            fs::create_directory(Beside("dbxconnections.ini"));
        else
            WriteText(Beside("dbxconnections.ini"), Expand(text));
    }
    void WriteDrivers(const std::string& text) {
        WriteText(Beside("dbxdrivers.ini"), Expand(text));
    }
    void WriteSettings(const std::string& text) {
        // The per-user settings file lives in the folder that SetUp exported as XDG_CONFIG_HOME.
        // Its [DataAccess] section can name other connection and driver files.
        WriteText(settings_.file("korvanta-dataaccess.ini"), Expand(text));
    }

    // The connection of a new data module of the program's own, which the returned pointer keeps
    // alive. Created after the settings are in place, since the connection fixes its connection
    // file path when created.
    static std::shared_ptr<TSQLConnection> NewConnection() {
        const auto module = std::make_shared<TDM>();
        // Uses the aliasing constructor: the pointer points at the module's connection but shares
        // ownership of the whole module. The connection therefore lives as long as any copy of the
        // pointer, and dropping the last copy destroys the module with it.
        return std::shared_ptr<TSQLConnection>(module, module->SQLConnection1);
    }

    // The start-up: the creation handler of the data module that owns the connection. Returns
    // the error's text, or nothing when the connection opened.
    static std::optional<std::string> StartUp(TSQLConnection& connection) {
        // The connection's parent must be a TDM; otherwise the reference cast throws
        // std::bad_cast, which is not caught here. Only EDatabaseError becomes the returned text.
        TDM& module = dynamic_cast<TDM&>(*connection.parent());
        try {
            module.DataModuleCreate(&module);
            return std::nullopt;
        } catch (const EDatabaseError& error) {
            return error.what();
        }
    }

    static long long Exec(TSQLQuery& query, const std::string& sql) {
        // Closing the query and replacing its SQL before each run lets one query be reused. The
        // returned count is the number of rows affected: these tests expect 1 for a one-row insert
        // and 0 for an update with WHERE 1 = 0.
        query.Close();
        query.SQL().Clear();
        query.SQL().Add(sql);
        return query.ExecSQL();
    }

    static EDatabaseError ExecError(TSQLQuery& query, const std::string& sql) {
        try {
            Exec(query, sql);
        } catch (const EDatabaseError& error) {
            return error;
        }
        // If no error is raised, the test is marked failed and an empty error is returned, so the
        // caller's checks on what() and Category() still run.
        ADD_FAILURE() << "no error from " << sql;
        return EDatabaseError("");
    }

    // Good connection and driver files, and a connection started from them.
    std::shared_ptr<TSQLConnection> StartGood() {
        // The files are written before NewConnection, because the connection fixes its file paths
        // when it is created.
        WriteDrivers(GoodDrivers);
        WriteConnections(GoodConnection);
        auto connection = NewConnection();
        EXPECT_EQ(StartUp(*connection), std::nullopt);
        return connection;
    }

    // Created and deleted once per suite, and shared by every test in it. A derived suite that
    // creates more databases must first call the base SetUpTestSuite so this pointer exists.
    static testsupport::TempDir* databases_;
    testsupport::TempDir settings_;
    testsupport::TempDir dir_;
    // Empty means Database() gives the shared database.
    std::string ownDatabase_;
    // A "localhost:" name that routes through the server; Expand puts it in place of $SERVERDB.
    std::string serverDatabase_;
};

testsupport::TempDir* ConnectionTest::databases_ = nullptr;

// --- The start-up messages, in the order of the checks --------------------------------------

struct StartupCase {
    const char* name;
    std::optional<std::string> connections; // nothing: no connection file
    std::optional<std::string> drivers;     // nothing: no driver file
    std::string message;
    bool server = false;
};

// Makes gtest print only the case's name instead of dumping its fields.
void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupMessageTest : public ConnectionTest,
                           public testing::WithParamInterface<StartupCase> {};

TEST_P(StartupMessageTest, ShowsTheExactMessageAndStaysClosed) {
    const StartupCase& c = GetParam();
    if (c.server) {
        if (!ServerListening())
            GTEST_SKIP() << "no Firebird server on 127.0.0.1:3050";
        dir_.allowServer();
        // The "localhost:" prefix makes the client reach the file through the server instead of
        // embedded. The database is created with the server login, and the case's $SERVERDB then
        // names it.
        serverDatabase_ = "localhost:" + dir_.file("server.fdb");
        fbtest::CreateDatabase(serverDatabase_, "", fbtest::ServerLogin());
    }
    if (c.connections)
        WriteConnections(*c.connections);
    if (c.drivers)
        WriteDrivers(*c.drivers);
    const auto connection = NewConnection();
    // The start-up is expected to fail, the expected message is expanded the same way the written
    // files are, and the connection must be left closed.
    const std::optional<std::string> message = StartUp(*connection);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, Expand(c.message));
    // Every case writes the marker password, and no error text may echo it.
    EXPECT_EQ(message->find(Secret), std::string::npos);
    EXPECT_EQ(connection->State(), TConnectionState::Closed);
}

// The text a connection shows when its driver library cannot be settled. The cases below show it
// covers a missing driver file, a missing driver section, and an empty or blank LibraryName or
// VendorLib.
const std::string LibraryNotSet = "SQLConnection1: DLL/Shared Library Name not Set";
// $FOLDER is expanded to the program's folder, the place where the file was looked for.
const std::string NoConnectionFile =
    "Driver/Connection Registry File '$FOLDER/dbxconnections.ini' not found";

// The cases follow the order of the checks, and the paired cases pin that order down. When the
// driver is wrong and Database is missing, LibraryNotSet wins. A bad dialect is reported before a
// bad BlobSize, and a refused login before a bad BlobSize too. A missing section reads as a
// missing DriverName. The dialect " 99999999999" is quoted without its leading blank, and a value
// too big for an integer is refused like text.
INSTANTIATE_TEST_SUITE_P(
    Checks, StartupMessageTest,
    testing::Values(
        StartupCase{"NoConnectionFile", std::nullopt, GoodDrivers, NoConnectionFile},
        StartupCase{"ConnectionFileUnreadable", FolderMark, GoodDrivers,
                    "Cannot open file \"$FOLDER/dbxconnections.ini\". Is a directory"},
        StartupCase{"SectionMissing", "[OtherConnection]\nDriverName=Interbase\nDatabase=$DB\n",
                    GoodDrivers, "Missing DriverName property"},
        StartupCase{"DriverNameMissing",
                    "[DravoConnection]\nDatabase=$DB\nUser_Name=sysdba\nPassword=$SECRET\n"
                    "RoleName=RoleName\nServerCharSet=\nSQLDialect=3\nErrorResourceFile=\n"
                    "LocaleCode=0000\nBlobSize=-1\nCommitRetain=False\nWaitOnLocks=True\n"
                    "Interbase TransIsolation=ReadCommited\nTrim Char=False\n",
                    GoodDrivers, "Missing DriverName property"},
        StartupCase{"DriverNameEmpty", "[DravoConnection]\nDriverName=\nDatabase=$DB\n",
                    GoodDrivers, "Missing DriverName property"},
        StartupCase{"NoDriverFile", GoodConnection, std::nullopt, LibraryNotSet},
        StartupCase{"NoDriverSection", GoodConnection,
                    "[Firebird]\nLibraryName=$LIB\nGetDriverFunc=getSQLDriverINTERBASE\n"
                    "VendorLib=libfbclient.so.2\n",
                    LibraryNotSet},
        StartupCase{"EmptyLibraryName", GoodConnection,
                    "[Interbase]\nLibraryName=\nGetDriverFunc=getSQLDriverINTERBASE\n"
                    "VendorLib=libfbclient.so.2\n",
                    LibraryNotSet},
        StartupCase{"EmptyVendorLib", GoodConnection,
                    "[Interbase]\nLibraryName=$LIB\nGetDriverFunc=getSQLDriverINTERBASE\n"
                    "VendorLib=  \n",
                    LibraryNotSet},
        StartupCase{"NoDatabase", "[DravoConnection]\nDriverName=Interbase\nUser_Name=sysdba\n",
                    GoodDrivers, "Missing Database property"},
        StartupCase{"NoDatabaseNoDriverFile",
                    "[DravoConnection]\nDriverName=Interbase\nUser_Name=sysdba\n", std::nullopt,
                    LibraryNotSet},
        StartupCase{"DriverLibraryNotLoadable", GoodConnection,
                    "[Interbase]\nLibraryName=libdbx_nope.so\nGetDriverFunc=getSQLDriverINTERBASE\n"
                    "VendorLib=libfbclient.so.2\n",
                    "Unable to Load libdbx_nope.so"},
        StartupCase{"BareLibraryNameNotBesideProgramNorOnSearchPath", GoodConnection,
                    "[Interbase]\nLibraryName=libdbxfb.so\nGetDriverFunc=getSQLDriverINTERBASE\n"
                    "VendorLib=libfbclient.so.2\n",
                    "Unable to Load libdbxfb.so"},
        StartupCase{"EntryFunctionMissing", GoodConnection,
                    "[Interbase]\nLibraryName=$LIB\nGetDriverFunc=getSQLDriverNOPE\n"
                    "VendorLib=libfbclient.so.2\n",
                    "Unable to Find Procedure getSQLDriverNOPE"},
        StartupCase{"ClientLibraryNotLoadable", GoodConnection,
                    "[Interbase]\nLibraryName=$LIB\nGetDriverFunc=getSQLDriverINTERBASE\n"
                    "VendorLib=libfbclient_nope.so.2\n",
                    "Unable to Load libfbclient_nope.so.2"},
        StartupCase{"SQLDialectNotANumber",
                    "[DravoConnection]\nDriverName=Interbase\nDatabase=$DB\nSQLDialect=three\n",
                    GoodDrivers, "'three' is not a valid integer value"},
        StartupCase{
            "SQLDialectTooLarge",
            "[DravoConnection]\nDriverName=Interbase\nDatabase=$DB\nSQLDialect= 99999999999\n",
            GoodDrivers, "'99999999999' is not a valid integer value"},
        StartupCase{"ConnectionTimeoutNotANumber", GoodConnection + "Connection Timeout=soon\n",
                    GoodDrivers, "'soon' is not a valid integer value"},
        StartupCase{"BlobSizeNotANumber", GoodConnection + "BlobSize=big\n", GoodDrivers,
                    "'big' is not a valid integer value"},
        // The blob size is converted after the attach, the dialect before it.
        StartupCase{"SQLDialectNotANumberBeforeABadBlobSize",
                    "[DravoConnection]\nDriverName=Interbase\nDatabase=$DB\nBlobSize=x\n"
                    "SQLDialect=three\n",
                    GoodDrivers, "'three' is not a valid integer value"},
        StartupCase{"DatabaseFileMissing",
                    "[DravoConnection]\nDriverName=Interbase\nDatabase=$MISSINGDB\n"
                    "User_Name=sysdba\nPassword=$SECRET\n",
                    GoodDrivers,
                    "I/O error during \"open\" operation for file \"$MISSINGDB\"\n"
                    "Error while trying to open file\nNo such file or directory"},
        // The client quotes the name as written, in the file's UTF-8.
        StartupCase{"UnknownServerCharSet", GoodConnection + "ServerCharSet=LATINÇ\n", GoodDrivers,
                    "bad parameters on attach or create database\n"
                    "CHARACTER SET LATINÇ is not defined"},
        StartupCase{"NothingListeningOnThePort",
                    "[DravoConnection]\nDriverName=Interbase\nDatabase=localhost/$PORT:/x.fdb\n"
                    "User_Name=sysdba\nPassword=$SECRET\n",
                    GoodDrivers,
                    "Unable to complete network request to host \"localhost\".\n"
                    "Failed to establish a connection."},
        StartupCase{"WrongPasswordOverTheServer",
                    "[DravoConnection]\nDriverName=Interbase\nDatabase=$SERVERDB\n"
                    "User_Name=SYSDBA\nPassword=$SECRET\n",
                    GoodDrivers,
                    "Your user name and password are not defined. Ask your database administrator "
                    "to set up a Firebird login.",
                    true},
        StartupCase{"WrongPasswordOverTheServerBeforeABadBlobSize",
                    "[DravoConnection]\nDriverName=Interbase\nDatabase=$SERVERDB\n"
                    "User_Name=SYSDBA\nPassword=$SECRET\nBlobSize=x\n",
                    GoodDrivers,
                    "Your user name and password are not defined. Ask your database administrator "
                    "to set up a Firebird login.",
                    true},
        StartupCase{"UnknownUserOverTheServer",
                    "[DravoConnection]\nDriverName=Interbase\nDatabase=$SERVERDB\n"
                    "User_Name=NOBODY_HERE\nPassword=$SECRET\n",
                    GoodDrivers,
                    "Your user name and password are not defined. Ask your database administrator "
                    "to set up a Firebird login.",
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The database's own messages, whatever the connection's character set -------------------

// What the database refuses in the test databases: an insert into T, or every attach.
enum class Refusal { Statement, Attach };

// The database's default character set, the "ServerCharSet" line (nullptr: none) and the refusal.
using MessageCase = std::tuple<const char*, const char*, Refusal>;

// Each refusal comes from a trigger that raises an exception with an accented message. The
// client hands it over in the connection's character set; the caller always gets UTF-8.
class DatabaseMessageTest : public ConnectionTest, public testing::WithParamInterface<MessageCase> {
protected:
    // gtest calls this function in place of the base one for this suite, so the base is called
    // first to create databases_ and the shared database. Then, for each of WIN1252 and UTF8 as
    // the default character set, it creates one database whose insert into T raises E_RECUSA, and
    // one whose connect trigger refuses every attach with E_CONEXAO.
    static void SetUpTestSuite() {
        ConnectionTest::SetUpTestSuite();
        for (const char* charSet : {"WIN1252", "UTF8"}) {
            fbtest::CreateDatabase(RefusingDatabase(charSet, Refusal::Statement), R"(
CREATE TABLE T (ID INTEGER);
CREATE EXCEPTION E_RECUSA 'Código não permitido';
CREATE TRIGGER T_RECUSA FOR T BEFORE INSERT AS BEGIN EXCEPTION E_RECUSA; END;
)",
                                   fbtest::EmbeddedLogin(), charSet);
            fbtest::CreateDatabase(RefusingDatabase(charSet, Refusal::Attach), R"(
CREATE EXCEPTION E_CONEXAO 'Conexão recusada';
CREATE TRIGGER T_CONEXAO ON CONNECT AS BEGIN EXCEPTION E_CONEXAO; END;
)",
                                   fbtest::EmbeddedLogin(), charSet);
        }
    }

    // For example, ("UTF8", Refusal::Attach) gives "UTF8-connect.fdb" in the suite's folder.
    static std::string RefusingDatabase(const std::string& charSet, Refusal refusal) {
        return databases_->file(charSet +
                                (refusal == Refusal::Statement ? "-insert.fdb" : "-connect.fdb"));
    }
};

TEST_P(DatabaseMessageTest, ReachesTheCallerInUtf8) {
    const auto [databaseCharSet, serverCharSet, refusal] = GetParam();
    // Setting ownDatabase_ directly makes $DB in GoodConnection name the refusing database. The
    // ServerCharSet line is added only when the case gives one.
    ownDatabase_ = RefusingDatabase(databaseCharSet, refusal);
    WriteDrivers(GoodDrivers);
    WriteConnections(GoodConnection +
                     (serverCharSet ? "ServerCharSet=" + std::string(serverCharSet) + "\n" : ""));
    const auto connection = NewConnection();
    // The connect trigger refuses the start-up itself, so its message is the start-up error. The
    // column positions come from where the engine reports the EXCEPTION inside each trigger's
    // source.
    if (refusal == Refusal::Attach) {
        EXPECT_EQ(StartUp(*connection), "exception 1\nE_CONEXAO\nConexão recusada\n"
                                        "At trigger 'T_CONEXAO' line: 1, col: 46");
        return;
    }
    // With the insert refusal, the start-up succeeds and only the statement fails. Either way, the
    // accented text must come back as exact UTF-8, whatever the database's and the connection's
    // character sets.
    ASSERT_EQ(StartUp(*connection), std::nullopt);
    TSQLQuery query;
    query.SetSQLConnection(connection.get());
    EXPECT_STREQ(ExecError(query, "INSERT INTO T VALUES (1)").what(),
                 "exception 1\nE_RECUSA\nCódigo não permitido\n"
                 "At trigger 'T_RECUSA' line: 1, col: 54");
}

std::string MessageCaseName(const testing::TestParamInfo<MessageCase>& info) {
    const auto& [databaseCharSet, serverCharSet, refusal] = info.param;
    // For example, ("WIN1252", nullptr, Attach) is named
    // "WIN1252Database_NotGivenConnection_Attach". Each combination gets its own name, made only
    // of letters, digits and underscores.
    return std::string(databaseCharSet) + "Database_" +
           (serverCharSet ? serverCharSet : "NotGiven") + "Connection_" +
           (refusal == Refusal::Statement ? "Statement" : "Attach");
}

// 2 database character sets times 5 connection choices (nullptr means no ServerCharSet line) times
// 2 refusals gives 20 cases.
INSTANTIATE_TEST_SUITE_P(CharacterSets, DatabaseMessageTest,
                         testing::Combine(testing::Values("WIN1252", "UTF8"),
                                          testing::Values("WIN1252", "UTF8", "ISO8859_1", "NONE",
                                                          nullptr),
                                          testing::Values(Refusal::Statement, Refusal::Attach)),
                         MessageCaseName);

// A trigger on COM writes a row that a unique key on a column with accents refuses. The engine
// words the column's name in UTF-8 (its metadata) and the row's value in the connection's
// character set, in one line; the caller gets both right. Embedded, and through the server.
class MixedMessageTest : public ConnectionTest, public testing::WithParamInterface<bool> {};

TEST_P(MixedMessageTest, ReadsANameInUtf8AndAValueInTheConnectionsSetOnOneLine) {
    // true runs the case through the server and skips it when none is listening; false runs it
    // embedded.
    const bool onServer = GetParam();
    if (onServer && !ServerListening())
        GTEST_SKIP() << "no Firebird server on 127.0.0.1:3050";
    // The script goes in as bytes: the column's name in UTF-8, the value in WIN1252.
    const std::string script = "CREATE TABLE COM (NOME VARCHAR(20));\n"
                               "CREATE TABLE HIST (\"DESCRI\xC3\x87\xC3\x83O\" VARCHAR(40) "
                               "CONSTRAINT UQ_HIST UNIQUE);\n"
                               "CREATE TRIGGER TRG_COM FOR COM AFTER INSERT AS BEGIN "
                               "INSERT INTO HIST VALUES ('Comunica\xE7\xE3o ' || NEW.NOME); END;\n"
                               "INSERT INTO HIST VALUES ('Comunica\xE7\xE3o TCP/IP');\n";
    // The connection file below uses the same user and password that created the database.
    const fbtest::Login login = onServer ? fbtest::ServerLogin() : fbtest::EmbeddedLogin();
    std::string database = dir_.file("mixed.fdb");
    if (onServer) {
        dir_.allowServer();
        database = "localhost:" + database;
    }
    // The fourth argument is the database's default character set; the connection also asks for
    // WIN1252.
    fbtest::CreateDatabase(database, script, login, "WIN1252");
    WriteDrivers(GoodDrivers);
    WriteConnections("[DravoConnection]\nDriverName=Interbase\nDatabase=" + database +
                     "\nUser_Name=" + login.user + "\nPassword=" + login.password +
                     "\nServerCharSet=WIN1252\n");
    const auto connection = NewConnection();
    ASSERT_EQ(StartUp(*connection), std::nullopt);
    TSQLQuery query;
    query.SetSQLConnection(connection.get());
    // On one line of the expected text, the column's name arrived as UTF-8 and the value as
    // WIN1252; both must read as UTF-8.
    EXPECT_STREQ(ExecError(query, "INSERT INTO COM (NOME) VALUES ('TCP/IP')").what(),
                 "violation of PRIMARY or UNIQUE KEY constraint \"UQ_HIST\" on table \"HIST\"\n"
                 "Problematic key value is (\"DESCRIÇÃO\" = 'Comunicação TCP/IP')\n"
                 "At trigger 'TRG_COM' line: 1, col: 54");
}

INSTANTIATE_TEST_SUITE_P(Places, MixedMessageTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Server" : "Embedded"; });

// --- Opening -----------------------------------------------------------------------------------

TEST_F(ConnectionTest, OpensWithEveryKeyOfTheConnectionFile) {
    WriteDrivers(GoodDrivers);
    // Every key a typical connection file holds, including an empty ServerCharSet and
    // ErrorResourceFile; none of them may stop the opening.
    WriteConnections("[DravoConnection]\nDriverName=Interbase\nDatabase=$DB\nUser_Name=sysdba\n"
                     "Password=$SECRET\nRoleName=RoleName\nServerCharSet=\nSQLDialect=3\n"
                     "ErrorResourceFile=\nLocaleCode=0000\nBlobSize=-1\nCommitRetain=False\n"
                     "WaitOnLocks=True\nInterbase TransIsolation=ReadCommited\nTrim Char=False\n");
    const auto connection = NewConnection();
    EXPECT_EQ(StartUp(*connection), std::nullopt);
    EXPECT_TRUE(connection->Connected());
    EXPECT_EQ(connection->State(), TConnectionState::Open);
    // The driver section's settings are copied into the connection's properties during the
    // start-up.
    EXPECT_EQ(connection->LibraryName, DRIVER_LIBRARY);
    EXPECT_EQ(connection->VendorLib, "libfbclient.so.2");
    EXPECT_EQ(connection->GetDriverFunc, "getSQLDriverINTERBASE");
    connection->Close();
    EXPECT_EQ(connection->State(), TConnectionState::Closed);
}

TEST_F(ConnectionTest, ReadsSectionsAndKeysByTheFileRules) {
    WriteDrivers(GoodDrivers);
    // Another case, a repeated section (the last counts), a repeated key (the first counts),
    // blanks around everything and comment lines.
    WriteConnections("[DravoConnection]\nDriverName=Nope\nDatabase=$MISSINGDB\n"
                     "[Other]\nx=1\n"
                     "  [ dravoCONNECTION ]  \r\n"
                     "; Database=$MISSINGDB\r\n"
                     "\t DriverName  =  Interbase \r\n"
                     "  Database =   $DB  \r\n"
                     "DATABASE=$MISSINGDB\r\n"
                     "   ;Password=x\r\n"
                     "User_Name = sysdba\r\n");
    const auto connection = NewConnection();
    EXPECT_EQ(StartUp(*connection), std::nullopt);
    // Only the last [dravoCONNECTION] section is used, so the first section's DriverName=Nope is
    // ignored. Comment lines are dropped, blanks around names and values are trimmed, and
    // "DATABASE=" stays as a separate line. The connection still opens the shared database, since
    // the first Database line is the one that counts.
    EXPECT_EQ(connection->Params,
              (std::vector<std::string>{"DriverName=Interbase", "Database=" + SharedDatabase(),
                                        "DATABASE=" + databases_->file("missing.fdb"),
                                        "User_Name=sysdba"}));
    EXPECT_TRUE(connection->Connected());
}

TEST_F(ConnectionTest, OpensWithAByteOrderMarkAtTheStartOfEachFile) {
    // Editors write the mark before a file's first section header; it must not hide it.
    const std::string mark = "\xEF\xBB\xBF";
    const std::string drivers = dir_.file("other-drivers.ini");
    // The settings file starts with the mark too, and DriverFilePath must still find its
    // [DataAccess] section.
    WriteSettings(mark + "[DataAccess]\nDriverFile=" + drivers + "\n");
    WriteText(drivers, mark + Expand(GoodDrivers));
    WriteConnections(mark + GoodConnection);
    const auto connection = NewConnection();
    EXPECT_EQ(TSQLConnection::DriverFilePath(), drivers);
    EXPECT_EQ(StartUp(*connection), std::nullopt);
    EXPECT_TRUE(connection->Connected());
}

TEST_F(ConnectionTest, FindsABareLibraryNameBesideTheProgram) {
    // The copy is named like the BareLibraryNameNotBesideProgramNorOnSearchPath case, which fails
    // without it. RemoveFiles deletes the copy afterwards.
    fs::copy_file(DRIVER_LIBRARY, Beside("libdbxfb.so"));
    WriteDrivers("[Interbase]\nLibraryName=libdbxfb.so\nGetDriverFunc=getSQLDriverINTERBASE\n"
                 "VendorLib=libfbclient.so.2\n");
    WriteConnections(GoodConnection);
    const auto connection = NewConnection();
    EXPECT_EQ(StartUp(*connection), std::nullopt);
    EXPECT_TRUE(connection->Connected());
}

// --- A failed opening, the files put right, and the next statement -----------------------------

struct RetryCase {
    const char* name;
    std::optional<std::string> connections; // nothing: no connection file
    // Always written; a case that tests a missing driver file belongs to StartupMessageTest.
    std::string drivers;
    bool firstThroughQuery; // the failed opening comes from a statement rather than the start-up
    std::string message;    // of the failed opening
    // Written before the next statement; nothing: the file stays as it was.
    std::optional<std::string> fixedConnections, fixedDrivers;
};

// Makes gtest print only the case's name.
void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

class RetryTest : public ConnectionTest, public testing::WithParamInterface<RetryCase> {};

// Each opening takes the driver name and the driver's settings from the files again, and loads
// the parameters unless an earlier opening loaded them.
TEST_P(RetryTest, TheNextStatementOpensWithTheFilesAsTheyAreThen) {
    // The statement changes no row, so it only checks that the connection opens. Only the fixed
    // files differ between the first opening and the second.
    const RetryCase& c = GetParam();
    const std::string statement = "UPDATE T SET NAME = NAME WHERE 1 = 0";
    WriteDrivers(c.drivers);
    if (c.connections)
        WriteConnections(*c.connections);
    const auto connection = NewConnection();
    TSQLQuery query;
    query.SetSQLConnection(connection.get());
    // value_or turns an unexpected successful start-up into text that fails the comparison.
    EXPECT_EQ(c.firstThroughQuery ? ExecError(query, statement).what()
                                  : StartUp(*connection).value_or("<opened>"),
              Expand(c.message));
    EXPECT_FALSE(connection->Connected());

    if (c.fixedConnections)
        WriteConnections(*c.fixedConnections);
    if (c.fixedDrivers)
        WriteDrivers(*c.fixedDrivers);
    // Exec opens the closed connection itself, from the files as they are now.
    EXPECT_EQ(Exec(query, statement), 0);
    EXPECT_TRUE(connection->Connected());
    EXPECT_EQ(connection->DriverName, "Interbase");
    EXPECT_EQ(connection->ParamValue("Database"), SharedDatabase());
}

// DriverFileReadAgain: only the driver file is fixed and the retry succeeds, so the driver file is
// read again. DriverNameReadAgainLoadedParametersKept: the fixed file's DriverName is used, but
// the Database loaded at start-up stays, so the shared database opens rather than the missing one.
// The last two cases have no file at first, so the parameters are loaded only on the retry.
INSTANTIATE_TEST_SUITE_P(
    FailFixRetry, RetryTest,
    testing::Values(
        RetryCase{"DriverFileReadAgain", GoodConnection, "[Interbase]\nLibraryName=\n", false,
                  LibraryNotSet, std::nullopt, GoodDrivers},
        // The database stays the one loaded at start-up, though the file now names another.
        RetryCase{"DriverNameReadAgainLoadedParametersKept",
                  "[DravoConnection]\nDriverName=Nope\nDatabase=$DB\n", GoodDrivers, false,
                  LibraryNotSet, "[DravoConnection]\nDriverName=Interbase\nDatabase=$MISSINGDB\n",
                  std::nullopt},
        RetryCase{"ParametersLoadedAfterAFailedLoad", std::nullopt, GoodDrivers, false,
                  NoConnectionFile, GoodConnection, std::nullopt},
        RetryCase{"FailedOpeningThroughTheQuery", std::nullopt, GoodDrivers, true, NoConnectionFile,
                  GoodConnection, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, ClosingClearsTheLoadedParameters) {
    const auto connection = StartGood();
    // The section is already loaded, and setting the same name again does not count as a change,
    // so RowsetSize from the rewritten file is not read.
    connection->LoadParamsFromIniFile(); // loaded: nothing happens
    connection->SetConnectionName("DravoConnection");
    WriteConnections(GoodConnection + "RowsetSize=5\n");
    connection->LoadParamsFromIniFile();
    EXPECT_EQ(connection->ParamValue("RowsetSize"), "");

    // Close drops the loaded parameters, so the next Open reads the file again and sees
    // RowsetSize=5.
    connection->Close();
    connection->Open();
    EXPECT_EQ(connection->ParamValue("RowsetSize"), "5");
}

TEST_F(ConnectionTest, ChangingTheConnectionNameLoadsAnotherSection) {
    // Neither section has a DriverName; only the loading of parameters is tested, not an opening.
    WriteConnections("[DravoConnection]\nDatabase=a\n[Other]\nDatabase=b\n");
    const auto connection = NewConnection();
    connection->LoadParamsFromIniFile();
    connection->SetConnectionName("other"); // exact compare: a change, though only in case
    // The name differs from the last one exactly, so this load reads again, and it finds [Other]
    // without regard to case, giving Database=b.
    connection->LoadParamsFromIniFile();
    EXPECT_EQ(connection->ParamValue("database"), "b");

    connection->SetConnectionName("");
    EXPECT_EQ(ErrorOf([&] { connection->LoadParamsFromIniFile(); }), "Connection name missing");
}

TEST_F(ConnectionTest, UserSettingsNameOtherFiles) {
    const std::string other = dir_.file("other-connections.ini");
    const std::string drivers = dir_.file("other-drivers.ini");
    // A ConnectionFile and a DriverFile both named in the per-user settings.
    WriteSettings("[DataAccess]\nConnectionFile=" + other + "\nDriverFile=" + drivers + "\n");
    WriteText(other, Expand("[DravoConnection]\nDriverName=Interbase\nDatabase=$MISSINGDB\n"));
    WriteText(drivers, Expand(GoodDrivers));
    // Beside the program: a driver name that has no driver section, and the right database.
    WriteConnections("[DravoConnection]\nDriverName=Nope\nDatabase=$DB\n");

    const auto connection = NewConnection();
    EXPECT_EQ(connection->ConnectionFilePath(), other);
    EXPECT_EQ(TSQLConnection::DriverFilePath(), drivers);
    // The start-up ends with DriverName Interbase, which only the named file holds, and with the
    // shared database, which only the file beside the program names.
    EXPECT_EQ(StartUp(*connection), std::nullopt);
    EXPECT_EQ(connection->DriverName, "Interbase");
    EXPECT_EQ(connection->ParamValue("Database"), SharedDatabase());
}

TEST_F(ConnectionTest, WithoutUserSettingsBothFilesAreBesideTheProgram) {
    // An empty ConnectionFile and a missing DriverFile key both fall back to the files beside the
    // program.
    WriteSettings("[DataAccess]\nConnectionFile=\n");
    const auto connection = NewConnection();
    EXPECT_EQ(connection->ConnectionFilePath(), Beside("dbxconnections.ini"));
    EXPECT_EQ(TSQLConnection::DriverFilePath(), Beside("dbxdrivers.ini"));
}

TEST_F(ConnectionTest, WithoutLoadParamsOnConnectUsesThePropertiesAsSet) {
    // No connection or driver file anywhere: nothing is read.
    TSQLConnection connection;
    connection.DriverName = "Interbase";
    connection.LibraryName = DRIVER_LIBRARY;
    connection.VendorLib = "libfbclient.so.2";
    connection.GetDriverFunc = "getSQLDriverINTERBASE";
    connection.Params = {"Database=" + SharedDatabase(), "User_Name=sysdba"};
    connection.Open();
    EXPECT_TRUE(connection.Connected());
    connection.Close();
    // Opening again after Close still works, so closing keeps Params that were set by hand and not
    // loaded from a file.
    connection.Open();
    EXPECT_TRUE(connection.Connected());
}

TEST_F(ConnectionTest, ParamValueMatchesTheFirstNameWithoutRegardToCase) {
    TSQLConnection connection;
    // "Password" has no '=' and is skipped, so "password=" is the first match and its value is
    // empty. "Database=a=b" gives everything after the first '='.
    connection.Params = {"Password", "password=", "PASSWORD=x", "Database=a=b"};
    EXPECT_EQ(connection.ParamValue("Password"), "");
    EXPECT_EQ(connection.ParamValue("DATABASE"), "a=b");
    connection.ClearParams();
    EXPECT_TRUE(connection.Params.empty());
}

// --- Statements through the query --------------------------------------------------------------

TEST_F(ConnectionTest, ExecSQLOpensAClosedConnectionAndCommitsEachStatement) {
    UseOwnDatabase();
    WriteDrivers(GoodDrivers);
    // RowsetSize=abc is not a number, yet the statements below run without a conversion error.
    WriteConnections(GoodConnection + "RowsetSize=abc\n");
    auto connection = NewConnection();
    // The parameters are loaded but the connection is not opened; the first Exec opens it.
    connection->LoadParamsFromIniFile();
    TSQLQuery query;
    query.SetSQLConnection(connection.get());
    EXPECT_EQ(query.SQLConnection(), connection.get());

    Exec(query, "CREATE TABLE EQUIP (CODIGO INTEGER)");
    EXPECT_TRUE(connection->Connected());
    Exec(query, "ALTER TABLE EQUIP ADD IP VARCHAR(15)");
    EXPECT_EQ(Exec(query, "INSERT INTO EQUIP (CODIGO, IP) VALUES (1, '10.0.0.1')"), 1);
    // After ExecSQL the query holds no open result, and no transaction is left open on the
    // connection.
    EXPECT_FALSE(query.Active());
    EXPECT_FALSE(connection->InTransaction());

    // Seen from another attachment while ours stays open: each statement is committed.
    EXPECT_EQ(fbtest::Select(Database(), "SELECT CODIGO, IP FROM EQUIP"),
              (std::vector<std::vector<std::string>>{{"1", "10.0.0.1"}}));
}

TEST_F(ConnectionTest, ExplicitTransactionCommitsOrRollsBack) {
    // The connection has not been started up, so the connection file's parameters are loaded by
    // hand first.
    UseOwnDatabase("CREATE TABLE COM (NOME VARCHAR(20));");
    WriteDrivers(GoodDrivers);
    WriteConnections(GoodConnection);
    auto connection = NewConnection();
    connection->LoadParamsFromIniFile();
    TSQLQuery query;
    query.SetSQLConnection(connection.get());

    connection->StartTransaction(); // opens the closed connection first
    EXPECT_TRUE(connection->InTransaction());
    Exec(query, "INSERT INTO COM (NOME) VALUES ('SERIAL')");
    // The rollback discards the SERIAL row, so the final select sees only TCP/IP.
    connection->Rollback();
    EXPECT_FALSE(connection->InTransaction());

    connection->StartTransaction();
    Exec(query, "INSERT INTO COM (NOME) VALUES ('TCP/IP')");
    connection->Commit();
    connection->Close();
    EXPECT_EQ(fbtest::Select(Database(), "SELECT NOME FROM COM"),
              (std::vector<std::vector<std::string>>{{"TCP/IP"}}));
    // Once the connection is closed, Commit raises an error instead of doing nothing.
    EXPECT_EQ(ErrorOf([&] { connection->Commit(); }), "Connection is not open");
}

TEST_F(ConnectionTest, AlreadyPresentFailuresReachTheCaller) {
    // Both the table and its row already exist, so the CREATE, the ALTER and the INSERT below each
    // fail.
    UseOwnDatabase("CREATE TABLE EQUIP (CODIGO INTEGER NOT NULL PRIMARY KEY, IP VARCHAR(15));\n"
                   "INSERT INTO EQUIP VALUES (1, 'x');");
    auto connection = StartGood();
    TSQLQuery query;
    query.SetSQLConnection(connection.get());

    for (const char* sql :
         {"CREATE TABLE EQUIP (CODIGO INTEGER)", "ALTER TABLE EQUIP ADD IP INTEGER"}) {
        const EDatabaseError error = ExecError(query, sql);
        // A repeated CREATE and a repeated column count as AlreadyPresent and carry engine error
        // codes. A duplicate row and a missing table count as Other.
        EXPECT_EQ(error.Category(), ErrorCategory::AlreadyPresent) << sql << ": " << error.what();
        EXPECT_FALSE(error.Codes().empty()) << sql;
    }
    // A duplicate row is not the statement's own object.
    EXPECT_EQ(ExecError(query, "INSERT INTO EQUIP (CODIGO) VALUES (1)").Category(),
              ErrorCategory::Other);
    const EDatabaseError missing = ExecError(query, "ALTER TABLE NOPE ADD X INTEGER");
    EXPECT_EQ(missing.Category(), ErrorCategory::Other);
    EXPECT_NE(std::string(missing.what()).find("NOPE"), std::string::npos) << missing.what();
    // A failed statement leaves the connection open and usable.
    EXPECT_TRUE(connection->Connected());
    // The only row is updated, which proves the connection still works after three failed
    // statements.
    EXPECT_EQ(Exec(query, "UPDATE EQUIP SET IP = 'y'"), 1);
}

TEST_F(ConnectionTest, KeptStatementSurvivesClosingAndFreeingTheConnection) {
    auto connection = StartGood();
    TSQLQuery query;
    query.SetSQLConnection(connection.get());

    Exec(query, "UPDATE T SET NAME = NAME WHERE 1 = 0");
    // Close frees the statement the query kept from its last run. Exec then prepares a new one and
    // opens the connection again.
    connection->Close();                                 // frees the statement the query keeps
    Exec(query, "UPDATE T SET NAME = NAME WHERE 1 = 0"); // reopens
    EXPECT_TRUE(connection->Connected());

    // A second query's statement after a reopening is not touched by the first's release.
    TSQLQuery other;
    other.SetSQLConnection(connection.get());
    connection->Close();
    Exec(other, "UPDATE T SET NAME = NAME WHERE 1 = 0");
    // Clearing query's SQL must not disturb other. other's ExecSQL reruns its kept statement
    // without Exec's close-and-replace, and that statement changes no row.
    query.SQL().Clear();
    EXPECT_EQ(other.ExecSQL(), 0);

    // This drops the last owner of the data module, so the module and its connection are
    // destroyed, and the query is left with no connection.
    connection.reset();
    EXPECT_EQ(query.SQLConnection(), nullptr);
    query.SQL().Add("UPDATE T SET NAME = NAME");
    // With no connection, running the query raises an error rather than using the destroyed
    // connection.
    EXPECT_EQ(ErrorOf([&] { query.ExecSQL(); }), "Missing SQLConnection property");
}

TEST_F(ConnectionTest, QueryFreedBeforeTheConnection) {
    WriteDrivers(GoodDrivers);
    WriteConnections(GoodConnection);
    // No start-up here; the query's statement opens the connection from the files written above.
    auto connection = NewConnection();
    {
        TSQLQuery query;
        query.SetSQLConnection(connection.get());
        Exec(query, "UPDATE T SET NAME = NAME WHERE 1 = 0");
    }
    // Destroying the query first leaves the connection open.
    EXPECT_TRUE(connection->Connected());
}

} // namespace
