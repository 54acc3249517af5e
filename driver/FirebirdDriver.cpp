// The driver behind getSQLDriverINTERBASE: the DbxDriver table on top of the Firebird client
// library, which it loads by name at run time.
#include "ClientErrors.h"
#include "DriverConnection.h"
#include "DriverStatement.h"
#include "FbClient.h"
#include "dbxdriver.h"

#include <memory>
#include <new>
#include <type_traits>

using namespace fbdriver;

namespace {

struct Driver {
    DbxDriver table; // first, so that the DbxDriver* handed out leads back here
    FbClient client;
};

Driver* driverOf(DbxDriver* table) {
    return reinterpret_cast<Driver*>(table);
}

} // namespace

// --- The table's entries -------------------------------------------------------------------

namespace {

DbxConnection* newConnection(DbxDriver* table, DbxError* error) {
    clearError(error);
    return new DbxConnection(driverOf(table)->client);
}

int setOption(DbxConnection* connection, const char* name, const char* value, DbxError* error) {
    std::string problem;
    if (!setOptionValue(connection->options, name, value, connection->attachment.isOpen(), problem))
        return driverError(error, problem);
    clearError(error);
    return 1;
}

int connect(DbxConnection* connection, const char* database, const char* user, const char* password,
            DbxError* error) {
    return connection->attach(database, user, password, error);
}

int startTransaction(DbxConnection* connection, DbxError* error) {
    if (!connection->attachment.startExplicit(error))
        return 0;
    clearError(error);
    return 1;
}

int endTransaction(DbxConnection* connection, bool commit, DbxError* error) {
    if (!connection->attachment.endExplicit(commit, error))
        return 0;
    clearError(error);
    return 1;
}

int commit(DbxConnection* connection, DbxError* error) {
    return endTransaction(connection, true, error);
}

int rollback(DbxConnection* connection, DbxError* error) {
    return endTransaction(connection, false, error);
}

int inTransaction(DbxConnection* connection) {
    return connection->attachment.inExplicit();
}

int endStatementTransaction(DbxConnection* connection, DbxError* error) {
    return connection->attachment.endStatementTransaction(error);
}

int sqlDialect(DbxConnection* connection) {
    return connection->attachment.isOpen() ? static_cast<int>(connection->dialect) : 0;
}

// rowset_size only shapes the fetching of result sets, which this driver does not offer. The
// client's statement is made by the prepare, and over a network in the prepare's own request, so
// a new statement per execution costs nothing.
DbxStatement* newStatement(DbxConnection* connection, int /*rowset_size*/, DbxError* error) {
    if (!connection->attachment.isOpen()) {
        driverError(error, "The connection is not open");
        return nullptr;
    }
    auto statement = std::make_unique<DbxStatement>(connection);
    connection->statements.insert(statement.get());
    clearError(error);
    return statement.release();
}

int prepare(DbxStatement* statement, const char* sql, DbxError* error) {
    return statement->prepare(sql, error);
}

int execute(DbxStatement* statement, DbxError* error) {
    return statement->execute(error);
}

int rowsAffected(DbxStatement* statement, long long* rows, DbxError* error) {
    return statement->rowsAffected(rows, error);
}

// Freeing null does nothing, as the interface promises; so does deleting null.
void freeStatement(DbxStatement* statement) {
    delete statement;
}

void freeConnection(DbxConnection* connection) {
    delete connection;
}

void freeDriver(DbxDriver* table) {
    delete driverOf(table);
}

} // namespace

namespace {

// What a failure that escapes an entry says in the entry's error record, when it has one.
void reportEscaped(DbxError* error, const char* text) {
    driverError(error, text);
}
template <typename Argument> void reportEscaped(Argument, const char*) {}

// Every entry of the table runs behind this guard: whatever it throws (memory running out
// included) is reported in its error record as a failure, and no C++ exception reaches the
// caller's side of the C interface. An entry without an error record then returns 0 or nothing.
template <typename Entry> struct Guard;
template <typename Result, typename... Arguments> struct Guard<Result (*)(Arguments...)> {
    template <Result (*Entry)(Arguments...)> static Result call(Arguments... arguments) noexcept {
        try {
            return Entry(arguments...);
        } catch (const std::bad_alloc&) {
            (reportEscaped(arguments, "Out of memory in the driver"), ...);
        } catch (const std::exception& failure) {
            (reportEscaped(arguments, failure.what()), ...);
        } catch (...) {
            (reportEscaped(arguments, "Unexpected failure in the driver"), ...);
        }
        return Result();
    }
};
template <auto Entry> constexpr auto guarded = &Guard<decltype(Entry)>::template call<Entry>;

int getDriver(const char* vendorLib, DbxDriver** driver, DbxError* error) {
    *driver = nullptr;
    auto created = std::make_unique<Driver>();
    std::string problem;
    if (!created->client.load(vendorLib, problem))
        return driverError(error, problem);
    created->table = DbxDriver{
        DBX_API_VERSION,         guarded<newConnection>,    guarded<setOption>,
        guarded<connect>,        guarded<startTransaction>, guarded<commit>,
        guarded<rollback>,       guarded<inTransaction>,    guarded<endStatementTransaction>,
        guarded<sqlDialect>,     guarded<newStatement>,     guarded<prepare>,
        guarded<execute>,        guarded<rowsAffected>,     guarded<freeStatement>,
        guarded<freeConnection>, guarded<freeDriver>};
    *driver = &created.release()->table;
    clearError(error);
    return 1;
}

} // namespace

// error_resource_file is not needed: the client library carries its own message texts.
extern "C" __attribute__((visibility("default"))) int
getSQLDriverINTERBASE(const char* vendor_lib, const char* /*error_resource_file*/,
                      DbxDriver** driver, DbxError* error) {
    static_assert(std::is_same_v<decltype(&getSQLDriverINTERBASE), DbxGetDriverFunc>);
    return guarded<getDriver>(vendor_lib, driver, error);
}
