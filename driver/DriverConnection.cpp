#include "DriverConnection.h"

#include "ClientErrors.h"
#include "DriverStatement.h"
#include "ParameterBlocks.h"

#include <algorithm>

using namespace fbdriver;

namespace {

// Whether a failure took the transaction or the whole attachment with it: the connection is lost
// or shut down, or the transaction's handle is no longer valid. Any other failure of a statement
// leaves its transaction as it was before the statement, which the database has undone.
bool endsTransaction(const DbxError& error) {
    return error.category == DBX_ERROR_CONNECTION_LOST ||
           std::find(error.codes, error.codes + error.code_count, isc_bad_trans_handle) !=
               error.codes + error.code_count;
}

// The attach's parameters: the login and the options that shape the attachment.
int attachParameters(const Options& options, const char* user, const char* password, Dpb& dpb,
                     DbxError* error) {
    if (!dpb.text(isc_dpb_user_name, user))
        return driverError(error, "The user name is longer than 255 bytes");
    if (*password && !dpb.text(isc_dpb_password, password))
        return driverError(error, "The password is longer than 255 bytes");
    if (!options.role.empty() && !dpb.text(isc_dpb_sql_role_name, options.role))
        return driverError(error, "Option \"RoleName\" is longer than 255 bytes");
    if (!options.charset.empty() && !dpb.text(isc_dpb_lc_ctype, options.charset))
        return driverError(error, "Option \"ServerCharSet\" is longer than 255 bytes");
    if (options.dialect)
        dpb.integer(isc_dpb_sql_dialect, options.dialect);
    if (options.connectTimeout >= 0)
        dpb.integer(isc_dpb_connect_timeout, options.connectTimeout);
    return 1;
}

} // namespace

DbxConnection::~DbxConnection() {
    while (!statements.empty())
        (*statements.begin())->release();
    abandon(explicitTr);
    // Every statement run in it was committed or undone: it holds nothing.
    abandon(autoTr);
    if (db) {
        ISC_STATUS_ARRAY status;
        client.isc_detach_database(status, &db);
    }
}

int DbxConnection::attach(const char* database, const char* user, const char* password,
                          DbxError* error) {
    if (db)
        return driverError(error, "The connection is already open");
    Dpb dpb;
    if (!attachParameters(options, user, password, dpb, error))
        return 0;
    std::string target = database;
    if (!options.hostName.empty() && !namesHost(target))
        target = options.hostName + (options.port.empty() ? "" : "/" + options.port) + ":" + target;
    if (!clientCall(client, error, &FbClient::isc_attach_database, short(0), target.c_str(), &db,
                    static_cast<short>(dpb.bytes().size()), dpb.bytes().data())) {
        db = 0;
        return 0;
    }
    if (!readDialect(error)) {
        ISC_STATUS_ARRAY ignored;
        client.isc_detach_database(ignored, &db);
        db = 0;
        return 0;
    }
    clearError(error);
    return 1;
}

// Statements run in the dialect the connection file gives, or else in the database's own.
int DbxConnection::readDialect(DbxError* error) {
    if (options.dialect) {
        dialect = static_cast<unsigned short>(options.dialect);
        return 1;
    }
    const char items[] = {isc_info_db_sql_dialect, isc_info_end};
    char reply[32];
    if (!clientCall(client, error, &FbClient::isc_database_info, &db, short(sizeof items), items,
                    short(sizeof reply), reply))
        return 0;
    if (reply[0] == isc_info_db_sql_dialect)
        dialect =
            static_cast<unsigned short>(infoInteger(reply + 3, int(infoInteger(reply + 1, 2))));
    return 1;
}

int DbxConnection::startTransaction(isc_tr_handle& transaction, DbxError* error) {
    std::string tpb = {isc_tpb_version3, isc_tpb_write,
                       options.waitOnLocks ? char(isc_tpb_wait) : char(isc_tpb_nowait)};
    if (options.isolation == Isolation::RepeatableRead) {
        tpb += char(isc_tpb_concurrency);
    } else {
        // Reads the latest committed version of a row instead of waiting for it.
        tpb += char(isc_tpb_read_committed);
        tpb += char(isc_tpb_rec_version);
    }
    return clientCall(client, error, &FbClient::isc_start_transaction, &transaction, short(1), &db,
                      int(tpb.size()), tpb.data());
}

int DbxConnection::startExplicit(DbxError* error) {
    if (!db)
        return driverError(error, "The connection is not open");
    if (explicitTr)
        return driverError(error, "A transaction is already started");
    if (!startTransaction(explicitTr, error))
        return 0;
    clearError(error);
    return 1;
}

// After a failed commit the transaction stays open, as the client leaves it, so that it can
// still be rolled back. After a failed rollback nothing is left to try: the handle is given up,
// and the server discards the transaction's work when the attachment ends, so that later
// statements never run inside it.
int DbxConnection::endExplicit(bool commit, DbxError* error) {
    if (!explicitTr)
        return driverError(error, "No transaction is started");
    const bool ended =
        commit ? clientCall(client, error, &FbClient::isc_commit_transaction, &explicitTr)
               : clientCall(client, error, &FbClient::isc_rollback_transaction, &explicitTr);
    if (!ended) {
        if (!commit)
            explicitTr = 0;
        return 0;
    }
    clearError(error);
    return 1;
}

int DbxConnection::autoTransaction(DbxError* error) {
    return autoTr || startTransaction(autoTr, error);
}

int DbxConnection::commitAuto(DbxError* error) {
    const bool committed =
        options.commitRetain
            ? clientCall(client, error, &FbClient::isc_commit_retaining, &autoTr)
            : clientCall(client, error, &FbClient::isc_commit_transaction, &autoTr);
    if (!committed)
        abandon(autoTr);
    return committed;
}

// Under read committed a statement sees what is committed when it runs, however old its
// transaction; under repeatable read it would see the snapshot of an earlier statement, so the
// transaction is not kept there.
void DbxConnection::afterAutoFailure(const DbxError& error) {
    if (endsTransaction(error) || options.isolation != Isolation::ReadCommitted)
        abandon(autoTr);
}

int DbxConnection::endAuto(DbxError* error) {
    if (autoTr && !clientCall(client, error, &FbClient::isc_commit_transaction, &autoTr)) {
        abandon(autoTr);
        return 0;
    }
    clearError(error);
    return 1;
}

void DbxConnection::abandon(isc_tr_handle& transaction) {
    if (!transaction)
        return;
    ISC_STATUS_ARRAY status;
    client.isc_rollback_transaction(status, &transaction);
    transaction = 0;
}
