/*
 * Drives a Firebird attachment and its two transactions through the client's object interface. The
 * caller asks transaction() for the handle a statement runs in, then reports the outcome through
 * statementSucceeded, statementFailed or statementAbandoned, which commit, keep or roll back the
 * statement transaction. Rollbacks of both transactions go through rollBack, so a failed one parks
 * the handle in unfinished_, and start retries those before any new transaction begins. Failures
 * return 0 with a filled DbxError; 1 means success.
 */
#include "Attachment.h"

#include "ClientErrors.h"
#include "ParameterBlocks.h"

#include <algorithm>
#include <utility>

namespace fbdriver {

namespace {

// A name of the database's metadata as a UTF-8 string literal, whatever the connection's set.
std::string utf8Literal(const char* name) {
    // Single quotes are doubled so the name stays inside the literal: a'b becomes _UTF8 'a''b'.
    std::string literal = "_UTF8 '";
    for (const char* c = name; *c; ++c)
        literal += *c == '\'' ? std::string("''") : std::string(1, *c);
    return literal + "'";
}

} // namespace

bool endsTransaction(const DbxError& error) {
    // isc_savepoint_backout_err: undoing the statement failed (a write error), and the engine
    // marked the transaction invalid; its commit would fail with isc_trans_invalid.
    static const long Codes[] = {isc_bad_trans_handle, isc_trans_invalid, isc_savepoint_backout_err,
                                 isc_tra_state, isc_req_no_trans};
    const long* end = error.codes + error.code_count;
    return error.category == DBX_ERROR_CONNECTION_LOST ||
           std::find_first_of(error.codes, end, std::begin(Codes), std::end(Codes)) != end;
}

int Attachment::open(const std::string& database, const std::string& parameters, DbxError* error) {
    if (attachment_)
        return driverError(error, "The connection is already open");
    Status status(client_);
    Firebird::IAttachment* attached = client_.attach(status.get(), database, parameters);
    if (!status.ok(error))
        return 0;
    // The handle is kept only once the status shows success, so a failed attach leaves the object
    // closed.
    attachment_ = attached;
    return 1;
}

void Attachment::close() {
    discard(explicit_);
    // Every statement run in it was committed or undone: it holds nothing.
    discard(statement_);
    // One last try; the server discards what is left when the attachment ends.
    DbxError ignored;
    finishUnfinished(&ignored);
    for (Firebird::ITransaction* transaction : unfinished_)
        transaction->release();
    unfinished_.clear();
    if (!attachment_)
        return;
    Status status(client_);
    attachment_->detach(status.get());
    // A successful detach gives up the handle itself; after a failure it must still be released,
    // and the pointer is cleared either way so a second close, as from the destructor, does
    // nothing.
    if (status.failed())
        attachment_->release();
    attachment_ = nullptr;
}

int Attachment::startExplicit(DbxError* error) {
    if (!attachment_)
        return driverError(error, "The connection is not open");
    if (explicit_)
        return driverError(error, "A transaction is already started");
    return start(explicit_, error);
}

int Attachment::endExplicit(bool commit, DbxError* error) {
    if (!explicit_)
        return driverError(error, "No transaction is started");
    if (!commit) {
        // The handle leaves explicit_ before the rollback, so even a failed rollback ends the
        // explicit transaction and the handle goes to unfinished_ or is released.
        Firebird::ITransaction* transaction = std::exchange(explicit_, nullptr);
        return rollBack(transaction, error);
    }
    Status status(client_);
    explicit_->commit(status.get());
    if (!status.ok(error))
        return 0;
    // Cleared only on success: after a failed commit inExplicit stays true and the caller can
    // still roll back.
    explicit_ = nullptr;
    return 1;
}

Firebird::ITransaction* Attachment::transaction(Scope scope, DbxError* error) {
    if (!attachment_) {
        driverError(error, "The connection is not open");
        return nullptr;
    }
    if (scope == Scope::Explicit) {
        // A statement prepared in an explicit transaction never falls back to the statement
        // transaction; null with the error filled is the signal.
        if (!explicit_)
            driverError(error, "The transaction the statement was prepared in has ended");
        return explicit_;
    }
    // An existing statement transaction is reused; otherwise start fills statement_, or leaves it
    // null with the error filled.
    return statement_ || start(statement_, error) ? statement_ : nullptr;
}

int Attachment::statementSucceeded(Scope scope, DbxError* error) {
    if (scope == Scope::Explicit || !statement_)
        return 1;
    Status status(client_);
    if (options_.commitRetain) {
        // commitRetaining keeps the same handle, so statement_ stays set; a plain commit gives the
        // handle up only when it succeeds.
        statement_->commitRetaining(status.get());
    } else {
        statement_->commit(status.get());
        if (!status.failed())
            statement_ = nullptr;
    }
    if (status.ok(error))
        return 1;
    // A failed commit leaves the statement's work uncommitted, so the transaction is rolled back
    // and the statement reports failure.
    discard(statement_);
    return 0;
}

void Attachment::statementFailed(Scope scope, DbxError* error) {
    if (error->category == DBX_ERROR_ALREADY_PRESENT && !options_.waitOnLocks &&
        !presentAsCommitted(*error)) {
        // Example: CREATE TABLE is refused because another, uncommitted transaction made that
        // table; the catalog query finds no committed row, so the refusal becomes a plain error
        // naming no table or column.
        error->category = DBX_ERROR_OTHER;
        error->present_table[0] = error->present_column[0] = '\0';
    }
    if (scope == Scope::Statement &&
        (endsTransaction(*error) || options_.isolation != Isolation::ReadCommitted))
        discard(statement_);
}

void Attachment::statementAbandoned(Scope scope) {
    if (scope == Scope::Statement)
        discard(statement_);
}

bool Attachment::presentAsCommitted(const DbxError& error) {
    const std::string table = utf8Literal(error.present_table);
    const std::string sql =
        *error.present_column
            ? "SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = " + table +
                  " AND RDB$FIELD_NAME = " + utf8Literal(error.present_column)
            : "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = " + table;
    // A read-only read-committed transaction sees what is committed, and waits for nothing.
    const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_nowait,
                                 isc_tpb_read_committed, isc_tpb_rec_version};
    Status status(client_);
    Firebird::ITransaction* reading = attachment_->startTransaction(status.get(), sizeof tpb, tpb);
    if (status.failed())
        return false;
    bool found = false;
    if (Firebird::IResultSet* rows =
            attachment_->openCursor(status.get(), reading, 0, sql.c_str(), SQL_DIALECT_V6, nullptr,
                                    nullptr, nullptr, nullptr, 0)) {
        Firebird::IMessageMetadata* format = rows->getMetadata(status.get());
        if (!status.failed()) {
            std::vector<unsigned char> row(format->getMessageLength(status.get()));
            found = !status.failed() &&
                    rows->fetchNext(status.get(), row.data()) == Firebird::IStatus::RESULT_OK;
            format->release();
        }
        rows->close(status.get());
        if (status.failed())
            rows->release();
    }
    reading->rollback(status.get());
    if (status.failed())
        reading->release();
    return found;
}

