/*
 * Attaches a connection and settles the dialect its statements run in, and releases the client
 * statements of every statement still made on it when destroyed. attach builds the parameter block
 * from the options, prefixes host and port when the database string names no server, opens the
 * attachment, then reads the dialect. A failed dialect read closes the attachment again, so the
 * connection is left unopened.
 */
#include "DriverConnection.h"

#include "ClientErrors.h"
#include "DriverStatement.h"
#include "ParameterBlocks.h"

using namespace fbdriver;

DbxConnection::~DbxConnection() {
    // Each release erases the statement from the set, so the loop ends; a range-for would be
    // broken by that erase.
    while (!statements.empty())
        (*statements.begin())->release();
}

int DbxConnection::attach(const char* database, const char* user, const char* password,
                          DbxError* error) {
    if (attachment.isOpen())
        return driverError(error, "The connection is already open");
    Dpb dpb;
    std::string problem;
    if (!attachParameters(options, user, password, dpb, problem))
        return driverError(error, problem);
    std::string target = database;
    if (!options.hostName.empty() && !namesHost(target))
        target = options.hostName + (options.port.empty() ? "" : "/" + options.port) + ":" + target;
    if (!attachment.open(target, dpb.bytes(), error))
        return 0;
    if (!readDialect(error)) {
        attachment.close();
        return 0;
    }
    clearError(error);
    return 1;
}

// Statements run in the dialect the connection file gives, or else in the database's own.
int DbxConnection::readDialect(DbxError* error) {
    if (options.dialect) {
        dialect = static_cast<unsigned>(options.dialect);
        return 1;
    }
    const unsigned char items[] = {isc_info_db_sql_dialect, isc_info_end};
    unsigned char reply[32];
    Status status(client);
    attachment.handle()->getInfo(status.get(), sizeof items, items, sizeof reply, reply);
    if (!status.ok(error))
        return 0;
    // When the reply lacks the item, dialect keeps its earlier value, 3 by default.
    if (const auto value = infoValue(reply, sizeof reply, isc_info_db_sql_dialect))
        dialect = static_cast<unsigned>(*value);
    return 1;
}
