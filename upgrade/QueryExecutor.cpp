/*
 * Implements the runner's executor on a TSQLQuery and the connection linked to it. Every call that
 * can fail runs inside Guarded, which turns a raised database error or standard exception into a
 * StepFailure, so nothing is raised to the runner. Connection() raises when the query has no
 * connection, and that too comes back as a failure. Connected, InTransaction and SqlDialect read
 * the connection without raising.
 */
#include "QueryExecutor.h"

namespace {

// Runs `call` and hands back what it raised, of whatever kind, as a failure.
template <typename Call> CallResult Guarded(Call call) {
    try {
        call();
        return {};
    } catch (const EDatabaseError& error) {
        // Only a database error keeps its category and the object it names as present, which the
        // runner compares with the step's own.
        return StepFailure{error.Category(), error.what(), error.Present()};
    } catch (const std::exception& error) {
        // With no category and no object, this failure can never count as already present.
        return StepFailure{ErrorCategory::Other, error.what(), {}};
    }
}

} // namespace

TSQLConnection& QueryExecutor::Connection() const {
    TSQLConnection* connection = query_.SQLConnection();
    if (!connection)
        throw EDatabaseError("Missing SQLConnection property");
    return *connection;
}

bool QueryExecutor::Connected() const {
    return query_.SQLConnection() && query_.SQLConnection()->Connected();
}

CallResult QueryExecutor::Open() {
    return Guarded([&] { Connection().Open(); });
}

CallResult QueryExecutor::Execute(const char* statement) {
    return Guarded([&] {
        // The query is closed and emptied first, so it holds only this statement as its one line.
        query_.Close();
        query_.SQL().Clear();
        query_.SQL().Add(statement);
        query_.ExecSQL(false);
    });
}

CallResult QueryExecutor::StartTransaction() {
    return Guarded([&] { Connection().StartTransaction(); });
}

CallResult QueryExecutor::Commit() {
    return Guarded([&] { Connection().Commit(); });
}

CallResult QueryExecutor::Rollback() {
    return Guarded([&] { Connection().Rollback(); });
}

bool QueryExecutor::InTransaction() const {
    return query_.SQLConnection() && query_.SQLConnection()->InTransaction();
}

CallResult QueryExecutor::EndStatementTransaction() {
    return Guarded([&] {
        // Without a connection there is nothing to end, and Connection() is not reached, so the
        // call succeeds.
        if (Connected())
            Connection().EndStatementTransaction();
    });
}

int QueryExecutor::SqlDialect() const {
    // 0 while closed makes StatementOf choose the step's main statement.
    return Connected() ? query_.SQLConnection()->SqlDialect() : 0;
}