int Attachment::endStatementTransaction(DbxError* error) {
    if (statement_) {
        Status status(client_);
        statement_->commit(status.get());
        if (!status.ok(error)) {
            discard(statement_);
            return 0;
        }
        statement_ = nullptr;
    }
    clearError(error);
    return 1;
}

int Attachment::start(Firebird::ITransaction*& transaction, DbxError* error) {
    if (!finishUnfinished(error))
        return 0;
    const std::string tpb = transactionParameters(options_);
    Status status(client_);
    Firebird::ITransaction* started =
        attachment_->startTransaction(status.get(), static_cast<unsigned>(tpb.size()),
                                      reinterpret_cast<const unsigned char*>(tpb.data()));
    if (!status.ok(error))
        return 0;
    // The slot is written only on success, so after a failure it stays null.
    transaction = started;
    return 1;
}

void Attachment::discard(Firebird::ITransaction*& transaction) {
    if (!transaction)
        return;
    DbxError ignored;
    // The rollback's own error is dropped: the caller reports its own failure, and a failed
    // rollback still leaves the handle tracked.
    rollBack(std::exchange(transaction, nullptr), &ignored);
}

int Attachment::rollBack(Firebird::ITransaction* transaction, DbxError* error) {
    Status status(client_);
    transaction->rollback(status.get());
    if (status.ok(error))
        return 1;
    // A handle whose transaction died with the failure can never be rolled back, so keeping it
    // would make every retry fail; it is only released.
    if (endsTransaction(*error))
        transaction->release();
    else
        unfinished_.push_back(transaction);
    return 0;
}

int Attachment::finishUnfinished(DbxError* error) {
    while (!unfinished_.empty()) {
        Firebird::ITransaction* transaction = unfinished_.back();
        // Popped before the attempt; a failed rollBack pushes it back unless it died, so the loop
        // stops at the first refusal with the rest still kept.
        unfinished_.pop_back();
        if (!rollBack(transaction, error))
            return 0;
    }
    return 1;
}

} // namespace fbdriver
