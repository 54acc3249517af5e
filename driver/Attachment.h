// A connection's attachment and its transactions, with every rule of the transaction that
// statements run in outside an explicit one (the statement transaction).
//
// Invariants:
// - Only this class starts, ends or drops the attachment and transaction handles; neither
//   transaction exists without the attachment, and close() (also when it goes) rolls back both
//   and detaches.
// - The explicit transaction exists from startExplicit until its commit or rollback succeeds. A
//   failed commit keeps it, to be rolled back.
// - A transaction whose rollback failed (a write error, say) still holds its work on the server,
//   and would stand in the way of later statements: it is kept as unfinished, and its rollback is
//   tried again before any transaction starts. While that fails, nothing starts, and the statement
//   that wanted a transaction fails with that rollback's report. A transaction that the failure
//   took with it (endsTransaction) is only released.
// - The statement transaction holds no work between statements. It starts when a statement needs
//   it and there is none. A statement that succeeds in it commits it (under CommitRetain retains
//   it) before execute returns. A refused statement, which the database has undone, leaves it to
//   the next statement, since ending it would cost a synced write for nothing; it is rolled back
//   instead when the failure ended the transaction or the connection (endsTransaction), and under
//   repeatable read, where the next statement would see an old snapshot. endStatementTransaction
//   commits it at the end of a run, so that an idle connection holds no transaction.
#pragma once

#include "ConnectionOptions.h"
#include "FbClient.h"
#include "dbxdriver.h"

#include <string>
#include <vector>

namespace fbdriver {

// Which transaction a statement runs in.
enum class Scope { Explicit, Statement };

class Attachment {
public:
    Attachment(const FbClient& client, const Options& options)
        : client_(client), options_(options) {}
    ~Attachment() { close(); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    int open(const std::string& database, const std::string& parameters, DbxError* error);
    void close();
    bool isOpen() const { return attachment_ != nullptr; }
    Firebird::IAttachment* handle() const { return attachment_; }

    int startExplicit(DbxError* error);
    // Ends the explicit transaction with a commit, or with a rollback.
    int endExplicit(bool commit, DbxError* error);
    bool inExplicit() const { return explicit_ != nullptr; }

    // The scope a statement prepared now runs in.
    Scope currentScope() const { return explicit_ ? Scope::Explicit : Scope::Statement; }
    // The transaction of `scope`; the statement transaction is started when there is none.
    Firebird::ITransaction* transaction(Scope scope, DbxError* error);
    // After a statement of `scope` succeeded: commits the statement transaction.
    int statementSucceeded(Scope scope, DbxError* error);
    // After a statement of `scope` failed with `error`. Without waiting on locks, a refusal that
    // says a table or column is already there counts only when it is there as committed: such a
    // refusal also comes for one that another transaction has made and not yet committed, and
    // that may never be.
    void statementFailed(Scope scope, DbxError* error);
    // After a statement of `scope` ran but its outcome could not be learnt: its work is undone.
    void statementAbandoned(Scope scope);
    int endStatementTransaction(DbxError* error);

private:
    int start(Firebird::ITransaction*& transaction, DbxError* error);
    // Rolls back a transaction whose work is abandoned; the handle is given up either way, to the
    // unfinished ones when the rollback failed.
    void discard(Firebird::ITransaction*& transaction);
    // Rolls back a transaction, or keeps it as unfinished when that fails and it still exists.
    int rollBack(Firebird::ITransaction* transaction, DbxError* error);
    // Tries again to roll back the unfinished transactions; fails with the first refusal.
    int finishUnfinished(DbxError* error);
    // Whether the table, or the column of it, that the refusal names is there as committed.
    bool presentAsCommitted(const DbxError& error);

    const FbClient& client_;
    const Options& options_;
    Firebird::IAttachment* attachment_ = nullptr;
    Firebird::ITransaction* explicit_ = nullptr;
    Firebird::ITransaction* statement_ = nullptr;
    std::vector<Firebird::ITransaction*> unfinished_;
};

// Whether a failure took its transaction with it, so that no later statement can run in it: the
// connection is gone, or the codes say the transaction is no longer valid.
bool endsTransaction(const DbxError& error);

} // namespace fbdriver
