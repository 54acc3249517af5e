#include "DriverStatement.h"

#include "ClientErrors.h"

using namespace fbdriver;

namespace {

const char* const ClosedStatement = "The statement's connection is closed";

// Whether executing a statement of this type can insert, update or delete rows, which makes its
// count of affected rows worth a request to the server: INSERT, UPDATE, DELETE and
// procedure-like statements (EXECUTE PROCEDURE, EXECUTE BLOCK, UPDATE OR INSERT ... RETURNING).
bool changesRows(unsigned type) {
    return type == isc_info_sql_stmt_insert || type == isc_info_sql_stmt_update ||
           type == isc_info_sql_stmt_delete || type == isc_info_sql_stmt_exec_procedure;
}

} // namespace

// Over a network the client sends the release along with the connection's next request, at no
// cost of its own.
void DbxStatement::freeClientStatement() {
    if (!statement_)
        return;
    Status status(connection->client);
    statement_->free(status.get());
    if (status.failed())
        statement_->release();
    statement_ = nullptr;
}

// The prepare's own request asks for the statement's type, and the client keeps it: reading it
// costs no further request over a network.
bool DbxStatement::learnType(DbxError* error) {
    Status status(connection->client);
    type_ = statement_->getType(status.get());
    return status.ok(error);
}

int DbxStatement::prepare(const char* sql, DbxError* error) {
    if (!connection)
        return driverError(error, ClosedStatement);
    // A statement prepared again was not executed since: it holds no work in any transaction.
    freeClientStatement();
    rows_ = 0;
    Attachment& attachment = connection->attachment;
    scope_ = attachment.currentScope();
    Firebird::ITransaction* transaction = attachment.transaction(*scope_, error);
    if (!transaction)
        return 0;
    Status status(connection->client);
    Firebird::IStatement* prepared =
        attachment.handle()->prepare(status.get(), transaction, 0, sql, connection->dialect,
                                     Firebird::IStatement::PREPARE_PREFETCH_TYPE);
    if (!status.ok(error)) {
        attachment.statementFailed(*scope_, error);
        scope_.reset();
        return 0;
    }
    statement_ = prepared;
    if (!learnType(error)) {
        freeClientStatement();
        return 0;
    }
    clearError(error);
    return 1;
}

// Runs the statement and learns the rows it changed. A query's rows are not fetched: its cursor
// is opened, so that the query runs, and closed.
bool DbxStatement::run(Firebird::ITransaction* transaction, DbxError* error) {
    Status status(connection->client);
    if (type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd) {
        if (Firebird::IResultSet* cursor =
                statement_->openCursor(status.get(), transaction, nullptr, nullptr, nullptr, 0)) {
            cursor->close(status.get());
            if (status.failed())
                cursor->release();
        }
    } else {
        statement_->execute(status.get(), transaction, nullptr, nullptr, nullptr, nullptr);
    }
    if (!status.ok(error)) {
        connection->attachment.statementFailed(*scope_, error);
        return false;
    }
    if (changesRows(type_)) {
        rows_ = static_cast<long long>(statement_->getAffectedRecords(status.get()));
        if (!status.ok(error)) {
            // The work of an executed statement that cannot be counted is not committed.
            connection->attachment.statementAbandoned(*scope_);
            return false;
        }
    }
    return connection->attachment.statementSucceeded(*scope_, error);
}

int DbxStatement::execute(DbxError* error) {
    if (!connection)
        return driverError(error, ClosedStatement);
    if (!statement_)
        return driverError(error, "The statement is not prepared");
    Attachment& attachment = connection->attachment;
    // A statement executed again runs in the transaction of that moment.
    if (!scope_)
        scope_ = attachment.currentScope();
    rows_ = 0;
    Firebird::ITransaction* transaction = attachment.transaction(*scope_, error);
    const bool ran = transaction && run(transaction, error);
    scope_.reset();
    if (!ran)
        return 0;
    clearError(error);
    return 1;
}

int DbxStatement::rowsAffected(long long* count, DbxError* error) const {
    if (!connection)
        return driverError(error, ClosedStatement);
    *count = rows_;
    clearError(error);
    return 1;
}

// The statement has no pending work of its own: an executed statement is committed or undone
// before execute returns.
void DbxStatement::release() {
    freeClientStatement();
    connection->statements.erase(this);
    connection = nullptr;
}
